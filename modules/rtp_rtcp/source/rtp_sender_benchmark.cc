// Cost per media packet of the RTP send path: allocating, numbering and
// enqueuing a packet; the pacer's send step (stamping, transport, statistics,
// history copy); answering a NACK of 50 sequence numbers; building padding.
#include <memory>
#include <vector>

#include "benchmark/benchmark.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "modules/rtp_rtcp/test/rtp_sender_test_helpers.h"
#include "modules/rtp_rtcp/test/simulated_clock.h"
#include "rtc_base/vexo_global_config.h"

namespace vrtc {
namespace {

constexpr uint32_t kSsrc = 0x1111;
constexpr uint32_t kRtxSsrc = 0x2222;
constexpr size_t kPayloadSize = 1000;

// Drops what it is given, as a pacer that sends later would take it away.
class DiscardingPacer : public RtpPacketSender {
 public:
  void EnqueuePackets(std::vector<std::unique_ptr<RtpPacketToSend>> packets) override {
    // Counts packets and drops them at once, so queue growth does not affect the measurement.
    count_ += packets.size();
  }
  size_t count_ = 0;
};

struct Fixture {
  explicit Fixture(bool audio, RtpPacketSender* pacer)
      : clock(1000000), global(VexoGlobalConfig::CreateForTesting()) {
    global->AudioActiveNack = false;  // measure the plain paths
    transport.set_keep(false);
    RTPSender::Configuration config;
    config.audio = audio;
    config.clock = &clock;
    config.local_media_ssrc = kSsrc;
    config.rtx_send_ssrc = kRtxSsrc;
    config.outgoing_transport = &transport;
    config.paced_sender = pacer;
    config.global_config = global.get();
    sender = std::make_unique<RTPSender>(config);
    sender->RegisterRtpHeaderExtension(kRtpExtensionTransmissionTimeOffset, 1);
    sender->RegisterRtpHeaderExtension(kRtpExtensionAbsoluteSendTime, 2);
    sender->RegisterRtpHeaderExtension(kRtpExtensionTransportSequenceNumber, 3);
    // A history of 1000 packets gives the NACK and payload-padding benchmarks stored packets to
    // resend.
    sender->SetStorePacketsStatus(true, 1000);
    // RTX payload type 97 maps to media payload type 96, the one MediaPacket uses.
    sender->SetRtxPayloadType(97, 96);
  }
  std::unique_ptr<RtpPacketToSend> MediaPacket() {
    auto packet = sender->AllocatePacket();
    packet->SetPayloadType(96);
    packet->SetMarker(true);
    // The RTP timestamp runs at 90 ticks per millisecond of simulated time.
    packet->SetTimestamp(static_cast<uint32_t>(clock.NowMs() * 90));
    packet->set_capture_time_ms(clock.NowMs());
    packet->AllocatePayload(kPayloadSize);
    // The sequence number is assigned on allocation, as the real send path does, so that cost is
    // part of BM_AllocateNumberEnqueue.
    sender->AssignSequenceNumber(packet.get());
    packet->set_packet_type(RtpPacketToSend::Type::kVideo);
    packet->set_allow_retransmission(true);
    return packet;
  }

  rtp_test::SimulatedClock clock;
  std::unique_ptr<VexoGlobalConfig> global;
  rtp_test::RecordingTransport transport;
  std::unique_ptr<RTPSender> sender;
};

void BM_AllocateNumberEnqueue(benchmark::State& state) {
  DiscardingPacer pacer;
  Fixture f(/*audio=*/false, &pacer);
  for (auto _ : state) {
    auto packet = f.MediaPacket();
    f.sender->SendToNetwork(std::move(packet));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AllocateNumberEnqueue);

void BM_TrySendPacket(benchmark::State& state) {
  DiscardingPacer pacer;
  Fixture f(/*audio=*/false, &pacer);
  auto packet = f.MediaPacket();
  // The same packet is reused on every iteration, so only the send step is timed, not allocation.
  uint16_t sequence_number = packet->SequenceNumber();
  uint16_t transport_sequence_number = 0;
  for (auto _ : state) {
    // A fresh sequence number and transport sequence number each round make every send a new
    // packet for the history and statistics.
    packet->SetSequenceNumber(++sequence_number);
    packet->SetExtension<TransportSequenceNumber>(++transport_sequence_number);
    f.sender->TrySendPacket(packet.get(), PacedPacketInfo());
    // Moving the clock 1 ms each round gives every send a distinct send time.
    f.clock.AdvanceMs(1);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TrySendPacket);

// 50 stored packets NACKed at once, answered over RTX.
void BM_OnReceivedNack50(benchmark::State& state) {
  DiscardingPacer pacer;
  Fixture f(/*audio=*/false, &pacer);
  f.sender->SetRtxStatus(kRtxRetransmitted);
  std::vector<uint16_t> nacks;
  for (auto _ : state) {
    state.PauseTiming();
    // Fresh packets, none pending: every number is answered.
    f.sender->SetStorePacketsStatus(true, 1000);
    nacks.clear();
    for (int i = 0; i < 50; ++i) {
      auto packet = f.MediaPacket();
      f.sender->TrySendPacket(packet.get(), PacedPacketInfo());
      nacks.push_back(packet->SequenceNumber());
    }
    state.ResumeTiming();
    // The last argument is the RTT in milliseconds; only this call is timed.
    f.sender->OnReceivedNack(nacks, 50);
  }
  // One iteration answers 50 sequence numbers, so throughput is counted per NACKed packet.
  state.SetItemsProcessed(state.iterations() * 50);
}
BENCHMARK(BM_OnReceivedNack50);

// Plain padding after a frame, per padding packet.
void BM_GeneratePadding(benchmark::State& state) {
  DiscardingPacer pacer;
  Fixture f(/*audio=*/false, &pacer);
  auto packet = f.MediaPacket();
  // A media packet is sent first, so the padding has a sent frame to follow.
  f.sender->TrySendPacket(packet.get(), PacedPacketInfo());
  size_t packets = 0;
  for (auto _ : state) {
    auto padding = f.sender->GeneratePadding(224 * 4);
    packets += padding.size();
    benchmark::DoNotOptimize(padding.data());
  }
  // Counted per padding packet, since one call may return several.
  state.SetItemsProcessed(packets);
}
BENCHMARK(BM_GeneratePadding);

// Payload padding: stored packets resent over RTX, per padding packet.
void BM_GenerateRtxPayloadPadding(benchmark::State& state) {
  DiscardingPacer pacer;
  Fixture f(/*audio=*/false, &pacer);
  // kRtxRedundantPayloads allows padding to be built from stored payloads resent over RTX rather
  // than from empty packets.
  f.sender->SetRtxStatus(kRtxRetransmitted | kRtxRedundantPayloads);
  for (int i = 0; i < 100; ++i) {
    auto packet = f.MediaPacket();
    f.sender->TrySendPacket(packet.get(), PacedPacketInfo());
  }
  size_t packets = 0;
  for (auto _ : state) {
    // Asks for about four payloads' worth of bytes, so each call can resend several of the 100
    // stored packets.
    auto padding = f.sender->GeneratePadding(kPayloadSize * 4);
    packets += padding.size();
    benchmark::DoNotOptimize(padding.data());
  }
  state.SetItemsProcessed(packets);
}
BENCHMARK(BM_GenerateRtxPayloadPadding);

}  // namespace
}  // namespace vrtc
