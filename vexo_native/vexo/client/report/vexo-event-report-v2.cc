/*
 * Holds report records in memory, moves them in batches into a durable store on disk on a worker
 * thread, and posts stored batches to the configured host on a separate sender thread until the
 * answer carries code 200. report builds one comma-separated line per event and counts it. The
 * worker takes the memory queue once its persist deadline passes and appends it to the store. When
 * a flush is wanted, it hands one batch to the sender through request_body_ and request_pending_.
 * The sender posts it and returns the outcome through response_ready_, which the worker turns into
 * an acknowledgement or a retry in TakeResult. state_mutex_ guards the shared fields, and
 * api_mutex_ keeps initialize and stop from overlapping.
 */
#include "vexo_native/vexo/client/report/vexo-event-report-v2.h"

#include <stdint.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "vexo_native/vexo/client/http/http_client.h"
#include "vexo_native/vexo/client/report/internal/durable_event_store.h"
#include "vexo_native/vexo/common/bounded_json.h"

namespace vexo {
namespace client {
namespace report {
namespace {

// As a send or retry time, kMinTime means "due now"; as a deadline, kMaxTime means "never".
constexpr int64_t kMinTime = std::numeric_limits<int64_t>::min();
constexpr int64_t kMaxTime = std::numeric_limits<int64_t>::max();
constexpr size_t kMaxLoggedResponseBytes = 1024;

int64_t Now() { return rtc::MonotonicNanos(); }
// Converts milliseconds into the nanoseconds Now() uses: Ms(300) is 300000000.
int64_t Ms(int64_t ms) { return ms * rtc::kNumNanosecsPerMillisec; }

// Subtraction that stops at zero so a counter never wraps: Minus(3, 5) is 0.
uint64_t Minus(uint64_t value, uint64_t amount) { return value > amount ? value - amount : 0; }

// Appends one item, cleaned (CR, LF and NUL become spaces so a record stays
// one line), and its ",". Refuses items of kMaxRecordBytes or more and items
// that would make the record reach kMaxRecordBytes - 1 bytes.
bool AppendItem(std::string* record, const std::string& item) {
  // After a successful append, the record including its comma is at most kMaxRecordBytes - 2 bytes
  // long, which leaves room for the newline that report adds at the end.
  if (item.size() >= VexoEventReportV2::kMaxRecordBytes ||
      record->size() + item.size() + 1 >= VexoEventReportV2::kMaxRecordBytes - 1) {
    return false;
  }
  const size_t start = record->size();
  record->append(item);
  // Only the newly added item is cleaned; bytes already in the record, such as an appended prefix,
  // are left as they are.
  for (size_t i = start; i < record->size(); ++i) {
    char& c = (*record)[i];
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  record->push_back(',');
  return true;
}

// Acceptance needs a body that the bounded reader parses, holding an integer member "code" equal
// to 200. The HTTP status is not looked at: a 500 whose body is {"code":200} counts as accepted.
bool IsAcceptance(const std::string& body) {
  nlohmann::json answer;
  int64_t code = 0;
  return vexo::common::ReadBoundedJson(body, &answer) && vexo::common::ReadIntegerMember(answer, "code", &code) &&
         code == 200;
}

}  // namespace

// Store callbacks that keep the queue's counters in step with the files; each one holds
// state_mutex_ only briefly.
class VexoEventReportV2::StoreListener : public EventStoreListener {
 public:
  explicit StoreListener(VexoEventReportV2* queue) : q_(queue) {}

  // Events found on disk at open count as pending. If any bytes came back, a flush is requested so
  // they get sent without waiting for new reports.
  void OnRecovered(uint64_t events, uint64_t bytes) override {
    std::lock_guard<std::mutex> lock(q_->state_mutex_);
    q_->counters_.pending_events += events;
    q_->counters_.pending_bytes += bytes;
    q_->counters_.recovered += events;
    if (bytes > 0) q_->flush_requested_ = true;
  }
  // Logs after the lock is released, using values copied while it was held.
  void OnAcknowledged(uint64_t events, uint64_t bytes) override {
    uint64_t sent, pending_events, pending_bytes;
    {
      std::lock_guard<std::mutex> lock(q_->state_mutex_);
      q_->counters_.sent += events;
      q_->counters_.pending_events = Minus(q_->counters_.pending_events, events);
      q_->counters_.pending_bytes = Minus(q_->counters_.pending_bytes, bytes);
      sent = q_->counters_.sent;
      pending_events = q_->counters_.pending_events;
      pending_bytes = q_->counters_.pending_bytes;
    }
    RTC_LOG(LS_INFO) << "[VexoEventReportV2] ack_saved events=" << events << " sent_total=" << sent
                     << " pending_events=" << pending_events << " pending_bytes=" << pending_bytes;
  }
  // Records now in the files stop counting against the memory limits but stay pending until
  // acknowledged.
  void OnAppended(uint64_t events, uint64_t bytes) override {
    std::lock_guard<std::mutex> lock(q_->state_mutex_);
    q_->memory_count_ = Minus(q_->memory_count_, events);
    q_->memory_bytes_ = Minus(q_->memory_bytes_, bytes);
  }
  // A drop is one record: it leaves both the pending counts and the memory counts.
  void OnDropped(uint64_t bytes) override {
    std::lock_guard<std::mutex> lock(q_->state_mutex_);
    q_->counters_.dropped += 1;
    q_->counters_.pending_events = Minus(q_->counters_.pending_events, 1);
    q_->counters_.pending_bytes = Minus(q_->counters_.pending_bytes, bytes);
    q_->memory_count_ = Minus(q_->memory_count_, 1);
    q_->memory_bytes_ = Minus(q_->memory_bytes_, bytes);
  }

 private:
  VexoEventReportV2* const q_;
};

VexoEventReportV2::VexoEventReportV2() : VexoEventReportV2(Timings(), nullptr) {}

// A null file system means the POSIX one. Deadlines start at kMaxTime (never) and send and retry
// times at kMinTime (due at once).
VexoEventReportV2::VexoEventReportV2(Timings timings, std::shared_ptr<EventStoreFileSystem> files)
    : timings_(timings),
      files_(files ? std::move(files)
                   : std::shared_ptr<EventStoreFileSystem>(CreatePosixEventStoreFileSystem())),
      listener_(std::make_unique<StoreListener>(this)),
      next_periodic_ns_(kMaxTime),
      persist_deadline_ns_(kMaxTime),
      next_send_ns_(kMinTime),
      storage_retry_ns_(kMinTime),
      dropped_logged_ns_(kMinTime) {}

// stop joins both threads before any member is destroyed.
VexoEventReportV2::~VexoEventReportV2() { stop(); }

bool VexoEventReportV2::initialize(const Configuration& configuration) {
  {
    std::string codes;
    for (const std::string& code : configuration.error_codes) {
      if (!codes.empty()) codes += ",";
      codes += code;
    }
    // This is logged before any check, so a refused configuration still shows up in the log.
    RTC_LOG(LS_INFO) << "[VexoEventReportV2] initialize directory=" << configuration.directory
                     << " host=" << configuration.host << " path=" << configuration.path
                     << " sdk_version=" << configuration.sdk_version
                     << " sdk_type=" << configuration.sdk_type
                     << " device_type=" << configuration.device_type
                     << " device_model=" << configuration.device_model
                     << " os_version=" << configuration.os_version
                     << " device_id=" << configuration.device_id
                     << " sdk_config_version=" << configuration.sdk_config_version
                     << " error_codes=[" << codes << "]"
                     << " new_id_callback_set=" << (configuration.new_id_callback ? 1 : 0)
                     << " event_time_callback_set=" << (configuration.event_time_callback ? 1 : 0);
  }
  std::lock_guard<std::mutex> api(api_mutex_);
  std::unique_lock<std::mutex> lock(state_mutex_);
  // A second initialize while running returns true without applying the new configuration.
  if (accepting_) return true;
  // When a run has ended on its own (a thread cleared accepting_) but stop has not yet joined its
  // threads, initialize refuses.
  if (worker_.joinable() || sender_.joinable()) return false;
  if (configuration.directory.empty() || configuration.host.empty() ||
      configuration.path.empty() || !configuration.new_id_callback ||
      !configuration.event_time_callback) {
    return false;
  }
  // Records left in memory by an earlier stop belong to its server and files.
  if (!memory_queue_.empty() &&
      (!configured_ || configuration.directory != configuration_.directory ||
       configuration.host != configuration_.host || configuration.path != configuration_.path)) {
    return false;
  }
  std::string prefix;
  // The device prefix is built once here and copied into every record. If any part is too long,
  // initialize returns false before configuration_ is changed.
  for (const std::string* item :
       {&configuration.sdk_version, &configuration.sdk_type, &configuration.device_type,
        &configuration.device_model, &configuration.os_version, &configuration.device_id}) {
    if (!AppendItem(&prefix, *item)) return false;
  }
  configuration_ = configuration;
  configured_ = true;
  record_prefix_ = std::move(prefix);

  stopping_ = false;
  periodic_ = false;
  // Pending counts restart from what is still in memory; OnRecovered adds whatever the store finds
  // on disk.
  counters_.pending_events = memory_count_;
  counters_.pending_bytes = memory_bytes_;
  next_periodic_ns_ = kMaxTime;
  flush_requested_ = !memory_queue_.empty();
  // Records kept from an earlier run are due for the files at once.
  persist_deadline_ns_ = memory_queue_.empty() ? kMaxTime : Now();
  store_ = std::make_unique<DurableEventStore>(files_.get(), configuration_.directory,
                                               configuration_.new_id_callback, listener_.get());
  next_send_ns_ = kMinTime;
  storage_retry_ns_ = kMinTime;
  request_body_.clear();
  request_pending_ = false;
  response_ready_ = false;
  send_accepted_ = false;
  sender_done_ = false;
  // saved_ starts true and is overwritten with the worker's result when the worker exits.
  saved_ = true;
  accepting_ = true;

  try {
    // The sender starts first. If starting the worker throws, the sender is woken with stopping_
    // set and joined before initialize returns false.
    sender_ = std::thread([this] { SenderLoop(); });
    worker_ = std::thread([this] { WorkerLoop(); });
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "[VexoEventReportV2] thread_start_failed error=" << e.what();
    accepting_ = false;
    stopping_ = true;
    sender_cv_.notify_all();
    lock.unlock();
    if (sender_.joinable()) sender_.join();
    return false;
  }
  return true;
}

void VexoEventReportV2::report(const std::string& type, int32_t /*code*/,
                               const std::string& appId, const std::string& joinId,
                               int32_t roomId, const std::string& userRoomId, int32_t peerId,
                               const std::string& userId,
                               const std::vector<std::string>& fields) {
  const char* level = "Info";
  bool add_config_version = false;
  std::string config_version;
  std::string prefix;
  std::function<std::string()> new_id, event_time;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (!accepting_) return;
    // An rtcError record is Error when its first field is one of the configured error codes and
    // Warn otherwise, and gets the SDK config version at its end. rtcEvent records are Warn; every
    // other type is Info.
    if (type == "rtcError") {
      if (!fields.empty()) {
        level = configuration_.error_codes.count(fields[0]) ? "Error" : "Warn";
      }
      add_config_version = true;
      config_version = configuration_.sdk_config_version;
    } else if (type == "rtcEvent") {
      level = "Warn";
    }
    // Copies are taken under the lock so that the callbacks and string building below run without
    // holding it.
    prefix = record_prefix_;
    new_id = configuration_.new_id_callback;
    event_time = configuration_.event_time_callback;
  }

  std::string record;
  // Record layout: type, new id, event time, level, an empty item, the device prefix, the ids, the
  // fields and, for rtcError, the config version. Each item is followed by a comma, and the record
  // ends in a newline.
  bool valid = AppendItem(&record, type) && AppendItem(&record, new_id()) &&
               AppendItem(&record, event_time()) && AppendItem(&record, level) &&
               AppendItem(&record, std::string());
  // The prefix is added directly, not through AppendItem, so its size is checked here instead.
  if (valid && record.size() + prefix.size() + 1 > kMaxRecordBytes) valid = false;
  if (valid) record += prefix;
  valid = valid && AppendItem(&record, appId) && AppendItem(&record, joinId) &&
          AppendItem(&record, std::to_string(roomId)) && AppendItem(&record, userRoomId) &&
          AppendItem(&record, std::to_string(peerId)) && AppendItem(&record, userId);
  for (size_t i = 0; valid && i < fields.size(); ++i) valid = AppendItem(&record, fields[i]);
  if (valid && add_config_version) valid = AppendItem(&record, config_version);
  if (valid) record += '\n';

  // accepting_ is checked again because stop may have run while the record was built without the
  // lock.
  const int64_t now = Now();
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (!accepting_) return;
  const uint64_t length = record.size();
  // An invalid record, or one arriving when kMaxMemoryRecords are already held or its bytes would
  // pass kMaxMemoryBytes, only increases dropped; the caller is not told.
  if (!valid || memory_count_ > kMaxMemoryRecords - 1 ||
      memory_bytes_ + length > kMaxMemoryBytes) {
    counters_.dropped += 1;
    return;
  }
  bool signal = false;
  const bool was_empty = memory_queue_.empty();
  // The first record into an empty queue sets the persist deadline persist_delay_ms ahead and
  // wakes the worker. Later records keep that deadline, so one append collects all of them.
  if (was_empty) {
    persist_deadline_ns_ = now + Ms(timings_.persist_delay_ms);
    signal = true;
  }
  // Records whether the batch limits were still below before this record, so that crossing one can
  // be detected below.
  const bool events_below = counters_.pending_events < kEventStoreMaxBatchEvents;
  const bool bytes_below = counters_.pending_bytes < kEventStoreMaxBatchBytes;
  memory_count_ += 1;
  memory_bytes_ += length;
  counters_.pending_events += 1;
  counters_.pending_bytes += length;
  counters_.accepted += 1;
  memory_queue_.push_back(std::move(record));
  const bool events_reached = counters_.pending_events >= kEventStoreMaxBatchEvents;
  const bool bytes_reached = counters_.pending_bytes >= kEventStoreMaxBatchBytes;
  // Without periodic sending, every report asks for a flush; with it, only crossing a batch limit
  // does. If the limit is N events, the record that takes pending_events from N-1 to N sets
  // reached_now, which also makes the memory queue due at once.
  if (!periodic_ || events_reached || bytes_reached) {
    const bool reached_now = (events_below && events_reached) || (bytes_below && bytes_reached);
    if (!flush_requested_ || was_empty || reached_now) signal = true;
    if (reached_now) persist_deadline_ns_ = now;
    flush_requested_ = true;
  }
  if (signal) worker_cv_.notify_all();
}

void VexoEventReportV2::startTimeSendServer() {
  bool before;
  uint64_t pending_events, pending_bytes;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (!accepting_) {
      RTC_LOG(LS_INFO)
          << "[VexoEventReportV2] startTimeSendServer ignored=1 reason=not_accepting";
      return;
    }
    before = periodic_;
    const int64_t now = Now();
    // Starting again while already periodic keeps the existing next tick.
    if (!periodic_) next_periodic_ns_ = now + Ms(timings_.periodic_flush_ms);
    periodic_ = true;
    // Forces a flush now and makes any queued records due immediately.
    flush_requested_ = true;
    if (!memory_queue_.empty()) persist_deadline_ns_ = now;
    pending_events = counters_.pending_events;
    pending_bytes = counters_.pending_bytes;
    worker_cv_.notify_all();
  }
  RTC_LOG(LS_INFO) << "[VexoEventReportV2] startTimeSendServer periodic_before=" << (before ? 1 : 0)
                   << " periodic_after=1 flush_requested=1 period_s="
                   << timings_.periodic_flush_ms / 1000 << " pending_events=" << pending_events
                   << " pending_bytes=" << pending_bytes;
}

void VexoEventReportV2::stopTimeSendServer() {
  bool before;
  uint64_t pending_events, pending_bytes;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (!accepting_) {
      RTC_LOG(LS_INFO) << "[VexoEventReportV2] stopTimeSendServer ignored=1 reason=not_accepting";
      return;
    }
    before = periodic_;
    periodic_ = false;
    next_periodic_ns_ = kMaxTime;
    flush_requested_ = true;
    if (!memory_queue_.empty()) persist_deadline_ns_ = Now();
    pending_events = counters_.pending_events;
    pending_bytes = counters_.pending_bytes;
    worker_cv_.notify_all();
  }
  RTC_LOG(LS_INFO) << "[VexoEventReportV2] stopTimeSendServer periodic_before=" << (before ? 1 : 0)
                   << " periodic_after=0 flush_requested=1 pending_events=" << pending_events
                   << " pending_bytes=" << pending_bytes;
}

bool VexoEventReportV2::stop() {
  std::lock_guard<std::mutex> api(api_mutex_);
  std::shared_ptr<http::HttpClient> client;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    client = in_flight_client_;
    periodic_ = false;
    accepting_ = false;
    stopping_ = true;
    worker_cv_.notify_all();
    sender_cv_.notify_all();
  }
  if (client) client->stop();
  // Read before joining, so the summary below is logged only when this call ended a run that had a
  // worker.
  const bool had_worker = worker_.joinable();
  if (sender_.joinable()) sender_.join();
  if (worker_.joinable()) worker_.join();
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (had_worker) {
    RTC_LOG(LS_INFO) << "[VexoEventReportV2] stopped saved=" << (saved_ ? 1 : 0)
                     << " accepted=" << counters_.accepted << " sent=" << counters_.sent
                     << " recovered=" << counters_.recovered << " dropped=" << counters_.dropped
                     << " failed=" << counters_.failed
                     << " storageErrors=" << counters_.storage_errors
                     << " pending_events=" << counters_.pending_events
                     << " pending_bytes=" << counters_.pending_bytes;
  }
  // Can be called when nothing runs: it joins nothing and returns the last run's saved_ result.
  return saved_;
}

VexoEventReportV2::Stats VexoEventReportV2::stats() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  Stats stats = counters_;
  stats.memory_count = memory_count_;
  stats.memory_bytes = memory_bytes_;
  return stats;
}

void VexoEventReportV2::LogStorageError(const char* operation) {
  uint64_t total;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    total = ++counters_.storage_errors;
  }
  RTC_LOG(LS_WARNING) << "[VexoEventReportV2] storage_error operation=" << operation
                      << " total=" << total;
}

bool VexoEventReportV2::MakeStoreUsable() {
  // The first use opens the files and restores what they hold; later uses reopen them.
  if (!store_->ever_opened()) return store_->OpenAndRestore();
  // A cut-back that did not happen leaves bytes after the known end: nothing
  // is appended on top of them until it does.
  return store_->Reopen() && store_->is_open();
}

// Applies a finished send. An accepted batch is acknowledged in the store and a refused one is
// handed back for retry; next_send_ns_ takes the next send time the sender computed.
void VexoEventReportV2::TakeResult() {
  bool accepted;
  int64_t next;
  bool stopping;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (!response_ready_) return;
    response_ready_ = false;
    accepted = send_accepted_;
    next = next_send_result_ns_;
    stopping = stopping_;
  }
  // next_send_ns_ is only used on the worker thread once the threads run, so it is set outside the
  // lock.
  next_send_ns_ = next;
  const uint64_t events = store_->in_flight_events();
  const bool was_in_flight = store_->in_flight();
  store_->TakeInFlight(accepted);
  // No retry is logged while stopping, or when nothing was in flight.
  if (was_in_flight && !accepted && !stopping) {
    RTC_LOG(LS_WARNING) << "[VexoEventReportV2] retry_scheduled events=" << events
                        << " delay_ms=" << timings_.retry_delay_ms;
  }
}

// One pass over the files in a fixed order: make the store usable, save any acknowledgement,
// append the due memory batch, then possibly read a batch to send. It returns false at the first
// failing step and names that step in failed_operation.
bool VexoEventReportV2::StorageStep(int64_t now, const char** failed_operation) {
  if (!MakeStoreUsable()) {
    *failed_operation = "open_or_restore";
    return false;
  }
  if (!store_->SaveAck()) {
    *failed_operation = "save_ack";
    return false;
  }
  bool flush;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    // The memory queue is taken whole only when worker_batch_ is empty and the deadline has
    // passed; the swap keeps the lock short.
    if (worker_batch_.empty() && !memory_queue_.empty() && now >= persist_deadline_ns_) {
      worker_batch_.swap(memory_queue_);
      persist_deadline_ns_ = kMaxTime;
    }
    flush = flush_requested_;
  }
  if (!store_->Append(&worker_batch_)) {
    *failed_operation = "append_or_compact";
    return false;
  }
  // A batch is read only when a flush is wanted, nothing is in flight, the files hold
  // unacknowledged bytes, and the send spacing or retry delay has passed.
  if (flush && !store_->in_flight() && store_->ack_offset() < store_->file_end() &&
      now >= next_send_ns_) {
    std::string body;
    uint64_t count = 0;
    int64_t end = 0;
    if (!store_->ReadBatch(&body, &count, &end)) {
      *failed_operation = "read_batch";
      return false;
    }
    std::lock_guard<std::mutex> lock(state_mutex_);
    // Once stopping, a batch that was read is neither handed over nor marked in flight.
    if (!stopping_) {
      request_body_ = std::move(body);
      request_pending_ = true;
      store_->MarkInFlight(count, end);
      sender_cv_.notify_all();
    }
  }
  return true;
}

void VexoEventReportV2::WorkerLoop() {
  RTC_LOG(LS_INFO) << "[VexoEventReportV2] worker_started period_s="
                   << timings_.periodic_flush_ms / 1000
                   << " max_batch_events=" << kEventStoreMaxBatchEvents
                   << " max_batch_bytes=" << kEventStoreMaxBatchBytes
                   << " min_send_interval_ms=" << timings_.min_send_spacing_ms
                   << " persist_interval_s=" << timings_.persist_delay_ms / 1000
                   << " network_thread=1 debug=0";
  bool saved = true;
  try {
    for (;;) {
      TakeResult();
      const int64_t now = Now();
      uint64_t dropped, pending_events, pending_bytes;
      {
        std::lock_guard<std::mutex> lock(state_mutex_);
        // The periodic tick only raises flush_requested_; the next tick is counted from now, not
        // from the missed time.
        if (periodic_ && now >= next_periodic_ns_) {
          flush_requested_ = true;
          next_periodic_ns_ = now + Ms(timings_.periodic_flush_ms);
        }
        if (stopping_) break;
        dropped = counters_.dropped;
        pending_events = counters_.pending_events;
        pending_bytes = counters_.pending_bytes;
      }
      // Drop warnings are rate-limited: the first is logged at once, later ones at most once per
      // dropped_log_spacing_ms, each giving the drops since the last warning.
      if (dropped > dropped_logged_ &&
          (dropped_logged_ns_ == kMinTime ||
           now - dropped_logged_ns_ >= Ms(timings_.dropped_log_spacing_ms))) {
        RTC_LOG(LS_WARNING) << "[VexoEventReportV2] events_dropped delta="
                            << (dropped - dropped_logged_) << " total=" << dropped
                            << " pending_events=" << pending_events
                            << " pending_bytes=" << pending_bytes;
        dropped_logged_ = dropped;
        dropped_logged_ns_ = now;
      }
      // After a storage failure the whole step waits storage_retry_delay_ms; with the test
      // timings' 200 ms, a failing disk is retried about five times a second.
      if (now >= storage_retry_ns_) {
        const char* failed = nullptr;
        if (!StorageStep(now, &failed)) {
          storage_retry_ns_ = now + Ms(timings_.storage_retry_delay_ms);
          LogStorageError(failed);
        }
      }

      std::unique_lock<std::mutex> lock(state_mutex_);
      // A stop or a send result is handled on the next pass, without waiting.
      if (stopping_ || response_ready_) continue;
      // With nothing pending the flush request is cleared, so an empty store does not keep waking
      // the worker.
      if (counters_.pending_events == 0) flush_requested_ = false;
      // The wait ends at the earliest of: the next periodic tick, the storage retry time when
      // store work is left, the persist deadline for records in memory, and the send time for a
      // batch ready to go.
      int64_t wake = periodic_ ? next_periodic_ns_ : kMaxTime;
      const bool store_work = store_->has_unsaved_ack() || store_->truncate_pending() ||
                              !worker_batch_.empty() || !store_->ever_opened();
      if (store_work) wake = std::min(wake, storage_retry_ns_);
      // Work that needs the files waits for the storage retry time as well,
      // so a failing disk never turns the wait into a busy loop.
      if (!memory_queue_.empty()) {
        wake = std::min(wake, std::max(persist_deadline_ns_, storage_retry_ns_));
      }
      if (store_->is_open() && !store_->in_flight() && flush_requested_ &&
          store_->ack_offset() < store_->file_end()) {
        wake = std::min(wake, std::max(next_send_ns_, storage_retry_ns_));
      }
      if (wake == kMaxTime) {
        // Nothing is scheduled: sleep until report, the control calls, the sender or stop notify.
        worker_cv_.wait(lock);
      } else {
        const int64_t delay = wake - Now();
        if (delay > 0) worker_cv_.wait_for(lock, std::chrono::nanoseconds(delay));
      }
    }
    // Reached only through the stopping_ break.
    saved = WorkerStop();
  } catch (const std::exception& e) {
    RTC_LOG(LS_WARNING) << "[VexoEventReportV2] worker exception: " << e.what();
    LogStorageError("worker_exception");
    saved = false;
    // After an exception the sender is told to stop and the in-flight client is stopped, so that
    // the sender can finish and be joined.
    std::shared_ptr<http::HttpClient> client;
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      accepting_ = false;
      stopping_ = true;
      client = in_flight_client_;
      sender_cv_.notify_all();
    }
    if (client) client->stop();
  }
  // The store is closed on both exit paths; a failed close counts as not saved.
  if (!store_->Close()) saved = false;
  std::lock_guard<std::mutex> lock(state_mutex_);
  // Records that never reached the files go back to the front of the memory queue in their old
  // order, ahead of newer ones, where a later initialize with the same directory, host and path
  // finds them.
  while (!worker_batch_.empty()) {
    memory_queue_.push_front(std::move(worker_batch_.back()));
    worker_batch_.pop_back();
  }
  saved_ = saved;
}

// Final save: save the acknowledgement, append the pending batch, move the memory queue in and
// append again, then flush and sync. After that it waits for the sender to finish before settling
// the last send.
bool VexoEventReportV2::WorkerStop() {
  bool saved = true;
  const bool usable = MakeStoreUsable();
  if (usable) {
    if (!store_->SaveAck()) {
      LogStorageError("shutdown_save_ack");
      // A failed acknowledgement save marks the run as not saved but does not stop the appends
      // below.
      store_->ForgetPendingAck();
      saved = false;
    }
    bool appended = store_->Append(&worker_batch_);
    if (appended) {
      {
        std::lock_guard<std::mutex> lock(state_mutex_);
        while (!memory_queue_.empty()) {
          worker_batch_.push_back(std::move(memory_queue_.front()));
          memory_queue_.pop_front();
        }
      }
      // The second append runs only when the first succeeded, which keeps records in order.
      appended = store_->Append(&worker_batch_);
    }
    saved = appended && saved;
    saved = store_->FlushAndSync() && saved;
  } else {
    saved = false;
  }
  {
    std::unique_lock<std::mutex> lock(state_mutex_);
    // The sender may still be posting; once sender_done_ is set, its result, if any, is ready to
    // apply.
    worker_cv_.wait(lock, [this] { return sender_done_; });
  }
  TakeResult();
  // Whatever is still in flight after that is settled as not accepted.
  store_->TakeInFlight(false);
  if (usable && !store_->SaveAck()) {
    LogStorageError("shutdown_save_ack");
    saved = false;
  }
  return saved;
}

void VexoEventReportV2::SenderLoop() {
  for (;;) {
    std::string body;
    {
      std::unique_lock<std::mutex> lock(state_mutex_);
      // Sleeps until a batch arrives or a stop; a batch handed over after stopping_ is set is
      // never posted.
      sender_cv_.wait(lock, [this] { return stopping_ || request_pending_; });
      if (stopping_) break;
      body = std::move(request_body_);
      request_body_.clear();
      request_pending_ = false;
    }
    bool accepted = false;
    int64_t next = kMinTime;
    try {
      Send(body, &accepted, &next);
    } catch (const std::exception& e) {
      RTC_LOG(LS_WARNING) << "[VexoEventReportV2] sender exception: " << e.what();
      std::lock_guard<std::mutex> lock(state_mutex_);
      accepting_ = false;
      stopping_ = true;
      counters_.failed += 1;
      worker_cv_.notify_all();
      break;
    }
    std::lock_guard<std::mutex> lock(state_mutex_);
    send_accepted_ = accepted;
    next_send_result_ns_ = next;
    response_ready_ = true;
    worker_cv_.notify_all();
  }
  // Every exit from the loop passes here, which releases the worker's wait in WorkerStop.
  std::lock_guard<std::mutex> lock(state_mutex_);
  request_body_.clear();
  request_pending_ = false;
  sender_done_ = true;
  in_flight_client_.reset();
  worker_cv_.notify_all();
}

void VexoEventReportV2::Send(const std::string& body, bool* accepted_out, int64_t* next_out) {
  const int64_t start = Now();
  bool accepted = false;
  bool exception = false;
  int status = -1;
  std::string response;
  std::string transport_error = "Success";
  try {
    // A new client per batch, with compression on and the same timeout for connect, read and
    // write.
    auto client = std::make_shared<http::HttpClient>(http::HttpGeneration::kV0,
                                                     configuration_.host);
    client->set_compress(true);
    client->set_connection_timeout(timings_.http_timeout_s);
    client->set_read_timeout(timings_.http_timeout_s);
    client->set_write_timeout(timings_.http_timeout_s);
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      // Checked after the client exists but before it is published. Either stop finds this client
      // in in_flight_client_ and stops it, or this call returns without posting.
      if (stopping_) {
        *accepted_out = false;
        *next_out = kMinTime;
        return;
      }
      in_flight_client_ = client;
    }
    // The uk header takes a fresh id from new_id_callback on every post.
    const http::HttpHeaders headers = {{"track", "vexo-client-sdk-event"},
                                       {"uk", configuration_.new_id_callback()},
                                       {"v", "1.2.0"},
                                       {"p", "kv-vexo"}};
    const http::HttpResult result =
        client->Post(configuration_.path, headers, body, "application/json");
    transport_error = http::HttpErrorName(http::HttpGeneration::kV0, result.error_code);
    if (result.has_response) {
      status = result.status;
      response = result.body;
      accepted = IsAcceptance(response);
    }
  } catch (const std::exception& e) {
    exception = true;
    RTC_LOG(LS_WARNING) << "[VexoEventReportV2] send exception: " << e.what();
  }
  bool stopping;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    in_flight_client_.reset();
    // Every post that is not accepted counts as failed, including exceptions and posts during
    // stop.
    if (!accepted) counters_.failed += 1;
    stopping = stopping_;
  }
  // Only the first kMaxLoggedResponseBytes of the answer are logged, with line breaks turned into
  // spaces so the log entry stays on one line.
  std::string shown = response.substr(0, kMaxLoggedResponseBytes);
  std::replace(shown.begin(), shown.end(), '\r', ' ');
  std::replace(shown.begin(), shown.end(), '\n', ' ');
  const int64_t elapsed_ms = (Now() - start) / rtc::kNumNanosecsPerMillisec;
  // After this log, an accepted post allows the next one min_send_spacing_ms after this one
  // started. A failed post waits retry_delay_ms from its end, for example 300 ms with the test
  // timings.
  RTC_LOG_V(accepted ? rtc::LS_INFO : rtc::LS_WARNING)
      << "[VexoEventReportV2] send_result accepted=" << (accepted ? 1 : 0) << " status=" << status
      << " bytes=" << body.size() << " transport_error=" << transport_error
      << " exception=" << (exception ? 1 : 0) << " stopping=" << (stopping ? 1 : 0)
      << " elapsed_ms=" << elapsed_ms << " response_bytes=" << response.size()
      << " response_truncated=" << (response.size() > kMaxLoggedResponseBytes ? 1 : 0)
      << " response_body=" << shown;
  *accepted_out = accepted;
  *next_out = accepted ? start + Ms(timings_.min_send_spacing_ms)
                       : Now() + Ms(timings_.retry_delay_ms);
}

}  // namespace report
}  // namespace client
}  // namespace vexo
