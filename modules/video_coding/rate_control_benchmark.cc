// The per-call cost of the send-side rate control: one allocation of each
// allocator, and the per-frame work of the quality scaler and frame dropper.
#include <memory>

#include "benchmark/benchmark.h"
#include "modules/video_coding/codecs/vp9/svc_config.h"
#include "modules/video_coding/codecs/vp9/svc_rate_allocator.h"
#include "modules/video_coding/utility/default_video_bitrate_allocator.h"
#include "modules/video_coding/utility/frame_dropper.h"
#include "modules/video_coding/utility/quality_scaler.h"
#include "modules/video_coding/utility/simulcast_rate_allocator.h"
#include "rtc_base/logging.h"
#include "rtc_base/task_queue.h"
#include "test/time_controller.h"

namespace vrtc {
namespace {

VideoCodec ThreeStreamVp8() {
  VideoCodec codec;
  codec.codecType = kVideoCodecVP8;
  codec.VP8()->numberOfTemporalLayers = 3;
  codec.numberOfSimulcastStreams = 3;
  const unsigned int kRates[3][3] = {{50, 150, 200}, {150, 500, 700}, {300, 1200, 2500}};
  for (int i = 0; i < 3; ++i) {
    SimulcastStream& s = codec.simulcastStream[i];
    s.width = static_cast<unsigned short>(320 << i);
    s.height = static_cast<unsigned short>(180 << i);
    s.maxFramerate = 30;
    s.numberOfTemporalLayers = 3;
    s.minBitrate = kRates[i][0];
    s.targetBitrate = kRates[i][1];
    s.maxBitrate = kRates[i][2];
    s.active = true;
  }
  return codec;
}

VideoCodec ThreeLayerVp9() {
  VideoCodec codec;
  codec.codecType = kVideoCodecVP9;
  codec.VP9()->numberOfSpatialLayers = 3;
  codec.VP9()->numberOfTemporalLayers = 3;
  const auto layers = GetSvcConfig(1280, 720, 3, 3, false, 30.f);
  for (size_t i = 0; i < layers.size(); ++i) codec.spatialLayers[i] = layers[i];
  return codec;
}

// Rates sweeping over where streams switch, so both paths of each step run.
uint32_t SweepRate(int i) { return 100000 + static_cast<uint32_t>(i % 64) * 60000; }

void BM_SimulcastAllocate(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  SimulcastRateAllocator allocator(ThreeStreamVp8());
  const bool proportional = state.range(0) != 0;
  int i = 0;
  for (auto _ : state) {
    const DataRate total = DataRate::BitsPerSec(SweepRate(i));
    const DataRate stable = DataRate::BitsPerSec(SweepRate(i + 1));
    ++i;
    benchmark::DoNotOptimize(
        allocator.Allocate(VideoBitrateAllocationParameters(total, stable, 30.0, proportional)));
  }
}
BENCHMARK(BM_SimulcastAllocate)->Arg(0)->Arg(1);

void BM_SvcAllocate(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  SvcRateAllocator allocator(ThreeLayerVp9());
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(allocator.GetAllocation(SweepRate(i++), 30));
}
BENCHMARK(BM_SvcAllocate);

// The start bitrates are searched for once per codec, at construction.
void BM_SvcAllocatorConstruction(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  const VideoCodec codec = ThreeLayerVp9();
  for (auto _ : state) benchmark::DoNotOptimize(std::make_unique<SvcRateAllocator>(codec));
}
BENCHMARK(BM_SvcAllocatorConstruction);

void BM_DefaultAllocate(benchmark::State& state) {
  VideoCodec codec;
  codec.numberOfSimulcastStreams = 3;
  DefaultVideoBitrateAllocator allocator(codec);
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(allocator.GetAllocation(SweepRate(i++), 30));
}
BENCHMARK(BM_DefaultAllocate);

// One encoded frame: its QP to the scaler, the dropper's leak, decision and
// fill.
void BM_PerFrameRateControl(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  ::test::SimulatedTimeController time(0);
  rtc::TaskQueue queue(
      time.task_queue_factory()->CreateTaskQueue("encoder", TaskQueueFactory::Priority::NORMAL));
  class NullObserver : public AdaptationObserverInterface {
   public:
    void AdaptUp(AdaptReason) override {}
    bool AdaptDown(AdaptReason) override { return true; }
  } observer;
  std::unique_ptr<QualityScaler> scaler;
  queue.PostTask([&] {
    scaler = std::make_unique<QualityScaler>(&queue, &observer, VideoEncoder::QpThresholds(24, 37));
  });
  time.AdvanceTimeMs(0);
  FrameDropper dropper;
  dropper.SetRates(1000, 30);
  int64_t frame = 0;
  // The scaler is only ever touched here, between the simulated clock's
  // steps, so this thread stands in for its task queue.
  for (auto _ : state) {
    ++frame;
    dropper.Leak(30);
    if (!dropper.DropFrame()) {
      scaler->ReportQp(static_cast<int>(20 + frame % 20), frame * 33333);
      dropper.Fill(4000 + static_cast<size_t>(frame % 7) * 200, frame % 300 != 0);
    } else {
      scaler->ReportDroppedFrameByMediaOpt();
    }
  }
  queue.PostTask([&] { scaler.reset(); });
  time.AdvanceTimeMs(0);
}
BENCHMARK(BM_PerFrameRateControl);

}  // namespace
}  // namespace vrtc
