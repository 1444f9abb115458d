// The cost of one protection update with a full loss mask, per call.
#include <vector>

#include "benchmark/benchmark.h"
#include "modules/rtp_rtcp/test/simulated_clock.h"
#include "modules/video_coding/fec_controller_rs.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

class NullProtection : public VCMProtectionCallback {
 public:
  int ProtectionRequest(const FecProtectionParams*, const FecProtectionParams*, uint32_t* video,
                        uint32_t*, uint32_t* fec) override {
    *video = 2000000;
    *fec = 200000;
    return 0;
  }
};

void BM_UpdateFecRates(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  rtp_test::SimulatedClock clock(100000);
  NullProtection protection;
  FecControllerRS::Settings settings;
  settings.optimize_mode = static_cast<int>(state.range(0));
  FecControllerRS fec(&clock, &protection, settings);
  // A feedback report of 100 packets with short bursts, as every 50 ms.
  std::vector<bool> mask(100, false);
  for (size_t i = 0; i < mask.size(); i += 9) mask[i] = mask[i + 1] = true;
  for (auto _ : state) {
    clock.AdvanceMs(50);
    benchmark::DoNotOptimize(fec.UpdateFecRates(2500000, 30, 30, mask, 120));
  }
}
BENCHMARK(BM_UpdateFecRates)->Arg(0)->Arg(2);

}  // namespace
}  // namespace vrtc
