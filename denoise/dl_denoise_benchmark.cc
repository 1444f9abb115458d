// Costs of the denoiser's own signal path. One frame hop is 256 samples at
// 16 kHz, 16 ms; "hop_percent" is the CPU time of one call in per cent of that hop.
//
//   build-dev/norvane_denoise_benchmarks --benchmark_filter=Fft
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common_audio/rdft.h"
#include "denoise/dl_denoise.h"
#include "denoise/internal/fft.h"
#include "platform/tflite/test/test_models.h"

namespace vexo {
namespace {

constexpr double kHopSeconds = 256.0 / 16000.0;

// Per cent of the hop one call takes (CPU time). The report prints it with
// an "s" after it, as it prints every inverted rate.
benchmark::Counter HopPercent(const benchmark::State& state) {
  return benchmark::Counter(static_cast<double>(state.iterations()) * kHopSeconds / 100.0,
                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

std::vector<float> Signal(int count) {
  std::vector<float> x(count);
  for (int n = 0; n < count; ++n) x[n] = 0.2f * std::sin(0.05f * n) + 0.05f * std::sin(1.3f * n);
  return x;
}

void BM_RadixTwoFft512ForwardInverse(benchmark::State& state) {
  RadixTwoFft fft(512);
  std::vector<float> re = Signal(512), im(512, 0.0f);
  for (auto _ : state) {
    fft.Forward(re.data(), im.data());
    fft.Inverse(re.data(), im.data());
    benchmark::DoNotOptimize(re.data());
  }
}
BENCHMARK(BM_RadixTwoFft512ForwardInverse);

// The yardstick: the project's real DFT of the same size, both directions.
void BM_CommonAudioRdft512ForwardInverse(benchmark::State& state) {
  std::vector<float> a = Signal(512);
  size_t ip[2] = {0, 0};
  std::vector<float> w(512);
  for (auto _ : state) {
    Vrtc_rdft(512, 1, a.data(), ip, w.data());
    Vrtc_rdft(512, -1, a.data(), ip, w.data());
    for (float& v : a) v *= 1.0f / 256;
    benchmark::DoNotOptimize(a.data());
  }
}
BENCHMARK(BM_CommonAudioRdft512ForwardInverse);

std::unique_ptr<DlDenoise> Make(const char* model) {
  const std::string bytes = platform_tflite::ReadTestModel(model);
  // Construction prints a line; keep it out of the report.
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, STDOUT_FILENO);
  auto denoiser = std::make_unique<DlDenoise>(bytes.data(), static_cast<int>(bytes.size()));
  std::fflush(stdout);
  if (saved >= 0) dup2(saved, STDOUT_FILENO);
  if (null >= 0) close(null);
  if (saved >= 0) close(saved);
  return denoiser;
}

// A model of two element-wise operations: what is left is the frame's own
// work (window, transforms, mask, state copies), an upper bound on
// everything but the network.
void BM_ProcessFrameTrivialModel(benchmark::State& state) {
  auto denoiser = Make("unit_mask3");
  const std::vector<float> x = Signal(512);
  std::vector<float> y(512);
  for (auto _ : state) {
    denoiser->ProcessFrame(x.data(), y.data());
    benchmark::DoNotOptimize(y.data());
  }
  state.counters["hop_percent"] = HopPercent(state);
}
BENCHMARK(BM_ProcessFrameTrivialModel);

void BM_ProcessFrameGruModel(benchmark::State& state) {
  auto denoiser = Make("gru_mask");
  const std::vector<float> x = Signal(512);
  std::vector<float> y(512);
  for (auto _ : state) {
    denoiser->ProcessFrame(x.data(), y.data());
    benchmark::DoNotOptimize(y.data());
  }
  state.counters["hop_percent"] = HopPercent(state);
}
BENCHMARK(BM_ProcessFrameGruModel);

}  // namespace
}  // namespace vexo
