// Per-packet cost, with ten streams, of the packet router's send through its
// SSRC cache (modules that only check the SSRC, so the router's own work is
// what is measured; packet construction is measured alone for comparison)
// and of the send-delay statistics (send and sent report of a packet).
#include <stdint.h>

#include <memory>
#include <vector>

#include "benchmark/benchmark.h"
#include "call/packet_router.h"
#include "call/send_delay_stats.h"
#include "call/test/counting_rtp_module.h"
#include "modules/rtp_rtcp/include/rtp_header_extension_map.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/test/rtp_sender_test_helpers.h"
#include "modules/rtp_rtcp/test/simulated_clock.h"
#include "rtc_base/vexo_global_config.h"

namespace vrtc {
namespace {

// Packets cycle over SSRCs 1 to 10 as 1 + seq % kStreams. For example, seq 13 goes to SSRC 4, so
// every module of the router gets its turn.
constexpr int kStreams = 10;

// Both callers register TransportSequenceNumber in the map before calling this, so the reserved
// extension slot has an id. Each packet gets a 1000-byte payload and is typed as video.
std::unique_ptr<RtpPacketToSend> MakePacket(const RtpHeaderExtensionMap* extensions, uint32_t ssrc,
                                            uint16_t seq) {
  auto packet = std::make_unique<RtpPacketToSend>(extensions);
  packet->SetSsrc(ssrc);
  packet->SetSequenceNumber(seq);
  packet->set_packet_type(RtpPacketToSend::Type::kVideo);
  packet->ReserveExtension<TransportSequenceNumber>();
  packet->AllocatePayload(1000);
  return packet;
}

void BM_PacketConstructionOnly(benchmark::State& state) {
  RtpHeaderExtensionMap extensions;
  extensions.Register<TransportSequenceNumber>(5);
  uint16_t seq = 0;
  for (auto _ : state) {
    auto packet = MakePacket(&extensions, 1 + seq % kStreams, seq);
    // DoNotOptimize keeps the unused packet from being elided. The packet is freed at the end of
    // each iteration, so its destruction is part of the timed cost, just as it is when the router
    // consumes one.
    benchmark::DoNotOptimize(packet.get());
    ++seq;
  }
  // Each iteration handles one packet, so the reported item rate is packets per second.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PacketConstructionOnly);

void BM_PacketRouterCachedSendPacket(benchmark::State& state) {
  // The clock is never advanced here, so every send sees the same time.
  rtp_test::SimulatedClock clock(1000000);
  std::unique_ptr<VexoGlobalConfig> global = VexoGlobalConfig::CreateForTesting();
  rtp_test::RecordingTransport transport;
  PacketRouter router;
  std::vector<std::unique_ptr<call_test::CountingRtpModule>> modules;
  for (int i = 0; i < kStreams; ++i) {
    RtpRtcp::Configuration config;
    config.clock = &clock;
    config.outgoing_transport = &transport;
    config.local_media_ssrc = static_cast<uint32_t>(1 + i);
    config.global_config = global.get();
    modules.push_back(std::make_unique<call_test::CountingRtpModule>(config));
    modules.back()->set_accept_only(true);
    router.AddSendRtpModule(modules.back().get(), false);
  }
  RtpHeaderExtensionMap extensions;
  extensions.Register<TransportSequenceNumber>(5);
  uint16_t seq = 0;
  for (auto _ : state) {
    // Construction happens inside the timed loop. Subtracting BM_PacketConstructionOnly's
    // per-packet time leaves the router's share.
    router.SendPacket(MakePacket(&extensions, 1 + seq % kStreams, seq), PacedPacketInfo());
    ++seq;
  }
  // Locals are destroyed in reverse order, so the modules die before the router. Removing them
  // first keeps the router from holding pointers to freed modules.
  for (auto& module : modules) router.RemoveSendRtpModule(module.get());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PacketRouterCachedSendPacket);

void BM_SendDelayStatsPerPacket(benchmark::State& state) {
  rtp_test::SimulatedClock clock(1000000);
  SendDelayStats stats(&clock);
  std::vector<uint32_t> ssrcs;
  for (int i = 0; i < kStreams; ++i) ssrcs.push_back(static_cast<uint32_t>(1 + i));
  stats.AddSsrcs(ssrcs);
  uint16_t id = 0;
  int64_t n = 0;
  // The uint16_t id wraps after 65535. Its late report id, id - 4, wraps too: at id 2 the report
  // names 65534, which was not sent yet on the first pass.
  for (auto _ : state) {
    stats.OnSendPacket(id, clock.NowMs(), 1 + id % kStreams);
    // Reports come a few packets late, as from the network thread.
    benchmark::DoNotOptimize(stats.OnSentPacket(static_cast<uint16_t>(id - 4), clock.NowMs() + 3));
    ++id;
    // n counts iterations, so the clock moves 1 ms every five packets. That gives send times about
    // five packets per millisecond apart.
    if (++n % 5 == 0) clock.AdvanceMs(1);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendDelayStatsPerPacket);

}  // namespace
}  // namespace vrtc
