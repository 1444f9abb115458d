/*
 * Tests the RED splitter on payloads built by hand from lists of blocks: the order, levels and
 * timestamps of split blocks, malformed headers, the payload-type filter, and a cross-check of the
 * header walk against tshark's RFC 2198 dissector on random payloads. A second fixture checks
 * TimestampScaler, which maps external RTP timestamps to internal ones and back. Its tests cover
 * G.722's doubled step, the 32-bit wrap, comfort noise and DTMF following the speech codec, the
 * list form and Reset.
 */
#include "modules/audio_coding/neteq/red_payload_splitter.h"

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/neteq/decoder_database.h"
#include "modules/audio_coding/neteq/test/fake_decoder_factory.h"
#include "modules/audio_coding/neteq/test/log_lines.h"
#include "modules/audio_coding/neteq/timestamp_scaler.h"
#include "test/pcap_tshark.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"

namespace vrtc {
namespace ovelo {
namespace {

constexpr uint8_t kRedType = 111;
constexpr uint32_t kTimestamp = 100000;

// One block of a RED payload to build; payload_type must fit in 7 bits.
struct Block {
  uint8_t payload_type;
  uint32_t offset;  // for every block but the last
  std::vector<uint8_t> data;
};

// The RFC 2198 payload of `blocks`, the last being the primary.
std::vector<uint8_t> RedPayload(const std::vector<Block>& blocks) {
  std::vector<uint8_t> payload;
  // Writes the 4-byte header of each non-final block, the inverse of the splitter's decoding:
  // offset >> 6 fills the second byte, and the low 6 offset bits sit above the top 2 length bits,
  // so offsets below 16384 and lengths below 1024 survive the round trip.
  for (size_t i = 0; i + 1 < blocks.size(); ++i) {
    const Block& b = blocks[i];
    payload.push_back(static_cast<uint8_t>(0x80 | b.payload_type));
    payload.push_back(static_cast<uint8_t>(b.offset >> 6));
    payload.push_back(static_cast<uint8_t>(((b.offset & 0x3F) << 2) | (b.data.size() >> 8)));
    payload.push_back(static_cast<uint8_t>(b.data.size() & 0xFF));
  }
  // The final header is the type alone with the top bit clear; the data follow in the same order
  // as the headers.
  payload.push_back(blocks.back().payload_type);
  for (const Block& b : blocks) payload.insert(payload.end(), b.data.begin(), b.data.end());
  return payload;
}

// Wraps a payload in a one-packet list with kRedType and kTimestamp, so block timestamps read as
// kTimestamp minus their offsets.
PacketList RedList(std::vector<uint8_t> payload, uint16_t sequence_number = 7) {
  PacketList list;
  list.emplace_back();
  list.back().payload_type = kRedType;
  list.back().timestamp = kTimestamp;
  list.back().sequence_number = sequence_number;
  list.back().payload = std::move(payload);
  return list;
}

TEST(RedPayloadSplitterTest, PrimaryBlockFirstThenRedundancy) {
  // The payload is 4 + 1 + 20 + 30 = 55 bytes; the 30-byte last block is the primary and keeps the
  // packet's timestamp, while the 20-byte one lies 160 behind.
  PacketList list = RedList(
      RedPayload({{0, 160, std::vector<uint8_t>(20, 1)}, {0, 0, std::vector<uint8_t>(30, 2)}}));
  ASSERT_TRUE(RedPayloadSplitter().SplitRed(&list));
  ASSERT_EQ(2u, list.size());
  const Packet& primary = list.front();
  const Packet& redundant = list.back();
  EXPECT_EQ(kTimestamp, primary.timestamp);
  EXPECT_EQ(0, primary.priority.red_level);
  EXPECT_EQ(std::vector<uint8_t>(30, 2), primary.payload);
  EXPECT_EQ(kTimestamp - 160, redundant.timestamp);
  EXPECT_EQ(1, redundant.priority.red_level);
  EXPECT_EQ(std::vector<uint8_t>(20, 1), redundant.payload);
  // The splitter sets neither codec_level nor packet_info, so both keep the values of a
  // default-constructed Packet.
  for (const Packet& p : list) {
    EXPECT_EQ(7, p.sequence_number);
    EXPECT_EQ(0, p.priority.codec_level);
    EXPECT_EQ(nullptr, p.packet_info);
  }
}

TEST(RedPayloadSplitterTest, LengthMismatchKeepsTheBlocksBefore) {
  // 20 bytes, then a block announcing 100 in what is left of 50 bytes.
  std::vector<uint8_t> payload = {0x80, 0x02, 0x80, 20, 0x80, 0x01, 0x40, 100, 0};
  payload.resize(50, 9);
  PacketList list = RedList(payload);
  test::WarningLines log;
  EXPECT_FALSE(RedPayloadSplitter().SplitRed(&list));
  EXPECT_TRUE(log.Contains("SplitRed length mismatch"));
  // The 20-byte block parsed before the failing one survives, and the RED packet itself is gone.
  ASSERT_EQ(1u, list.size());
  EXPECT_EQ(20u, list.front().payload.size());
}

TEST(RedPayloadSplitterTest, OneByteHeaderOnlyGivesNoPacket) {
  // Only the final header is present: its length is 1 - (0 + 1) = 0, so no block is kept, yet the
  // packet counts as well-formed and is removed.
  PacketList list = RedList({0});
  EXPECT_TRUE(RedPayloadSplitter().SplitRed(&list));
  EXPECT_TRUE(list.empty());
}

TEST(RedPayloadSplitterTest, MalformedHeaders) {
  test::WarningLines log;
  // Cut inside the 4-byte header, and no final header at all.
  for (const std::vector<uint8_t>& payload :
       {std::vector<uint8_t>{0x80, 0, 0}, std::vector<uint8_t>{0x80, 0, 0, 0}}) {
    // The 3-byte payload fails the four-bytes-left check; the 4-byte one consumes its header and
    // then finds no byte for the next.
    PacketList list = RedList(payload);
    EXPECT_FALSE(RedPayloadSplitter().SplitRed(&list));
  }
  EXPECT_TRUE(log.Contains("SplitRed header too short"));

  std::vector<Block> blocks;
  // 34 one-byte blocks pass the header walk (33 four-byte headers, one final byte, 34 data bytes)
  // but exceed kMaxRedBlocks, so the whole packet is dropped.
  for (int i = 0; i < 34; ++i) blocks.push_back({0, 160, {1}});
  PacketList list = RedList(RedPayload(blocks));
  EXPECT_FALSE(RedPayloadSplitter().SplitRed(&list));
  EXPECT_TRUE(log.Contains("SplitRed too many blocks: 34"));
  EXPECT_TRUE(list.empty());
}

TEST(RedPayloadSplitterTest, CheckRedPayloadsKeepsTheMainTypeDtmfAndNoise) {
  auto factory = rtc::ovelo::make_ref_counted<test::FakeDecoderFactory>();
  DecoderDatabase database(factory, absl::nullopt);
  database.RegisterPayload(0, {"PCMU", 8000, 1});
  database.RegisterPayload(8, {"PCMA", 8000, 1});
  database.RegisterPayload(13, {"CN", 8000, 1});
  database.RegisterPayload(101, {"telephone-event", 8000, 1});
  database.RegisterPayload(kRedType, {"red", 8000, 1});
  PacketList list;
  for (uint8_t type : {kRedType, uint8_t{0}, uint8_t{13}, uint8_t{8}, uint8_t{101}, uint8_t{0}}) {
    list.emplace_back();
    list.back().payload_type = type;
  }
  RedPayloadSplitter().CheckRedPayloads(&list, database);
  std::vector<int> types;
  for (const Packet& p : list) types.push_back(p.payload_type);
  // The RED packet is removed, PCMU (0) becomes the main type, CN and telephone-event stay, PCMA
  // (8) is removed and the second PCMU stays.
  EXPECT_EQ((std::vector<int>{0, 13, 101, 0}), types);
}

// tshark's RFC 2198 dissector reads random well-formed RED payloads and must
// find the blocks the splitter finds.
TEST(RedPayloadSplitterTest, BlocksMatchTsharksDissection) {
  const std::string tshark = ::test::FindTool("tshark");
  if (tshark.empty()) {
    NORVANE_SKIP_WITHOUT_TOOL("tshark is not installed (scripts/install-deps.sh)");
  }
  // The fixed seed gives the same 30 payloads on every run.
  std::mt19937 random(2198);
  std::vector<std::vector<uint8_t>> payloads;
  for (int i = 0; i < 30; ++i) {
    std::vector<Block> blocks(1 + random() % 4);
    for (Block& b : blocks) {
      // Static types only: tshark dissects a block of a dynamic type it
      // knows as RED (its default 99, and ours) as RED again.
      b.payload_type = static_cast<uint8_t>(random() % 96);
      // Offsets below 16384 and 1 to 60 data bytes keep each block within the 14-bit and 10-bit
      // header fields and non-empty, so the splitter keeps every block.
      b.offset = random() % 16384;
      b.data.resize(1 + random() % 60);
      for (uint8_t& byte : b.data) byte = static_cast<uint8_t>(random());
    }
    payloads.push_back(RedPayload(blocks));
  }
  std::vector<std::string> datagrams;
  for (size_t i = 0; i < payloads.size(); ++i) {
    // A 12-byte RTP fixed header carrying kRedType and the index i as the low sequence-number
    // byte, followed by the RED payload.
    std::string rtp = {static_cast<char>(0x80), static_cast<char>(kRedType), 0,
                       static_cast<char>(i), 0, 1, static_cast<char>(0x86), static_cast<char>(0xA0),
                       0x12, 0x34, 0x56, 0x78};  // timestamp 100000
    rtp.append(payloads[i].begin(), payloads[i].end());
    datagrams.push_back(rtp);
  }
  ::test::TempDir dir;
  // The datagrams go to UDP port 5004, which the filter selects; tshark decodes them as RTP and
  // dissects type kRedType as RFC 2198.
  const std::string pcap = dir.WriteFile("red.pcap", ::test::MakeUdpPcap(datagrams, 40000, 5004));
  const auto frames = ::test::DecodeWithTshark(
      tshark, pcap, "udp.port==5004,rtp -d rtp.pt==" + std::to_string(kRedType) + ",rtp_rfc2198",
      {"rtp.p_type", "rtp.timestamp-offset", "rtp.block-length"});
  ASSERT_EQ(payloads.size(), frames.size());
  for (size_t i = 0; i < payloads.size(); ++i) {
    PacketList list = RedList(payloads[i]);
    ASSERT_TRUE(RedPayloadSplitter().SplitRed(&list));
    std::vector<const Packet*> blocks;  // header order, as tshark lists them
    // Inserting at the front turns the split order (primary first) back into header order.
    for (const Packet& p : list) blocks.insert(blocks.begin(), &p);
    const std::vector<std::string> types = frames[i].Values("rtp.p_type");
    const std::vector<std::string> offsets = frames[i].Values("rtp.timestamp-offset");
    const std::vector<std::string> lengths = frames[i].Values("rtp.block-length");
    // tshark reports the RTP header's type first and then one type per block; only non-final
    // headers carry offsets.
    ASSERT_EQ(blocks.size() + 1, types.size()) << i;  // the RED type first
    ASSERT_EQ(blocks.size() - 1, offsets.size()) << i;
    for (size_t b = 0; b < blocks.size(); ++b) {
      EXPECT_EQ(std::to_string(blocks[b]->payload_type), types[b + 1]) << i << "/" << b;
      if (b + 1 < blocks.size()) {
        // kTimestamp minus the block timestamp recovers the header's offset in unsigned
        // arithmetic; lengths are compared for non-final blocks only.
        EXPECT_EQ(std::to_string(kTimestamp - blocks[b]->timestamp), offsets[b]) << i << "/" << b;
        EXPECT_EQ(std::to_string(blocks[b]->payload.size()), lengths[b]) << i << "/" << b;
      }
    }
  }
}

class TimestampScalerTest : public ::testing::Test {
 protected:
  // Registers G.722, PCMU, CN at 16 kHz and telephone-event, so the scaler can look up the codec
  // behind each payload type.
  TimestampScalerTest() : database_(rtc::ovelo::make_ref_counted<test::FakeDecoderFactory>(), absl::nullopt) {
    database_.RegisterPayload(9, {"G722", 8000, 1});
    database_.RegisterPayload(0, {"PCMU", 8000, 1});
    database_.RegisterPayload(13, {"CN", 16000, 1});
    database_.RegisterPayload(101, {"telephone-event", 8000, 1});
  }
  DecoderDatabase database_;
};

TEST_F(TimestampScalerTest, G722TimestampsDoubleAndMapBackAcrossTheWrap) {
  TimestampScaler scaler(database_);
  // Starts 800 below 2^32 so that the 20 steps cross the wrap; the first packet anchors the
  // mapping and comes back unchanged.
  uint32_t external = 0xFFFFFFFFu - 5 * 160;
  const uint32_t first = scaler.ToInternal(external, 9);
  EXPECT_EQ(external, first);
  uint32_t previous = first;
  for (int i = 0; i < 20; ++i) {
    external += 160;
    const uint32_t internal = scaler.ToInternal(external, 9);
    // Each external step of 160 becomes 320 inside for G.722, and the unsigned differences hold
    // across the wrap.
    EXPECT_EQ(320u, internal - previous);
    EXPECT_EQ(external, scaler.ToExternal(internal));
    previous = internal;
  }
}

TEST_F(TimestampScalerTest, NoiseAndDtmfUseTheSpeechCodecsRatio) {
  TimestampScaler scaler(database_);
  const uint32_t base = scaler.ToInternal(1000, 9);
  EXPECT_EQ(base + 320, scaler.ToInternal(1160, 13));   // CN at 16 kHz: G.722's ratio
  EXPECT_EQ(base + 640, scaler.ToInternal(1320, 101));
  EXPECT_EQ(base + 960, scaler.ToInternal(1480, 9));
  // PCMU: one to one, passed through; an unknown type too.
  EXPECT_EQ(5000u, scaler.ToInternal(5000, 0));
  EXPECT_EQ(7000u, scaler.ToInternal(7000, 13));
  EXPECT_EQ(9000u, scaler.ToInternal(9000, 55));
  EXPECT_EQ(1234u, scaler.ToExternal(1234));
}

TEST_F(TimestampScalerTest, PacketAndListForms) {
  TimestampScaler scaler(database_);
  PacketList list;
  for (uint32_t ts : {0u, 160u, 320u}) {
    list.emplace_back();
    list.back().payload_type = 9;
    list.back().timestamp = ts;
  }
  scaler.ToInternal(&list);
  std::vector<uint32_t> internal;
  for (const Packet& p : list) internal.push_back(p.timestamp);
  EXPECT_EQ((std::vector<uint32_t>{0, 320, 640}), internal);
  // A null packet is expected to be tolerated.
  scaler.ToInternal(static_cast<Packet*>(nullptr));
  scaler.Reset();
  // After Reset the next timestamp anchors a new mapping and comes back unchanged.
  EXPECT_EQ(50000u, scaler.ToInternal(50000, 9));  // a new mapping
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
