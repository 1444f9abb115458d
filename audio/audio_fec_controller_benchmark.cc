// Cost of one bitrate update of an audio send stream's FEC controller.
#include "audio/audio_fec_controller.h"
#include "benchmark/benchmark.h"
#include "rtc_base/monotonic_clock.h"

namespace vrtc {
namespace {

// Each iteration advances the clock 20 ms, sets varying network figures and runs one full update.
// Every 50th iteration also brings a valid report (before 2..4, after 2), so the burst-loss path
// is timed too.
void BM_UpdateFecAllocation(benchmark::State& state) {
  rtc::ManualMonotonicClock clock(1000000);
  AudioFecController fec(/*optimize_level=*/3, /*burst_loss_fec=*/true, &clock);
  fec.SetBitrateConstraints(16000, 64000);
  uint32_t i = 0;
  for (auto _ : state) {
    ++i;
    clock.AdvanceMs(20);
    if (i % 50 == 0) {
      rtcp::BurstLossLengthEstimate report;
      report.burst_loss_length_before_recovery = static_cast<uint8_t>(2 + i % 3);
      report.burst_loss_length_after_recovery = 2;
      fec.OnBurstLossLength(report);
    }
    fec.SetNetworkQuality(60000 + (i % 9) * 10000, 50 + i % 300, static_cast<uint8_t>(i % 90));
    fec.UpdateFecAllocation(i % 5000, 50000 + i % 20000);
    // Keeps the result alive so the update is not optimized away.
    benchmark::DoNotOptimize(fec.GetEncoderBitrate());
  }
}
BENCHMARK(BM_UpdateFecAllocation);

}  // namespace
}  // namespace vrtc
