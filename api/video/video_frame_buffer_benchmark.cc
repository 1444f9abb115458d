// 720p picture operations on the capture and send paths: rotation, crop plus
// scale, and a deep copy.
#include "api/video/i420_buffer.h"
#include "api/video/test/i420_test_frames.h"
#include "benchmark/benchmark.h"

namespace vrtc {
namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

void BM_Rotate720p(benchmark::State& state) {
  const rtc::scoped_refptr<I420Buffer> source =
      test_frames::MakePatternFrame(kWidth, kHeight);
  const VideoRotation rotation = static_cast<VideoRotation>(state.range(0));
  for (auto _ : state) {
    rtc::scoped_refptr<I420Buffer> rotated = I420Buffer::Rotate(*source, rotation);
    benchmark::DoNotOptimize(rotated->DataY());
  }
  state.SetBytesProcessed(state.iterations() * (kWidth * kHeight * 3 / 2));
}
BENCHMARK(BM_Rotate720p)->Arg(90)->Arg(180)->Arg(270);

// Crops a 16:9 720p frame to 4:3 and halves it, as a camera adapter would.
void BM_CropAndScale720pTo480x360(benchmark::State& state) {
  const rtc::scoped_refptr<I420Buffer> source =
      test_frames::MakePatternFrame(kWidth, kHeight);
  const rtc::scoped_refptr<I420Buffer> dest = I420Buffer::Create(480, 360);
  for (auto _ : state) {
    dest->CropAndScaleFrom(*source, 160, 0, 960, 720);
    benchmark::DoNotOptimize(dest->DataY());
  }
  state.SetBytesProcessed(state.iterations() * (960 * 720 * 3 / 2));
}
BENCHMARK(BM_CropAndScale720pTo480x360);

void BM_Copy720p(benchmark::State& state) {
  const rtc::scoped_refptr<I420Buffer> source =
      test_frames::MakePatternFrame(kWidth, kHeight);
  for (auto _ : state) {
    rtc::scoped_refptr<I420Buffer> copy = I420Buffer::Copy(*source);
    benchmark::DoNotOptimize(copy->DataY());
  }
  state.SetBytesProcessed(state.iterations() * (kWidth * kHeight * 3 / 2));
}
BENCHMARK(BM_Copy720p);

}  // namespace
}  // namespace vrtc
