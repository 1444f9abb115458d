// Per-frame costs of the receive timing path: the jitter estimator (update,
// estimate, histogram) with the timing, a render queue insert and release,
// and NV12 720p -> 360p scaling beside the same libyuv calls made directly.
#include <random>
#include <string>
#include <vector>

#include "api/video/i420_buffer.h"
#include "benchmark/benchmark.h"
#include "libyuv/planar_functions.h"
#include "libyuv/scale.h"
#include "modules/video_coding/internal/jitter_gain_table.h"
#include "modules/video_coding/jitter_estimator.h"
#include "modules/video_coding/nv12_to_i420_scaling.h"
#include "modules/video_coding/timing.h"
#include "modules/video_coding/video_render_frames.h"
#include "rtc_base/experiments/internal/enabled_values_scan.h"
#include "rtc_base/logging.h"
#include "test/simulated_clock.h"

namespace vrtc {
namespace {

void BM_JitterAndTimingPerFrame(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  test::SimulatedClock clock(1000000);
  auto config = VexoGlobalConfig::CreateForTesting();
  config->EnableQzVcmJitter = state.range(0) != 0;
  VCMJitterEstimator estimator(&clock, config.get());
  VCMTiming timing(&clock, nullptr, config.get());
  std::mt19937 rng(7);
  std::normal_distribution<double> delay(0, 8);
  uint32_t ts = 0;
  for (auto _ : state) {
    clock.AdvanceMs(33);
    ts += 3000;
    const int64_t d = static_cast<int64_t>(delay(rng));
    timing.IncomingTimestamp(ts, clock.NowMs());
    estimator.UpdateEstimate(d, 3000 + static_cast<uint32_t>(rng() % 2000));
    estimator.UpdateDelayHistogram(d);
    timing.SetJitterDelay(estimator.GetJitterEstimate(1.0, absl::nullopt));
    benchmark::DoNotOptimize(timing.RenderTimeMs(ts, clock.NowMs()));
    timing.StopDecodeTimer(5, clock.NowMs());
  }
}
BENCHMARK(BM_JitterAndTimingPerFrame)->Arg(0)->Arg(1);

// Insert and release of a 720p frame; the smart-perception queue also makes
// its I420 form (already I420 here: the conversion is a reference).
void BM_RenderQueuePerFrame(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  test::SimulatedClock clock(1000000);
  auto config = VexoGlobalConfig::CreateForTesting();
  std::unique_ptr<VideoRenderFramesInterface> queue;
  if (state.range(0) != 0) {
    queue = std::make_unique<VideoRenderFramesV2>(10, 5, nullptr, &clock, config.get());
  } else {
    queue = std::make_unique<VideoRenderFrames>(10, &clock);
  }
  rtc::scoped_refptr<I420Buffer> buffer = I420Buffer::Create(1280, 720);
  uint16_t id = 0;
  for (auto _ : state) {
    clock.AdvanceMs(200);
    VideoFrame frame = VideoFrame::Builder()
                           .set_video_frame_buffer(buffer)
                           .set_timestamp_us(clock.NowMs() * 1000)
                           .set_id(++id)
                           .Build();
    queue->InsertFrame(std::move(frame));
    if (queue->RenderDecision(0) == kRenderDecisionRender) {
      benchmark::DoNotOptimize(queue->TakeFrameToRender());
    }
  }
}
BENCHMARK(BM_RenderQueuePerFrame)->Arg(0)->Arg(1);

struct Nv12Picture {
  Nv12Picture(int w, int h) : width(w), height(h), y(w * h), uv(((w + 1) / 2) * 2 * ((h + 1) / 2)) {
    std::mt19937 rng(3);
    for (auto& b : y) b = static_cast<uint8_t>(rng());
    for (auto& b : uv) b = static_cast<uint8_t>(rng());
  }
  int width, height;
  std::vector<uint8_t> y, uv;
};

// Arg 0: through Nv12ToI420Scaling; arg 1: the same libyuv calls directly.
void BM_Nv12Scale720pTo360p(benchmark::State& state) {
  const Nv12Picture src(1280, 720);
  rtc::scoped_refptr<I420Buffer> dst = I420Buffer::Create(640, 360);
  Nv12ToI420Scaling scaler;
  std::vector<uint8_t> u(640 * 360), v(640 * 360);
  for (auto _ : state) {
    if (state.range(0) == 0) {
      scaler.ScaleNv12ToI420(src.y.data(), 1280, src.uv.data(), 1280, 1280, 720,
                             dst->MutableDataY(), dst->StrideY(), dst->MutableDataU(),
                             dst->StrideU(), dst->MutableDataV(), dst->StrideV(), 640, 360);
    } else {
      libyuv::SplitUVPlane(src.uv.data(), 1280, u.data(), 640, v.data(), 640, 640, 360);
      libyuv::I420Scale(src.y.data(), 1280, u.data(), 640, v.data(), 640, 1280, 720,
                        dst->MutableDataY(), dst->StrideY(), dst->MutableDataU(), dst->StrideU(),
                        dst->MutableDataV(), dst->StrideV(), 640, 360, libyuv::kFilterBox);
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Nv12Scale720pTo360p)->Arg(0)->Arg(1);

// What a remote configuration can make the text readers cost: a 64 KiB gain
// string of many entries (parsed whole), and a trial text of the same size
// (only its leading values are read). Linear in the text.
void BM_ParseAdversarialSettingsText(benchmark::State& state) {
  std::string gain;
  for (int i = 0; gain.size() < 65536; ++i) gain += std::to_string(i) + ":" + std::to_string(-i) + ",";
  gain += "1:1";
  std::string trial = "Enabled-";
  while (trial.size() < 65536) trial += "7,";
  for (auto _ : state) {
    if (state.range(0) == 0) {
      benchmark::DoNotOptimize(jitter_internal::ParseGainTable(gain));
    } else {
      int values[11];
      benchmark::DoNotOptimize(experiments_internal::ScanEnabledValues(
          trial, &values[0], &values[1], &values[2], &values[3], &values[4], &values[5],
          &values[6], &values[7], &values[8], &values[9], &values[10]));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 65536);
}
BENCHMARK(BM_ParseAdversarialSettingsText)->Arg(0)->Arg(1);

}  // namespace
}  // namespace vrtc
