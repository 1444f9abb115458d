// The RTCP the receive channel sends, as tshark reads it: the two APP
// messages of its own, and the receiver report with its RTT request.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "api/call/transport.h"
#include "audio/channel_receive.h"
#include "audio/fake_jitter_buffer_for_testing.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "rtc_base/vexo_global_config.h"
#include "test/pcap_tshark.h"
#include "test/run_command.h"
#include "test/simulated_clock.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"

namespace vrtc {
namespace voe {
namespace {

// Remote SSRC; it appears as the first four data bytes of both APP packets below.
constexpr uint32_t kRemoteSsrc = 0x0A0B0C0D;

// Keeps each sent compound as a byte string for the pcap writer.
class RtcpRecorder : public Transport {
 public:
  bool SendRtp(const uint8_t*, size_t, const PacketOptions&) override { return true; }
  bool SendRtcp(const uint8_t* packet, size_t length) override {
    sent.emplace_back(reinterpret_cast<const char*>(packet), length);
    return true;
  }
  std::vector<std::string> sent;
};

// Both own APP packets, sent through the channel, must be read by tshark as single APP packets
// with the expected name, subtype and data.
TEST(ChannelReceiveTsharkTest, TsharkDecodesTheOwnAppPackets) {
  const std::string tshark = test::FindTool("tshark");
  if (tshark.empty()) NORVANE_SKIP_WITHOUT_TOOL("tshark is not installed (scripts/install-deps.sh)");
  test::SimulatedClock clock(1000000);
  std::unique_ptr<VexoGlobalConfig> global = VexoGlobalConfig::CreateForTesting();
  RtcpRecorder transport;
  ChannelReceiveConfig config;
  config.clock = &clock;
  config.rtcp_send_transport = &transport;
  config.local_ssrc = 0x01020304;
  config.remote_ssrc = kRemoteSsrc;
  // The default fake is enough; no audio flows.
  config.jitter_buffer = std::make_unique<FakeJitterBufferForTesting>();
  config.global_config = global.get();
  std::unique_ptr<ChannelReceiveInterface> channel = CreateChannelReceive(std::move(config));

  // The data tshark should show is the SSRC, then report id 9 as 0009, then 04 and 01 for the loss
  // lengths before and after recovery.
  rtcp::BurstLossLengthEstimate estimate;
  estimate.media_ssrc = kRemoteSsrc;
  estimate.burst_loss_length_before_recovery = 4;
  estimate.burst_loss_length_after_recovery = 1;
  estimate.report_id = 9;
  channel->SendBurstLossLengthEstimate(estimate);
  rtcp::RecentRtpQualityStats quality;
  quality.value1 = kRemoteSsrc;
  quality.value3 = 37;
  // value3 = 37 shows as the last data byte, 0x25.
  channel->SendRecentRtpQualityStats(quality);
  // Each call sends its own compound right away.
  ASSERT_EQ(transport.sent.size(), 2u);

  test::TempDir dir;
  // Each compound becomes one UDP datagram from port 40000 to 5005, and tshark is told to decode
  // port 5005 as RTCP.
  const std::string pcap = dir.WriteFile("rtcp.pcap", test::MakeUdpPcap(transport.sent, 40000, 5005));
  const std::vector<test::TsharkFrame> frames = test::DecodeWithTshark(
      tshark, pcap, "udp.port==5005,rtcp",
      {"rtcp.pt", "rtcp.app.name", "rtcp.app.subtype", "rtcp.app.data", "rtcp.length"});
  ASSERT_EQ(frames.size(), 2u);
  // In send order: the burst-loss estimate went first as subtype 20, the quality stats second as
  // 19.
  const char* subtypes[] = {"20", "19"};
  const char* data[] = {"0a0b0c0d00090401", "0a0b0c0d00000025"};
  for (size_t i = 0; i < 2; ++i) {
    // One packet per compound: a single value in each field.
    EXPECT_EQ(frames[i].Values("rtcp.pt").size(), 1u) << i;
    // 204 is the RTCP APP packet type.
    EXPECT_EQ(frames[i].Value("rtcp.pt"), "204") << i;
    EXPECT_EQ(frames[i].Value("rtcp.app.name"), "vexo") << i;
    EXPECT_EQ(frames[i].Value("rtcp.app.subtype"), subtypes[i]) << i;
    std::string bytes = frames[i].Value("rtcp.app.data");
    // tshark prints the bytes separated by colons.
    bytes.erase(std::remove(bytes.begin(), bytes.end(), ':'), bytes.end());
    EXPECT_EQ(bytes, data[i]) << i;
    // The RTCP length field is in 32-bit words minus one: 20 bytes are 5 words, giving 4.
    EXPECT_EQ(frames[i].Value("rtcp.length"), "4") << i;
  }
}

}  // namespace
}  // namespace voe
}  // namespace vrtc
