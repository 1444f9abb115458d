// RED packets the ULPFEC generator writes, decoded by tshark's RFC 2198
// dissector: one block, F bit clear, the ULPFEC payload type, and the parity
// packet as the block.
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/ulpfec_generator.h"
#include "modules/rtp_rtcp/test/fec_test_helpers.h"
#include "test/pcap_tshark.h"
#include "test/temp_dir.h"

namespace vrtc {
namespace {

// Must equal the port in the decode-as rule "udp.port==5004" below, or tshark would not see the
// datagrams as RTP.
constexpr uint16_t kRtpPort = 5004;
constexpr uint32_t kSsrc = 0x0BADCAFE;
// Must equal the value in "rtp.pt==127" in the decode-as rule below.
constexpr int kRedPt = 127;
constexpr int kUlpfecPt = 125;


// Strips the colons tshark may put between the bytes of a field, so its output can be compared
// with Hex's plain digits.
std::string WithoutColons(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), ':'), text.end());
  return text;
}

TEST(UlpfecTsharkTest, RedPacketsDecodeAsOneUlpfecBlock) {
  const std::string tshark = test::FindTool("tshark");
  // Skips the test when tshark is not installed, instead of failing.
  FEC_TEST_REQUIRE_TOOL(!tshark.empty(), "tshark");
  test::TempDir dir("ulpfec_tshark");
  ASSERT_TRUE(dir.ok());

  UlpfecGenerator generator;
  FecProtectionParams params;
  // A rate of 200 out of 256 with five media packets gives (5 × 200 + 128) >> 8 = 1128 >> 8 = 4
  // parity packets.
  params.fec_rate = 200;
  params.max_fec_frames = 1;
  generator.SetFecParameters(params);
  for (int i = 0; i < 5; ++i) {
    // Media sequence numbers run from 1000 to 1004 with payloads of 100, 131, 162, 193 and 224
    // bytes; the marker on the fifth packet ends the frame.
    const std::string media = fec_test::MediaPacket(kSsrc, 1000 + i, i == 4, 100 + 31 * i, i);
    generator.AddRtpPacketAndGenerateFec(
        rtc::CopyOnWriteBuffer(fec_test::Bytes(media), media.size(), 1500), 12);
  }
  ASSERT_EQ(generator.NumAvailableFecPackets(), 4u);  // (5 × 200 + 128) >> 8
  std::vector<std::string> parity;
  for (const auto* p : generator.generated_fec_packets()) {
    parity.push_back(fec_test::Hex(p->data.cdata(), p->data.size()));
  }
  // Numbers the RED packets from 1005, straight after the last media packet; the check on rtp.seq
  // below relies on this.
  const auto red = generator.GetUlpfecPacketsAsRed(kRedPt, kUlpfecPt, 1005);
  std::vector<std::string> datagrams;
  for (const auto& packet : red) {
    datagrams.emplace_back(reinterpret_cast<const char*>(packet->data()), packet->length());
  }
  const std::string pcap = dir.WriteFile("red.pcap", test::MakeUdpPcap(datagrams, 40000, kRtpPort));
  // Two decode-as rules: RTP on the port, RFC 2198 for the RED type.
  const std::vector<test::TsharkFrame> frames = test::DecodeWithTshark(
      tshark, pcap, "udp.port==5004,rtp -d rtp.pt==127,rtp_rfc2198",
      {"rtp.seq", "rtp.marker", "rtp.ssrc", "rtp.p_type", "rtp.follow", "rtp.payload"});
  // Expects one decoded frame per datagram, in the same order.
  ASSERT_EQ(frames.size(), red.size());
  char ssrc[16];
  // Formats the SSRC as 0x and eight lower-case hex digits, so it compares as text with the
  // rtp.ssrc field.
  snprintf(ssrc, sizeof(ssrc), "0x%08x", kSsrc);
  for (size_t i = 0; i < frames.size(); ++i) {
    const test::TsharkFrame& frame = frames[i];
    EXPECT_EQ(frame.Value("rtp.seq"), std::to_string(1005 + i));
    // Accepts the marker printed either as a number or as a boolean.
    EXPECT_TRUE(frame.Value("rtp.marker") == "0" || frame.Value("rtp.marker") == "False")
        << frame.Value("rtp.marker");
    EXPECT_EQ(frame.Value("rtp.ssrc"), ssrc);
    // The RTP payload type, then the block's.
    const std::vector<std::string> types = frame.Values("rtp.p_type");
    ASSERT_EQ(types.size(), 2u);
    EXPECT_EQ(types[0], std::to_string(kRedPt));
    EXPECT_EQ(types[1], std::to_string(kUlpfecPt));
    EXPECT_TRUE(frame.Value("rtp.follow") == "0" || frame.Value("rtp.follow") == "False")
        << frame.Value("rtp.follow");
    // The RTP payload (RED header and block), then the block alone.
    const std::vector<std::string> payloads = frame.Values("rtp.payload");
    ASSERT_FALSE(payloads.empty());
    // 0x7d is 125 (kUlpfecPt) with the F bit clear, so this is the one-byte RED header followed by
    // parity packet i; it also shows the RED packets come in the order of generated_fec_packets.
    EXPECT_EQ(WithoutColons(payloads.front()), "7d" + parity[i]);
    EXPECT_EQ(WithoutColons(payloads.back()), parity[i]) << payloads.size();
  }
}

}  // namespace
}  // namespace vrtc
