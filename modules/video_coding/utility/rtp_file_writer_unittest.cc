/*
 * Tests for the rtpdump writer and VideoRtpCapture by reading the written bytes back. They cover
 * the 39-byte file header, the big-endian 8-byte record header, refusal of oversized packets, and
 * open and write failures. For VideoRtpCapture they check when the file is opened, the time
 * stamps, and the limit on retried opens. A last test has an independent reader parse the file and
 * tshark decode the packets as RTP.
 */
#include "modules/video_coding/utility/rtp_file_writer.h"

#include <stdio.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test/pcap_tshark.h"
#include "test/run_command.h"
#include "test/scoped_log_capture.h"
#include "test/simulated_clock.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

using test::CapturedRtpPacket;
using test::RtpDumpWriter;
using test::RtpFileWriter;

// A file that cannot be opened reads as an empty vector, so size checks fail instead of the test
// crashing.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An RTP packet of `size` bytes (size >= 12) with the given fields.
std::vector<uint8_t> MakeRtp(size_t size, uint16_t seq, uint32_t ssrc, uint8_t payload_type) {
  std::vector<uint8_t> packet(size, 0);
  // 0x80 is RTP version 2 with no padding, extension or CSRCs, so the fixed header is exactly the
  // first 12 bytes.
  packet[0] = 0x80;
  // The mask clears the marker bit, leaving a 7-bit payload type.
  packet[1] = payload_type & 0x7f;
  // Sequence number big-endian in bytes 2–3; the timestamp in bytes 4–7 stays zero.
  packet[2] = seq >> 8;
  packet[3] = seq & 0xff;
  // SSRC big-endian in bytes 8–11: 0x1234 becomes 00 00 12 34.
  for (int i = 0; i < 4; ++i) packet[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
  // Payload byte i is i·7 mod 256, so every byte depends on its offset and a shifted or truncated
  // copy fails the byte comparisons.
  for (size_t i = 12; i < size; ++i) packet[i] = static_cast<uint8_t>(i * 7);
  return packet;
}

// Heap-allocated because the struct carries a full maximum-size buffer. The memcpy needs
// bytes.size() ≤ kMaxDataSize. The length and the original length are both set to the copied size.
std::unique_ptr<CapturedRtpPacket> Record(const std::vector<uint8_t>& bytes, uint32_t time_ms) {
  auto record = std::make_unique<CapturedRtpPacket>();
  memcpy(record->data, bytes.data(), bytes.size());
  record->length = bytes.size();
  record->original_length = bytes.size();
  record->time_ms = time_ms;
  return record;
}

TEST(RtpDumpWriterTest, NewFileHoldsOnlyThe39ByteHeader) {
  ::test::TempDir dir;
  const std::string path = dir.path() + "/empty.rtp";
  ASSERT_NE(RtpFileWriter::Create(RtpFileWriter::kRtpDump, path), nullptr);
  const std::vector<uint8_t> file = ReadFile(path);
  // With no packet written, the file is only the header: 23 text bytes followed by 16 zero bytes.
  ASSERT_EQ(file.size(), 39u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 23), "#!rtpplay1.0 0.0.0.0/0\n");
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 23, file.end()), std::vector<uint8_t>(16, 0));
}

// Each record is an 8-byte header followed by the packet bytes. For 12 bytes at 70000 ms: 0x0014 =
// 12 + 8 (record length), 0x000C = 12 (packet length), and 0x00011170 = 70000 (time).
TEST(RtpDumpWriterTest, RecordHeadersAreBigEndian) {
  struct Case {
    size_t size;
    uint32_t time_ms;
    std::vector<uint8_t> header;
  };
  const Case cases[] = {
      {1200, 0, {0x04, 0xB8, 0x04, 0xB0, 0x00, 0x00, 0x00, 0x00}},
      {12, 70000, {0x00, 0x14, 0x00, 0x0C, 0x00, 0x01, 0x11, 0x70}},
      {CapturedRtpPacket::kMaxDataSize, 0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xF7, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    // A fresh temporary directory per case keeps each file to one record.
    SCOPED_TRACE(c.size);
    ::test::TempDir dir;
    const std::string path = dir.path() + "/one.rtp";
    const std::vector<uint8_t> packet = MakeRtp(c.size, 1, 2, 96);
    {
      // The inner scope destroys the writer before ReadFile, so the file is complete when read
      // back.
      std::unique_ptr<RtpFileWriter> writer = RtpFileWriter::Create(RtpFileWriter::kRtpDump, path);
      ASSERT_NE(writer, nullptr);
      EXPECT_TRUE(writer->WritePacket(*Record(packet, c.time_ms)));
    }
    const std::vector<uint8_t> file = ReadFile(path);
    ASSERT_EQ(file.size(), 39 + 8 + c.size);
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 39, file.begin() + 47), c.header);
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 47, file.end()), packet);
  }
}

TEST(RtpDumpWriterTest, PacketsTooLargeForARecordAreRefused) {
  ::test::TempDir dir;
  const std::string path = dir.path() + "/big.rtp";
  {
    std::unique_ptr<RtpFileWriter> writer = RtpFileWriter::Create(RtpFileWriter::kRtpDump, path);
    auto record = Record(MakeRtp(100, 1, 2, 96), 0);
    record->length = CapturedRtpPacket::kMaxDataSize + 1;
    // Refused on length alone: it does not fit the record's buffer.
    EXPECT_FALSE(writer->WritePacket(*record));
    record->length = 100;
    record->original_length = 70000;
    // Refused on the original length, which the record header could not hold either.
    EXPECT_FALSE(writer->WritePacket(*record));
    record->original_length = 100;
    EXPECT_TRUE(writer->WritePacket(*record));
  }
  // Neither refusal wrote any bytes: one record of 8 + 100 follows the 39-byte header.
  EXPECT_EQ(ReadFile(path).size(), 39u + 108u);
}

TEST(RtpDumpWriterTest, UnopenableFilePrintsTheMessageAndGivesNoWriter) {
  ::test::TempDir dir;
  // The directories do not exist, so the open fails.
  const std::string path = dir.path() + "/missing/dir/x.rtp";
  // Create reports to standard output, not to the log, so stdout is captured.
  testing::internal::CaptureStdout();
  EXPECT_EQ(RtpFileWriter::Create(RtpFileWriter::kRtpDump, path), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: Can't open file: " + path + "\n");
}

TEST(RtpDumpWriterTest, UnknownFormatGivesNoWriter) {
  ::test::TempDir dir;
  // 1 is not kRtpDump, so no file is made.
  EXPECT_EQ(RtpFileWriter::Create(1, dir.path() + "/x.rtp"), nullptr);
}

TEST(RtpDumpWriterTest, FailedWritesStopTheDump) {
  // /dev/full accepts the open and fails every flush; a large packet forces
  // the buffered bytes out.
  FILE* full = fopen("/dev/full", "wb");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  // Unbuffered, so the constructor's header write goes to the device at once and fails, marking
  // the writer as broken.
  setvbuf(full, nullptr, _IONBF, 0);
  RtpDumpWriter writer{FileWrapper(full)};
  EXPECT_FALSE(writer.WritePacket(*Record(MakeRtp(1200, 1, 2, 96), 0)));
  // Even a 12-byte packet is refused once the writer is broken.
  EXPECT_FALSE(writer.WritePacket(*Record(MakeRtp(12, 2, 2, 96), 0)));
}

TEST(VideoRtpCaptureTest, OpensOnTheFirstPacketAndStampsTimeSinceStart) {
  ::test::TempDir dir;
  ::test::SimulatedClock clock(50000);
  std::vector<uint32_t> asked;
  {
    // The start time is 10 ms before the clock, so the first record is stamped 10. The lambda
    // records every SSRC it is asked for, to count the opens.
    VideoRtpCapture capture(&clock, 0x1234, clock.NowMs() - 10, [&](uint32_t ssrc) {
      asked.push_back(ssrc);
      return dir.path() + "/capture";
    });
    ::test::ScopedLogCapture log(rtc::LS_ERROR);
    EXPECT_TRUE(capture.OnRtpPacket(MakeRtp(40, 1, 0x1234, 96).data(), 40));
    // The second record is stamped 70000 + 10 = 70010.
    clock.AdvanceMs(70000);
    EXPECT_TRUE(capture.OnRtpPacket(MakeRtp(30, 2, 0x1234, 96).data(), 30));
    // The path was asked for only once: the file opens on the first packet and is kept.
    EXPECT_EQ(asked, std::vector<uint32_t>{0x1234});
    EXPECT_TRUE(log.Contains("Save video rtp file " + dir.path() + "/capture-video.rtp"));
  }
  const std::vector<uint8_t> file = ReadFile(dir.path() + "/capture-video.rtp");
  // Header 39, then records of 8 + 40 and 8 + 30 bytes.
  ASSERT_EQ(file.size(), 39u + 48u + 38u);
  // The first record starts at byte 39; its time field is bytes 43–46.
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 43, file.begin() + 47),
            (std::vector<uint8_t>{0, 0, 0, 10}));
  // The second record starts at 39 + 48 = 87, with its time at bytes 91–94: 70010 = 0x0001117A.
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 91, file.begin() + 95),
            (std::vector<uint8_t>{0, 1, 0x11, 0x7A}));
}

TEST(VideoRtpCaptureTest, GivesUpAfterThreeFailedOpens) {
  ::test::TempDir dir;
  ::test::SimulatedClock clock(1000);
  int opens = 0;
  VideoRtpCapture capture(&clock, 7, 0, [&](uint32_t) {
    ++opens;
    return dir.path() + "/no/such/dir/capture";
  });
  // Swallows the error line printed at each failed open.
  testing::internal::CaptureStdout();
  const std::vector<uint8_t> packet = MakeRtp(20, 1, 7, 96);
  // Every packet fails, whether or not an open was tried for it.
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(capture.OnRtpPacket(packet.data(), packet.size()));
  testing::internal::GetCapturedStdout();
  // Only three opens for ten packets: packets 4 to 10 try none.
  EXPECT_EQ(opens, VideoRtpCapture::kMaxOpenAttempts);
  EXPECT_FALSE(capture.has_writer());
}

// The records read back by the project's independent rtpdump reader, put into
// a pcap as UDP datagrams and decoded by tshark as RTP.
TEST(RtpDumpWriterTest, TsharkDecodesTheWrittenPackets) {
  const std::string tshark = ::test::FindTool("tshark");
  // An empty path means the tool was not found; the test is skipped, not failed.
  if (tshark.empty()) NORVANE_SKIP_WITHOUT_TOOL("tshark is not installed (scripts/install-deps.sh)");
  ::test::TempDir dir;
  const std::string path = dir.path() + "/stream.rtp";
  struct Sent {
    size_t size;
    uint16_t seq;
    uint32_t ssrc;
    uint8_t payload_type;
  };
  // Covers a header-only 12-byte packet, the largest sequence number, an SSRC with its top bit
  // set, and the largest 7-bit payload type.
  const std::vector<Sent> sent = {
      {12, 0, 1, 96}, {200, 65535, 0xDEADBEEF, 97}, {1200, 4660, 0x01020304, 100}, {60, 1, 42, 127}};
  {
    std::unique_ptr<RtpFileWriter> writer = RtpFileWriter::Create(RtpFileWriter::kRtpDump, path);
    uint32_t time_ms = 0;
    for (const Sent& s : sent) {
      ASSERT_TRUE(writer->WritePacket(*Record(MakeRtp(s.size, s.seq, s.ssrc, s.payload_type), time_ms)));
      // Records 33 ms apart.
      time_ms += 33;
    }
  }
  // "header full" makes the reader print a header line, then one line per record ending in the
  // packet as hex.
  const ::test::CommandResult read = ::test::RunCommand(
      "/usr/bin/python3 " + ::test::ShellQuoted(NORVANE_RTPDUMP_READER_SCRIPT) + " " +
      ::test::ShellQuoted(path) + " header full");
  ASSERT_EQ(read.exit_status, 0) << read.output;
  std::vector<std::string> payloads;
  std::istringstream lines(read.output);
  std::string line;
  std::getline(lines, line);  // "header 0 0 0 0 0"
  EXPECT_EQ(line, "header 0 0 0 0 0");
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string record_length, packet_length, offset, seq, ssrc, hex;
    // Only the sixth field, the hex bytes, is used; the others just consume the line.
    fields >> record_length >> packet_length >> offset >> seq >> ssrc >> hex;
    std::string bytes;
    // Reads two hex digits per byte; a trailing odd digit is dropped.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    payloads.push_back(bytes);
  }
  ASSERT_EQ(payloads.size(), sent.size());
  // Each packet becomes the payload of a UDP datagram from port 40000 to port 5004.
  const std::string pcap = dir.WriteFile("stream.pcap", ::test::MakeUdpPcap(payloads, 40000, 5004));
  // The decode-as rule makes tshark dissect port 5004 as RTP, so the rtp fields exist.
  const std::vector<::test::TsharkFrame> frames = ::test::DecodeWithTshark(
      tshark, pcap, "udp.port==5004,rtp", {"rtp.seq", "rtp.ssrc", "rtp.p_type", "udp.length"});
  ASSERT_EQ(frames.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frames[i].Value("rtp.seq"), std::to_string(sent[i].seq));
    // Base 0 accepts the SSRC whether tshark prints it in hex with 0x or in decimal.
    EXPECT_EQ(std::stoul(frames[i].Value("rtp.ssrc"), nullptr, 0), sent[i].ssrc);
    EXPECT_EQ(frames[i].Value("rtp.p_type"), std::to_string(sent[i].payload_type));
    // UDP length is the payload plus the 8-byte UDP header, so the whole packet survived the round
    // trip.
    EXPECT_EQ(frames[i].Value("udp.length"), std::to_string(sent[i].size + 8));
  }
}

}  // namespace
}  // namespace vrtc
