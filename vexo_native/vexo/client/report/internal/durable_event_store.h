// The file side of the durable event queue (VexoEventReportV2): an
// append-only "events.log" of record lines behind a header with the file's
// instance id, and "ack.meta" naming that id and the byte offset up to which
// the report server has acknowledged. New files appear only by rename, so a
// kill at any point leaves both files readable; the next open cuts a torn last
// line and finds every record written but not acknowledged.
//
//   DurableEventStore store(files, dir, new_id, &listener);
//   if (!store.OpenAndRestore()) ...;
//   store.Append(&batch);                       // records ending in "\n"
//   std::string body; uint64_t count; int64_t end;
//   if (store.ReadBatch(&body, &count, &end)) store.MarkInFlight(count, end);
//   ... store.TakeInFlight(/*accepted=*/true); store.SaveAck();
//
// Only one thread (the queue's worker) may call it. Counters shared with other
// threads live in the listener, which is called without any store state held.
#ifndef VEXO_CLIENT_REPORT_INTERNAL_DURABLE_EVENT_STORE_H_
#define VEXO_CLIENT_REPORT_INTERNAL_DURABLE_EVENT_STORE_H_

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "vexo_native/vexo/client/report/event_store_file_system.h"

namespace vexo {
namespace client {
namespace report {

constexpr char kEventStoreHeaderMagic[] = "VEXO_EVENTS_V2 ";
constexpr char kEventStoreFileName[] = "events.log";
constexpr char kEventStoreAckFileName[] = "ack.meta";
constexpr int64_t kEventStoreMaxFileBytes = 4 * 1024 * 1024;
constexpr size_t kEventStoreMaxLineBytes = 65536;
constexpr size_t kEventStoreMaxInstanceIdBytes = 128;
// A record line holds at least this many "," (the 17 fixed items).
constexpr size_t kEventStoreMinRecordCommas = 17;
constexpr size_t kEventStoreMaxBatchEvents = 200;
constexpr size_t kEventStoreMaxBatchBytes = 262144;
constexpr size_t kEventStoreCopyPieceBytes = 16384;
// Compaction before an append once this much is acknowledged (and at least
// half of the file).
constexpr int64_t kEventStoreCompactAckedBytes = 1048576;

// What the store reports to the queue's counters.
class EventStoreListener {
 public:
  virtual ~EventStoreListener() = default;
  // Records found waiting at open; `bytes` > 0 asks for a flush.
  virtual void OnRecovered(uint64_t events, uint64_t bytes) = 0;
  // A saved acknowledgement covering `events` records of `bytes`.
  virtual void OnAcknowledged(uint64_t events, uint64_t bytes) = 0;
  // Records of the batch now in the file.
  virtual void OnAppended(uint64_t events, uint64_t bytes) = 0;
  // A record of the batch that did not fit into the file.
  virtual void OnDropped(uint64_t bytes) = 0;
};

class DurableEventStore {
 public:
  DurableEventStore(EventStoreFileSystem* files, std::string directory,
                    std::function<std::string()> new_id, EventStoreListener* listener);
  ~DurableEventStore();
  DurableEventStore(const DurableEventStore&) = delete;
  DurableEventStore& operator=(const DurableEventStore&) = delete;

  // Creates the directory and "events.log" when missing, checks the header,
  // reads "ack.meta", scans the records and accounts the unacknowledged ones.
  bool OpenAndRestore();
  // Reopens a closed "events.log", or cuts back a failed append.
  bool Reopen();
  // Writes the pending acknowledgement to "ack.meta" (nothing to do without).
  bool SaveAck();
  void ForgetPendingAck();
  // Appends `batch` (each record ending in "\n") in order, compacting first
  // when due; records that do not fit into the file are dropped newest first.
  // Records written leave `batch`; on failure the rest stays in it.
  bool Append(std::deque<std::string>* batch);
  // The records after the acknowledged offset, at most 200 and 262,144 bytes.
  bool ReadBatch(std::string* body, uint64_t* count, int64_t* end);
  // Rewrites "events.log" without its acknowledged records.
  bool Compact();
  bool FlushAndSync();
  // Closes "events.log"; false when the close failed.
  bool Close();

  // A batch handed to the sender: its record count and the offset after it.
  void MarkInFlight(uint64_t events, int64_t end);
  bool in_flight() const { return in_flight_; }
  uint64_t in_flight_events() const { return in_flight_events_; }
  // Ends the in-flight batch; an accepted one becomes the pending
  // acknowledgement that the next SaveAck writes.
  void TakeInFlight(bool accepted);

  bool is_open() const { return file_ != nullptr; }
  bool ever_opened() const { return ever_opened_; }
  bool has_unsaved_ack() const { return pending_ack_offset_ >= 0; }
  bool truncate_pending() const { return truncate_to_ >= 0; }
  int64_t data_start() const { return data_start_; }
  int64_t file_end() const { return file_end_; }
  int64_t ack_offset() const { return ack_offset_; }
  const std::string& instance_id() const { return instance_id_; }

  std::string log_path() const { return directory_ + "/" + kEventStoreFileName; }
  std::string ack_path() const { return directory_ + "/" + kEventStoreAckFileName; }

 private:
  bool CreateFile();
  bool OpenFile();
  // Moves an unusable "events.log" aside (".bad") and starts a new one.
  bool ReplaceUnusableFile(const char* reason, int64_t size);
  bool ReadAckMeta(std::string* id, int64_t* offset);
  bool WriteAckMeta(const std::string& id, int64_t offset);
  // Cuts the file at `at` (a torn or malformed line at the end of the scan).
  bool CutAt(int64_t at, bool torn);

  EventStoreFileSystem* const files_;
  const std::string directory_;
  const std::function<std::string()> new_id_;
  EventStoreListener* const listener_;

  std::unique_ptr<EventStoreFile> file_;
  bool ever_opened_ = false;
  std::string instance_id_;
  int64_t data_start_ = 0;
  int64_t file_end_ = 0;
  int64_t ack_offset_ = 0;
  int64_t truncate_to_ = -1;
  int64_t pending_ack_offset_ = -1;
  uint64_t pending_ack_events_ = 0;
  bool in_flight_ = false;
  uint64_t in_flight_events_ = 0;
  int64_t in_flight_end_ = 0;
};

// Reads "\n"-terminated lines of at most kEventStoreMaxLineBytes from an open
// file, from a start offset up to a limit treated as the end of the file.
class EventStoreLineReader {
 public:
  enum class Status { kLine, kEnd, kTorn, kTooLong, kError };
  EventStoreLineReader(EventStoreFile* file, int64_t start, int64_t limit);
  bool Start();  // seeks; false on failure
  // The next line with its "\n"; kTorn when the end comes before the "\n".
  Status Next(std::string* line);
  int64_t position() const { return position_; }

 private:
  bool Fill();

  EventStoreFile* const file_;
  int64_t position_;  // offset of the next unread line
  const int64_t limit_;
  int64_t file_offset_;  // offset of the file's position (end of buffer)
  std::string buffer_;
  size_t buffer_start_ = 0;
  bool read_error_ = false;
};

}  // namespace report
}  // namespace client
}  // namespace vexo

#endif  // VEXO_CLIENT_REPORT_INTERNAL_DURABLE_EVENT_STORE_H_
