// Cost of counting one received packet.
#include "benchmark/benchmark.h"
#include "modules/rtp_rtcp/source/receive_statistics_impl.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/rtp_rtcp/test/simulated_clock.h"

namespace vrtc {
namespace {

void BM_ReceiveStatisticsOnRtpPacket(benchmark::State& state) {
  rtp_test::SimulatedClock clock(100000);
  ReceiveStatisticsImpl stats(&clock);
  RtpPacketReceived packet;
  packet.SetPayloadType(96);
  packet.SetSsrc(0x1234);
  packet.AllocatePayload(1000);
  packet.set_payload_type_frequency(90000);
  uint16_t seq = 0;
  uint32_t ts = 0;
  for (auto _ : state) {
    // Every 16th packet is a duplicate of the one before.
    const uint16_t this_seq = (seq % 16 == 15) ? static_cast<uint16_t>(seq - 1) : seq;
    packet.SetSequenceNumber(this_seq);
    packet.SetTimestamp(ts);
    stats.OnRtpPacket(packet);
    ++seq;
    ts += 3000;
    clock.AdvanceMs(1);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReceiveStatisticsOnRtpPacket);

}  // namespace
}  // namespace vrtc
