// A thread's queue of messages: immediate posts, delayed posts and the
// statistics kept about them.
//
// Most code uses rtc::Thread (rtc_base/thread.h), which runs a loop over its
// own queue. The queue waits for work inside its socket server, so one loop
// serves both sockets and messages.
//
//   queue->Post(RTC_FROM_HERE, &handler, kWork, new rtc::TypedMessageData<int>(7));
//   queue->PostDelayed(RTC_FROM_HERE, 250, &handler, kTimer);
//
//   rtc::Message msg;
//   while (queue->Get(&msg)) queue->Dispatch(&msg);  // what Thread::Run does
//
// Message data is owned by the message: it is deleted when the message is
// cleared or posted to a quitting queue; a handler that takes a message
// deletes its data itself.
//
// Monitoring (off unless switched on):
// - time-stamped posts (all of them while rtc::SetAllPostsTimeStamped, see
//   rtc_base/thread_dispatch_flags.h, was on at construction, or once
//   EnableDispatchMonitor switched this queue on) give the
//   dispatch-delay statistics: the largest delay
//   between post and take and the longest queue seen, published every 5 s
//   (GetPublishedMaxDelayMs) and logged every 15 s;
// - with top-N enabled, a window whose largest delay exceeds the stall
//   threshold starts timing every dispatch per posting location, and 3 s later
//   the locations that ran most often and longest are logged and reported
//   through the event hook ("100013").
#ifndef RTC_BASE_MESSAGE_QUEUE_H_
#define RTC_BASE_MESSAGE_QUEUE_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <deque>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "api/scoped_refptr.h"
#include "rtc_base/location.h"
#include "rtc_base/message_handler.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/sigslot.h"
#include "rtc_base/socket_server.h"
#include "rtc_base/synchronization/recursive_lock.h"

namespace rtc {

class DeadLockMonitor;
class MessageQueue;

// Every initialised queue of the process, so that a dying handler can be
// removed from all of them.
class MessageQueueRegistry {
 public:
  static void Add(MessageQueue* queue);
  // Erases the first entry equal to `queue`.
  static void Remove(MessageQueue* queue);
  // Removes every message for `handler` from every registered queue, deleting
  // the messages' data. May run again on the same thread from inside a data
  // destructor.
  static void ClearHandler(MessageHandler* handler);
  static size_t QueueCountForTesting();
};

// Base of message payloads.
class MessageData {
 public:
  MessageData() = default;
  virtual ~MessageData() = default;
};

// A value payload.
template <class T>
class TypedMessageData : public MessageData {
 public:
  explicit TypedMessageData(const T& data) : data_(data) {}
  const T& data() const { return data_; }
  T& data() { return data_; }

 private:
  T data_;
};

// Owns a pointer and deletes it with the message.
template <class T>
class ScopedMessageData : public MessageData {
 public:
  explicit ScopedMessageData(std::unique_ptr<T> data) : data_(std::move(data)) {}
  explicit ScopedMessageData(T* data) : data_(data) {}
  const T& data() const { return *data_; }
  T& data() { return *data_; }
  T* Release() { return data_.release(); }

 private:
  std::unique_ptr<T> data_;
};

// Holds a reference for as long as the message lives.
template <class T>
class ScopedRefMessageData : public MessageData {
 public:
  explicit ScopedRefMessageData(T* data) : data_(data) {}
  const scoped_refptr<T>& data() const { return data_; }
  scoped_refptr<T>& data() { return data_; }

 private:
  scoped_refptr<T> data_;
};

// Carries an object to its deletion on the queue's thread (see Dispose).
template <class T>
class DisposeData : public MessageData {
 public:
  explicit DisposeData(T* doomed) : doomed_(doomed) {}
  ~DisposeData() override { delete doomed_; }

 private:
  T* doomed_;
};

template <class T>
MessageData* WrapMessageData(const T& data) {
  return new TypedMessageData<T>(data);
}

template <class T>
const T& UseMessageData(MessageData* data) {
  return static_cast<TypedMessageData<T>*>(data)->data();
}

// Matches every message id in Clear.
constexpr uint32_t MQID_ANY = 0xFFFFFFFFu;
// Marks a disposal message: never handed out by Get, its data is deleted.
constexpr uint32_t MQID_DISPOSE = 0xFFFFFFFEu;

struct Message {
  Message() = default;

  // True when `handler` is null or equal, and `id` is MQID_ANY or equal.
  bool Match(MessageHandler* handler, uint32_t id) const {
    return (handler == nullptr || handler == phandler) && (id == MQID_ANY || id == message_id);
  }

  Location posted_from;
  MessageHandler* phandler = nullptr;
  uint32_t message_id = 0;
  MessageData* pdata = nullptr;
  // Monotonic ms of the post when it was time-stamped, else 0.
  int64_t post_time_ms = 0;
};

typedef std::list<Message> MessageList;

// An element of the delayed heap.
struct DelayedMessage {
  DelayedMessage(int64_t delay_ms, int64_t run_time_ms, uint32_t message_number,
                 const Message& msg)
      : delay_ms(delay_ms), run_time_ms(run_time_ms), message_number(message_number), msg(msg) {}

  // True when `this` is due after `other`: a later trigger time, or the same
  // trigger time and a later post. Post numbers wrap, so they are compared
  // as a signed distance.
  bool DueAfter(const DelayedMessage& other) const {
    if (run_time_ms != other.run_time_ms) return run_time_ms > other.run_time_ms;
    return static_cast<int32_t>(message_number - other.message_number) > 0;
  }

  int64_t delay_ms;     // the delay asked for; informative only
  int64_t run_time_ms;  // monotonic time at which it becomes due
  uint32_t message_number;
  Message msg;
};

class MessageQueue {
 public:
  static constexpr int kForever = -1;

  // Waits in `server`, which stays the caller's. With `init_queue` the queue
  // registers at once; otherwise the derived class calls DoInit() when it is
  // ready to be found.
  MessageQueue(SocketServer* server, bool init_queue);
  // Waits in `server` and owns it.
  MessageQueue(std::unique_ptr<SocketServer> server, bool init_queue);
  virtual ~MessageQueue();

  SocketServer* socketserver() { return server_; }

  // Stops the loop: Get returns false once idle; posts are dropped until
  // Restart. Wakes the socket server.
  virtual void Quit();
  virtual bool IsQuitting();
  virtual void Restart();
  virtual bool IsProcessingMessages();

  // Takes the next message, waiting up to `max_wait_ms` (kForever: until one
  // comes or the queue quits). Sends pending on a thread are run first.
  virtual bool Get(Message* msg, int max_wait_ms = kForever, bool process_io = true);
  // Like Get, but the message stays first in line for the next Get.
  virtual bool Peek(Message* msg, int max_wait_ms = 0);

  // `time_stamped` records the post time for the dispatch-delay statistics;
  // queues with the process-wide switch on stamp every post.
  virtual void Post(const Location& posted_from,
                    MessageHandler* handler,
                    uint32_t id = 0,
                    MessageData* data = nullptr,
                    bool time_stamped = false);
  virtual void PostDelayed(const Location& posted_from,
                           int delay_ms,
                           MessageHandler* handler,
                           uint32_t id = 0,
                           MessageData* data = nullptr);
  // Due at monotonic time `run_at_ms`.
  virtual void PostAt(const Location& posted_from,
                      int64_t run_at_ms,
                      MessageHandler* handler,
                      uint32_t id = 0,
                      MessageData* data = nullptr);
  // Due at a 32-bit millisecond time: the low 32 bits of the monotonic clock.
  // It is read as the nearest such time to now (within ±24.8 days), so it
  // keeps working after the clock passes 2^32 ms.
  virtual void PostAt(const Location& posted_from,
                      uint32_t run_at_ms,
                      MessageHandler* handler,
                      uint32_t id = 0,
                      MessageData* data = nullptr);

  // Removes the matching messages (null handler: all handlers; MQID_ANY: all
  // ids). Into `removed` when given, in the order peeked, immediate, delayed;
  // otherwise their data is deleted.
  virtual void Clear(MessageHandler* handler,
                     uint32_t id = MQID_ANY,
                     MessageList* removed = nullptr);

  // Runs the handler with the tracing, statistics and dead-lock bracketing of
  // the loop.
  virtual void Dispatch(Message* msg);

  // Runs pending synchronous sends; nothing for a plain queue.
  virtual void ReceiveSends();

  // Milliseconds until the next message: 0 when one is ready, kForever when
  // none is queued.
  virtual int GetDelay();

  bool empty() const { return size() == 0u; }
  // Immediate, delayed and peeked messages together.
  size_t size() const;

  // Deletes `doomed` on this queue's thread, or at once when posting fails.
  template <class T>
  void Dispose(T* doomed) {
    if (doomed) Post(RTC_FROM_HERE, nullptr, MQID_DISPOSE, new DisposeData<T>(doomed));
  }

  // Top-N collection after stalls: `top_n` locations per list, a stall when
  // a window's largest dispatch delay exceeds `stall_threshold_ms`. Any thread.
  void EnableTopN(int top_n, int64_t stall_threshold_ms);
  void DisableTopN();

  // Time-stamps every post from now on, as the process-wide switch does for
  // the queues made while it is on: a thread whose delay must always be
  // watched switches itself on, whatever that switch says. Call it before
  // the thread starts, so that no post goes unstamped.
  void EnableDispatchMonitor() { all_posts_time_stamped_.store(true, std::memory_order_relaxed); }
  bool IsDispatchMonitorEnabled() const { return all_posts_time_stamped_.load(std::memory_order_relaxed); }

  // Statistics of the last closed 5-second window.
  int64_t GetPublishedMaxDelayMs() const { return published_max_delay_ms_.load(); }
  uint64_t GetPublishedMaxLength() const { return published_max_length_.load(); }

  // Replaces the clock of posts, waits and statistics; call before the queue
  // is used from another thread. Null restores the system clock.
  void SetClockForTesting(const MonotonicClock* clock);

  // Emitted once when the queue is torn down.
  sigslot::signal<> SignalQueueDestroyed;

 protected:
  // Per-location counts and run times collected while a stall is examined.
  class MessagePostMan {
   public:
    struct Entry {
      Location location;
      uint64_t value;
    };

    void set_top_n(size_t top_n) { top_n_ = top_n; }
    // Adds one dispatch of `duration_us` and offers the location to both lists.
    void Record(const Location& location, uint64_t duration_us);
    // Each list in the order its heap pops: smallest value first.
    std::vector<Entry> TopByCount() const;
    std::vector<Entry> TopByDuration() const;
    void Reset();

   private:
    using ValueMap = std::unordered_map<Location, uint64_t, LocationHash>;
    static void Offer(size_t top_n, const ValueMap& values, std::vector<Location>* heap,
                      const Location& location);
    static std::vector<Entry> Drain(const ValueMap& values, std::vector<Location> heap);

    size_t top_n_ = 10;
    ValueMap durations_us_;
    ValueMap counts_;
    std::vector<Location> top_by_count_;
    std::vector<Location> top_by_duration_;
  };

  void DoInit();
  // Tears the queue down once: signal, unregister, clear everything, detach
  // from the server. Derived destructors call it while still whole.
  void DoDestroy();

  // Moves the matching messages into `removed` (peeked, immediate, delayed).
  // Requires crit_.
  void ClearLocked(MessageHandler* handler, uint32_t id, MessageList* removed);
  // Hands removed messages to the caller's list or deletes their data; never
  // called under crit_, because deleting data may destroy handlers.
  static void DeliverOrDelete(MessageList* removed, MessageList* destination);

  void WakeUpSocketServer();
  int64_t NowMs() const { return clock_->NowMillis(); }
  int64_t NowUs() const { return clock_->NowMicros(); }

  // Guards the peeked message, both containers, the sequence number and, in a
  // thread, the send list.
  mutable RecursiveLock crit_;
  bool peek_kept_ = false;
  Message peeked_;
  std::deque<Message> messages_;
  std::vector<DelayedMessage> delayed_;  // a heap whose top is due first
  uint32_t next_sequence_number_ = 0;
  // The monitor told about every dispatch; null when not watched.
  std::atomic<DeadLockMonitor*> dead_lock_monitor_{nullptr};

 private:
  void PostDelayedHelper(const Location& posted_from, int64_t delay_ms, int64_t run_at_ms,
                         MessageHandler* handler, uint32_t id, MessageData* data);
  // The dispatch-delay window and stall detection of one take.
  void RecordTake(const Message& msg, int64_t now_ms, size_t remaining);
  void ReportTopN();

  // Read by every post, from any thread; a flag on its own, ordered by
  // nothing else.
  std::atomic<bool> all_posts_time_stamped_;
  int64_t window_max_delay_ms_ = 0;
  int64_t window_start_ms_ = 0;
  std::atomic<int64_t> published_max_delay_ms_{0};
  uint64_t window_max_length_ = 0;
  std::atomic<uint64_t> published_max_length_{0};
  bool initialized_ = false;
  bool destroyed_ = false;
  std::atomic<bool> top_n_enabled_{false};
  std::atomic<int> stop_{0};
  SocketServer* server_;
  std::unique_ptr<SocketServer> owned_server_;
  int64_t stall_start_ms_ = 0;
  MessagePostMan post_man_;
  std::atomic<int> top_n_{10};
  int64_t last_periodic_report_ms_ = 0;
  std::atomic<int64_t> stall_threshold_ms_{5000};
  const MonotonicClock* clock_;
};

}  // namespace rtc

#endif  // RTC_BASE_MESSAGE_QUEUE_H_
