// Per-packet cost of the receive side's routing and helpers, and what a peer
// can make them cost: demultiplexing a bound SSRC among 1000 and a flood of
// new SSRCs past the binding limit, rebuilding a 1200-byte RTX packet, the
// simulated network at 10,000 packets a second, and the jitter analysis of
// 2 s at 1000 packets a second next to the largest window a peer can build.
#include <stdint.h>

#include <memory>
#include <vector>

#include "benchmark/benchmark.h"
#include "call/receive_jitter_statistics.h"
#include "call/rtp_demuxer.h"
#include "call/rtx_receive_stream.h"
#include "call/simulated_network.h"
#include "call/test/rtp_packet_builder.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

class CountingSink : public RtpPacketSinkInterface {
 public:
  void OnRtpPacket(const RtpPacketReceived&) override { ++packets; }
  int64_t packets = 0;
};

void BM_DemuxBoundSsrcAmong1000(benchmark::State& state) {
  RtpDemuxer demuxer;
  std::vector<CountingSink> sinks(1000);
  for (uint32_t i = 0; i < 1000; ++i) demuxer.AddSink(0x10000 + i * 7919, &sinks[i]);
  const RtpPacketReceived packet = call_test::RoutedPacket(0x10000 + 500 * 7919);
  for (auto _ : state) benchmark::DoNotOptimize(demuxer.OnRtpPacket(packet));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DemuxBoundSsrcAmong1000);

// Every packet a new SSRC, resolved by payload type with the binding table
// full: the limit warning is written each time (logging off here, as in
// production builds at warning threshold).
void BM_DemuxNewSsrcFloodPastLimit(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  RtpDemuxer demuxer;
  CountingSink bulk, by_payload_type;
  RtpDemuxerCriteria criteria;
  for (uint32_t i = 0; i < RtpDemuxer::kMaxSsrcBindings; ++i) criteria.ssrcs.insert(i);
  demuxer.AddSink(criteria, &bulk);
  RtpDemuxerCriteria payload_type;
  payload_type.payload_types = {100};
  demuxer.AddSink(payload_type, &by_payload_type);
  std::vector<RtpPacketReceived> packets;
  for (uint32_t i = 0; i < 4096; ++i) {
    packets.push_back(call_test::RoutedPacket(100000 + i, 100, "", "r"));
  }
  size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(demuxer.OnRtpPacket(packets[next]));
    next = (next + 1) % packets.size();
  }
  state.SetItemsProcessed(state.iterations());
  rtc::SetLogSeverityThreshold(rtc::LS_INFO);
}
BENCHMARK(BM_DemuxNewSsrcFloodPastLimit);

void BM_RtxRebuild1200(benchmark::State& state) {
  CountingSink sink;
  RtxReceiveStream rtx(&sink, {{97, 96}}, 0x1234, /*is_audio=*/false, nullptr);
  call_test::PacketFields fields;
  fields.ssrc = 0x5678;
  fields.payload_type = 97;
  fields.payload.assign(1202, 0xAB);
  const RtpPacketReceived packet = call_test::MakeReceivedPacket(fields);
  for (auto _ : state) rtx.OnRtpPacket(packet);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RtxRebuild1200);

// One packet every 100 us through a 20 Mbps link with delay, jitter and
// bursty loss: accept it and take what has arrived.
void BM_SimulatedNetwork10kpps(benchmark::State& state) {
  BuiltInNetworkBehaviorConfig config;
  config.link_capacity_kbps = 20000;
  config.queue_delay_ms = 30;
  config.delay_standard_deviation_ms = 5;
  config.loss_percent = 5;
  config.avg_burst_loss_length = 3;
  config.allow_reordering = state.range(0) != 0;
  std::unique_ptr<SimulatedNetwork> network = SimulatedNetwork::Create(config, 1);
  int64_t now_us = 0;
  uint64_t id = 0;
  for (auto _ : state) {
    network->AcceptPacket({1000, now_us, id++});
    benchmark::DoNotOptimize(network->TakeDeliverablePackets(now_us));
    now_us += 100;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SimulatedNetwork10kpps)->Arg(0)->Arg(1);

// The analysis of one stretch; the window is refilled outside the timing.
void BM_ComputeStats(benchmark::State& state) {
  const bool adversarial = state.range(0) != 0;
  ReceiveJitterStatistics jitter(0);
  ReceiveJitterStats stats;
  int64_t checks = 0;
  for (auto _ : state) {
    state.PauseTiming();
    jitter.Reset();
    if (adversarial) {
      // The largest window a peer can build: 32767 entries, every one a
      // packet with a distinct delay, all inside a 30 s window.
      for (int i = 0; i < 32767; ++i) {
        jitter.OnPacketReceived(static_cast<uint16_t>(i), i % 29000, (i * 7919) % 100000);
      }
    } else {
      // 2 s at 1000 packets a second, 1 % lost, and the packet beyond.
      for (int i = 0; i <= 2000; ++i) {
        if (i % 100 != 50) jitter.OnPacketReceived(static_cast<uint16_t>(i), i, i + (i * 37) % 60);
      }
    }
    state.ResumeTiming();
    checks += jitter.ComputeStats(adversarial ? 30000 : 2000, &stats, 1000000);
  }
  if (checks != static_cast<int64_t>(state.iterations())) state.SkipWithError("no analysis");
}
BENCHMARK(BM_ComputeStats)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vrtc
