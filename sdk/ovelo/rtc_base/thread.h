// A message thread of the audio engine library: a thread with its own loop
// that runs closures other threads post to it, at once or after a delay, or
// runs a function for a caller that waits for the result. It is also a task
// queue (vrtc::ovelo::TaskQueueBase).
//
//   std::unique_ptr<rtc::ovelo::Thread> worker = rtc::ovelo::Thread::Create();
//   worker->SetName("adm_worker_thread", nullptr);
//   worker->Start();
//   worker->PostTask([] { ... });
//   int32_t result = -1;   // kept when the thread is quitting
//   worker->BlockingCall([&] { result = device->Init(); });
//   worker->Stop();
//
// Tasks run one at a time in posting order; due delayed tasks join that order
// each time the loop looks for work. A task slower than the slow-dispatch
// threshold (first 50 ms) is logged, and the threshold rises above it.
#ifndef SDK_OVELO_RTC_BASE_THREAD_H_
#define SDK_OVELO_RTC_BASE_THREAD_H_

#include <pthread.h>
#include <stdint.h>

#include <atomic>
#include <memory>
#include <queue>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "absl/functional/function_ref.h"
#include "absl/strings/string_view.h"
#include "absl/types/optional.h"
#include "api/task_queue/task_queue_base.h"
#include "rtc_base/socket_server.h"
#include "rtc_base/synchronization/mutex.h"

namespace rtc {
namespace ovelo {

class Thread;

// The registry of message threads and each OS thread's own one.
class ThreadManager {
 public:
  static ThreadManager* Instance();

  static void Add(Thread* thread);
  static void Remove(Thread* thread);

  // The calling OS thread's message thread, or null.
  Thread* CurrentThread();
  // Also names `thread` (or nothing, for null) as the current task queue.
  void SetCurrentThread(Thread* thread);

 private:
  ThreadManager() = default;

  vrtc::ovelo::Mutex crit_;
  std::vector<Thread*> message_queues_;
};

class Thread : public vrtc::ovelo::TaskQueueBase {
 public:
  // Waits on `socket_server`, which must outlive the thread.
  explicit Thread(SocketServer* socket_server);
  explicit Thread(std::unique_ptr<SocketServer> socket_server);
  ~Thread() override;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // A thread with a NullSocketServer of its own, registered, not started.
  static std::unique_ptr<Thread> Create();

  // The name, plus " 0x<obj>" when `obj` is given. Before Start: the running
  // thread takes it as its OS name (15 bytes kept).
  bool SetName(absl::string_view name, const void* obj);
  const std::string& name() const { return name_; }

  // False when already started or the OS refused a thread (logged).
  bool Start();

  void Delete() override;
  using vrtc::ovelo::TaskQueueBase::PostDelayedTask;
  using vrtc::ovelo::TaskQueueBase::PostTask;
  // Dropped (destroyed unrun) while quitting.
  void PostTask(vrtc::ovelo::Task task, const vrtc::ovelo::PostTaskTraits& traits,
                const vrtc::ovelo::Location& location) override;
  // The delay is rounded up to whole milliseconds.
  void PostDelayedTask(vrtc::ovelo::Task task, int64_t delay_us,
                       const vrtc::ovelo::PostDelayedTaskTraits& traits,
                       const vrtc::ovelo::Location& location) override;

  virtual void Quit();
  virtual bool IsQuitting();
  virtual void Restart();
  virtual bool IsProcessingMessages();
  // 0 with tasks ready, the ms until the next delayed task, or -1.
  virtual int GetDelay();
  // Quit, then join.
  virtual void Stop();
  // The thread's body: ProcessMessages(-1) unless overridden.
  virtual void Run();

  // Runs `function` on this thread and returns when it has run: inline when
  // called from this thread, not at all while the thread is quitting (a
  // result is then value-initialised). Waits without end, reporting a
  // probable deadlock after 3 s.
  template <typename Functor, typename ReturnT = std::invoke_result_t<Functor>>
  ReturnT BlockingCall(Functor&& functor) {
    if constexpr (std::is_void<ReturnT>::value) {
      BlockingCallImpl(functor);
    } else {
      ReturnT result{};
      BlockingCallImpl([&] { result = functor(); });
      return result;
    }
  }

  // Runs tasks for `cms` milliseconds (-1: until quit); false when it
  // stopped because the thread is quitting.
  bool ProcessMessages(int cms);

  bool IsOwned() const { return owned_; }
  void DisallowBlockingCalls() { blocking_calls_allowed_ = false; }

 private:
  struct DelayedTask {
    int64_t delay_ms;
    int64_t run_time_ms;
    uint32_t sequence;
    // Mutable so the heap's top can be moved out before it is popped.
    mutable vrtc::ovelo::Task task;
    // The heap keeps the earliest run time (then the lowest sequence) on top.
    bool operator<(const DelayedTask& other) const {
      return run_time_ms != other.run_time_ms ? run_time_ms > other.run_time_ms
                                              : sequence > other.sequence;
    }
  };

  friend class ThreadManager;

  void BlockingCallImpl(absl::FunctionRef<void()> functor);
  absl::optional<vrtc::ovelo::Task> Get(int cms_wait);
  void Dispatch(vrtc::ovelo::Task task);
  void Join();
  bool IsRunning() const { return thread_ != 0; }
  void RegisterAsCurrent();
  void UnregisterAsCurrent();
  static void* PreRun(void* pv);

  vrtc::ovelo::Mutex mutex_;
  std::queue<vrtc::ovelo::Task> messages_;
  std::priority_queue<DelayedTask> delayed_messages_;
  uint32_t delayed_next_num_ = 0;

  bool destroyed_ = false;
  std::atomic<int> stop_{0};
  SocketServer* socket_server_;
  std::unique_ptr<SocketServer> own_socket_server_;
  std::string name_;
  pthread_t thread_ = 0;
  bool owned_ = true;
  bool blocking_calls_allowed_ = true;
  std::unique_ptr<CurrentTaskQueueSetter> task_queue_registration_;
  int64_t dispatch_warning_ms_ = 50;
};

namespace thread_internal {
// Test seam: the millisecond clock message threads read (the monotonic clock
// unless replaced; null puts it back).
void SetClockForTesting(int64_t (*now_ms)());
}  // namespace thread_internal

}  // namespace ovelo
}  // namespace rtc

#endif  // SDK_OVELO_RTC_BASE_THREAD_H_
