/*
 * Implements a thread's message queue. Posts go either to a FIFO of immediate messages or to a
 * heap of delayed messages ordered by due time. Get moves due delayed messages behind the
 * immediate ones, hands out the front message, and waits on the socket server when nothing is
 * ready; Peek sets one message aside, and the next Get returns that message first. Every
 * initialized queue is listed in a process-wide registry, so a destroyed handler's messages can be
 * cleared from all queues. Dispatch runs the handler and gathers per-window delay statistics,
 * slow-dispatch logs, optional dead-lock records and, after a stall, per-location top-N counts and
 * durations.
 */
#include "rtc_base/message_queue.h"

#include <limits.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "rtc_base/checks.h"
#include "rtc_base/dead_lock_monitor.h"
#include "rtc_base/logging.h"
#include "rtc_base/platform_thread_types.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/thread.h"
#include "rtc_base/thread_dispatch_flags.h"
#include "rtc_base/trace_event.h"

namespace rtc {
namespace {

// Dispatch-delay statistics: the window over which maxima are gathered and the
// period of the log line that reports them.
constexpr int64_t kStatisticsWindowMs = 5000;
// Dispatch logs the last published statistics at most once per this period; the line is raised to
// info level only when the delay exceeds kPeriodicReportInfoDelayMs.
constexpr int64_t kPeriodicReportMs = 15000;
constexpr int64_t kPeriodicReportInfoDelayMs = 500;
// A dispatch this long is logged.
constexpr int64_t kSlowDispatchMs = 500;
// How long dispatches are timed after a stall before the top-N report.
constexpr int64_t kTopNCollectionMs = 3000;

// The heap of delayed messages keeps the one due first on top.
bool DueLater(const DelayedMessage& a, const DelayedMessage& b) { return a.DueAfter(b); }

// The message an immediate or a delayed post queues; an immediate post may
// add its post time.
Message MakeMessage(const Location& posted_from,
                    MessageHandler* handler,
                    uint32_t id,
                    MessageData* data) {
  // post_time_ms is not set here; in this file only Post stamps it, and RecordTake skips messages
  // whose stamp is 0.
  Message msg;
  msg.posted_from = posted_from;
  msg.phandler = handler;
  msg.message_id = id;
  msg.pdata = data;
  return msg;
}

// Milliseconds as a socket-server wait, which takes an int.
int ClampWaitMs(int64_t ms) { return static_cast<int>(std::min<int64_t>(ms, INT_MAX)); }

// Shared by all queues of the process. The lock is recursive because ClearHandler holds it while
// message data is deleted, and a data destructor that destroys a queue re-enters Remove on the
// same thread.
struct RegistryState {
  RecursiveLock lock;
  std::vector<MessageQueue*> queues;
  // Raised while ClearHandler walks the queues.
  int nesting = 0;
  // Bumped by every Add and Remove, so a walk notices that a data destructor
  // changed the list under it.
  uint64_t changes = 0;
};

RegistryState* Registry() {
  // Allocated once and not deleted here, so it stays usable for queues and handlers destroyed late
  // in process shutdown.
  static RegistryState* const registry = new RegistryState();
  return registry;
}

// Empty when the calling thread has no Thread object known to ThreadManager.
std::string CurrentThreadName() {
  Thread* current = ThreadManager::Instance()->CurrentThread();
  return current != nullptr ? current->name() : std::string();
}

}  // namespace

// ---------------------------------------------------------------------------
// MessageQueueRegistry

void MessageQueueRegistry::Add(MessageQueue* queue) {
  // Called from DoInit, which calls it once per queue; bumping `changes` makes a running
  // ClearHandler walk start over.
  RegistryState* registry = Registry();
  RecursiveLockScope lock(&registry->lock);
  registry->queues.push_back(queue);
  ++registry->changes;
}

// A queue that is not listed is ignored and leaves `changes` unchanged, so destroying a queue that
// was never initialized does not restart a walk.
void MessageQueueRegistry::Remove(MessageQueue* queue) {
  RegistryState* registry = Registry();
  RecursiveLockScope lock(&registry->lock);
  auto it = std::find(registry->queues.begin(), registry->queues.end(), queue);
  if (it != registry->queues.end()) {
    registry->queues.erase(it);
    ++registry->changes;
  }
}

void MessageQueueRegistry::ClearHandler(MessageHandler* handler) {
  RegistryState* registry = Registry();
  RecursiveLockScope lock(&registry->lock);
  ++registry->nesting;
  // Deleting message data may destroy queues (and so change the list); the
  // walk then starts over. Clearing a queue twice is harmless.
  bool restart;
  do {
    restart = false;
    const uint64_t changes = registry->changes;
    // The walk indexes by position because a Clear can remove entries from the vector. For
    // example, with queues A, B and C, if clearing B deletes data whose destructor destroys C,
    // Remove bumps `changes`. The loop then breaks and clears A and B again, which finds nothing.
    for (size_t i = 0; i < registry->queues.size(); ++i) {
      // MQID_ANY with a null destination removes every message for `handler` and deletes its data.
      registry->queues[i]->Clear(handler, MQID_ANY, nullptr);
      if (registry->changes != changes) {
        restart = true;
        break;
      }
    }
  } while (restart);
  --registry->nesting;
}

size_t MessageQueueRegistry::QueueCountForTesting() {
  RegistryState* registry = Registry();
  RecursiveLockScope lock(&registry->lock);
  return registry->queues.size();
}

// ---------------------------------------------------------------------------
// MessagePostMan

void MessageQueue::MessagePostMan::Record(const Location& location, uint64_t duration_us) {
  // Counts and durations add up per location until Reset; each update offers the location to both
  // top-N heaps.
  counts_[location] += 1;
  durations_us_[location] += duration_us;
  Offer(top_n_, counts_, &top_by_count_, location);
  Offer(top_n_, durations_us_, &top_by_duration_, location);
}

// Keeps at most `top_n` locations in a min-heap on `values`. For example, with top_n 2 and a heap
// holding X=5 and Y=3, a new Z=4 evicts Y, while a new Z=3 ties the top and is not admitted.
void MessageQueue::MessagePostMan::Offer(size_t top_n, const ValueMap& values,
                                         std::vector<Location>* heap,
                                         const Location& location) {
  if (top_n == 0) return;
  // Smallest current value on top.
  auto greater = [&values](const Location& a, const Location& b) {
    return values.at(a) > values.at(b);
  };
  // A location already listed has just grown; restore the order instead of
  // evicting anyone.
  if (std::find(heap->begin(), heap->end(), location) != heap->end()) {
    // Only the grown entry is out of place, and rebuilding at most top_n entries restores the
    // order.
    std::make_heap(heap->begin(), heap->end(), greater);
    return;
  }
  const uint64_t value = values.at(location);
  if (heap->size() >= top_n && values.at(heap->front()) >= value) return;
  // This is a loop rather than a single pop so that a heap filled under a larger top_n shrinks to
  // top_n-1 before the push.
  while (heap->size() >= top_n) {
    std::pop_heap(heap->begin(), heap->end(), greater);
    heap->pop_back();
  }
  heap->push_back(location);
  std::push_heap(heap->begin(), heap->end(), greater);
}

// Takes the heap by value so the stored heap stays intact. Popping this min-heap yields entries
// smallest first, so X=5 and Z=4 come out as Z:4 then X:5.
std::vector<MessageQueue::MessagePostMan::Entry> MessageQueue::MessagePostMan::Drain(
    const ValueMap& values, std::vector<Location> heap) {
  auto greater = [&values](const Location& a, const Location& b) {
    return values.at(a) > values.at(b);
  };
  std::vector<Entry> entries;
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), greater);
    entries.push_back({heap.back(), values.at(heap.back())});
    heap.pop_back();
  }
  return entries;
}

std::vector<MessageQueue::MessagePostMan::Entry> MessageQueue::MessagePostMan::TopByCount()
    const {
  return Drain(counts_, top_by_count_);
}

std::vector<MessageQueue::MessagePostMan::Entry> MessageQueue::MessagePostMan::TopByDuration()
    const {
  return Drain(durations_us_, top_by_duration_);
}

// The maps are cleared too, so each stall's ranking starts from zero.
void MessageQueue::MessagePostMan::Reset() {
  counts_.clear();
  durations_us_.clear();
  top_by_count_.clear();
  top_by_duration_.clear();
}

// ---------------------------------------------------------------------------
// MessageQueue

MessageQueue::MessageQueue(SocketServer* server, bool init_queue)
    : all_posts_time_stamped_(AllPostsTimeStamped()),
      server_(server),
      clock_(MonotonicClock::System()) {
  // The queue installs itself on the server before it is added to the registry.
  RTC_CHECK(server_ != nullptr) << "a message queue needs a socket server";
  server_->SetMessageQueue(this);
  // With init_queue false, the queue stays out of the registry until DoInit runs, so handler
  // destruction does not clear it before then.
  if (init_queue) DoInit();
}

// Keeps the server alive for the queue's lifetime; the delegated constructor has already installed
// this queue on it.
MessageQueue::MessageQueue(std::unique_ptr<SocketServer> server, bool init_queue)
    : MessageQueue(server.get(), init_queue) {
  owned_server_ = std::move(server);
}

MessageQueue::~MessageQueue() { DoDestroy(); }

void MessageQueue::DoInit() {
  if (initialized_) return;
  initialized_ = true;
  MessageQueueRegistry::Add(this);
}

// Repeated calls do nothing. The queue leaves the registry before its messages are cleared, so
// ClearHandler walks started by the data deletions below do not revisit it. It detaches from the
// server only after the queue is empty.
void MessageQueue::DoDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  SignalQueueDestroyed();
  MessageQueueRegistry::Remove(this);
  Clear(nullptr, MQID_ANY, nullptr);
  if (server_ != nullptr) server_->SetMessageQueue(nullptr);
}

void MessageQueue::WakeUpSocketServer() { server_->WakeUp(); }

// The wake-up makes a Get blocked in Wait return and see the flag.
void MessageQueue::Quit() {
  stop_.store(1);
  WakeUpSocketServer();
}

bool MessageQueue::IsQuitting() { return stop_.load() != 0; }

// Clears only the flag; posts made while quitting were deleted, not kept.
void MessageQueue::Restart() { stop_.store(0); }

bool MessageQueue::IsProcessingMessages() { return !IsQuitting(); }

void MessageQueue::SetClockForTesting(const MonotonicClock* clock) {
  clock_ = clock != nullptr ? clock : MonotonicClock::System();
}

// A negative count becomes 0, which makes Offer keep nothing. Collection starts at the end of the
// next statistics window whose maximum delay exceeds the threshold.
void MessageQueue::EnableTopN(int top_n, int64_t stall_threshold_ms) {
  top_n_.store(std::max(top_n, 0));
  stall_threshold_ms_.store(stall_threshold_ms);
  top_n_enabled_.store(true);
}

void MessageQueue::DisableTopN() { top_n_enabled_.store(false); }

// Counts the peeked message, which has left both lists but has not yet been returned by Get.
size_t MessageQueue::size() const {
  RecursiveLockScope lock(&crit_);
  return messages_.size() + delayed_.size() + (peek_kept_ ? 1u : 0u);
}

// A message that was already peeked is returned again without waiting. Otherwise Get fetches one
// with I/O processing on and a copy is kept, so the next Get or Peek returns the same message.
bool MessageQueue::Peek(Message* msg, int max_wait_ms) {
  {
    RecursiveLockScope lock(&crit_);
    if (peek_kept_) {
      *msg = peeked_;
      return true;
    }
  }
  if (!Get(msg, max_wait_ms, true)) return false;
  RecursiveLockScope lock(&crit_);
  peeked_ = *msg;
  peek_kept_ = true;
  return true;
}

bool MessageQueue::Get(Message* msg, int max_wait_ms, bool process_io) {
  {
    RecursiveLockScope lock(&crit_);
    if (peek_kept_) {
      *msg = peeked_;
      peek_kept_ = false;
      return true;
    }
  }

  // elapsed_ms limits the total wait when max_wait_ms is finite, across all rounds of the loop.
  const int64_t start_ms = NowMs();
  int64_t current_ms = start_ms;
  int64_t elapsed_ms = 0;

  while (true) {
    // Does nothing in this class; it runs at the start of each round before the lists are scanned.
    ReceiveSends();

    int64_t next_delay_ms = kForever;
    // Due delayed messages are moved once per round; later inner passes, after a disposed message,
    // take only from what is already queued.
    bool first_pass = true;
    while (true) {
      size_t remaining = 0;
      {
        RecursiveLockScope lock(&crit_);
        // Move the delayed messages that are due, in due order, behind the
        // immediate ones already queued.
        if (first_pass) {
          first_pass = false;
          while (!delayed_.empty()) {
            const DelayedMessage& top = delayed_.front();
            // For example, with current_ms 1000 and the top entry due at 1200, next_delay_ms
            // becomes 200 and the move stops.
            if (current_ms < top.run_time_ms) {
              next_delay_ms = top.run_time_ms - current_ms;
              break;
            }
            // The message is copied before pop_heap, which moves the top entry to the back where
            // pop_back destroys it.
            messages_.push_back(top.msg);
            std::pop_heap(delayed_.begin(), delayed_.end(), DueLater);
            delayed_.pop_back();
          }
        }
        if (messages_.empty()) break;
        *msg = messages_.front();
        messages_.pop_front();
        remaining = messages_.size();
      }

      // Called after the lock is released, with the count of messages still immediately queued.
      RecordTake(*msg, current_ms, remaining);

      // MQID_DISPOSE messages only carry data to delete on this thread; the loop continues with
      // the next message.
      if (msg->message_id == MQID_DISPOSE) {
        delete msg->pdata;
        *msg = Message();
        continue;
      }
      return true;
    }

    // Checked only after the queue is found empty, so messages queued before Quit are still handed
    // out.
    if (IsQuitting()) return false;

    // With max_wait_ms 100 and elapsed_ms 30, the budget is 70: a next delay of 50 gives a wait of
    // 50, and a next delay of 80 gives 70.
    int64_t wait_ms;
    if (max_wait_ms == kForever) {
      wait_ms = next_delay_ms;
    } else {
      wait_ms = std::max<int64_t>(0, max_wait_ms - elapsed_ms);
      if (next_delay_ms != kForever && next_delay_ms < wait_ms) wait_ms = next_delay_ms;
    }
    // A failed Wait ends a bounded Get; with kForever the loop continues.
    if (!server_->Wait(wait_ms == kForever ? kForever : ClampWaitMs(wait_ms), process_io) &&
        max_wait_ms != kForever) {
      return false;
    }

    current_ms = NowMs();
    elapsed_ms = current_ms - start_ms;
    if (max_wait_ms != kForever && elapsed_ms >= max_wait_ms) return false;
  }
}

// Each stamped message raises the window maxima. Once more than kStatisticsWindowMs has passed
// since the window start, the maxima are published for Dispatch's periodic log and then reset.
void MessageQueue::RecordTake(const Message& msg, int64_t now_ms, size_t remaining) {
  if (msg.post_time_ms == 0) return;
  window_max_delay_ms_ = std::max(window_max_delay_ms_, now_ms - msg.post_time_ms);
  window_max_length_ = std::max<uint64_t>(window_max_length_, remaining);
  if (now_ms - window_start_ms_ <= kStatisticsWindowMs) return;

  window_start_ms_ = now_ms;
  published_max_delay_ms_.store(window_max_delay_ms_);
  published_max_length_.store(window_max_length_);
  // A stall starts top-N collection only when none is in progress; Dispatch then times every
  // handler call until ReportTopN clears stall_start_ms_.
  if (top_n_enabled_.load() && window_max_delay_ms_ > stall_threshold_ms_.load() &&
      stall_start_ms_ == 0) {
    stall_start_ms_ = now_ms;
    post_man_.set_top_n(static_cast<size_t>(top_n_.load()));
  }
  window_max_delay_ms_ = 0;
  window_max_length_ = 0;
}

// Posts made while quitting are dropped and their data deleted, so the queue takes ownership of
// `data` either way.
void MessageQueue::Post(const Location& posted_from,
                        MessageHandler* handler,
                        uint32_t id,
                        MessageData* data,
                        bool time_stamped) {
  if (IsQuitting()) {
    delete data;
    return;
  }
  {
    RecursiveLockScope lock(&crit_);
    Message msg = MakeMessage(posted_from, handler, id, data);
    // Messages are stamped when the caller asks or the dispatch monitor is on, and only stamped
    // messages feed the delay statistics.
    if (time_stamped || IsDispatchMonitorEnabled()) msg.post_time_ms = NowMs();
    messages_.push_back(msg);
  }
  WakeUpSocketServer();
}

void MessageQueue::PostDelayed(const Location& posted_from,
                               int delay_ms,
                               MessageHandler* handler,
                               uint32_t id,
                               MessageData* data) {
  // The due time is now plus the delay, so a negative delay makes the message due at once.
  PostDelayedHelper(posted_from, delay_ms, NowMs() + delay_ms, handler, id, data);
}

void MessageQueue::PostAt(const Location& posted_from,
                          int64_t run_at_ms,
                          MessageHandler* handler,
                          uint32_t id,
                          MessageData* data) {
  PostDelayedHelper(posted_from, run_at_ms - NowMs(), run_at_ms, handler, id, data);
}

void MessageQueue::PostAt(const Location& posted_from,
                          uint32_t run_at_ms,
                          MessageHandler* handler,
                          uint32_t id,
                          MessageData* data) {
  // The 32-bit time is the low half of the clock; widen it around now rather
  // than with zeros, so it stays right once the clock passes 2^32 ms.
  const int64_t now_ms = NowMs();
  // For example, if the clock reads 0x100000010 ms, its low half is 0x10: run_at 0x20 gives a
  // delay of 16, and run_at 0xFFFFFFF0 wraps as int32 to -32, which is already due.
  const int64_t delay_ms =
      static_cast<int32_t>(run_at_ms - static_cast<uint32_t>(static_cast<uint64_t>(now_ms)));
  PostDelayedHelper(posted_from, delay_ms, now_ms + delay_ms, handler, id, data);
}

void MessageQueue::PostDelayedHelper(const Location& posted_from,
                                     int64_t delay_ms,
                                     int64_t run_at_ms,
                                     MessageHandler* handler,
                                     uint32_t id,
                                     MessageData* data) {
  if (IsQuitting()) {
    delete data;
    return;
  }
  {
    RecursiveLockScope lock(&crit_);
    delayed_.emplace_back(delay_ms, run_at_ms, next_sequence_number_,
                          MakeMessage(posted_from, handler, id, data));
    // push_heap with DueLater keeps the entry due first at front(), which Get and GetDelay read.
    std::push_heap(delayed_.begin(), delayed_.end(), DueLater);
    ++next_sequence_number_;
  }
  WakeUpSocketServer();
}

// Returns 0 while immediate messages wait and kForever when nothing is queued; otherwise the
// clamped time until the first delayed message, which is not negative.
int MessageQueue::GetDelay() {
  RecursiveLockScope lock(&crit_);
  if (!messages_.empty()) return 0;
  if (delayed_.empty()) return kForever;
  return ClampWaitMs(std::max<int64_t>(0, delayed_.front().run_time_ms - NowMs()));
}

// The caller holds crit_. Matching messages are appended to `removed` in this order: the peeked
// message, the immediate messages in queue order, then the delayed messages in heap storage order.
void MessageQueue::ClearLocked(MessageHandler* handler, uint32_t id, MessageList* removed) {
  if (peek_kept_ && peeked_.Match(handler, id)) {
    removed->push_back(peeked_);
    peek_kept_ = false;
  }

  // Every handler's destructor clears it from every queue, so one
  // synchronous call across threads costs a clear on each of them, and most
  // clears match nothing: the queues are left untouched up to the first
  // match, and the heap is rebuilt only when something left it.
  const auto matches = [handler, id](const Message& msg) { return msg.Match(handler, id); };
  auto first = std::find_if(messages_.begin(), messages_.end(), matches);
  if (first != messages_.end()) {
    // Compacts in place: kept messages move down over removed ones in their original order, and
    // then the tail is erased.
    auto kept = first;
    for (auto it = first; it != messages_.end(); ++it) {
      if (matches(*it)) {
        removed->push_back(*it);
      } else {
        *kept++ = std::move(*it);
      }
    }
    messages_.erase(kept, messages_.end());
  }

  auto first_delayed =
      std::find_if(delayed_.begin(), delayed_.end(),
                   [&matches](const DelayedMessage& delayed) { return matches(delayed.msg); });
  if (first_delayed == delayed_.end()) return;
  auto kept_delayed = first_delayed;
  for (auto it = first_delayed; it != delayed_.end(); ++it) {
    if (matches(it->msg)) {
      removed->push_back(it->msg);
    } else {
      *kept_delayed++ = std::move(*it);
    }
  }
  delayed_.erase(kept_delayed, delayed_.end());
  std::make_heap(delayed_.begin(), delayed_.end(), DueLater);
}

// With a destination, the messages and their data pass to the caller by splice; otherwise the data
// is deleted here. Clear calls this after releasing crit_, so data destructors run without the
// queue lock held.
void MessageQueue::DeliverOrDelete(MessageList* removed, MessageList* destination) {
  if (destination != nullptr) {
    destination->splice(destination->end(), *removed);
    return;
  }
  for (Message& msg : *removed) delete msg.pdata;
  removed->clear();
}

void MessageQueue::Clear(MessageHandler* handler, uint32_t id, MessageList* removed) {
  MessageList taken;
  {
    RecursiveLockScope lock(&crit_);
    ClearLocked(handler, id, &taken);
  }
  DeliverOrDelete(&taken, removed);
}

void MessageQueue::ReceiveSends() {}

void MessageQueue::Dispatch(Message* msg) {
  TRACE_EVENT2("vrtc", "MessageQueue::Dispatch", "src_file_and_line",
               msg->posted_from.file_and_line(), "src_func", msg->posted_from.function_name());
  // The location is copied before the handler runs, because OnMessage receives *msg as writable
  // and the location is needed afterwards.
  const Location posted_from = msg->posted_from;
  const int64_t start_ms = NowMs();

  // Reports the values published by the last completed window, not the window in progress.
  if (start_ms - last_periodic_report_ms_ > kPeriodicReportMs) {
    last_periodic_report_ms_ = start_ms;
    const int64_t delay_ms = published_max_delay_ms_.load();
    const uint64_t length = published_max_length_.load();
    RTC_LOG_V(delay_ms > kPeriodicReportInfoDelayMs ? LS_INFO : LS_SENSITIVE)
        << " line:" << posted_from.file_and_line() << " dispatch delay:" << delay_ms
        << " tasks:" << length;
  }

  // A record is made only when a monitor is set and enabled, and EndTask is called for exactly
  // those records.
  DeadLockMonitor* monitor = dead_lock_monitor_.load(std::memory_order_acquire);
  std::optional<DeadLockTaskRecord> record;
  if (monitor != nullptr && monitor->enabled()) {
    record.emplace(posted_from.ToString(), CurrentThreadName(), monitor->NowMs(),
                   CurrentThreadId());
    monitor->BeginTask(&*record);
  }

  if (msg->phandler != nullptr) {
    // During a stall, each handler call is timed in microseconds, and a negative clock difference
    // counts as 0.
    if (stall_start_ms_ != 0) {
      const int64_t before_us = NowUs();
      msg->phandler->OnMessage(msg);
      const int64_t after_us = NowUs();
      post_man_.Record(posted_from,
                       static_cast<uint64_t>(std::max<int64_t>(0, after_us - before_us)));
    } else {
      msg->phandler->OnMessage(msg);
    }
  }

  if (record) monitor->EndTask(&*record);

  const int64_t end_ms = NowMs();
  if (end_ms - start_ms >= kSlowDispatchMs) {
    RTC_LOG(LS_INFO) << "Message took " << (end_ms - start_ms)
                     << "ms to dispatch. Posted from: " << posted_from.ToString();
  }

  // For example, with a stall starting at 10000 ms, the first dispatch that ends after 13000 ms
  // produces the report.
  if (stall_start_ms_ != 0 && end_ms > stall_start_ms_ + kTopNCollectionMs) ReportTopN();
}

// Takes both rankings before Reset clears them, and ends the stall so a later window can start a
// new collection; both lists come out smallest first.
void MessageQueue::ReportTopN() {
  const std::vector<MessagePostMan::Entry> by_count = post_man_.TopByCount();
  const std::vector<MessagePostMan::Entry> by_duration = post_man_.TopByDuration();
  post_man_.Reset();
  stall_start_ms_ = 0;

  const std::string thread_name = CurrentThreadName();
  std::string report;
  for (const MessagePostMan::Entry& entry : by_count) {
    const std::string location = entry.location.ToString();
    RTC_LOG(LS_INFO) << "[TaskTopN] Count:" << thread_name << " TopN Function:" << location
                     << " Call Time:" << entry.value;
    report += location + ":" + std::to_string(entry.value) + "\n";
  }
  for (const MessagePostMan::Entry& entry : by_duration) {
    const std::string location = entry.location.ToString();
    RTC_LOG(LS_INFO) << "[TaskTopN] Duration:" << thread_name << " TopN Function:" << location
                     << " Duration:" << entry.value << " us";
    report += location + ":" + std::to_string(entry.value) + " us\n";
  }

  // The report text is posted as an event together with the thread name and fixed fields, and is
  // also logged at error level.
  std::vector<std::string> fields = {"100013", report, thread_name, "1004"};
  PostRtcEvent("rtcEvent", 0, fields);
  RTC_LOG(LS_ERROR) << report;
}

}  // namespace rtc
