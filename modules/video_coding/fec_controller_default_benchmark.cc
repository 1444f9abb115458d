// The cost of one protection update of the default FEC controller, per call,
// with each protection method and a lossy report (the table walk runs).
#include <vector>

#include "benchmark/benchmark.h"
#include "modules/video_coding/fec_controller_default.h"
#include "rtc_base/logging.h"
#include "test/simulated_clock.h"

namespace vrtc {
namespace {

class NullDefaultFecProtection : public VCMProtectionCallback {
 public:
  int ProtectionRequest(const FecProtectionParams*, const FecProtectionParams*, uint32_t* video,
                        uint32_t* nack, uint32_t* fec) override {
    *video = 2000000;
    *nack = 50000;
    *fec = 200000;
    return 0;
  }
};

void BM_DefaultUpdateFecRates(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  ::test::SimulatedClock clock(100000);
  NullDefaultFecProtection protection;
  FecControllerDefault fec(&clock);
  fec.SetProtectionCallback(&protection);
  fec.SetEncodingData(1280, 720, 1, 1200);
  const int method = static_cast<int>(state.range(0));  // 0 NACK, 1 FEC, 2 both
  fec.SetProtectionMethod(method >= 1, method != 1);
  fec.UpdateWithEncodedData(6000, 0);
  fec.UpdateWithEncodedData(40000, 3);
  uint8_t loss = 0;
  for (auto _ : state) {
    clock.AdvanceMs(50);
    loss = static_cast<uint8_t>((loss + 7) % 80);
    benchmark::DoNotOptimize(fec.UpdateFecRates(2500000, 30, loss, {}, 60));
  }
}
BENCHMARK(BM_DefaultUpdateFecRates)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
}  // namespace vrtc
