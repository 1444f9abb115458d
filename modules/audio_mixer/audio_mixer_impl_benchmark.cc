// One Mix call against the 10 ms playout budget: 48 kHz stereo sources with
// speech-like noise, limiter on.
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "api/audio/audio_frame.h"
#include "modules/audio_mixer/audio_mixer_impl.h"
#include "modules/audio_mixer/audio_mixer_test_sources.h"

namespace vrtc {
namespace {

void BM_AudioMixerMix(benchmark::State& state) {
  auto mixer = AudioMixerImpl::Create();
  std::vector<std::unique_ptr<::test::ScriptedMixerSource>> sources;
  std::mt19937 rng(1);
  for (int i = 0; i < state.range(0); ++i) {
    sources.push_back(std::make_unique<::test::ScriptedMixerSource>(48000));
    sources.back()->channels = 2;
    sources.back()->samples.resize(960);
    for (int16_t& s : sources.back()->samples) s = static_cast<int16_t>(rng() % 16000) - 8000;
    mixer->AddSource(sources.back().get());
  }
  AudioFrame out;
  for (auto _ : state) {
    mixer->Mix(2, &out);
    benchmark::DoNotOptimize(out.data());
  }
  // Share of the 10 ms budget one call takes, in percent.
  state.counters["budget_pct"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * 1e-4,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AudioMixerMix)->Arg(1)->Arg(2)->Arg(6)->Arg(10);

}  // namespace
}  // namespace vrtc
