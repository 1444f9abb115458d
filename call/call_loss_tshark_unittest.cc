// End to end over the emulated network: a sender's audio RTP crosses a link
// with 5 % seeded loss into a call's audio receive stream; the receive
// statistics the call fed are put into a receiver report, captured to pcap
// and read back by tshark, whose fraction lost must match the loss the link
// applied.
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "call/internal/call_impl.h"
#include "call/test/call_test_fakes.h"
#include "call/test/simulated_link.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/include/receive_statistics.h"
#include "modules/rtp_rtcp/source/rtcp_packet/report_packets.h"
#include "test/pcap_tshark.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

constexpr uint32_t kRemoteSsrc = 0xA0D10;
constexpr uint32_t kLocalSsrc = 0xB0B;
constexpr int kPackets = 3000;

// The link delivers media "any"; the receiving channel knows it is audio.
class AudioDeliverer : public PacketReceiver {
 public:
  explicit AudioDeliverer(PacketReceiver* call) : call_(call) {}
  DeliveryStatus DeliverPacket(MediaType, rtc::CopyOnWriteBuffer packet, int64_t packet_time_us) override {
    return call_->DeliverPacket(MediaType::AUDIO, std::move(packet), packet_time_us);
  }

 private:
  PacketReceiver* const call_;
};

TEST(CallLossTsharkTest, ReceiverReportShowsTheEmulatedLoss) {
  const std::string tshark = test::FindTool("tshark");
  if (tshark.empty()) NORVANE_SKIP_WITHOUT_TOOL("tshark is not installed (scripts/install-deps.sh)");

  call_test::CallHarness receiver;
  AudioReceiveStream::Config config = receiver.AudioReceiveConfig(kRemoteSsrc);
  config.rtp.local_ssrc = kLocalSsrc;
  AudioReceiveStream* stream = receiver.call()->CreateAudioReceiveStream(config);

  call_test::SimulatedLink::Config link_config;
  link_config.a_to_b.loss_percent = 5;
  link_config.a_to_b.queue_delay_ms = 30;
  link_config.seed = 83;
  std::unique_ptr<call_test::SimulatedLink> link = call_test::SimulatedLink::Create(link_config);
  ASSERT_NE(link, nullptr);
  AudioDeliverer deliverer(receiver.call()->Receiver());
  link->SetReceiver(call_test::SimulatedLink::kB, &deliverer);
  for (int i = 0; i < kPackets; ++i) {
    link->Send(call_test::SimulatedLink::kA,
               call_test::RtpBytes(kRemoteSsrc, static_cast<uint16_t>(1 + i), 80, 111));
    link->RunFor(20);
  }
  link->RunFor(1000);
  int delivered = 0;
  for (const call_test::SimulatedLink::TraceEntry& entry : link->trace()) {
    if (entry.from == call_test::SimulatedLink::kA &&
        entry.event == call_test::SimulatedLink::TraceEntry::kDelivered) {
      ++delivered;
    }
  }
  const double applied_loss = 1.0 - static_cast<double>(delivered) / kPackets;
  ASSERT_GT(delivered, 0);

  auto* impl = static_cast<internal::AudioReceiveStream*>(stream);
  const std::vector<rtcp::ReportBlock> blocks =
      impl->channel()->GetReceiveStatistics()->RtcpReportBlocks(1);
  ASSERT_EQ(blocks.size(), 1u);
  rtcp::ReceiverReport report;
  report.SetSenderSsrc(kLocalSsrc);
  ASSERT_TRUE(report.AddReportBlock(blocks[0]));
  std::vector<std::string> datagrams;
  report.Build(1200, [&datagrams](absl::Span<const uint8_t> bytes) {
    datagrams.emplace_back(bytes.begin(), bytes.end());
  });
  ASSERT_EQ(datagrams.size(), 1u);

  test::TempDir dir;
  const std::string pcap = dir.WriteFile("rr.pcap", test::MakeUdpPcap(datagrams, 40000, 5005));
  const std::vector<test::TsharkFrame> frames = test::DecodeWithTshark(
      tshark, pcap, "udp.port==5005,rtcp", {"rtcp.ssrc.fraction", "rtcp.ssrc.cum_nr"});
  ASSERT_EQ(frames.size(), 1u);
  const double fraction_lost = std::atoi(frames[0].Value("rtcp.ssrc.fraction").c_str()) / 256.0;
  const int cumulative_lost = std::atoi(frames[0].Value("rtcp.ssrc.cum_nr").c_str());
  EXPECT_NEAR(fraction_lost, 0.05, 0.01);
  EXPECT_NEAR(fraction_lost, applied_loss, 1.0 / 256 + 0.001);
  // Packets lost at the very end are not yet known to be missing.
  EXPECT_NEAR(cumulative_lost, kPackets - delivered, 3);
  receiver.call()->DestroyAudioReceiveStream(stream);
}

}  // namespace
}  // namespace vrtc
