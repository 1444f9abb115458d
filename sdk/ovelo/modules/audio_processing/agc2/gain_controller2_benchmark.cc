// Cost per 10 ms frame at 48 kHz mono of the engine's gain controller 2
// (adaptive digital gain, limiter), with the caller's speech probability and
// with its own neural detector, beside speexdsp's preprocessor with only its
// gain control on the same frames. The budget is the frame itself: 10 ms.
// The detector's kernels are plain loops whichever vector units the host
// has, so one figure covers both.

#include <speex/speex_preprocess.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "benchmark/benchmark.h"
#include "modules/audio_processing/agc2/gain_controller2.h"

namespace vrtc {
namespace ovelo {
namespace {

constexpr int kRate = 48000;
constexpr int kSamples = 480;

// 100 frames of noise with bursts of a voiced-like tone.
std::vector<std::array<float, kSamples>> Frames() {
  std::mt19937 rng(1);
  std::normal_distribution<float> noise(0.0f, 300.0f);
  std::vector<std::array<float, kSamples>> frames(100);
  for (size_t f = 0; f < frames.size(); ++f) {
    for (int i = 0; i < kSamples; ++i) {
      const float speech = (f / 20) % 2 ? 3000.0f * std::sin(0.02f * (f * kSamples + i)) : 0.0f;
      frames[f][i] = std::clamp(speech + noise(rng), -32768.0f, 32767.0f);
    }
  }
  return frames;
}

void BM_EngineGainController2(benchmark::State& state) {
  const bool internal_vad = state.range(0) != 0;
  GainController2Config config;
  config.adaptive_digital.enabled = true;
  GainController2 agc2(config, {}, kRate, 1, internal_vad);
  AudioBuffer buffer(kRate, 1, kRate, 1, kRate, 1);
  const auto frames = Frames();
  size_t f = 0;
  for (auto _ : state) {
    std::copy(frames[f].begin(), frames[f].end(), buffer.channels()[0]);
    agc2.Process(internal_vad ? absl::nullopt : absl::optional<float>(0.97f), false, &buffer);
    benchmark::DoNotOptimize(buffer.channels()[0][0]);
    f = (f + 1) % frames.size();
  }
  state.SetLabel(internal_vad ? "internal detector" : "caller's probability");
}
BENCHMARK(BM_EngineGainController2)->Arg(0)->Arg(1);

void BM_SpeexAgc(benchmark::State& state) {
  SpeexPreprocessState* st = speex_preprocess_state_init(kSamples, kRate);
  int on = 1, off = 0;
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &off);
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_AGC, &on);
  const auto frames = Frames();
  std::vector<std::array<spx_int16_t, kSamples>> pcm(frames.size());
  for (size_t f = 0; f < frames.size(); ++f) {
    for (int i = 0; i < kSamples; ++i) pcm[f][i] = static_cast<spx_int16_t>(frames[f][i]);
  }
  std::array<spx_int16_t, kSamples> work;
  size_t f = 0;
  for (auto _ : state) {
    work = pcm[f];
    speex_preprocess_run(st, work.data());
    benchmark::DoNotOptimize(work.data());
    f = (f + 1) % pcm.size();
  }
  speex_preprocess_state_destroy(st);
}
BENCHMARK(BM_SpeexAgc);

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
