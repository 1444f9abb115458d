/*
 * Runs the dead-lock monitor: a map from thread id to Entry, guarded by a read-write lock, holds
 * the record of each watched thread's current dispatch. BeginTask and EndTask set and clear that
 * record under the entry's mutex while holding the read lock, and AddThread and RemoveThread
 * change the map under the write lock. The monitor thread runs Check after a delay and then posts
 * it again; Check copies out the records that are over the threshold, and after releasing every
 * lock it logs them, posts events and may crash.
 */
#include "rtc_base/dead_lock_monitor.h"

#include <string.h>

#include <algorithm>
#include <vector>

#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/null_socket_server.h"
#include "rtc_base/platform_thread_types.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/thread.h"

namespace rtc {
namespace {

// Zero-fills the whole array and copies at most capacity - 1 bytes, so the text always ends in a
// NUL and the rest is padding.
void CopyTruncated(char* destination, size_t capacity, const std::string& text) {
  memset(destination, 0, capacity);
  memcpy(destination, text.data(), std::min(text.size(), capacity - 1));
}

std::mutex g_instance_mutex;
std::atomic<DeadLockMonitor*> g_instance{nullptr};

}  // namespace

DeadLockTaskRecord::DeadLockTaskRecord(const std::string& location_text,
                                       const std::string& name,
                                       int64_t start_ms,
                                       int32_t id)
    : start_time_ms(start_ms), thread_id(id) {
  CopyTruncated(location, sizeof(location), location_text);
  CopyTruncated(thread_name, sizeof(thread_name), name);
}

DeadLockMonitor* DeadLockMonitor::GetInstance() {
  // Double-checked creation: the acquire load pairs with the release store below, so a caller that
  // finds the pointer also sees a fully built monitor.
  DeadLockMonitor* instance = g_instance.load(std::memory_order_acquire);
  if (instance != nullptr) return instance;
  std::lock_guard<std::mutex> lock(g_instance_mutex);
  // Checked again under the mutex because another thread may have created the monitor between the
  // first load and taking the lock.
  instance = g_instance.load(std::memory_order_relaxed);
  if (instance == nullptr) {
    instance = new DeadLockMonitor();
    g_instance.store(instance, std::memory_order_release);
  }
  return instance;
}

DeadLockMonitor::DeadLockMonitor() : DeadLockMonitor(Settings()) {}

DeadLockMonitor::DeadLockMonitor(const Settings& settings)
    : settings_(settings),
      clock_(settings.clock != nullptr ? settings.clock : MonotonicClock::System()),
      thread_(std::make_unique<Thread>(std::make_unique<NullSocketServer>())),
      lock_(vrtc::RWLockWrapper::Create()) {
  RTC_CHECK(lock_ != nullptr) << "no read-write lock for the dead-lock monitor";
  thread_->SetName("DeadLockMonitorThread", nullptr);
  thread_->Start();
  // Only the first check is posted here; OnMessage posts each following one, which makes the check
  // periodic.
  thread_->PostDelayed(RTC_FROM_HERE, static_cast<int>(settings_.check_interval_ms), this);
}

DeadLockMonitor::~DeadLockMonitor() {
  // The thread is stopped in the body, before any member is destroyed, so a running check never
  // touches a destroyed map or lock.
  thread_->Stop();
  thread_.reset();
}

void DeadLockMonitor::AddThread() {
  if (!enabled()) return;
  vrtc::WriteLockScoped write(*lock_);
  // operator[] creates the slot if it is missing; assigning a fresh Entry then drops any record
  // left from an earlier registration of the same id.
  std::unique_ptr<Entry>& entry = threads_[CurrentThreadId()];
  entry = std::make_unique<Entry>();
}

void DeadLockMonitor::RemoveThread() {
  if (!enabled()) return;
  // The write lock waits out every BeginTask, EndTask and Check that holds the read lock, so
  // erasing never frees an Entry one of them is using.
  vrtc::WriteLockScoped write(*lock_);
  threads_.erase(CurrentThreadId());
}

DeadLockMonitor::Entry* DeadLockMonitor::FindEntryLocked(int32_t thread_id) {
  auto it = threads_.find(thread_id);
  return it != threads_.end() ? it->second.get() : nullptr;
}

void DeadLockMonitor::BeginTask(const DeadLockTaskRecord* record) {
  if (!enabled()) return;
  vrtc::ReadLockScoped read(*lock_);
  // The entry is found by the thread id stored in the record, not by the caller's id, and a record
  // for a thread that is not watched is ignored.
  if (Entry* entry = FindEntryLocked(record->thread_id)) {
    std::lock_guard<std::mutex> hold(entry->mutex);
    entry->record = record;
  }
}

void DeadLockMonitor::EndTask(const DeadLockTaskRecord* record) {
  if (!enabled()) return;
  vrtc::ReadLockScoped read(*lock_);
  if (Entry* entry = FindEntryLocked(record->thread_id)) {
    std::lock_guard<std::mutex> hold(entry->mutex);
    entry->record = nullptr;
  }
}

void DeadLockMonitor::EndTaskOnInstance(const DeadLockTaskRecord* record) {
  GetInstance()->EndTask(record);
}

void DeadLockMonitor::CheckNowForTesting() {
  // Invoke runs the check on the monitor thread and blocks until it finishes, so reported_ is only
  // ever touched from that thread.
  thread_->Invoke<void>(RTC_FROM_HERE, [this] { Check(); });
}

void DeadLockMonitor::OnMessage(Message* /*msg*/) {
  Check();
  thread_->PostDelayed(RTC_FROM_HERE, static_cast<int>(settings_.check_interval_ms), this);
}

void DeadLockMonitor::Check() {
  // The time is read once, so every entry in this pass is judged against the same now.
  const int64_t now_ms = NowMs();
  if (!enabled()) return;

  struct Stall {
    std::string thread_name;
    std::string location;
    int32_t thread_id;
  };
  // The record's texts are copied out under the entry's mutex, because the record lives on the
  // dispatching thread's stack and may be gone once the mutex is released.
  std::vector<Stall> stalls;
  {
    vrtc::ReadLockScoped read(*lock_);
    for (auto& [thread_id, entry] : threads_) {
      std::lock_guard<std::mutex> hold(entry->mutex);
      const DeadLockTaskRecord* record = entry->record;
      if (record == nullptr) continue;
      // Strictly older than the threshold: with start 100000 and threshold 10000, time 110000 is
      // not reported but 110001 is.
      if (!(now_ms > record->start_time_ms + settings_.threshold_ms)) continue;
      // reported_ is keyed by thread id and never cleared, so each thread is reported at most
      // once, even for a later stall.
      if (!reported_.insert(record->thread_id).second) continue;
      stalls.push_back({record->thread_name, record->location, record->thread_id});
    }
  }

  // Reporting runs after all locks are released, so logging, posting events or the fatal check
  // never block watched threads in BeginTask or EndTask.
  for (const Stall& stall : stalls) {
    RTC_LOG(LS_ERROR) << "[DeadLock] thread:" << stall.thread_name << " id:" << stall.thread_id
                      << " On:" << stall.location;
    std::string event_location = stall.location;
    // Only the event's copy of the location has its commas turned into '+'; the log line keeps the
    // original text.
    std::replace(event_location.begin(), event_location.end(), ',', '+');
    std::vector<std::string> fields = {"31001002", stall.thread_name, event_location, "1004"};
    PostRtcEvent("rtcError", 0, fields);
    if (crash_on_dead_lock_.load()) {
      RTC_CHECK(false) << "DeadLock Thread:" << stall.thread_name << " On:" << stall.location;
    }
  }
}

}  // namespace rtc
