// Recording received media for offline analysis.
//
// rtc::DumpFileWrite writes RTP packets into rtpdump files (the format of the
// common RTP play tools) on the shared "dump_file_thread", behind a queue of
// at most 100 packets so the receive path never waits for the disk. Files are
// <path>_0, <path>_1, ... rotated every 50 MiB; only the first starts with the
// "#!rtpplay1.0" header.
//
//   auto writer = std::make_unique<rtc::DumpFileWrite>(rtc::DumpFileWrite::kRtp);
//   writer->SetFilePath(dir + "/audio_1234.rtp");
//   writer->WriteRtpPacket(rtc::DumpRtpPacket::Make(data, size, ms_since_start));
//
// rtc::VexoDataDumpManage keeps, per received SSRC, the arrival log
// "<ms>:<seq>," and hands it in chunks of 40000 characters to the room
// client's upload callback on "VexoDataDumpThread".
#ifndef RTC_BASE_DUMP_FILE_WRITE_H_
#define RTC_BASE_DUMP_FILE_WRITE_H_

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <unordered_map>

#include "rtc_base/async_invoker.h"
#include "rtc_base/message_handler.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/rtpdump_format.h"

namespace rtc {

class Thread;

// One queued packet; owned by the queue once handed over.
struct DumpRtpPacket {
  static constexpr size_t kCapacity = 3504;

  // A copy of at most kCapacity bytes of `data` (longer packets are cut),
  // with `packet_length` equal to the copied length.
  static std::unique_ptr<DumpRtpPacket> Make(const uint8_t* data, size_t length,
                                             uint32_t time_offset_ms);

  uint8_t data[kCapacity];
  size_t length = 0;
  uint16_t packet_length = 0;
  uint32_t time_offset_ms = 0;
};

// A first-in first-out queue that refuses (and counts) items beyond its
// capacity; 0 means no limit. Any thread.
class DumpBufferQueue {
 public:
  explicit DumpBufferQueue(int64_t capacity);
  virtual ~DumpBufferQueue();

  // False when the queue was full and the packet was freed.
  bool Push(std::unique_ptr<DumpRtpPacket> packet);
  // Null when empty.
  std::unique_ptr<DumpRtpPacket> Pop();
  // Packets refused since the last call.
  int64_t TakeDropped();
  size_t size() const;

 private:
  std::deque<std::unique_ptr<DumpRtpPacket>> items_;
  const int64_t capacity_;
  mutable std::mutex mutex_;
  int64_t dropped_ = 0;
};

// The process-wide "dump_file_thread", started on first use.
Thread* GetDumpFileThread();

class DumpFileWrite {
 public:
  enum Mode : int32_t {
    kPcm = 0,  // items carry 32-bit float samples, written as 16-bit PCM
    kRtp = 1,  // items are RTP packets, written as rtpdump records
  };

  static constexpr int64_t kQueueCapacity = 100;
  static constexpr int64_t kMaxFileSize = 52428800;
  // "#!rtpplay1.0 0.0.0.0/0\n" and a 16-byte binary part, all zero.
  static constexpr size_t kFileHeaderSize = kRtpDumpFileHeaderSize;
  static constexpr size_t kRecordHeaderSize = kRtpDumpRecordHeaderSize;

  // `clock` times the writes for the statistics (system clock by default).
  explicit DumpFileWrite(int32_t mode, const MonotonicClock* clock = nullptr);
  // Drains what is queued, on "dump_file_thread", and closes the file.
  virtual ~DumpFileWrite();
  DumpFileWrite(const DumpFileWrite&) = delete;
  DumpFileWrite& operator=(const DumpFileWrite&) = delete;

  // The base name of the files; nothing is written before it is set.
  void SetFilePath(const std::string& path);
  // Caller's thread: queues the packet (or drops and counts it when 100 are
  // waiting) and asks "dump_file_thread" to drain.
  void WriteRtpPacket(std::unique_ptr<DumpRtpPacket> packet);

  // Process-wide, since the last call: microseconds spent writing per MiB
  // written (left alone when nothing was written) and packets dropped by
  // full queues, short writes or files that would not open.
  void getFileWriteStat(int64_t* write_cost_us_per_mib, int64_t* dropped);

  size_t queued() const { return queue_.size(); }

 private:
  enum MessageId : uint32_t { kMsgDrain = 1, kMsgSetPath = 2 };

  class Handler : public MessageHandler {
   public:
    explicit Handler(DumpFileWrite* writer) : writer_(writer) {}
    void OnMessage(Message* msg) override;

   private:
    DumpFileWrite* const writer_;
  };

  // All on "dump_file_thread".
  void Drain();
  bool OpenNextFileIfNeeded();
  void CloseFile();
  // Writes the whole buffer; false (with the file closed) on a short write.
  bool WriteAll(const void* data, size_t length);
  void WritePacket(const DumpRtpPacket& packet);
  std::string ConvertPcm(const DumpRtpPacket& packet);

  DumpBufferQueue queue_{kQueueCapacity};
  std::string path_;
  int64_t max_file_size_ = kMaxFileSize;
  int64_t bytes_written_ = 0;
  int32_t file_index_ = 0;
  FILE* file_ = nullptr;
  const int32_t mode_;
  bool header_written_ = false;
  const MonotonicClock* const clock_;
  Thread* const thread_;
  Handler handler_{this};
};

// A PCM block queued by the data-dump manager.
struct DumpPCMData {
  std::unique_ptr<uint8_t[]> data;
  size_t length = 0;
};

// The records queued under one dump name, kept in memory.
class VexoDataDumpItem {
 public:
  enum Type : int32_t { kPcm = 1, kRtp = 2 };
  // One of the two is set.
  struct Record {
    std::unique_ptr<DumpPCMData> pcm;
    std::unique_ptr<DumpRtpPacket> rtp;
  };

  virtual ~VexoDataDumpItem() = default;

  std::deque<Record> records;
  std::string path;
  int32_t type = 0;
};

class VexoDataDumpManage {
 public:
  using LostInfoCallback = std::function<void(uint32_t ssrc, const std::string& text)>;

  // Chunks are handed over once the log of an SSRC holds more than this.
  static constexpr size_t kChunkThreshold = 39999;
  static constexpr size_t kMaxItemRecords = 100000;

  // The process instance with its "VexoDataDumpThread"; never destroyed.
  static VexoDataDumpManage* GetInstance();

  VexoDataDumpManage();
  // Stops the thread (only instances other than the process one die).
  virtual ~VexoDataDumpManage();
  VexoDataDumpManage(const VexoDataDumpManage&) = delete;
  VexoDataDumpManage& operator=(const VexoDataDumpManage&) = delete;

  // Installed on the manager's thread; chunks come there too.
  void setRtpLostInfoCallback(LostInfoCallback callback);
  // Appends "<time_ms>:<sequence>," to the SSRC's log; a log grown past
  // 39999 characters is handed over whole and starts again.
  void calcRtpLoss(uint32_t ssrc, uint16_t sequence_number, int64_t time_ms);
  // Forgets every log (leaving a room).
  void clearRtpLossInfo();

  // In-memory dump queues, guarded by a switch that the SDK never turns on:
  // while it is off the data is discarded and nothing is posted.
  void writePCMData(const std::string& name, const uint8_t* data, size_t length);
  void writeRtpPacket(const std::string& name, std::unique_ptr<DumpRtpPacket> packet);
  void set_enabled(bool enabled) { enabled_.store(enabled); }
  bool enabled() const { return enabled_.load(); }
  void set_prefix(const std::string& prefix);
  // Records queued under `name`, read on the manager's thread.
  size_t ItemRecordCount(const std::string& name);

  // Local time as "2024-05-06-07-08-09-010", "_" and `name`.
  static std::string makeDumpName(const std::string& name);
  static std::string makeDumpName(const std::string& name, int64_t wall_clock_us);

  Thread* thread() { return thread_.get(); }

 private:
  // On the manager's thread.
  void AppendRecord(const std::string& name, int32_t type, VexoDataDumpItem::Record record);

  std::unordered_map<std::string, std::unique_ptr<VexoDataDumpItem>> items_;
  std::atomic<bool> enabled_{false};
  std::string prefix_;
  std::unique_ptr<Thread> thread_;
  AsyncInvoker invoker_;
  std::unordered_map<uint32_t, std::unique_ptr<std::ostringstream>> loss_texts_;
  LostInfoCallback lost_info_callback_;
  std::mutex mutex_;
};

}  // namespace rtc

#endif  // RTC_BASE_DUMP_FILE_WRITE_H_
