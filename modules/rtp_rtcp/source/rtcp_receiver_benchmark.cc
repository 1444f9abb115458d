// Cost of one received compound RTCP packet of a video sender's usual
// feedback: a receiver report, a NACK and transport-wide feedback; and of
// adversarial transport-wide feedback.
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
  size_t SentSequenceNumbersFrom(uint16_t) override { return sent_from_base; }
  size_t packets = 0;
  size_t sent_from_base = 0xffff;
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

// A 40-byte transport-wide feedback block announcing 65,535 received packets
// in nine run-length chunks, with no room for their deltas.
std::vector<uint8_t> RunLengthFeedbackBlock(uint32_t sender, uint32_t media) {
  std::vector<uint8_t> block = {0x8F, 205, 0, 9};
  for (uint32_t ssrc : {sender, media}) {
    for (int shift = 24; shift >= 0; shift -= 8) block.push_back(static_cast<uint8_t>(ssrc >> shift));
  }
  block.insert(block.end(), {0x10, 0x00, 0xFF, 0xFF, 0, 0, 1, 7});
  for (int chunk = 0; chunk < 9; ++chunk) block.insert(block.end(), {0x3F, 0xFF});
  block.insert(block.end(), {0, 0});
  return block;
}

// range(0) such blocks in one compound packet (37 make 1,480 bytes), with a
// sender that has range(1) packets from the base on (65,535: the announced
// count is believed, as before the bound). The cost stays flat in the
// number of blocks, as only the last is parsed, and follows the packets the
// sender has sent, not the count a peer announces.
void BM_RtcpReceiverRunLengthTransportFeedback(benchmark::State& state) {
  constexpr uint32_t kOurSsrc = 1111, kRemote = 2222;
  rtp_test::SimulatedClock clock(1000000);
  NullModule module;
  CountingFeedback feedback;
  feedback.sent_from_base = static_cast<size_t>(state.range(1));
  RTCPReceiver::Config config;
  config.clock = &clock;
  config.local_ssrc = kOurSsrc;
  config.transport_feedback_observer = &feedback;
  RTCPReceiver receiver(config, &module);
  receiver.SetRemoteSSRC(kRemote);
  std::vector<uint8_t> bytes;
  for (int64_t i = 0; i < state.range(0); ++i) {
    const std::vector<uint8_t> block = RunLengthFeedbackBlock(kRemote, kOurSsrc);
    bytes.insert(bytes.end(), block.begin(), block.end());
  }
  for (auto _ : state) {
    receiver.IncomingPacket(bytes.data(), bytes.size());
    clock.AdvanceMs(20);
  }
  if (feedback.packets == 0) state.SkipWithError("feedback did not arrive");
  state.counters["packet_bytes"] = static_cast<double>(bytes.size());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RtcpReceiverRunLengthTransportFeedback)
    ->ArgsProduct({{1, 37}, {100, 1000, 65535}});

}  // namespace
}  // namespace vrtc
