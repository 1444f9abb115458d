/*
 * Writes received media to disk and collects per-SSRC arrival logs. DumpFileWrite takes packets
 * from any thread into a bounded DumpBufferQueue and posts a drain message. On the shared
 * "dump_file_thread" its Handler either sets the path or drains the queue, writing each packet as
 * an rtpdump record or as 16-bit PCM into files that rotate by size. Process-wide WriteStatistics
 * collect time, bytes and drops until getFileWriteStat reads and clears them. VexoDataDumpManage
 * appends arrival entries under a mutex and posts full chunks and in-memory dump records to its
 * own thread, where the callback and the item map are used.
 */
#include "rtc_base/dump_file_write.h"

#include <errno.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/rtpdump_format.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"

namespace rtc {
namespace {

// Shared by every writer; touched only on "dump_file_thread".
struct WriteStatistics {
  // Totals since the last getFileWriteStat; write_time_us includes the time spent on failed
  // writes, while bytes counts only data that was fully written.
  int64_t write_time_us = 0;
  int64_t bytes = 0;
  int64_t dropped = 0;
};

// Allocated once and never freed, so it outlives every writer and is never destroyed at exit.
WriteStatistics& Statistics() {
  static WriteStatistics* statistics = new WriteStatistics();
  return *statistics;
}

}  // namespace

// Out-of-class definitions of the static constants, needed before C++17 when they are odr-used,
// for example when bound to std::min's reference parameters.
constexpr size_t DumpRtpPacket::kCapacity;
constexpr int64_t DumpFileWrite::kQueueCapacity;
constexpr int64_t DumpFileWrite::kMaxFileSize;
constexpr size_t DumpFileWrite::kFileHeaderSize;
constexpr size_t DumpFileWrite::kRecordHeaderSize;
constexpr size_t VexoDataDumpManage::kChunkThreshold;
constexpr size_t VexoDataDumpManage::kMaxItemRecords;

// Copies min(length, kCapacity) bytes, so a 5000-byte input keeps its first 3504 and reports both
// lengths as 3504; a zero length skips memcpy.
std::unique_ptr<DumpRtpPacket> DumpRtpPacket::Make(const uint8_t* data, size_t length,
                                                   uint32_t time_offset_ms) {
  auto packet = std::make_unique<DumpRtpPacket>();
  packet->length = std::min(length, kCapacity);
  if (packet->length > 0) memcpy(packet->data, data, packet->length);
  packet->packet_length = static_cast<uint16_t>(packet->length);
  packet->time_offset_ms = time_offset_ms;
  return packet;
}

DumpBufferQueue::DumpBufferQueue(int64_t capacity) : capacity_(capacity) {}

DumpBufferQueue::~DumpBufferQueue() = default;

bool DumpBufferQueue::Push(std::unique_ptr<DumpRtpPacket> packet) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A capacity of 0 disables the limit; at capacity the packet is refused and counted, and it is
  // freed when the argument goes out of scope.
  if (capacity_ != 0 && static_cast<int64_t>(items_.size()) >= capacity_) {
    ++dropped_;
    return false;
  }
  items_.push_back(std::move(packet));
  return true;
}

std::unique_ptr<DumpRtpPacket> DumpBufferQueue::Pop() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (items_.empty()) return nullptr;
  std::unique_ptr<DumpRtpPacket> packet = std::move(items_.front());
  items_.pop_front();
  return packet;
}

// Reads and resets under the same lock as Push, so no refusal is counted twice or lost between
// calls.
int64_t DumpBufferQueue::TakeDropped() {
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t dropped = dropped_;
  dropped_ = 0;
  return dropped;
}

size_t DumpBufferQueue::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return items_.size();
}

// Double-checked creation: the acquire load skips the mutex once the thread exists, and the
// re-check under the lock keeps two first callers from starting two threads. The thread is
// released from its unique_ptr and is never stopped or freed.
Thread* GetDumpFileThread() {
  static std::atomic<Thread*> instance{nullptr};
  static std::mutex mutex;
  Thread* thread = instance.load(std::memory_order_acquire);
  if (thread == nullptr) {
    std::lock_guard<std::mutex> lock(mutex);
    thread = instance.load(std::memory_order_relaxed);
    if (thread == nullptr) {
      thread = Thread::Create().release();
      thread->SetName("dump_file_thread", nullptr);
      thread->Start();
      instance.store(thread, std::memory_order_release);
    }
  }
  return thread;
}

// Runs on "dump_file_thread". A path message replaces path_ and frees its payload; any other id
// drains the queue.
void DumpFileWrite::Handler::OnMessage(Message* msg) {
  if (msg->message_id == kMsgSetPath) {
    writer_->path_ = UseMessageData<std::string>(msg->pdata);
    delete msg->pdata;
    msg->pdata = nullptr;
    return;
  }
  writer_->Drain();
}

// Every writer shares the one dump thread; a null clock falls back to the system clock.
DumpFileWrite::DumpFileWrite(int32_t mode, const MonotonicClock* clock)
    : mode_(mode),
      clock_(clock != nullptr ? clock : MonotonicClock::System()),
      thread_(GetDumpFileThread()) {}

DumpFileWrite::~DumpFileWrite() {
  // Invoke blocks until the lambda has run on the dump thread, so the queue is emptied and the
  // file closed before the members are destroyed.
  thread_->Invoke<void>(RTC_FROM_HERE_WITH_FUNCTION("~DumpFileWrite"), [this] {
    // Messages still queued for this writer run now, in order, so a path set
    // just before destruction is used by the last drain.
    MessageList pending;
    // Removing this handler's pending messages keeps any of them from reaching handler_ after it
    // is gone; pending drain messages are discarded because the Drain below covers them.
    thread_->Clear(&handler_, MQID_ANY, &pending);
    for (Message& msg : pending) {
      if (msg.message_id == kMsgSetPath) handler_.OnMessage(&msg);
    }
    Drain();
    CloseFile();
  });
}

// Posted rather than assigned, so path_ is only touched on the dump thread and takes effect in
// order with the drain messages.
void DumpFileWrite::SetFilePath(const std::string& path) {
  thread_->Post(RTC_FROM_HERE_WITH_FUNCTION("SetFilePath"), &handler_, kMsgSetPath,
                WrapMessageData(path));
}

void DumpFileWrite::WriteRtpPacket(std::unique_ptr<DumpRtpPacket> packet) {
  // A drain is posted even for a null or refused packet; such a drain may find nothing to write.
  if (packet != nullptr) queue_.Push(std::move(packet));
  thread_->Post(RTC_FROM_HERE_WITH_FUNCTION("WriteRtpPacket"), &handler_, kMsgDrain);
}

// Runs on the dump thread because the statistics are only touched there. Example: 500 us over 2087
// bytes gives 500 * 1048576 / 2087 = 251216. The reset clears all three fields for every writer at
// once.
void DumpFileWrite::getFileWriteStat(int64_t* write_cost_us_per_mib, int64_t* dropped) {
  thread_->Invoke<void>(RTC_FROM_HERE_WITH_FUNCTION("getFileWriteStat"), [&] {
    WriteStatistics& statistics = Statistics();
    if (statistics.bytes > 0) {
      *write_cost_us_per_mib = statistics.write_time_us * 1048576 / statistics.bytes;
    }
    *dropped = statistics.dropped;
    statistics = WriteStatistics();
  });
}

void DumpFileWrite::Drain() {
  // Without a path nothing is popped, so packets wait in the queue, still capped at 100, until a
  // later drain finds a path.
  if (path_.empty()) return;
  while (std::unique_ptr<DumpRtpPacket> packet = queue_.Pop()) {
    WritePacket(*packet);
    // Refusals counted by Push move into the shared statistics as packets are written.
    Statistics().dropped += queue_.TakeDropped();
  }
}

bool DumpFileWrite::OpenNextFileIfNeeded() {
  // The size check runs before a write, so the record that crosses kMaxFileSize still goes into
  // the current file and the next packet opens a new one. Names are path_ + "_" + index, for
  // example "a.rtp_0".
  if (file_ != nullptr && bytes_written_ < max_file_size_) return true;
  CloseFile();
  const std::string name = path_ + "_" + std::to_string(file_index_);
  FILE* file = fopen(name.c_str(), "wb");
  // On failure the index stays, so the next attempt retries the same name; the caller counts this
  // packet as dropped.
  if (file == nullptr) {
    RTC_LOG(LS_ERROR) << name << " open dump file failed " << errno;
    return false;
  }
  // Unbuffered: every record reaches the file in one write, so a failed write
  // is seen at the record that caused it.
  setvbuf(file, nullptr, _IONBF, 0);
  file_ = file;
  bytes_written_ = 0;
  ++file_index_;
  return true;
}

void DumpFileWrite::CloseFile() {
  if (file_ == nullptr) return;
  fclose(file_);
  file_ = nullptr;
}

bool DumpFileWrite::WriteAll(const void* data, size_t length) {
  // With an element size of 1, fwrite returns the byte count, so any shorter result is a failure.
  if (fwrite(data, 1, length, file_) == length) return true;
  RTC_LOG(LS_ERROR) << "dump file write failed " << errno;
  // The file now ends in a torn record; later packets go to the next file.
  CloseFile();
  return false;
}

std::string DumpFileWrite::ConvertPcm(const DumpRtpPacket& packet) {
  // Reads length / 4 floats and ignores trailing bytes that do not make a whole float; each sample
  // yields two output bytes, so 32 input bytes become 16.
  const size_t count = std::min(packet.length, DumpRtpPacket::kCapacity) / sizeof(float);
  std::string pcm(count * 2, '\0');
  for (size_t i = 0; i < count; ++i) {
    float sample;
    // memcpy reads the float from the byte buffer without an unaligned or type-punned access.
    memcpy(&sample, packet.data + i * sizeof(float), sizeof(float));
    // Clamping first keeps lroundf's result inside int16_t; lroundf rounds halves away from zero,
    // so -2.5 becomes -3 and 0.5 becomes 1.
    const float clamped = std::min(std::max(sample, -32768.0f), 32767.0f);
    const int16_t value = static_cast<int16_t>(lroundf(clamped));
    // Low byte first, so the output is little-endian whatever the host order.
    pcm[2 * i] = static_cast<char>(value & 0xff);
    pcm[2 * i + 1] = static_cast<char>((value >> 8) & 0xff);
  }
  return pcm;
}

void DumpFileWrite::WritePacket(const DumpRtpPacket& packet) {
  // A file that will not open costs only this packet; the next packet tries again.
  if (!OpenNextFileIfNeeded()) {
    ++Statistics().dropped;
    return;
  }
  const int64_t start_us = clock_->NowMicros();
  int64_t counted = 0;
  bool complete = true;
  if (mode_ == kRtp) {
    // header_written_ is never reset, so only the first file that takes a header gets one, and
    // rotated files start with a record. A failed header write leaves the flag false, so the
    // header goes into the next file instead.
    if (!header_written_) {
      uint8_t header[kFileHeaderSize];
      EncodeRtpDumpFileHeader(header);
      if (WriteAll(header, sizeof(header))) {
        header_written_ = true;
        bytes_written_ += sizeof(header);
        counted += sizeof(header);
      } else {
        complete = false;
      }
    }
    if (complete) {
      // record is sized for the largest packet, so header and payload go out in one WriteAll; a
      // 172-byte packet gives a 180-byte record.
      const size_t length = std::min(packet.length, DumpRtpPacket::kCapacity);
      uint8_t record[kRecordHeaderSize + DumpRtpPacket::kCapacity];
      EncodeRtpDumpRecordHeader(length, packet.packet_length, packet.time_offset_ms, record);
      memcpy(record + kRecordHeaderSize, packet.data, length);
      complete = WriteAll(record, kRecordHeaderSize + length);
      if (complete) {
        bytes_written_ += kRecordHeaderSize + length;
        counted += kRecordHeaderSize + length;
      }
    }
  } else {
    // PCM mode writes bare samples with no file header.
    const std::string pcm = ConvertPcm(packet);
    complete = WriteAll(pcm.data(), pcm.size());
    if (complete) {
      bytes_written_ += pcm.size();
      counted += pcm.size();
    }
  }
  WriteStatistics& statistics = Statistics();
  statistics.write_time_us += clock_->NowMicros() - start_us;
  statistics.bytes += counted;
  // A failed write counts as one dropped packet; its bytes are not added, though its time is.
  if (!complete) ++statistics.dropped;
}

// Same double-checked pattern as GetDumpFileThread; the instance is never deleted.
VexoDataDumpManage* VexoDataDumpManage::GetInstance() {
  static std::atomic<VexoDataDumpManage*> instance{nullptr};
  static std::mutex mutex;
  VexoDataDumpManage* manager = instance.load(std::memory_order_acquire);
  if (manager == nullptr) {
    std::lock_guard<std::mutex> lock(mutex);
    manager = instance.load(std::memory_order_relaxed);
    if (manager == nullptr) {
      manager = new VexoDataDumpManage();
      instance.store(manager, std::memory_order_release);
    }
  }
  return manager;
}

VexoDataDumpManage::VexoDataDumpManage() : thread_(Thread::Create()) {
  thread_->SetName("VexoDataDumpThread", nullptr);
  thread_->Start();
}

VexoDataDumpManage::~VexoDataDumpManage() {
  thread_->Stop();
}

void VexoDataDumpManage::setRtpLostInfoCallback(LostInfoCallback callback) {
  // Stored on the manager's thread, where chunks are also delivered, so lost_info_callback_ is
  // only used there.
  invoker_.AsyncInvoke<void>(RTC_FROM_HERE_WITH_FUNCTION("setRtpLostInfoCallback"),
                             thread_.get(), [this, callback = std::move(callback)]() mutable {
                               lost_info_callback_ = std::move(callback);
                             });
}

void VexoDataDumpManage::calcRtpLoss(uint32_t ssrc, uint16_t sequence_number, int64_t time_ms) {
  std::string chunk;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // operator[] adds the entry for a new SSRC, and the stream is created on first use.
    std::unique_ptr<std::ostringstream>& stream = loss_texts_[ssrc];
    if (stream == nullptr) stream = std::make_unique<std::ostringstream>();
    *stream << time_ms << ":" << sequence_number << ",";
    // Each entry "1000:1234," is 10 characters, so 3999 entries (39990) stay, and the 4000th makes
    // 40000, which is handed over whole.
    if (static_cast<size_t>(stream->tellp()) <= kChunkThreshold) return;
    chunk = stream->str();
    // Resetting both the text and the stream state starts the next log empty.
    stream->str(std::string());
    stream->clear();
  }
  // Posted outside the lock; with no callback installed, the chunk is discarded.
  invoker_.AsyncInvoke<void>(RTC_FROM_HERE_WITH_FUNCTION("calcRtpLoss"), thread_.get(),
                             [this, ssrc, chunk = std::move(chunk)] {
                               if (lost_info_callback_) lost_info_callback_(ssrc, chunk);
                             });
}

void VexoDataDumpManage::clearRtpLossInfo() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Partial logs are dropped without being handed over.
  loss_texts_.clear();
}

void VexoDataDumpManage::set_prefix(const std::string& prefix) {
  std::lock_guard<std::mutex> lock(mutex_);
  prefix_ = prefix;
}

void VexoDataDumpManage::writePCMData(const std::string& name, const uint8_t* data,
                                      size_t length) {
  // The switch is checked before and after the copy, so turning it off in between still stops the
  // post.
  if (!enabled_.load()) return;
  // The record is held by a shared_ptr so the capturing lambda stays copyable while the record's
  // members are move-only.
  auto record = std::make_shared<VexoDataDumpItem::Record>();
  record->pcm = std::make_unique<DumpPCMData>();
  // At least one byte is allocated, so a zero length still yields a buffer.
  record->pcm->data.reset(new uint8_t[length > 0 ? length : 1]);
  if (length > 0) memcpy(record->pcm->data.get(), data, length);
  record->pcm->length = length;
  if (!enabled_.load()) return;
  invoker_.AsyncInvoke<void>(RTC_FROM_HERE_WITH_FUNCTION("writePCMData"), thread_.get(),
                             [this, name, record] {
                               AppendRecord(name, VexoDataDumpItem::kPcm, std::move(*record));
                             });
}

void VexoDataDumpManage::writeRtpPacket(const std::string& name,
                                        std::unique_ptr<DumpRtpPacket> packet) {
  if (!enabled_.load() || packet == nullptr) return;
  auto record = std::make_shared<VexoDataDumpItem::Record>();
  record->rtp = std::move(packet);
  invoker_.AsyncInvoke<void>(RTC_FROM_HERE_WITH_FUNCTION("writeRtpPacket"), thread_.get(),
                             [this, name, record] {
                               AppendRecord(name, VexoDataDumpItem::kRtp, std::move(*record));
                             });
}

void VexoDataDumpManage::AppendRecord(const std::string& name, int32_t type,
                                      VexoDataDumpItem::Record record) {
  // operator[] creates the item on the first record for a name. Its path uses the prefix at that
  // moment: prefix "p" with PCM name "mixer" gives "p_mixer.pcms".
  std::unique_ptr<VexoDataDumpItem>& item = items_[name];
  if (item == nullptr) {
    item = std::make_unique<VexoDataDumpItem>();
    // mutex_ guards prefix_, which set_prefix changes from other threads.
    std::lock_guard<std::mutex> lock(mutex_);
    item->path = prefix_ + "_" + name + (type == VexoDataDumpItem::kPcm ? ".pcms" : ".rtp");
    item->type = type;
  }
  // Past 100000 records, further ones are discarded silently; the type stays that of the first
  // record.
  if (item->records.size() >= kMaxItemRecords) return;
  item->records.push_back(std::move(record));
}

size_t VexoDataDumpManage::ItemRecordCount(const std::string& name) {
  // Invoke runs on the manager's thread, where items_ is used, and blocks until the count comes
  // back.
  return thread_->Invoke<size_t>(RTC_FROM_HERE, [this, &name]() -> size_t {
    auto it = items_.find(name);
    return it == items_.end() ? 0 : it->second->records.size();
  });
}

std::string VexoDataDumpManage::makeDumpName(const std::string& name) {
  return makeDumpName(name, WallClockMicros());
}

std::string VexoDataDumpManage::makeDumpName(const std::string& name, int64_t wall_clock_us) {
  // Spaces, dots and colons become '-', giving the form YYYY-MM-DD-hh-mm-ss-mmm that the unit test
  // expects.
  std::string text = FormatLocalTime(wall_clock_us);
  for (char& c : text) {
    if (c == ' ' || c == '.' || c == ':') c = '-';
  }
  return text + "_" + name;
}

}  // namespace rtc
