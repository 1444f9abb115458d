// Cost of the processing module's signal blocks per call, against the 10 ms
// budget: the 128-point FFT pair (SSE2 and plain), the FFT engine at 480 and
// 512 points, and the limiter on a stereo 10 ms frame at 48 kHz.

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "benchmark/benchmark.h"
#include "modules/audio_processing/agc2/limiter.h"
#include "modules/audio_processing/utility/fft128.h"
#include "modules/audio_processing/utility/fft_engine.h"

namespace {

void BM_Fft128Pair(benchmark::State& state) {
  std::array<float, 128> a;
  for (size_t i = 0; i < a.size(); ++i)
    a[i] = std::sin(0.3f * i);
  const bool plain = state.range(0) != 0;
  for (auto _ : state) {
    if (plain) {
      vrtc::internal::Fft128ForwardPlain(a.data());
      vrtc::internal::Fft128InversePlain(a.data());
    } else {
      vrtc::Fft128Forward(a.data());
      vrtc::Fft128Inverse(a.data());
    }
    for (float& v : a)
      v *= 2.0f / 128;
    benchmark::DoNotOptimize(a.data());
  }
  state.SetLabel(plain ? "plain" : "sse2");
}
BENCHMARK(BM_Fft128Pair)->Arg(0)->Arg(1);

// Arguments: size, plain (1) or SIMD (0). A forward and a backward real
// transform, unordered, as the detector's auto-correlation runs them.
void BM_FftEnginePair(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  vrtc::FftEngine fft(size, vrtc::FftType::kReal,
                      state.range(1) ? vrtc::FftEngine::Lanes::kPlain
                                     : vrtc::FftEngine::Lanes::kSimd);
  auto in = fft.CreateBuffer();
  auto spectrum = fft.CreateBuffer();
  for (size_t i = 0; i < size; ++i)
    in->data()[i] = std::sin(0.1f * i);
  for (auto _ : state) {
    fft.ForwardTransform(*in, spectrum.get(), false);
    fft.BackwardTransform(*spectrum, in.get(), false);
    benchmark::DoNotOptimize(in->data());
  }
  state.SetLabel(state.range(1) ? "plain" : "simd");
}
BENCHMARK(BM_FftEnginePair)->Args({480, 0})->Args({512, 0})->Args({480, 1})->Args({512, 1});

void BM_LimiterStereo480(benchmark::State& state) {
  vrtc::Limiter limiter(48000, "Benchmark");
  std::vector<float> left(480);
  std::vector<float> right(480);
  float* channels[2] = {left.data(), right.data()};
  int frame = 0;
  for (auto _ : state) {
    // Loud and quiet frames in turn, so the curve and the attack both run.
    const float amplitude = (frame++ % 2) ? 40000.0f : 8000.0f;
    for (size_t i = 0; i < 480; ++i) {
      left[i] = amplitude * std::sin(0.05f * i);
      right[i] = -left[i];
    }
    limiter.Process(vrtc::AudioFrameView<float>(channels, 2, 480));
    benchmark::DoNotOptimize(left.data());
  }
}
BENCHMARK(BM_LimiterStereo480);

}  // namespace
