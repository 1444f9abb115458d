// Cost of one received compound RTCP packet of a video sender's usual
// feedback: a receiver report, a NACK and transport-wide feedback.
#include <vector>

#include "benchmark/benchmark.h"
#include "modules/rtp_rtcp/source/rtcp_receiver.h"
#include "modules/rtp_rtcp/test/simulated_clock.h"

namespace vrtc {
namespace {

class NullModule : public RTCPReceiver::ModuleRtpRtcp {
 public:
  void SetTmmbn(std::vector<rtcp::TmmbItem>) override {}
  void OnRequestSendReport() override {}
  void OnReceivedNack(const std::vector<uint16_t>& n) override { nacked += n.size(); }
  void OnReceivedRtcpReportBlocks(const ReportBlockList&) override {}
  void OnReportBlocksForLoss(const ReportBlockList&, int64_t) override {}
  void OnReceivedReliableRtcp(const std::vector<std::unique_ptr<rtcp::RTCPReliablePacket>>&,
                              const std::vector<std::unique_ptr<rtcp::RTCPReliableAck>>&) override {
  }
  size_t nacked = 0;
};

class CountingFeedback : public TransportFeedbackObserver {
 public:
  void OnAddPacket(const RtpPacketSendInfo&) override {}
  void OnTransportFeedback(const rtcp::TransportFeedback& f) override {
    packets += f.GetReceivedPackets().size();
  }
  size_t packets = 0;
};

void BM_RtcpReceiverIncomingPacket(benchmark::State& state) {
  constexpr uint32_t kOurSsrc = 1111, kRemote = 2222;
  rtp_test::SimulatedClock clock(1000000);
  NullModule module;
  CountingFeedback feedback;
  RTCPReceiver::Config config;
  config.clock = &clock;
  config.local_ssrc = kOurSsrc;
  config.transport_feedback_observer = &feedback;
  RTCPReceiver receiver(config, &module);
  receiver.SetRemoteSSRC(kRemote);

  rtcp::CompoundPacket compound;
  rtcp::ReceiverReport rr;
  rr.SetSenderSsrc(kRemote);
  rtcp::ReportBlock block;
  block.SetMediaSsrc(kOurSsrc);
  block.SetExtHighestSeqNum(5000);
  rr.AddReportBlock(block);
  rtcp::Nack nack;
  nack.SetSenderSsrc(kRemote);
  nack.SetMediaSsrc(kOurSsrc);
  nack.SetPacketIds({100, 101, 105, 130, 131});
  rtcp::TransportFeedback twcc;
  twcc.SetSenderSsrc(kRemote);
  twcc.SetMediaSsrc(kOurSsrc);
  twcc.SetBase(1000, 1000000);
  for (int i = 0; i < 50; ++i)
    twcc.AddReceivedPacket(static_cast<uint16_t>(1000 + i), 1000000 + i * 1000);
  compound.Append(&rr);
  compound.Append(&nack);
  compound.Append(&twcc);
  std::vector<uint8_t> bytes;
  compound.Build(1500, [&](absl::Span<const uint8_t> b) { bytes.assign(b.begin(), b.end()); });

  for (auto _ : state) {
    receiver.IncomingPacket(bytes.data(), bytes.size());
    clock.AdvanceMs(20);
  }
  if (feedback.packets == 0 || module.nacked == 0) state.SkipWithError("feedback did not arrive");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RtcpReceiverIncomingPacket);

}  // namespace
}  // namespace vrtc
