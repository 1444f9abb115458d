// Per-chunk cost of the audio buffer, the detectors and the transient
// suppressor. "budget_percent" is the share of one 10 ms chunk's real time.
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/howling_detector/qz_howling_detector.h"
#include "modules/audio_processing/residual_echo_detector.h"
#include "modules/audio_processing/transient/transient_suppressor.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/ref_counted_object.h"

namespace vrtc {
namespace {

// The divisor 10000 makes 0.5 ms per iteration report 5.
void SetBudget(benchmark::State& state) {
  // Seconds per iteration over 10 ms, in percent.
  state.counters["budget_percent"] = benchmark::Counter(
      static_cast<double>(state.iterations()) / 10000.0,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A fixed seed gives the same samples on every run; `level` is the standard deviation.
std::vector<float> Noise(size_t n, uint32_t seed, float level) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.f, level);
  std::vector<float> out(n);
  for (float& v : out)
    v = noise(rng);
  return out;
}

void BM_AudioBufferRoundTrip48kStereo(benchmark::State& state) {
  AudioBuffer buffer(48000, 2, 48000, 2, 48000, 2);
  // Different seeds keep the two channels uncorrelated.
  std::vector<float> left = Noise(480, 1, 0.1f), right = Noise(480, 2, 0.1f);
  std::vector<float> out_left(480), out_right(480);
  const float* in[2] = {left.data(), right.data()};
  float* out[2] = {out_left.data(), out_right.data()};
  for (auto _ : state) {
    buffer.CopyFromFloat(in, StreamConfig(48000, 2));
    buffer.SplitIntoBands();
    buffer.MergeBands();
    buffer.CopyToFloat(StreamConfig(48000, 2), out);
    benchmark::DoNotOptimize(out_left.data());
  }
  SetBudget(state);
}
BENCHMARK(BM_AudioBufferRoundTrip48kStereo);

void BM_HowlingDetector16k(benchmark::State& state) {
  AudioBuffer buffer(16000, 1, 16000, 1, 16000, 1);
  std::vector<float> chunk = Noise(160, 3, 0.05f);
  for (size_t i = 0; i < chunk.size(); ++i)
    chunk[i] += 0.3f * static_cast<float>(std::sin(2 * M_PI * 1000 * i / 16000));
  const float* in[1] = {chunk.data()};
  // Filled once: every iteration runs the detector on the same buffer.
  buffer.CopyFromFloat(in, StreamConfig(16000, 1));
  QZHowlingDetector detector(16000, 1);
  detector.Enable(true);
  for (auto _ : state)
    benchmark::DoNotOptimize(detector.Process(buffer));
  SetBudget(state);
}
BENCHMARK(BM_HowlingDetector16k);

template <typename Detector>
void BM_ResidualEcho(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  auto detector = rtc::make_ref_counted<Detector>();
  detector->Initialize(rate, 1, rate, 1);
  // Each vector is one 10 ms chunk: 160 or 480 samples.
  const std::vector<float> render = Noise(rate / 100, 4, 1000.f);
  const std::vector<float> capture = Noise(rate / 100, 5, 1000.f);
  for (auto _ : state) {
    detector->AnalyzeRenderAudio(render);
    detector->AnalyzeCaptureAudio(capture);
  }
  // Read once, after timing, so the metric computation is not in the figure.
  benchmark::DoNotOptimize(detector->GetMetrics());
  SetBudget(state);
}
BENCHMARK_TEMPLATE(BM_ResidualEcho, ResidualEchoDetector)->Arg(16000)->Arg(48000);
BENCHMARK_TEMPLATE(BM_ResidualEcho, ResidualEchoDetectorV2)->Arg(16000)->Arg(48000);

void BM_TransientSuppressor48kSuppressing(benchmark::State& state) {
  TransientSuppressor ts;
  ts.Initialize(48000, 16000, 1);
  std::vector<float> chunk = Noise(480, 6, 300.f);
  // 160 samples are 10 ms at the 16000 Hz detection rate.
  const std::vector<float> detection = Noise(160, 7, 300.f);
  std::vector<float> data(480);
  // Two presses: detection and suppression on for the next 4 s.
  ts.Suppress(chunk.data(), 480, 1, detection.data(), 160, nullptr, 0, 0.f, true);
  ts.Suppress(chunk.data(), 480, 1, detection.data(), 160, nullptr, 0, 0.f, true);
  int chunks = 0;
  for (auto _ : state) {
    // Suppress overwrites its input, so each iteration starts again from the same chunk.
    data = chunk;
    // A press on every 50th chunk (500 ms) keeps presses recurring inside the 4 s window.
    ts.Suppress(data.data(), 480, 1, detection.data(), 160, nullptr, 0, 0.f, ++chunks % 50 == 0);
    benchmark::DoNotOptimize(data.data());
  }
  SetBudget(state);
}
BENCHMARK(BM_TransientSuppressor48kSuppressing);

// What a hostile "howling_config_thresholds" can cost: 1 MB of separators
// and digits is split once at construction and then refused.
void BM_HowlingConfigAdversarial(benchmark::State& state) {
  std::string value;
  // Grows the value to at least 1 MiB by whole repeats of the pattern.
  while (value.size() < (1u << 20))
    value += "1e308|9999999999999999|  |-nan|";
  // The hook ignores the key and returns the same value for every lookup.
  SetConfigValueHook([&value](const std::string&) { return value; });
  for (auto _ : state) {
    // Only construction is timed, which includes the lookup and the split of the value.
    QZHowlingDetector detector(48000, 1);
    benchmark::DoNotOptimize(detector.settings().ptpr);
  }
  // Cleared so that later benchmarks see no value.
  SetConfigValueHook(nullptr);
  // Counting the value's size per iteration turns the result into a parse throughput.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * value.size()));
}
BENCHMARK(BM_HowlingConfigAdversarial)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vrtc
