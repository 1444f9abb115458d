/*
 * Tests DumpFileWrite and VexoDataDumpManage end to end on real files and threads. RTP dumps are
 * checked byte by byte and also through a separate Python reader script, run by ReadDump. The
 * script prints a header line and then one line per record as "record-length packet-length offset
 * seq ssrc hex". Tests that need it skip when /usr/bin/python3 is absent. Because write statistics
 * are process-wide, tests that check them call ResetWriteStatistics first. Before reading files or
 * counters, they wait for the dump thread to finish, through WaitUntil on queued(),
 * FlushDumpThread or a writer's destructor.
 */
#include "rtc_base/dump_file_write.h"

#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "rtc_base/event.h"
#include "rtc_base/thread.h"
#include "test/run_command.h"
#include "test/temp_dir.h"
#include "test/wait_until.h"
#include "test/tool_check.h"

namespace rtc {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

#ifndef NORVANE_RTPDUMP_READER_SCRIPT
#error "NORVANE_RTPDUMP_READER_SCRIPT must name the reader script"
#endif

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

bool HavePython() {
  return access("/usr/bin/python3", X_OK) == 0;
}

// The reader's lines for `file`.
std::vector<std::string> ReadDump(const std::string& file, const char* kind, const char* detail) {
  // The file is wrapped in single quotes for the shell, and stderr is merged so a reader error
  // appears in the failure message.
  const test::CommandResult result =
      test::RunCommand(std::string("/usr/bin/python3 ") + NORVANE_RTPDUMP_READER_SCRIPT + " '" +
                       file + "' " + kind + " " + detail + " 2>&1");
  EXPECT_EQ(result.exit_status, 0) << result.output;
  std::vector<std::string> lines;
  std::istringstream in(result.output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// An RTP packet of `size` bytes (at least the 12-byte header).
std::vector<uint8_t> RtpPacket(uint16_t seq, uint32_t ssrc, size_t size) {
  // Byte 0 (0x80) is RTP version 2 with no padding, extension or CSRCs, and byte 1 is payload type
  // 111 with the marker clear. The sequence and SSRC go big-endian into bytes 2-3 and 8-11, and
  // the timestamp stays zero. The payload pattern depends on seq, so each packet's hex is
  // distinct.
  std::vector<uint8_t> packet(size);
  packet[0] = 0x80;
  packet[1] = 111;
  packet[2] = static_cast<uint8_t>(seq >> 8);
  packet[3] = static_cast<uint8_t>(seq);
  packet[8] = static_cast<uint8_t>(ssrc >> 24);
  packet[9] = static_cast<uint8_t>(ssrc >> 16);
  packet[10] = static_cast<uint8_t>(ssrc >> 8);
  packet[11] = static_cast<uint8_t>(ssrc);
  for (size_t i = 12; i < size; ++i) packet[i] = static_cast<uint8_t>(i * 7 + seq);
  return packet;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

void Write(DumpFileWrite* writer, uint16_t seq, size_t size, uint32_t offset_ms) {
  const std::vector<uint8_t> packet = RtpPacket(seq, 0x11223344, size);
  writer->WriteRtpPacket(DumpRtpPacket::Make(packet.data(), packet.size(), offset_ms));
}

// Clears the process-wide write statistics.
void ResetWriteStatistics() {
  // getFileWriteStat reads and clears the shared counters; the temporary writer exists only to
  // make the call and writes nothing without a path.
  DumpFileWrite writer(DumpFileWrite::kRtp);
  int64_t cost = 0, dropped = 0;
  writer.getFileWriteStat(&cost, &dropped);
}

// Waits until the tasks posted to "dump_file_thread" so far have run (a
// synchronous call would overtake them).
void FlushDumpThread() {
  Event done;
  // Tasks run in posting order on that thread, so by the time this one runs, every earlier drain
  // has finished.
  GetDumpFileThread()->PostTask(RTC_FROM_HERE, [&] { done.Set(); });
  ASSERT_TRUE(done.Wait(test::kLongWaitMs));
}

// Holds "dump_file_thread" in a task until released, as a stalled disk would.
// The events are shared with the task, which may still be leaving Wait when
// the blocker is gone.
class DumpThreadBlocker {
 public:
  // Waiting for started makes later posts queue behind the blocking task; the lambda holds its own
  // shared_ptr copies so the events outlive this object.
  DumpThreadBlocker() : started_(std::make_shared<Event>()), release_(std::make_shared<Event>()) {
    GetDumpFileThread()->PostTask(RTC_FROM_HERE, [started = started_, release = release_] {
      started->Set();
      release->Wait(test::kLongWaitMs);
    });
    EXPECT_TRUE(started_->Wait(test::kLongWaitMs));
  }
  // Releasing lets the held drains run; the task also gives up on its own after kLongWaitMs.
  ~DumpThreadBlocker() { release_->Set(); }

 private:
  std::shared_ptr<Event> started_;
  std::shared_ptr<Event> release_;
};

TEST(DumpFileWriteTest, RecordsReadBackByAnIndependentReader) {
  if (!HavePython()) NORVANE_SKIP_WITHOUT_TOOL("no /usr/bin/python3");
  test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.path() + "/audio.rtp";
  {
    // The destructor drains on the dump thread, so the file is complete when the block ends.
    DumpFileWrite writer(DumpFileWrite::kRtp);
    writer.SetFilePath(path);
    Write(&writer, 3301, 172, 120);
    Write(&writer, 3302, 12, 140);
    Write(&writer, 3303, DumpRtpPacket::kCapacity, 0x01020304);
  }
  const std::string raw = ReadFile(path + "_0");
  // 39 file-header bytes plus at least one 8-byte record header.
  ASSERT_GE(raw.size(), 39u + 8u);
  EXPECT_EQ(raw.substr(0, 23), "#!rtpplay1.0 0.0.0.0/0\n");
  // The 172-byte packet's record: length 180, packet length 172, offset 120.
  EXPECT_EQ(Hex(std::vector<uint8_t>(raw.begin() + 39, raw.begin() + 47)), "00b400ac00000078");

  const std::vector<std::string> lines = ReadDump(path + "_0", "header", "full");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "header 0 0 0 0 0");
  // 287454020 is 0x11223344, the SSRC that Write puts in every packet.
  EXPECT_EQ(lines[1], "180 172 120 3301 287454020 " + Hex(RtpPacket(3301, 0x11223344, 172)));
  EXPECT_EQ(lines[2], "20 12 140 3302 287454020 " + Hex(RtpPacket(3302, 0x11223344, 12)));
  // A full-capacity packet gives a 3512-byte record, and offset 0x01020304 reads as 16909060.
  EXPECT_EQ(lines[3], "3512 3504 16909060 3303 287454020 " +
                          Hex(RtpPacket(3303, 0x11223344, DumpRtpPacket::kCapacity)));
  // Three small records stay far below 50 MiB, so no second file exists.
  EXPECT_EQ(access((path + "_1").c_str(), F_OK), -1);
}

TEST(DumpFileWriteTest, PacketCopyIsBoundedToTheRecordCapacity) {
  // 5000 bytes are cut to kCapacity, and packet_length reports the cut length, not 5000.
  const std::vector<uint8_t> big = RtpPacket(1, 2, 5000);
  std::unique_ptr<DumpRtpPacket> packet = DumpRtpPacket::Make(big.data(), big.size(), 9);
  EXPECT_EQ(packet->length, DumpRtpPacket::kCapacity);
  EXPECT_EQ(packet->packet_length, DumpRtpPacket::kCapacity);
  EXPECT_EQ(memcmp(packet->data, big.data(), DumpRtpPacket::kCapacity), 0);
}

TEST(DumpFileWriteTest, PacketsQueuedBeforeThePathAreWrittenAfterIt) {
  if (!HavePython()) NORVANE_SKIP_WITHOUT_TOOL("no /usr/bin/python3");
  test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.path() + "/late.rtp";
  {
    DumpFileWrite writer(DumpFileWrite::kRtp);
    for (uint16_t seq = 1; seq <= 3; ++seq) Write(&writer, seq, 40, seq * 20);
    // Every drain so far found no path and left the queue alone.
    FlushDumpThread();
    EXPECT_EQ(writer.queued(), 3u);
    // The path message is queued ahead of the next drain message, so that drain writes all four
    // packets in order.
    writer.SetFilePath(path);
    Write(&writer, 4, 40, 80);
  }
  const std::vector<std::string> lines = ReadDump(path + "_0", "header", "full");
  // The header line plus four records of 40 + 8 = 48 bytes each, with offsets 20, 40, 60 and 80.
  ASSERT_EQ(lines.size(), 5u);
  for (int seq = 1; seq <= 4; ++seq) {
    EXPECT_THAT(lines[seq], ::testing::StartsWith("48 40 " + std::to_string(seq * 20) + " " +
                                                  std::to_string(seq) + " "));
  }
}

TEST(DumpFileWriteTest, FullQueueDropsAndCountsTheOverflowPacket) {
  if (!HavePython()) NORVANE_SKIP_WITHOUT_TOOL("no /usr/bin/python3");
  test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  ResetWriteStatistics();
  const std::string path = dir.path() + "/full.rtp";
  DumpFileWrite writer(DumpFileWrite::kRtp);
  writer.SetFilePath(path);
  {
    // While the dump thread is held nothing drains, so the queue fills to its limit of 100 and the
    // 101st push is refused.
    DumpThreadBlocker blocked;
    for (uint16_t seq = 0; seq < 101; ++seq) Write(&writer, seq, 100, seq);
    EXPECT_EQ(writer.queued(), 100u);
  }
  // Leaving the block released the thread, and the queued drains write the 100 packets.
  ASSERT_TRUE(test::WaitUntil([&] { return writer.queued() == 0; }));
  int64_t cost = -7, dropped = -1;
  writer.getFileWriteStat(&cost, &dropped);
  // The refusal reached the statistics through TakeDropped during the drain.
  EXPECT_EQ(dropped, 1);
  // cost was set because bytes were written.
  EXPECT_GE(cost, 0);
  // Read back and cleared.
  writer.getFileWriteStat(&cost, &dropped);
  EXPECT_EQ(dropped, 0);

  // The file holds the first hundred; the 101st (seq 100) was dropped.
  const std::vector<std::string> lines = ReadDump(path + "_0", "header", "full");
  ASSERT_EQ(lines.size(), 101u);
  // 108 = 100 + 8; the last written packet has offset and seq 99.
  EXPECT_THAT(lines.back(), ::testing::StartsWith("108 100 99 99 "));
}

TEST(DumpFileWriteTest, RotatesAfterFiftyMebibytes) {
  if (!HavePython()) NORVANE_SKIP_WITHOUT_TOOL("no /usr/bin/python3");
  test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.path() + "/big.rtp";
  // 8 + 3504 = 3512 bytes per full record.
  const int64_t record = DumpFileWrite::kRecordHeaderSize + DumpRtpPacket::kCapacity;
  // The file header (39 bytes) and whole records up to the first count that
  // reaches 52428800 bytes stay in the first file.
  const int64_t first_file_records =
      (DumpFileWrite::kMaxFileSize - 39 + record - 1) / record;
  // (52428800 - 39 + 3511) / 3512 rounds 52428761 / 3512 (about 14928.5) up to 14929.
  ASSERT_EQ(first_file_records, 14929);
  const std::vector<uint8_t> packet = RtpPacket(1, 5, DumpRtpPacket::kCapacity);
  {
    DumpFileWrite writer(DumpFileWrite::kRtp);
    writer.SetFilePath(path);
    for (int64_t i = 0; i < first_file_records + 2; ++i) {
      // Keep below the queue limit so nothing is dropped.
      ASSERT_TRUE(test::WaitUntil([&] { return writer.queued() < 90; }, test::kLongWaitMs));
      writer.WriteRtpPacket(
          DumpRtpPacket::Make(packet.data(), packet.size(), static_cast<uint32_t>(i)));
    }
  }
  struct stat first = {};
  ASSERT_EQ(stat((path + "_0").c_str(), &first), 0);
  // 39 + 14929 * 3512 = 52430687, just past the limit, because the last record was written while
  // the file was still below it.
  EXPECT_EQ(first.st_size, 39 + first_file_records * record);
  EXPECT_GE(first.st_size, DumpFileWrite::kMaxFileSize);
  EXPECT_LT(first.st_size - record, DumpFileWrite::kMaxFileSize);
  // Offsets count from 0, so the 14929th record carries 14928; the second file's two records give
  // 2 * 3512 = 7024 bytes and end at offset 14930.
  EXPECT_THAT(ReadDump(path + "_0", "header", "summary"),
              ElementsAre("header 0 0 0 0 0", "records=14929 bytes=" +
                                                      std::to_string(first.st_size) +
                                                      " last_offset=14928"));
  // The second file starts directly with a record.
  EXPECT_THAT(ReadDump(path + "_1", "records", "summary"),
              ElementsAre("records=2 bytes=7024 last_offset=14930"));
}

TEST(DumpFileWriteTest, ShortWritesAreNotCountedAsComplete) {
  if (!HavePython()) NORVANE_SKIP_WITHOUT_TOOL("no /usr/bin/python3");
  // Opening /dev/full succeeds, but every write to it fails for lack of space.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  ResetWriteStatistics();
  const std::string path = dir.path() + "/disk.rtp";
  // The first file lands on a full device.
  ASSERT_EQ(symlink("/dev/full", (path + "_0").c_str()), 0);
  DumpFileWrite writer(DumpFileWrite::kRtp);
  writer.SetFilePath(path);
  // Packet 1 opens _0 (the index moves to 1), its header write fails, the file closes and the
  // packet is counted as dropped. Packet 2 then opens _1 and writes both the header and its
  // record.
  Write(&writer, 1, 60, 10);
  Write(&writer, 2, 60, 20);
  ASSERT_TRUE(test::WaitUntil([&] { return writer.queued() == 0; }));
  int64_t cost = 0, dropped = 0;
  writer.getFileWriteStat(&cost, &dropped);
  EXPECT_EQ(dropped, 1);
  // The failed header is written again into the next file, then the record.
  const std::vector<std::string> lines = ReadDump(path + "_1", "header", "full");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[1], ::testing::StartsWith("68 60 20 2 "));
}

TEST(DumpFileWriteTest, UnopenableFileDropsUntilItOpens) {
  if (!HavePython()) NORVANE_SKIP_WITHOUT_TOOL("no /usr/bin/python3");
  test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  ResetWriteStatistics();
  // The later directory does not exist yet, so fopen fails.
  const std::string path = dir.path() + "/later/x.rtp";
  DumpFileWrite writer(DumpFileWrite::kRtp);
  writer.SetFilePath(path);
  Write(&writer, 1, 30, 1);
  ASSERT_TRUE(test::WaitUntil([&] { return writer.queued() == 0; }));
  int64_t cost = 0, dropped = 0;
  writer.getFileWriteStat(&cost, &dropped);
  // The packet that found no file counts as one drop, and the index did not advance.
  EXPECT_EQ(dropped, 1);
  ASSERT_EQ(mkdir((dir.path() + "/later").c_str(), 0700), 0);
  Write(&writer, 2, 30, 2);
  ASSERT_TRUE(test::WaitUntil([&] { return writer.queued() == 0; }));
  writer.getFileWriteStat(&cost, &dropped);  // runs after the drain
  // Same index: the first file that opened is _0.
  const std::vector<std::string> lines = ReadDump(path + "_0", "header", "full");
  ASSERT_EQ(lines.size(), 2u);
  // 38 = 30 + 8; only packet 2 reached the file.
  EXPECT_THAT(lines[1], ::testing::StartsWith("38 30 2 2 "));
}

// Moves by `step_us` at every reading.
class SteppingClock : public MonotonicClock {
 public:
  explicit SteppingClock(int64_t step_us) : step_us_(step_us) {}
  int64_t NowMillis() const override { return NowMicros() / 1000; }
  // fetch_add returns the value before the step, so two readings in a row differ by step_us;
  // NowMillis also steps because it reads NowMicros.
  int64_t NowMicros() const override { return now_us_.fetch_add(step_us_); }

 private:
  const int64_t step_us_;
  mutable std::atomic<int64_t> now_us_{1000000};
};

TEST(DumpFileWriteTest, WriteCostIsMicrosecondsPerMebibyte) {
  test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  ResetWriteStatistics();
  SteppingClock clock(250);  // each write takes 250 us
  DumpFileWrite writer(DumpFileWrite::kRtp, &clock);
  writer.SetFilePath(dir.path() + "/cost.rtp");
  Write(&writer, 1, 1016, 0);  // header 39 + record 1024
  Write(&writer, 2, 1016, 0);  // record 1024
  ASSERT_TRUE(test::WaitUntil([&] { return writer.queued() == 0; }));
  int64_t cost = -1, dropped = -1;
  writer.getFileWriteStat(&cost, &dropped);
  // WritePacket reads the clock twice per packet, 250 us apart. Two packets therefore cost 500 us
  // over 39 + 1024 + 1024 = 2087 bytes, which is 251216 us per MiB after integer division.
  EXPECT_EQ(cost, 500 * 1048576 / (39 + 2048));
  EXPECT_EQ(dropped, 0);
  // Nothing written since: the cost is left as it was.
  cost = 42;
  writer.getFileWriteStat(&cost, &dropped);
  EXPECT_EQ(cost, 42);
}

TEST(DumpFileWriteTest, PcmModeWritesRoundedClampedSamples) {
  test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const float samples[] = {0.5f, -0.5f, 1.49f, -2.5f, 40000.0f, -40000.0f, 32767.4f, 0.0f};
  // Halves round away from zero (0.5 to 1, -2.5 to -3), +40000 and -40000 clamp to the int16_t
  // limits, and 32767.4 rounds to 32767.
  const int16_t expected[] = {1, -1, 1, -3, 32767, -32768, 32767, 0};
  const std::string path = dir.path() + "/mix.pcm";
  {
    DumpFileWrite writer(DumpFileWrite::kPcm);
    writer.SetFilePath(path);
    writer.WriteRtpPacket(DumpRtpPacket::Make(reinterpret_cast<const uint8_t*>(samples),
                                              sizeof(samples), 0));
  }
  const std::string raw = ReadFile(path + "_0");
  // Eight 4-byte floats give eight 2-byte samples and no header.
  ASSERT_EQ(raw.size(), sizeof(expected));
  for (size_t i = 0; i < 8; ++i) {
    // Rebuilds each sample from its low byte and then its high byte.
    const int16_t value = static_cast<int16_t>(static_cast<uint8_t>(raw[2 * i]) |
                                               (static_cast<uint8_t>(raw[2 * i + 1]) << 8));
    EXPECT_EQ(value, expected[i]) << i;
  }
}

// Stands in for the room client's arrival-log callback: names each chunk
// and hands it to the upload, or drops it while the room is not known.
class FakeRoomClientUpload {
 public:
  FakeRoomClientUpload(int64_t room_id, int64_t peer_id) : room_id_(room_id), peer_id_(peer_id) {}

  VexoDataDumpManage::LostInfoCallback Callback() {
    // Runs on the manager's thread while the test reads from its own thread, hence the mutex.
    return [this](uint32_t ssrc, const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (room_id_ <= 0 || peer_id_ <= 0) {
        ++dropped_;
        return;
      }
      // The name includes the current time, so the test matches it by pattern.
      const std::string name = "rtpInfo_" +
                               VexoDataDumpManage::makeDumpName(std::to_string(room_id_)) + "_" +
                               std::to_string(peer_id_);
      uploads_.push_back({ssrc, name, text});
    };
  }

  struct Upload {
    uint32_t ssrc;
    std::string name;
    std::string text;
  };
  std::vector<Upload> uploads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return uploads_;
  }
  int dropped() {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
  }

 private:
  const int64_t room_id_, peer_id_;
  std::mutex mutex_;
  std::vector<Upload> uploads_;
  int dropped_ = 0;
};

// Waits until everything posted to the manager's thread so far has run.
void Flush(VexoDataDumpManage* manager) {
  // Tasks run in order on the manager's thread, so earlier posted chunks and records have been
  // handled by the time this one runs.
  Event done;
  manager->thread()->PostTask(RTC_FROM_HERE, [&] { done.Set(); });
  ASSERT_TRUE(done.Wait(test::kLongWaitMs));
}

TEST(VexoDataDumpManageTest, ArrivalLogIsHandedOverInChunks) {
  VexoDataDumpManage manager;
  FakeRoomClientUpload room(81, 5);
  manager.setRtpLostInfoCallback(room.Callback());
  // "1000:1234," is 10 characters: 3999 entries make 39990, nothing handed.
  for (int i = 0; i < 3999; ++i) manager.calcRtpLoss(7, 1234, 1000);
  // SSRC 8 keeps a separate log, far below the threshold.
  manager.calcRtpLoss(8, 3301, 120);
  manager.calcRtpLoss(8, 3302, 140);
  Flush(&manager);
  EXPECT_TRUE(room.uploads().empty());
  // The 4000th passes 39999 characters: the whole 40000 go.
  manager.calcRtpLoss(7, 1234, 1000);
  ASSERT_TRUE(test::WaitUntil([&] { return room.uploads().size() == 1; }));
  FakeRoomClientUpload::Upload upload = room.uploads()[0];
  EXPECT_EQ(upload.ssrc, 7u);
  EXPECT_EQ(upload.text.size(), 40000u);
  EXPECT_EQ(upload.text.substr(0, 20), "1000:1234,1000:1234,");
  EXPECT_THAT(upload.name, ::testing::MatchesRegex(
                               "rtpInfo_[0-9]{4}(-[0-9]{2}){5}-[0-9]{3}_81_5"));

  // The log of SSRC 7 starts again; SSRC 8 keeps its text until cleared.
  for (int i = 0; i < 3999; ++i) manager.calcRtpLoss(7, 1234, 1000);
  // 3999 more entries make 39990 characters for SSRC 7 since its reset, so no second chunk is
  // sent.
  Flush(&manager);
  EXPECT_EQ(room.uploads().size(), 1u);
  // Clearing drops SSRC 7's 39990 characters; 3999 more entries again reach only 39990, still
  // below the threshold.
  manager.clearRtpLossInfo();
  for (int i = 0; i < 3999; ++i) manager.calcRtpLoss(7, 1234, 1000);
  manager.calcRtpLoss(8, 1, 1);
  Flush(&manager);
  EXPECT_EQ(room.uploads().size(), 1u);
}

TEST(VexoDataDumpManageTest, ChunksWithoutCallbackOrRoomAreDropped) {
  VexoDataDumpManage manager;
  // The 4000th entry hands a chunk over while no callback is installed, so the chunk is discarded.
  for (int i = 0; i < 4000; ++i) manager.calcRtpLoss(1, 1234, 1000);
  Flush(&manager);
  FakeRoomClientUpload no_room(0, 5);
  manager.setRtpLostInfoCallback(no_room.Callback());
  for (int i = 0; i < 4000; ++i) manager.calcRtpLoss(1, 1234, 1000);
  // The next 4000 entries give one chunk, which the callback drops because room id 0 is not
  // positive.
  ASSERT_TRUE(test::WaitUntil([&] { return no_room.dropped() == 1; }));
  EXPECT_TRUE(no_room.uploads().empty());
}

TEST(VexoDataDumpManageTest, MakeDumpName) {
  struct tm local = {};
  local.tm_year = 2024 - 1900;
  // tm_mon counts from 0 and tm_year from 1900; tm_isdst -1 lets mktime decide daylight saving.
  local.tm_mon = 4;
  local.tm_mday = 6;
  local.tm_hour = 7;
  local.tm_min = 8;
  local.tm_sec = 9;
  local.tm_isdst = -1;
  // The extra 10000 us are 10 ms, shown as the three-digit "010".
  const int64_t us = static_cast<int64_t>(mktime(&local)) * 1000000 + 10000;
  EXPECT_EQ(VexoDataDumpManage::makeDumpName("mic", us), "2024-05-06-07-08-09-010_mic");
}

TEST(VexoDataDumpManageTest, DumpQueuesAreOffUntilEnabled) {
  VexoDataDumpManage manager;
  const uint8_t pcm[4] = {1, 2, 3, 4};
  manager.writePCMData("mixer", pcm, sizeof(pcm));
  manager.writeRtpPacket("audio", DumpRtpPacket::Make(pcm, sizeof(pcm), 0));
  // The thread's queue is empty because nothing was posted while the switch was off.
  EXPECT_EQ(manager.thread()->size(), 0u);  // nothing posted
  EXPECT_EQ(manager.ItemRecordCount("mixer"), 0u);

  manager.set_enabled(true);
  manager.writePCMData("mixer", pcm, sizeof(pcm));
  manager.writePCMData("mixer", pcm, sizeof(pcm));
  manager.writeRtpPacket("audio", DumpRtpPacket::Make(pcm, sizeof(pcm), 0));
  Flush(&manager);
  // Both PCM records are kept under one name, and the RTP record gets its own item.
  EXPECT_EQ(manager.ItemRecordCount("mixer"), 2u);
  EXPECT_EQ(manager.ItemRecordCount("audio"), 1u);
}

}  // namespace
}  // namespace rtc
