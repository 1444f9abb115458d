// The durable event report queue: accepts event records from any thread into
// a bounded memory queue, has its worker thread write them within about a
// second to crash-safe files ("events.log", "ack.meta") under the configured
// directory, and has its sender thread post them, gzip-compressed, to the
// report server in batches of at most 200 records and 256 KiB, one request at
// a time. A batch leaves the files only when the server answers with a JSON
// object whose "code" is the integer 200; anything else is retried after a
// minute. Records survive restarts: the next initialize sends what was
// written but never acknowledged.
//
//   VexoEventReportV2 queue;
//   VexoEventReportV2::Configuration config;
//   config.directory = config_dir + "/event_report_v2";
//   config.host = "https://report.example.com:443";
//   config.path = "/v1/peer/sdk";
//   config.new_id_callback = [] { return rtc::CreateRandomUuid(); };
//   config.event_time_callback = [] { return CurrentTimeMillisString(); };
//   if (!queue.initialize(config)) ...;
//   queue.report("rtcEvent", 0, app_id, join_id, room_id, user_room_id, peer_id,
//                user_id, {"100028", "offer"});
//   queue.startTimeSendServer();   // batches once a minute from now on
//   ...
//   bool saved = queue.stop();     // aborts a request in progress
//
// Every log line begins "[VexoEventReportV2] " and carries key=value pairs.
#ifndef VEXO_CLIENT_REPORT_VEXO_EVENT_REPORT_V2_H_
#define VEXO_CLIENT_REPORT_VEXO_EVENT_REPORT_V2_H_

#include <stddef.h>
#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "vexo_native/vexo/client/report/event_store_file_system.h"

namespace vexo {
namespace client {
namespace http {
class HttpClient;
}
namespace report {

class DurableEventStore;

class VexoEventReportV2 {
 public:
  struct Configuration {
    std::string directory;  // of "events.log" and "ack.meta"
    std::string host;       // scheme "://" host ":" port of the report server
    std::string path;       // request path on the report server
    std::string sdk_version, sdk_type, device_type, device_model, os_version, device_id;
    std::string sdk_config_version;  // appended to "rtcError" records
    std::set<std::string> error_codes;  // "rtcError" codes with level "Error"
    // A new event id, request key ("uk") and file instance id.
    std::function<std::string()> new_id_callback;
    // The time item of each record.
    std::function<std::string()> event_time_callback;
  };

  // The queue's delays; the defaults are the product's. Tests shorten them.
  struct Timings {
    int64_t periodic_flush_ms = 60000;
    int64_t min_send_spacing_ms = 10000;  // from the start of an accepted request
    int64_t retry_delay_ms = 60000;       // after a refused or failed request
    int64_t persist_delay_ms = 1000;      // after a record enters an empty memory queue
    int64_t storage_retry_delay_ms = 60000;
    int64_t dropped_log_spacing_ms = 60000;
    int http_timeout_s = 10;  // connect, read and write
  };

  // Counters for the life of the object.
  struct Stats {
    uint64_t accepted = 0, sent = 0, failed = 0, recovered = 0, dropped = 0, storage_errors = 0;
    uint64_t pending_events = 0, pending_bytes = 0;
    uint64_t memory_count = 0, memory_bytes = 0;
  };

  // Memory queue limits and the refusal size of one record.
  static constexpr uint64_t kMaxMemoryRecords = 1024;
  static constexpr uint64_t kMaxMemoryBytes = 1048576;
  static constexpr size_t kMaxRecordBytes = 65536;

  VexoEventReportV2();
  // `files` null: the real file system.
  VexoEventReportV2(Timings timings, std::shared_ptr<EventStoreFileSystem> files);
  ~VexoEventReportV2();
  VexoEventReportV2(const VexoEventReportV2&) = delete;
  VexoEventReportV2& operator=(const VexoEventReportV2&) = delete;

  // Starts the queue; true when it runs (also when it already ran). Refused:
  // an empty directory, host or path, a missing callback, a device item that
  // cannot be stored, or (while records from an earlier run wait in memory)
  // another directory, host or path than before.
  bool initialize(const Configuration& configuration);
  // One event record. `code` is not written: callers put the event code into
  // the first field. Discarded silently while the queue does not accept.
  void report(const std::string& type, int32_t code, const std::string& appId,
              const std::string& joinId, int32_t roomId, const std::string& userRoomId,
              int32_t peerId, const std::string& userId, const std::vector<std::string>& fields);
  // Periodic flush (once per period) on and off, each with an immediate flush.
  void startTimeSendServer();
  void stopTimeSendServer();
  // Stops both threads after a final save of the files; aborts a request in
  // progress (its batch stays for the next run). Returns whether everything
  // was saved cleanly.
  bool stop();

  Stats stats() const;

 private:
  class StoreListener;

  void WorkerLoop();
  bool WorkerStop();
  void SenderLoop();
  // Posts `body`: whether it was accepted and the earliest next send time.
  void Send(const std::string& body, bool* accepted, int64_t* next_send_ns);
  void TakeResult();
  bool StorageStep(int64_t now, const char** failed_operation);
  bool MakeStoreUsable();
  void LogStorageError(const char* operation);

  const Timings timings_;
  const std::shared_ptr<EventStoreFileSystem> files_;
  std::unique_ptr<StoreListener> listener_;

  std::mutex api_mutex_;
  mutable std::mutex state_mutex_;
  std::condition_variable worker_cv_;
  std::condition_variable sender_cv_;
  std::thread worker_;
  std::thread sender_;

  // Guarded by state_mutex_.
  Configuration configuration_;
  bool configured_ = false;
  std::string record_prefix_;
  std::deque<std::string> memory_queue_;
  uint64_t memory_count_ = 0, memory_bytes_ = 0;
  Stats counters_;
  bool accepting_ = false;
  bool stopping_ = false;
  bool periodic_ = false;
  bool flush_requested_ = false;
  bool saved_ = true;
  int64_t next_periodic_ns_;
  int64_t persist_deadline_ns_;
  std::string request_body_;
  bool request_pending_ = false;
  bool response_ready_ = false;
  bool send_accepted_ = false;
  int64_t next_send_result_ns_ = 0;
  bool sender_done_ = false;
  std::shared_ptr<http::HttpClient> in_flight_client_;

  // Worker thread only.
  std::unique_ptr<DurableEventStore> store_;
  std::deque<std::string> worker_batch_;
  int64_t next_send_ns_;
  int64_t storage_retry_ns_;
  uint64_t dropped_logged_ = 0;
  int64_t dropped_logged_ns_;
};

}  // namespace report
}  // namespace client
}  // namespace vexo

#endif  // VEXO_CLIENT_REPORT_VEXO_EVENT_REPORT_V2_H_
