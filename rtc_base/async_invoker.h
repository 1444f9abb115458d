// Fire-and-forget closures posted to other threads, with a safe shutdown.
//
// An AsyncInvoker posts closures to rtc::Threads. When the invoker is
// destroyed, closures not yet run are discarded and closures running on other
// threads are waited for, so a closure never outlives the object that posted
// it. Keep the invoker as a member of the object the closures touch.
//
//   class Transport {
//     void OnPacket() {
//       invoker_.AsyncInvoke<void>(RTC_FROM_HERE, signaling_thread_,
//                                  [this] { NotifyObservers(); });
//     }
//     rtc::AsyncInvoker invoker_;   // destroyed first: waits for the closure
//   };
#ifndef RTC_BASE_ASYNC_INVOKER_H_
#define RTC_BASE_ASYNC_INVOKER_H_

#include <stdint.h>

#include <atomic>
#include <memory>
#include <type_traits>
#include <utility>

#include "api/scoped_refptr.h"
#include "rtc_base/event.h"
#include "rtc_base/location.h"
#include "rtc_base/message_handler.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/thread.h"

namespace rtc {

class AsyncInvoker;

// One posted closure. Its lifetime is counted by the invoker: made when
// posted, destroyed after it ran or when it was discarded.
class AsyncClosure {
 public:
  explicit AsyncClosure(AsyncInvoker* invoker);
  virtual ~AsyncClosure();
  virtual void Execute() = 0;

 protected:
  AsyncInvoker* invoker_;
  // Shared with the invoker, so the closure can signal it even after the
  // invoker has stopped waiting and gone.
  scoped_refptr<RefCountedObject<Event>> invocation_complete_;
};

template <class FunctorT>
class FireAndForgetAsyncClosure : public AsyncClosure {
 public:
  FireAndForgetAsyncClosure(AsyncInvoker* invoker, FunctorT&& functor)
      : AsyncClosure(invoker), functor_(std::forward<FunctorT>(functor)) {}
  void Execute() override { functor_(); }

 private:
  typename std::remove_cv<typename std::remove_reference<FunctorT>::type>::type functor_;
};

class AsyncInvoker : public MessageHandler {
 public:
  AsyncInvoker();
  // Discards pending closures and waits for running ones.
  ~AsyncInvoker() override;

  // Runs `functor` on `thread` later; its result is dropped.
  template <class ReturnT, class FunctorT>
  void AsyncInvoke(const Location& posted_from, Thread* thread, FunctorT&& functor,
                   uint32_t id = 0) {
    std::unique_ptr<AsyncClosure> closure(
        new FireAndForgetAsyncClosure<FunctorT>(this, std::forward<FunctorT>(functor)));
    DoInvoke(posted_from, thread, std::move(closure), id);
  }

  // Runs `functor` on `thread` after `delay_ms`.
  template <class ReturnT, class FunctorT>
  void AsyncInvokeDelayed(const Location& posted_from, Thread* thread, FunctorT&& functor,
                          uint32_t delay_ms, uint32_t id = 0) {
    std::unique_ptr<AsyncClosure> closure(
        new FireAndForgetAsyncClosure<FunctorT>(this, std::forward<FunctorT>(functor)));
    DoInvokeDelayed(posted_from, thread, std::move(closure), delay_ms, id);
  }

  // Discards every pending closure of this invoker on every thread.
  void Clear();

  void OnMessage(Message* msg) override;

 private:
  friend class AsyncClosure;

  void DoInvoke(const Location& posted_from, Thread* thread,
                std::unique_ptr<AsyncClosure> closure, uint32_t id);
  void DoInvokeDelayed(const Location& posted_from, Thread* thread,
                       std::unique_ptr<AsyncClosure> closure, uint32_t delay_ms, uint32_t id);

  std::atomic<int> pending_invocations_{0};
  scoped_refptr<RefCountedObject<Event>> invocation_complete_;
  std::atomic<bool> destroying_{false};
};

}  // namespace rtc

#endif  // RTC_BASE_ASYNC_INVOKER_H_
