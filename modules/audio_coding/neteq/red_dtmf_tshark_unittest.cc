// tshark's RFC 2198 (RED) and RFC 4733 (telephone-event) dissectors read
// the same fixtures the jitter buffer's RED splitter and event parser read,
// and must find the same blocks and events.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "modules/audio_coding/neteq/dtmf_buffer.h"
#include "modules/audio_coding/neteq/red_payload_splitter.h"
#include "test/pcap_tshark.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

// tshark's default RED payload type; telephone-event its default 101.
constexpr uint8_t kRedType = 99;
// RFC 4733 events use the same port but their own payload type, so tshark tells them apart by
// type.
constexpr uint8_t kEventType = 101;
// This is the port in the "udp.port==...,rtp" rule given to DecodeWithTshark, which makes tshark
// read these datagrams as RTP.
constexpr uint16_t kPort = 5004;

std::string RtpPacket(uint8_t payload_type, uint16_t seq, uint32_t ts,
                      const std::vector<uint8_t>& payload) {
  // A 12-byte RTP header. 0x80 is version 2 with no padding, extension or CSRCs. The second byte
  // holds marker 0 and the payload type. The sequence number and timestamp follow big-endian, and
  // the last four bytes fill the SSRC.
  std::string p = {static_cast<char>(0x80), static_cast<char>(payload_type),
                   static_cast<char>(seq >> 8), static_cast<char>(seq),
                   static_cast<char>(ts >> 24), static_cast<char>(ts >> 16),
                   static_cast<char>(ts >> 8), static_cast<char>(ts),
                   0x12, 0x34, 0x56, 0x78};
  p.append(payload.begin(), payload.end());
  return p;
}

std::string Hex(const uint8_t* data, size_t size) {
  // Two lowercase hex digits per byte with no separator. This is the form the test compares
  // against tshark's rtp.payload values.
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

class RedDtmfTsharkTest : public ::testing::Test {
 protected:
  // Without tshark every test here is skipped rather than failed.
  void SetUp() override {
    tshark_ = test::FindTool("tshark");
    if (tshark_.empty()) {
      NORVANE_SKIP_WITHOUT_TOOL("tshark is not installed (scripts/install-deps.sh)");
    }
  }
  std::string tshark_;
  test::TempDir dir_;
};

TEST_F(RedDtmfTsharkTest, RedBlocksMatchTheSplitter) {
  // Three blocks: 40 and 20 ms old redundancy (PCMU, 0) and the primary.
  const std::vector<std::vector<uint8_t>> fixtures = {
      {0x80, 320 >> 6, (320 & 0x3F) << 2, 3, 0x80, 160 >> 6, (160 & 0x3F) << 2, 2, 0,
       1, 2, 3, 4, 5, 6, 7, 8, 9},
      {0x80 | 8, 0x7F, 0xFC, 1, 8, 0xAA, 0xBB},  // largest offset (16383)
      {0, 0x42},                                   // primary only
  };
  std::vector<std::string> datagrams;
  for (size_t i = 0; i < fixtures.size(); ++i) {
    // Each fixture uses the timestamp 100000, the same one given to the splitter below, so
    // tshark's offsets and the splitter's absolute timestamps can be compared through subtraction.
    datagrams.push_back(RtpPacket(kRedType, static_cast<uint16_t>(i), 100000, fixtures[i]));
  }
  const std::string pcap = dir_.WriteFile("red.pcap", test::MakeUdpPcap(datagrams, 40000, kPort));
  const auto frames = test::DecodeWithTshark(
      tshark_, pcap, "udp.port==" + std::to_string(kPort) + ",rtp",
      {"rtp.p_type", "rtp.timestamp-offset", "rtp.block-length", "rtp.payload"});
  // One decoded frame per datagram, in capture order, so frames[i] belongs to fixtures[i].
  ASSERT_EQ(fixtures.size(), frames.size());
  for (size_t i = 0; i < fixtures.size(); ++i) {
    PacketList list;
    list.emplace_back();
    list.back().payload_type = kRedType;
    list.back().timestamp = 100000;
    list.back().payload.SetData(fixtures[i].data(), fixtures[i].size());
    // Each fixture is well formed, so the splitter must accept it.
    ASSERT_TRUE(RedPayloadSplitter().SplitRed(&list)) << i;
    // The splitter lists the newest block first; tshark in header order.
    std::vector<const Packet*> blocks;
    // Inserting at the front reverses the splitter's newest-first order back into header order.
    for (const Packet& p : list) blocks.insert(blocks.begin(), &p);
    // tshark: the RED type first, then one type per block.
    const std::vector<std::string> types = frames[i].Values("rtp.p_type");
    ASSERT_EQ(blocks.size() + 1, types.size()) << i;
    const std::vector<std::string> offsets = frames[i].Values("rtp.timestamp-offset");
    const std::vector<std::string> lengths = frames[i].Values("rtp.block-length");
    // Payload values: the whole RED payload, then each block's bytes.
    const std::vector<std::string> payloads = frames[i].Values("rtp.payload");
    ASSERT_EQ(blocks.size() + 1, payloads.size()) << i;
    for (size_t b = 0; b < blocks.size(); ++b) {
      EXPECT_EQ(std::to_string(blocks[b]->payload_type), types[b + 1]) << i << "/" << b;
      // Only the non-final headers carry an offset and a length, so tshark lists one fewer of each
      // than there are blocks. Example: the first fixture's first block is 320 old, so 100000 -
      // 99680 must print as "320".
      if (b + 1 < blocks.size()) {
        EXPECT_EQ(std::to_string(100000 - blocks[b]->timestamp), offsets[b]) << i << "/" << b;
        EXPECT_EQ(std::to_string(blocks[b]->payload.size()), lengths[b]) << i << "/" << b;
      }
      EXPECT_EQ(Hex(blocks[b]->payload.data(), blocks[b]->payload.size()), payloads[b + 1])
          << i << "/" << b;
    }
  }
}

TEST_F(RedDtmfTsharkTest, TelephoneEventsMatchTheParser) {
  const std::vector<std::vector<uint8_t>> fixtures = {
      {5, 0x8A, 0x01, 0x90},   // '5', end, volume 10, 400
      {11, 0x3F, 0xFF, 0xFF},  // '#', volume 63, longest
      {0, 0x00, 0x00, 0xA0},
  };
  std::vector<std::string> datagrams;
  for (size_t i = 0; i < fixtures.size(); ++i) {
    // The timestamp is fixed, and only the sequence number tells the three packets apart.
    datagrams.push_back(RtpPacket(kEventType, static_cast<uint16_t>(i), 8000, fixtures[i]));
  }
  const std::string pcap = dir_.WriteFile("dtmf.pcap", test::MakeUdpPcap(datagrams, 40000, kPort));
  const auto frames = test::DecodeWithTshark(
      tshark_, pcap, "udp.port==" + std::to_string(kPort) + ",rtp",
      {"rtpevent.event_id", "rtpevent.end_of_event", "rtpevent.volume", "rtpevent.duration"});
  ASSERT_EQ(fixtures.size(), frames.size());
  for (size_t i = 0; i < fixtures.size(); ++i) {
    DtmfBuffer::DtmfEvent event;
    // ParseEvent gets the same 8000 Hz rate and the raw 4-byte payload that tshark dissects.
    ASSERT_EQ(DtmfBuffer::kOK,
              DtmfBuffer::ParseEvent(8000, fixtures[i].data(), fixtures[i].size(), &event));
    EXPECT_EQ(std::to_string(event.event_no), frames[i].Value("rtpevent.event_id")) << i;
    // The parser's bool is printed as "1"/"0" to match tshark's rendering of the end flag.
    EXPECT_EQ(event.end_bit ? "1" : "0", frames[i].Value("rtpevent.end_of_event")) << i;
    EXPECT_EQ(std::to_string(event.volume), frames[i].Value("rtpevent.volume")) << i;
    EXPECT_EQ(std::to_string(event.duration), frames[i].Value("rtpevent.duration")) << i;
  }
}

}  // namespace
}  // namespace vrtc
