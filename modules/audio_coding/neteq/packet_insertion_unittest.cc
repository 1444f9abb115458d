// Packet buffer, RED splitter and timestamp scaler.
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "modules/audio_coding/neteq/packet_buffer.h"
#include "modules/audio_coding/neteq/red_payload_splitter.h"
#include "modules/audio_coding/neteq/test/test_decoder_factory.h"
#include "modules/audio_coding/neteq/timestamp_scaler.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

// These match the static RTP payload types for PCMU, G722 and CN; 100 is taken from the dynamic
// range for RED.
constexpr uint8_t kPcmuType = 0;
constexpr uint8_t kG722Type = 9;
constexpr uint8_t kCnType = 13;
constexpr uint8_t kRedType = 100;

// The 10-byte payload keeps Packet::Empty() false, so InsertPacket accepts the packet;
// `codec_level` sets its priority.
Packet MakePacket(uint32_t timestamp, uint16_t sequence_number, int codec_level = 0) {
  Packet packet;
  packet.timestamp = timestamp;
  packet.sequence_number = sequence_number;
  packet.payload_type = kPcmuType;
  packet.priority.codec_level = codec_level;
  packet.payload.SetData(std::vector<uint8_t>(10, 1).data(), 10);
  return packet;
}

Packet RedPacket(const std::vector<uint8_t>& payload) {
  Packet packet;
  packet.timestamp = 10000;
  packet.sequence_number = 7;
  packet.payload_type = kRedType;
  packet.payload.SetData(payload.data(), payload.size());
  return packet;
}

TEST(PacketBufferTest, KeepsPacketOrderAndTheBetterOfTwoEqualPackets) {
  TickTimer ticks;
  StatisticsCalculator stats;
  PacketBuffer buffer(10, &ticks);
  // Inserted out of order, the three packets end up sorted as 0xFFFFFF00, 160, 320, because 160 -
  // 0xFFFFFF00 wraps to 0x260.
  EXPECT_EQ(PacketBuffer::kOK, buffer.InsertPacket(MakePacket(320, 2), &stats));
  EXPECT_EQ(PacketBuffer::kOK, buffer.InsertPacket(MakePacket(160, 1), &stats));
  EXPECT_EQ(PacketBuffer::kOK, buffer.InsertPacket(MakePacket(0xFFFFFF00u, 0), &stats));
  uint32_t next = 0;
  ASSERT_EQ(PacketBuffer::kOK, buffer.NextTimestamp(&next));
  EXPECT_EQ(0xFFFFFF00u, next);  // older across the wrap
  // Redundant copy of 160 loses to the primary one...
  EXPECT_EQ(PacketBuffer::kOK, buffer.InsertPacket(MakePacket(160, 1, 1), &stats));
  EXPECT_EQ(3u, buffer.NumPacketsInBuffer());
  EXPECT_EQ(0u, stats.GetOperationsAndState().discarded_primary_packets);
  // ...an equal one is dropped as a primary discard...
  EXPECT_EQ(PacketBuffer::kOK, buffer.InsertPacket(MakePacket(160, 1), &stats));
  EXPECT_EQ(1u, stats.GetOperationsAndState().discarded_primary_packets);
  // ...and a primary one replaces a buffered redundant copy.
  EXPECT_EQ(PacketBuffer::kOK, buffer.InsertPacket(MakePacket(480, 3, 1), &stats));
  EXPECT_EQ(PacketBuffer::kOK, buffer.InsertPacket(MakePacket(480, 3), &stats));
  EXPECT_EQ(4u, buffer.NumPacketsInBuffer());
  // 0xFFFFFF00 and 160 are older than 320 and go; 320 itself stays.
  buffer.DiscardAllOldPackets(320, &stats);
  EXPECT_EQ(2u, buffer.NumPacketsInBuffer());
  // A fresh buffer reports emptiness before it looks at the pointer.
  EXPECT_EQ(PacketBuffer::kBufferEmpty, PacketBuffer(1, &ticks).NextTimestamp(&next));
  EXPECT_EQ(PacketBuffer::kInvalidPointer, buffer.NextTimestamp(nullptr));
}

TEST(RedPayloadSplitterTest, SplitsBlocksNewestFirst) {
  // Two blocks: 3 bytes of type 0 sent 160 ticks earlier, then 2 bytes.
  std::vector<uint8_t> red = {0x80 | kPcmuType, (160 >> 6), static_cast<uint8_t>((160 & 0x3F) << 2), 3,
                              kPcmuType, 'a', 'a', 'a', 'b', 'b'};
  // Each non-final header is four bytes: F bit and type, a 14-bit timestamp offset (2 then 128
  // encodes 160) and a 10-bit length (3). The final header is one byte, and the block data follows
  // in header order.
  PacketList list;
  list.push_back(RedPacket(red));
  RedPayloadSplitter splitter;
  ASSERT_TRUE(splitter.SplitRed(&list));
  ASSERT_EQ(2u, list.size());
  // The primary block, taking the packet's own timestamp, comes first.
  EXPECT_EQ(10000u, list.front().timestamp);
  EXPECT_EQ(0, list.front().priority.red_level);
  EXPECT_EQ(2u, list.front().payload.size());
  EXPECT_EQ(10000u - 160u, list.back().timestamp);
  EXPECT_EQ(1, list.back().priority.red_level);
  EXPECT_EQ(3u, list.back().payload.size());
  // Split blocks keep the RTP sequence number and differ only in timestamp and red_level.
  EXPECT_EQ(7, list.back().sequence_number);
}

TEST(RedPayloadSplitterTest, MalformedPacketsNeverReadPastThePayload) {
  struct Case {
    const char* name;
    std::vector<uint8_t> payload;
    size_t blocks_kept;
  };
  // In "overrun", the first block's 2 bytes fit before the 200-byte claim, so one block survives;
  // in the other cases no block fits.
  const Case cases[] = {
      // The second block claims 200 bytes: the first stays.
      {"overrun", {0x80, 0, 0, 2, 0x80, 0, 0, 200, 0, 'a', 'a', 'b'}, 1},
      // Headers claim more than the payload: the last length would be negative.
      {"negative last length", {0x80, 0, 0, 50, 0, 'x'}, 0},
      // The header bytes stop in the middle of a 4-byte header.
      {"truncated header", {0x80, 0, 0}, 0},
      {"empty", {}, 0},
  };
  for (const Case& c : cases) {
    // A fresh capture in each iteration checks every case for its own warning.
    test::ScopedLogCapture log(rtc::LS_WARNING);
    PacketList list;
    list.push_back(RedPacket(c.payload));
    RedPayloadSplitter splitter;
    EXPECT_FALSE(splitter.SplitRed(&list)) << c.name;
    EXPECT_EQ(c.blocks_kept, list.size()) << c.name;
    EXPECT_TRUE(log.Contains("SplitRed length mismatch")) << c.name;
  }
}

TEST(RedPayloadSplitterTest, ThirtyThreeBlocksAreRefusedWhole) {
  std::vector<uint8_t> red;
  // Thirty-two 1-byte blocks plus a final block of 33 - 32 = 1 byte: every length fits, so only
  // the block count can cause the refusal.
  for (int i = 0; i < 32; ++i) red.insert(red.end(), {0x80, 0, 0, 1});
  red.push_back(0);
  red.insert(red.end(), 33, 'z');
  PacketList list;
  list.push_back(RedPacket(red));
  test::ScopedLogCapture log(rtc::LS_WARNING);
  EXPECT_FALSE(RedPayloadSplitter().SplitRed(&list));
  // The whole packet is dropped, not cut down to 32 blocks.
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(log.Contains("SplitRed too many blocks: 33"));
}

TEST(RedPayloadSplitterTest, CheckKeepsOneSpeechCodecAndNoise) {
  DecoderDatabase db(test::TestDecoderFactory::Create(), absl::nullopt);
  db.RegisterPayload(kPcmuType, SdpAudioFormat("pcmu", 8000, 1));
  db.RegisterPayload(kG722Type, SdpAudioFormat("g722", 8000, 1));
  db.RegisterPayload(kCnType, SdpAudioFormat("cn", 8000, 1));
  db.RegisterPayload(kRedType, SdpAudioFormat("red", 8000, 1));
  PacketList list;
  for (uint8_t type : {kRedType, kPcmuType, kCnType, kG722Type, kPcmuType}) {
    list.push_back(MakePacket(0, 0));
    list.back().payload_type = type;
  }
  RedPayloadSplitter().CheckRedPayloads(&list, db);
  std::vector<uint8_t> types;
  for (const Packet& p : list) types.push_back(p.payload_type);
  // RED and the second speech codec (G722) are removed; comfort noise and every PCMU packet stay.
  EXPECT_EQ((std::vector<uint8_t>{kPcmuType, kCnType, kPcmuType}), types);
}

TEST(TimestampScalerTest, HalfRateClockDoublesInternalTimestamps) {
  DecoderDatabase db(test::TestDecoderFactory::Create(), absl::nullopt);
  db.RegisterPayload(kPcmuType, SdpAudioFormat("pcmu", 8000, 1));
  db.RegisterPayload(kG722Type, SdpAudioFormat("g722", 8000, 1));
  db.RegisterPayload(kCnType, SdpAudioFormat("cn", 8000, 1));
  TimestampScaler scaler(db);
  // PCMU timestamps pass through unscaled.
  EXPECT_EQ(1000u, scaler.ToInternal(1000, kPcmuType));
  // The first G722 timestamp anchors the mapping, so it maps to itself; later offsets are doubled.
  EXPECT_EQ(0xFFFFFF00u, scaler.ToInternal(0xFFFFFF00u, kG722Type));
  // 0xFFFFFF00 + 320 overflows to 0x40, so the expected value is also taken modulo 2^32.
  EXPECT_EQ(0xFFFFFF00u + 320u, scaler.ToInternal(0xFFFFFF00u + 160u, kG722Type));  // wraps
  // Comfort noise follows the speech codec's scaling.
  EXPECT_EQ(0xFFFFFF00u + 640u, scaler.ToInternal(0xFFFFFF00u + 320u, kCnType));
  EXPECT_EQ(0xFFFFFF00u + 320u, scaler.ToExternal(0xFFFFFF00u + 640u));
  scaler.Reset();
  // After Reset, no scaling is active and timestamps come back unchanged.
  EXPECT_EQ(5u, scaler.ToExternal(5));
}

}  // namespace
}  // namespace vrtc
