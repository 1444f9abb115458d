/*
 * Keeps report records on disk in "events.log", a header line (magic plus instance id) followed by
 * one comma-separated record per line, beside "ack.meta", which holds "id offset" for the first
 * byte not yet accepted by the server. OpenAndRestore must run first: it checks the header, cuts a
 * torn or malformed tail, and sets ack_offset_ from ack.meta only if that names this file and
 * lands on a record boundary. Append writes whole batches at file_end_, compacting first when
 * needed. ReadBatch, MarkInFlight, TakeInFlight and SaveAck then move the acknowledgement forward.
 * Both files are replaced by writing a ".tmp" file and renaming it.
 */
#include "vexo_native/vexo/client/report/internal/durable_event_store.h"

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <utility>

#include "rtc_base/logging.h"

namespace vexo {
namespace client {
namespace report {
namespace {

constexpr char kTmpSuffix[] = ".tmp";
constexpr char kBadSuffix[] = ".bad";
// "ack.meta" is one short line; anything longer is not ours.
constexpr size_t kMaxAckMetaBytes = 512;

// ack.meta is split into whitespace tokens when read back, so an id containing a space, tab or CR
// would not come back as a single token.
bool ValidInstanceId(const std::string& id) {
  return !id.empty() && id.size() <= kEventStoreMaxInstanceIdBytes &&
         id.find_first_of(" \r\t") == std::string::npos;
}

// Used against kEventStoreMinRecordCommas to decide whether a restored line has the shape of a
// record.
size_t CountCommas(const std::string& line) {
  return static_cast<size_t>(std::count(line.begin(), line.end(), ','));
}

// True only when the file layer took every byte; with stdio buffering, only a later Flush or Close
// shows whether they reached the file.
bool WriteAll(EventStoreFile* file, const std::string& text) {
  return file->Write(text.data(), text.size()) == text.size();
}

}  // namespace

// position_ is the file offset where the next unread line starts; file_offset_ is where the next
// Read will land.
EventStoreLineReader::EventStoreLineReader(EventStoreFile* file, int64_t start, int64_t limit)
    : file_(file), position_(start), limit_(limit), file_offset_(start) {}

// Must run before Next. It discards anything buffered and seeks, because other code moves the
// shared file position between readers.
bool EventStoreLineReader::Start() {
  buffer_.clear();
  buffer_start_ = 0;
  file_offset_ = position_;
  return file_->Seek(position_);
}

// Drops the bytes already consumed, then reads at most kEventStoreMaxLineBytes + 2 bytes and never
// past limit_; with limit_ 100 and file_offset_ 90 it asks for 10. Returns false at limit_, at end
// of file, or on a read error, which sets read_error_.
bool EventStoreLineReader::Fill() {
  if (file_offset_ >= limit_) return false;
  if (buffer_start_ > 0) {
    buffer_.erase(0, buffer_start_);
    buffer_start_ = 0;
  }
  const size_t want =
      static_cast<size_t>(std::min<int64_t>(kEventStoreMaxLineBytes + 2, limit_ - file_offset_));
  const size_t old_size = buffer_.size();
  buffer_.resize(old_size + want);
  const int64_t n = file_->Read(&buffer_[old_size], want);
  if (n <= 0) {
    buffer_.resize(old_size);
    if (n < 0) read_error_ = true;
    return false;
  }
  buffer_.resize(old_size + static_cast<size_t>(n));
  file_offset_ += n;
  return true;
}

// Each call resumes the newline search where the last pass stopped, and the returned line includes
// its '\n'. When data runs out it returns kEnd if nothing is pending and kTorn if an unterminated
// fragment remains, which is what an interrupted append leaves. A line, or a pending fragment
// without a newline, longer than kEventStoreMaxLineBytes gives kTooLong.
EventStoreLineReader::Status EventStoreLineReader::Next(std::string* line) {
  size_t searched = buffer_start_;
  for (;;) {
    const size_t newline = buffer_.find('\n', searched);
    if (newline != std::string::npos) {
      const size_t length = newline + 1 - buffer_start_;
      if (length > kEventStoreMaxLineBytes) return Status::kTooLong;
      line->assign(buffer_, buffer_start_, length);
      buffer_start_ = newline + 1;
      position_ += static_cast<int64_t>(length);
      return Status::kLine;
    }
    const size_t pending = buffer_.size() - buffer_start_;
    if (pending > kEventStoreMaxLineBytes) return Status::kTooLong;
    searched = buffer_.size();
    const size_t before = buffer_start_;
    if (!Fill()) {
      if (read_error_) return Status::kError;
      return pending == 0 ? Status::kEnd : Status::kTorn;
    }
    // For example, with buffer_start_ 40 and 100 bytes buffered, searched is 100. Fill erases the
    // first 40 bytes, so searched becomes 60, which is again the first byte not yet searched.
    searched -= before - buffer_start_;  // Fill moved the unread bytes to the front
  }
}

// No file work happens here; OpenAndRestore has to be called before any other use.
DurableEventStore::DurableEventStore(EventStoreFileSystem* files, std::string directory,
                                     std::function<std::string()> new_id,
                                     EventStoreListener* listener)
    : files_(files),
      directory_(std::move(directory)),
      new_id_(std::move(new_id)),
      listener_(listener) {}

DurableEventStore::~DurableEventStore() {
  if (file_) file_->Close();
}

// The header is written to a temporary file, synced and then renamed over events.log, and the
// directory is synced, so events.log either does not exist or has a complete header. An invalid id
// from new_id_ fails before any file is touched.
bool DurableEventStore::CreateFile() {
  const std::string id = new_id_();
  if (!ValidInstanceId(id)) {
    RTC_LOG(LS_ERROR) << "[VexoEventReportV2] cache_create_failed reason=bad_instance_id";
    return false;
  }
  const std::string tmp = log_path() + kTmpSuffix;
  int error = 0;
  std::unique_ptr<EventStoreFile> out = files_->Open(tmp, "wb", &error);
  if (!out) return false;
  bool ok = WriteAll(out.get(), kEventStoreHeaderMagic + id + "\n") && out->Flush() && out->Sync();
  // Close runs even after a failed write so the handle is released, and both results must be good.
  ok = out->Close() && ok;
  return ok && files_->Rename(tmp, log_path()) && files_->SyncDirectory(directory_);
}

// "r+b" opens for reading and writing without truncating, and fails if the file does not exist.
bool DurableEventStore::OpenFile() {
  int error = 0;
  file_ = files_->Open(log_path(), "r+b", &error);
  return file_ != nullptr;
}

// The old file is renamed to ".bad" and a fresh one is created and opened, so all records in it
// are given up. If the rename fails, file_ stays null and false is returned.
bool DurableEventStore::ReplaceUnusableFile(const char* reason, int64_t size) {
  if (file_) file_->Close();
  file_.reset();
  // Kept beside the new file for a look by hand; an earlier one is replaced.
  if (!files_->Rename(log_path(), log_path() + kBadSuffix)) return false;
  RTC_LOG(LS_WARNING) << "[VexoEventReportV2] cache_reset reason=" << reason
                      << " file_bytes=" << size;
  return CreateFile() && OpenFile();
}

// Reads up to 513 bytes; a full 513 means the file is over kMaxAckMetaBytes and is rejected.
// Exactly two tokens are needed, the second all digits and at most 18 of them, so value * 10
// cannot overflow int64. For example, "n3 4096\n" gives the id "n3" and the offset 4096.
bool DurableEventStore::ReadAckMeta(std::string* id, int64_t* offset) {
  int error = 0;
  std::unique_ptr<EventStoreFile> in = files_->Open(ack_path(), "rb", &error);
  if (!in) return false;
  std::string text(kMaxAckMetaBytes + 1, '\0');
  const int64_t n = in->Read(&text[0], text.size());
  in->Close();
  if (n <= 0 || static_cast<size_t>(n) > kMaxAckMetaBytes) return false;
  text.resize(static_cast<size_t>(n));
  // Two whitespace-separated tokens, nothing after them.
  const char* const kSpace = " \t\n\r\v\f";
  std::string tokens[3];
  size_t count = 0;
  size_t at = text.find_first_not_of(kSpace);
  while (at != std::string::npos) {
    const size_t end = std::min(text.find_first_of(kSpace, at), text.size());
    // A third token makes the content unusable.
    if (count == 3) return false;
    tokens[count++] = text.substr(at, end - at);
    at = text.find_first_not_of(kSpace, end);
  }
  if (count != 2 || tokens[1].empty() || tokens[1].size() > 18) return false;
  int64_t value = 0;
  for (char c : tokens[1]) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  *id = tokens[0];
  *offset = value;
  return true;
}

// Cuts the file at `at`, the start of the first bad line, and sets file_end_ to it. With `at` 200
// and file_end_ 500, 300 bytes are removed. For a malformed line (not torn), the complete lines
// given up are counted first, including the bad line itself.
bool DurableEventStore::CutAt(int64_t at, bool torn) {
  const int64_t removed = file_end_ - at;
  uint64_t lost_lines = 0;
  if (!torn) {
    // Count the complete lines given up with the bad one, for the warning.
    EventStoreLineReader rest(file_.get(), at, file_end_);
    if (rest.Start()) {
      std::string line;
      for (;;) {
        const EventStoreLineReader::Status status = rest.Next(&line);
        if (status == EventStoreLineReader::Status::kLine) {
          ++lost_lines;
        } else if (status == EventStoreLineReader::Status::kTooLong) {
          ++lost_lines;  // counted once; the rest is skipped unseen
          break;
        } else {
          break;
        }
      }
    }
  }
  // The position may be past the new end after reading, so it is set back to `at` to put later
  // writes at the end.
  if (!file_->Truncate(at) || !file_->Seek(at)) return false;
  file_end_ = at;
  if (torn) {
    RTC_LOG(LS_WARNING) << "[VexoEventReportV2] cache_tail_truncated bytes=" << removed;
  } else {
    RTC_LOG(LS_WARNING) << "[VexoEventReportV2] cache_corrupt_truncated offset=" << at
                        << " bytes=" << removed << " lines=" << lost_lines;
  }
  return true;
}

// Restores state from disk. It may be called again, since it first closes any open file. Any
// failure after the log is opened leaves the store unusable until the next successful call.
bool DurableEventStore::OpenAndRestore() {
  if (file_) {
    file_->Close();
    file_.reset();
  }
  const int made = files_->MakeDirectory(directory_, 0700);
  // EEXIST is accepted only when the path really is a directory.
  if (made != 0 && !(made == EEXIST && files_->IsDirectory(directory_))) return false;

  int error = 0;
  file_ = files_->Open(log_path(), "r+b", &error);
  if (!file_) {
    // Only a missing log leads to creating a new one; any other open error fails, so an existing
    // file is never overwritten.
    if (error != ENOENT) return false;
    if (!CreateFile() || !OpenFile()) return false;
  }

  file_end_ = file_->SeekToEnd();
  if (file_end_ < 0) return false;
  // An oversized log is moved aside as ".bad" and replaced by an empty one.
  if (file_end_ > kEventStoreMaxFileBytes) {
    if (!ReplaceUnusableFile("too_large", file_end_)) return false;
    file_end_ = file_->SeekToEnd();
    if (file_end_ < 0) return false;
  }

  // Header.
  std::string line;
  {
    EventStoreLineReader header(file_.get(), 0, file_end_);
    if (!header.Start()) return false;
    const EventStoreLineReader::Status status = header.Next(&line);
    if (status == EventStoreLineReader::Status::kError) return false;
    const size_t magic = strlen(kEventStoreHeaderMagic);
    // The header must be a complete line that starts with the magic and continues with a valid id
    // up to, but not including, the newline. The && stops before substr when the line is shorter
    // than the magic.
    const bool good = status == EventStoreLineReader::Status::kLine &&
                      line.compare(0, magic, kEventStoreHeaderMagic) == 0 &&
                      ValidInstanceId(line.substr(magic, line.size() - magic - 1));
    if (!good) {
      // A replaced file must read back its own header, or the open fails.
      if (!ReplaceUnusableFile("bad_header", file_end_)) return false;
      file_end_ = file_->SeekToEnd();
      EventStoreLineReader fresh(file_.get(), 0, file_end_);
      if (file_end_ < 0 || !fresh.Start() ||
          fresh.Next(&line) != EventStoreLineReader::Status::kLine) {
        return false;
      }
    }
    instance_id_ = line.substr(magic, line.size() - magic - 1);
    // Records start right after the header line, newline included.
    data_start_ = static_cast<int64_t>(line.size());
  }

  // Acknowledgement candidate.
  int64_t candidate = data_start_;
  bool ack_names_this_file = false;
  int64_t saved_ack = -1;
  {
    std::string id;
    int64_t offset = 0;
    // An ack.meta that names another instance id (for example one written before a compaction) is
    // ignored. An offset outside the data is kept only as saved_ack, to be rewritten below.
    if (ReadAckMeta(&id, &offset) && id == instance_id_) {
      ack_names_this_file = true;
      saved_ack = offset;
      if (offset >= data_start_ && offset <= file_end_) candidate = offset;
    }
  }

  // Records.
  uint64_t records = 0;
  uint64_t acknowledged_records = 0;
  // The start of the data is always a boundary, so a candidate there needs no match during the
  // scan.
  bool on_boundary = candidate == data_start_;
  EventStoreLineReader reader(file_.get(), data_start_, file_end_);
  if (!reader.Start()) return false;
  for (;;) {
    // Taken before Next so that a bad line can be cut at its first byte.
    const int64_t line_start = reader.position();
    const EventStoreLineReader::Status status = reader.Next(&line);
    if (status == EventStoreLineReader::Status::kEnd) break;
    if (status == EventStoreLineReader::Status::kError) {
      file_->Close();
      file_.reset();
      return false;
    }
    const bool torn = status == EventStoreLineReader::Status::kTorn;
    // A line with fewer than kEventStoreMinRecordCommas commas is treated like a torn one, and
    // everything from it to the end is cut.
    if (torn || status == EventStoreLineReader::Status::kTooLong ||
        CountCommas(line) < kEventStoreMinRecordCommas) {
      // A torn tail is what a kill during an append leaves. A malformed line
      // is cut the same way rather than failing every open for good.
      if (!CutAt(line_start, torn)) {
        file_->Close();
        file_.reset();
        return false;
      }
      break;
    }
    ++records;
    // The candidate counts only if it falls exactly at the end of a record; acknowledged_records
    // is the number of records up to that point.
    if (reader.position() == candidate) {
      acknowledged_records = records;
      on_boundary = true;
    }
  }

  // A candidate that is not on a record boundary, or lies beyond a cut, falls back to data_start_,
  // and every remaining record will be sent again.
  ack_offset_ = (on_boundary && candidate <= file_end_) ? candidate : data_start_;
  if (ack_names_this_file && saved_ack != ack_offset_) {
    // An acknowledgement of this file that points past its end or between
    // records (its tail was lost or cut) would start to count once new
    // records grow the file to that offset, and skip them at a later open.
    if (!WriteAckMeta(instance_id_, ack_offset_)) {
      file_->Close();
      file_.reset();
      return false;
    }
    RTC_LOG(LS_WARNING) << "[VexoEventReportV2] cache_ack_reset saved_offset=" << saved_ack
                        << " ack_offset=" << ack_offset_;
  }
  // The store reports zero as acknowledged when the acknowledgement is at the start of the data.
  const uint64_t acked = ack_offset_ == data_start_ ? 0 : acknowledged_records;
  // In-flight and pending acknowledgement state from an earlier session does not survive a
  // restore.
  truncate_to_ = -1;
  pending_ack_offset_ = -1;
  pending_ack_events_ = 0;
  in_flight_ = false;
  ever_opened_ = true;
  const uint64_t waiting = records - acked;
  // Counts and bytes here cover only records after ack_offset_, the ones still to send.
  listener_->OnRecovered(waiting, static_cast<uint64_t>(file_end_ - ack_offset_));
  if (waiting > 0) {
    RTC_LOG(LS_INFO) << "[VexoEventReportV2] cache_open recovered_events=" << waiting
                     << " recovered_bytes=" << (file_end_ - ack_offset_)
                     << " file_bytes=" << file_end_;
  }
  return true;
}

// After a failed append, truncate_to_ holds the end of the log before the batch. The file is
// reopened and cut back to it, so partially written bytes, including any flushed by the close, do
// not stay behind as a torn record. Without a pending cut, this only makes sure a file is open.
bool DurableEventStore::Reopen() {
  if (truncate_to_ < 0) {
    if (!file_) OpenFile();
    return file_ != nullptr;
  }
  if (file_) file_->Close();
  file_.reset();
  if (!OpenFile()) return false;
  if (!file_->Truncate(truncate_to_) || !file_->Seek(truncate_to_)) return false;
  truncate_to_ = -1;
  return true;
}

// The content is written to a temporary file that is renamed over ack.meta, so ack.meta is never
// rewritten in place.
bool DurableEventStore::WriteAckMeta(const std::string& id, int64_t offset) {
  const std::string tmp = ack_path() + kTmpSuffix;
  int error = 0;
  std::unique_ptr<EventStoreFile> out = files_->Open(tmp, "wb", &error);
  if (!out) return false;
  bool ok = WriteAll(out.get(), id + " " + std::to_string(offset) + "\n");
  ok = out->Close() && ok;
  return ok && files_->Rename(tmp, ack_path());
}

bool DurableEventStore::SaveAck() {
  if (pending_ack_offset_ < 0) return true;
  if (!WriteAckMeta(instance_id_, pending_ack_offset_)) return false;
  const uint64_t events = pending_ack_events_;
  const uint64_t bytes = static_cast<uint64_t>(pending_ack_offset_ - ack_offset_);
  ack_offset_ = pending_ack_offset_;
  pending_ack_offset_ = -1;
  pending_ack_events_ = 0;
  listener_->OnAcknowledged(events, bytes);
  return true;
}

// Drops an accepted but unsaved acknowledgement, so those records stay unacknowledged.
void DurableEventStore::ForgetPendingAck() {
  pending_ack_offset_ = -1;
  pending_ack_events_ = 0;
}

bool DurableEventStore::Compact() {
  if (ack_offset_ == data_start_) return true;
  if (!file_) return false;
  const std::string id = new_id_();
  if (!ValidInstanceId(id)) return false;
  const std::string header = kEventStoreHeaderMagic + id + "\n";
  const std::string tmp = log_path() + kTmpSuffix;
  int error = 0;
  std::unique_ptr<EventStoreFile> out = files_->Open(tmp, "wb", &error);
  if (!out) return false;
  bool ok = WriteAll(out.get(), header) && file_->Seek(ack_offset_);
  std::string piece(kEventStoreCopyPieceBytes, '\0');
  for (int64_t at = ack_offset_; ok && at < file_end_;) {
    const size_t want =
        static_cast<size_t>(std::min<int64_t>(kEventStoreCopyPieceBytes, file_end_ - at));
    const int64_t n = file_->Read(&piece[0], want);
    if (n <= 0) {
      ok = false;
      break;
    }
    ok = out->Write(piece.data(), static_cast<size_t>(n)) == static_cast<size_t>(n);
    at += n;
  }
  ok = ok && out->Flush() && out->Sync();
  ok = out->Close() && ok;
  if (!ok) return false;  // "events.log" stays open and untouched

  file_->Close();
  file_.reset();
  // If the rename fails, the unchanged old log is opened again.
  if (!files_->Rename(tmp, log_path())) {
    OpenFile();
    return false;
  }
  const int64_t h = static_cast<int64_t>(header.size());
  const int64_t shift = h - ack_offset_;
  if (in_flight_) in_flight_end_ += shift;
  if (pending_ack_offset_ >= 0) pending_ack_offset_ += shift;
  file_end_ += shift;
  data_start_ = h;
  ack_offset_ = h;
  instance_id_ = id;
  bool reopened = OpenFile();
  reopened = files_->SyncDirectory(directory_) && reopened;
  // The offsets have already moved, so a false result here can still leave a store whose in-memory
  // state matches the new file.
  return WriteAckMeta(instance_id_, h) && reopened;
}

// Compacts first when everything written has been acknowledged, when at least half the file and at
// least kEventStoreCompactAckedBytes are acknowledged, or when the batch would not fit. A batch
// that fits is written whole and cleared. Otherwise the newest records are dropped one by one
// until it fits: with room for 100 bytes and two 60-byte records, the second is dropped. On a
// failed write the batch is left intact.
bool DurableEventStore::Append(std::deque<std::string>* batch) {
  uint64_t sum = 0;
  for (const std::string& record : *batch) sum += record.size();
  if (batch->empty()) return true;
  const int64_t acked = ack_offset_ - data_start_;
  if (ack_offset_ > data_start_ &&
      (ack_offset_ == file_end_ ||
       (acked >= file_end_ / 2 && acked >= kEventStoreCompactAckedBytes) ||
       static_cast<int64_t>(sum) + file_end_ > kEventStoreMaxFileBytes)) {
    if (!Compact()) return false;
  }
  if (!file_) return false;
  while (!batch->empty()) {
    if (static_cast<int64_t>(sum) + file_end_ <= kEventStoreMaxFileBytes) {
      // Set before writing so that Reopen can cut back any partial batch.
      truncate_to_ = file_end_;
      bool ok = file_->Seek(file_end_);
      for (auto it = batch->begin(); ok && it != batch->end(); ++it) ok = WriteAll(file_.get(), *it);
      ok = ok && file_->Flush();
      if (!ok) {
        Reopen();
        return false;
      }
      truncate_to_ = -1;
      file_end_ += static_cast<int64_t>(sum);
      const uint64_t events = batch->size();
      batch->clear();
      listener_->OnAppended(events, sum);
      return true;
    }
    const uint64_t newest = batch->back().size();
    batch->pop_back();
    sum -= newest;
    listener_->OnDropped(newest);
  }
  return true;
}

// Collects whole lines from ack_offset_ until kEventStoreMaxBatchEvents lines or
// kEventStoreMaxBatchBytes bytes are reached. *end is the offset just after the last line taken.
// The acknowledgement does not move here. A first line larger than the byte limit leaves the body
// empty, so the result is false.
bool DurableEventStore::ReadBatch(std::string* body, uint64_t* count, int64_t* end) {
  body->clear();
  *count = 0;
  *end = ack_offset_;
  if (!file_) return false;
  EventStoreLineReader reader(file_.get(), ack_offset_, file_end_);
  if (!reader.Start()) return false;
  std::string line;
  while (*end < file_end_ && *count < kEventStoreMaxBatchEvents) {
    if (reader.Next(&line) != EventStoreLineReader::Status::kLine) return false;
    if (body->size() + line.size() > kEventStoreMaxBatchBytes) break;
    body->append(line);
    ++*count;
    *end = reader.position();
  }
  return !body->empty();
}

// False when no file is open.
bool DurableEventStore::FlushAndSync() { return file_ && file_->Flush() && file_->Sync(); }

bool DurableEventStore::Close() {
  if (!file_) return true;
  const bool ok = file_->Close();
  file_.reset();
  return ok;
}

// Remembers the batch being sent, so that its end can become the acknowledgement once the server
// accepts it.
void DurableEventStore::MarkInFlight(uint64_t events, int64_t end) {
  in_flight_ = true;
  in_flight_events_ = events;
  in_flight_end_ = end;
}

// An accepted batch becomes the pending acknowledgement that SaveAck writes. A rejected one
// changes nothing, so the next ReadBatch starts again at the same ack_offset_.
void DurableEventStore::TakeInFlight(bool accepted) {
  if (!in_flight_) return;
  in_flight_ = false;
  if (accepted) {
    pending_ack_offset_ = in_flight_end_;
    pending_ack_events_ = in_flight_events_;
  }
}

}  // namespace report
}  // namespace client
}  // namespace vexo
