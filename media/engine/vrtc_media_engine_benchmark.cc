// What a remote description's header-extension list can cost the channels:
// validation and both filters over lists far longer than any real offer
// (the cost per entry should stay flat or grow with log n).
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "media/engine/vrtc_media_engine.h"
#include "rtc_base/logging.h"
#include "test/benchmark_sweep.h"

namespace rtcmedia {
namespace {

std::vector<vrtc::RtpExtension> HostileList(size_t count) {
  const char* const uris[] = {vrtc::RtpExtension::kTransportSequenceNumberUri,
                              vrtc::RtpExtension::kAbsSendTimeUri,
                              vrtc::RtpExtension::kTimestampOffsetUri,
                              vrtc::RtpExtension::kVideoRotationUri};
  std::vector<vrtc::RtpExtension> list;
  for (size_t i = 0; i < count; ++i) {
    list.emplace_back(uris[i % 4], static_cast<int>(1 + i % 255), (i / 4) % 2 == 1);
  }
  return list;
}

void BM_ValidateAndFilterExtensions(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  const std::vector<vrtc::RtpExtension> list = HostileList(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(ValidateRtpExtensions(list));
    benchmark::DoNotOptimize(
        FilterRtpExtensions(list, vrtc::RtpExtension::IsSupportedForVideo, true));
    benchmark::DoNotOptimize(
        FilterRtpExtensions(list, vrtc::RtpExtension::IsSupportedForVideo, false));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  state.SetComplexityN(state.range(0));
}
// The sizes RangeMultiplier(8)->Range(8, 32768) gives; the fit needs several.
BENCHMARK(BM_ValidateAndFilterExtensions)
    ->Apply([](benchmark::internal::Benchmark* b) { test::AddSweepArgs(b, {8, 64, 512, 4096, 32768}, 4096); })
    ->Complexity();

}  // namespace
}  // namespace rtcmedia
