// Cost per 10 ms mono frame of the engine's analog gain control manager
// (its pitch-based voice detector included) at 16 and 48 kHz, beside
// speexdsp's automatic gain control on the same frames; the budget is the
// frame itself, 10 ms. And the cost of reading the minimum-volume trial's
// value, which may be any text: it must grow linearly with its length.

#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "modules/audio_processing/agc/agc_manager_direct.h"
#include "modules/audio_processing/audio_buffer.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace ovelo {
namespace {

// 100 frames of noise with bursts of a voiced-like tone.
std::vector<std::vector<float>> AgcBenchmarkFrames(int rate) {
  const size_t n = rate / 100;
  std::mt19937 rng(1);
  std::normal_distribution<float> noise(0.f, 300.f);
  std::vector<std::vector<float>> frames(100, std::vector<float>(n));
  for (size_t f = 0; f < frames.size(); ++f) {
    for (size_t i = 0; i < n; ++i) {
      const float speech = (f / 20) % 2 ? 3000.f * std::sin(2.f * 3.14159265f * 220.f * (f * n + i) / rate) : 0.f;
      frames[f][i] = std::clamp(speech + noise(rng), -32768.f, 32767.f);
    }
  }
  return frames;
}

void BM_AgcManagerDirect(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  AgcManagerDirect manager(1, AnalogGainControllerConfig());
  manager.Initialize();
  AudioBuffer buffer(rate, 1, rate, 1, rate, 1);
  const auto frames = AgcBenchmarkFrames(rate);
  size_t f = 0;
  int volume = 128;
  for (auto _ : state) {
    std::copy(frames[f].begin(), frames[f].end(), buffer.channels()[0]);
    manager.set_stream_analog_level(volume);
    manager.AnalyzeBeforeProcessing(buffer);
    if (rate > 16000) buffer.SplitIntoBands();
    manager.Process(buffer);
    volume = manager.recommended_volume();
    benchmark::DoNotOptimize(volume);
    f = (f + 1) % frames.size();
  }
}
BENCHMARK(BM_AgcManagerDirect)->Arg(16000)->Arg(48000);

void BM_SpeexAgcBesideAgcManager(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  SpeexPreprocessState* speex = speex_preprocess_state_init(rate / 100, rate);
  int on = 1;
  int off = 0;
  speex_preprocess_ctl(speex, SPEEX_PREPROCESS_SET_DENOISE, &off);
  speex_preprocess_ctl(speex, SPEEX_PREPROCESS_SET_AGC, &on);
  const auto frames = AgcBenchmarkFrames(rate);
  std::vector<int16_t> pcm(rate / 100);
  size_t f = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(frames[f][i]);
    speex_preprocess_run(speex, pcm.data());
    benchmark::DoNotOptimize(pcm[0]);
    f = (f + 1) % frames.size();
  }
  speex_preprocess_state_destroy(speex);
}
BENCHMARK(BM_SpeexAgcBesideAgcManager)->Arg(16000)->Arg(48000);

// A manager made under a trial value of "Enabled-" and then the given number
// of digits: the reading is one pass however long the number.
void BM_AgcManagerMinVolumeTrial(benchmark::State& state) {
  const std::string trial =
      "VRTC-Audio-2ndAgcMinMicLevelExperiment/Enabled-" + std::string(state.range(0), '9') + "/";
  field_trial::SetFieldTrialTextForTesting(trial.c_str());
  for (auto _ : state) {
    AgcManagerDirect manager(1, AnalogGainControllerConfig());
    benchmark::DoNotOptimize(manager.recommended_volume());
  }
  field_trial::SetFieldTrialTextForTesting(nullptr);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_AgcManagerMinVolumeTrial)->RangeMultiplier(16)->Range(16, 1 << 20)->Complexity(benchmark::oN);

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
