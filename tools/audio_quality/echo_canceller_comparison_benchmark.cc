// Cost of one 10 ms period of the engine's echo canceller beside the SDK's
// canceller and speexdsp's canceller + preprocessor (128 ms tail), in one
// run and driven the same way (16-bit frames in and out, the band split and
// merge above 16 kHz, as the quality report runs them): 16 kHz mono, 48 kHz
// mono and, for the engine, 48 kHz with a stereo far end (panned, so it
// turns multichannel). The budget is a tenth of the period (1 ms).
//
//   norvane_tools_benchmarks --benchmark_filter=BM_EchoCancellerPeriod
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "benchmark/benchmark.h"
#include "tools/audio_quality/echo_canceller3_component.h"
#include "tools/audio_quality/engine_echo_canceller3_component.h"
#include "tools/audio_quality/quality_component.h"

namespace audio_quality {
namespace {

enum Canceller { kSpeex = 0, kSdk = 1, kEngine = 2 };

// Four seconds of far end (white noise) and its echo 40 ms later at half the
// amplitude plus a quiet near end, cycled: every stage adapts and suppresses.
struct EchoSignals {
  std::vector<int16_t> far;
  std::vector<int16_t> mic;
};

EchoSignals MakeEchoSignals(int rate) {
  std::mt19937 rng(5);
  std::normal_distribution<float> noise(0.f, 3000.f);
  const size_t n = static_cast<size_t>(4 * rate);
  const size_t delay = static_cast<size_t>(rate / 25);
  EchoSignals s{std::vector<int16_t>(n), std::vector<int16_t>(n)};
  for (size_t i = 0; i < n; ++i)
    s.far[i] = static_cast<int16_t>(std::clamp(noise(rng), -32768.f, 32767.f));
  for (size_t i = 0; i < n; ++i) {
    const float echo = 0.5f * s.far[(i + n - delay) % n];
    s.mic[i] = static_cast<int16_t>(std::clamp(echo + 0.01f * noise(rng), -32768.f, 32767.f));
  }
  return s;
}

// args: canceller, rate, render channels (the engine's only).
void BM_EchoCancellerPeriod(benchmark::State& state) {
  const auto canceller = static_cast<Canceller>(state.range(0));
  const int rate = static_cast<int>(state.range(1));
  const int render_channels = static_cast<int>(state.range(2));
  std::unique_ptr<QualityComponent> c;
  if (canceller == kSpeex)
    c = MakeSpeexEchoCanceller(rate, 128);
  else if (canceller == kSdk)
    c = MakeEchoCanceller3(rate);
  else
    c = MakeEngineEchoCanceller3(rate, render_channels);
  state.SetLabel(c->name());
  const EchoSignals signals = MakeEchoSignals(rate);
  const size_t frame = static_cast<size_t>(rate / 100);
  std::vector<int16_t> mic(frame);
  size_t at = 0;
  for (auto _ : state) {
    std::copy(&signals.mic[at], &signals.mic[at] + frame, mic.begin());
    c->Process(&signals.far[at], mic.data());
    benchmark::DoNotOptimize(mic.data());
    at += frame;
    if (at + frame > signals.far.size())
      at = 0;
  }
}
BENCHMARK(BM_EchoCancellerPeriod)
    ->Args({kSpeex, 16000, 1})
    ->Args({kSdk, 16000, 1})
    ->Args({kEngine, 16000, 1})
    ->Args({kSpeex, 48000, 1})
    ->Args({kSdk, 48000, 1})
    ->Args({kEngine, 48000, 1})
    ->Args({kEngine, 48000, 2});

}  // namespace
}  // namespace audio_quality
