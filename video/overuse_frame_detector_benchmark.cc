// What the overuse detector costs per frame (capture plus send report), for
// both encode-usage estimators; beside it, what a ladder text of many steps
// costs to parse, to show that cost grows linearly with the text.
#include <stdint.h>

#include <string>

#include "api/video/i420_buffer.h"
#include "benchmark/benchmark.h"
#include "rtc_base/experiments/balanced_degradation_settings.h"
#include "rtc_base/logging.h"
#include "video/overuse_frame_detector.h"

namespace vrtc {
namespace {

class NullMetrics : public CpuOveruseMetricsObserver {
 public:
  void OnEncodedFrameTimeMeasured(int, int) override {}
};

VideoFrame Frame720p() {
  return VideoFrame::Builder().set_video_frame_buffer(I420Buffer::Create(1280, 720)).Build();
}

// The detector as the encoder uses it before its first start (kind 1).
void BM_DetectorPerFrame(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  NullMetrics metrics;
  rtc::ManualMonotonicClock clock(1000);
  OveruseFrameDetector detector(&metrics, &clock);
  const VideoFrame frame = Frame720p();
  uint32_t timestamp = 0;
  for (auto _ : state) {
    const int64_t now_us = clock.NowMicros();
    timestamp += 3000;
    detector.FrameCaptured(frame, now_us);
    detector.FrameSent(timestamp, now_us + 10000, now_us, 10000);
    clock.AdvanceMs(33);
  }
}
BENCHMARK(BM_DetectorPerFrame);

// The kind-2 estimator (filter time 5000 ms) on its own.
void BM_Kind2EstimatorPerFrame(benchmark::State& state) {
  CpuOveruseOptions options;
  options.filter_time_ms = 5000;
  SendProcessingUsage2 usage(options);
  usage.Reset();
  uint32_t timestamp = 0;
  int64_t now_us = 1000000;
  for (auto _ : state) {
    timestamp += 3000;
    benchmark::DoNotOptimize(usage.FrameSent(timestamp, now_us + 10000, now_us, 10000));
    benchmark::DoNotOptimize(usage.Value());
    now_us += 33000;
  }
}
BENCHMARK(BM_Kind2EstimatorPerFrame);


// range(0): ladder steps in the text.
void BM_ParseLadder(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  std::string pixels = "pixels:";
  std::string fps = ",fps:";
  for (int i = 0; i < state.range(0); ++i) {
    pixels += (i ? "|" : "") + std::to_string(1000 + i);
    fps += (i ? "|" : "") + std::to_string(1 + i % 100);
  }
  const std::string text = pixels + fps;
  for (auto _ : state) {
    benchmark::DoNotOptimize(BalancedDegradationSettings::ParseLadder(text));
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseLadder)->RangeMultiplier(10)->Range(10, 10000)->Complexity();

}  // namespace
}  // namespace vrtc
