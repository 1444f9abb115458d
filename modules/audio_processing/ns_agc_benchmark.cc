// Cost per 10 ms frame of the noise suppressor and the gain controls against
// the 10 ms budget, with speexdsp's denoise-only preprocessor on the same
// frames: the fixed-point suppressor at 16 and 48 kHz (policy 2), the legacy
// gain control as production runs it, and the adaptive digital gain with its
// voice detector at 48 kHz.

#include <speex/speex_preprocess.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "benchmark/benchmark.h"
#include "modules/audio_processing/agc/legacy/gain_control.h"
#include "modules/audio_processing/agc2/adaptive_agc.h"
#include "modules/audio_processing/ns/noise_suppression_x.h"

namespace {

// 100 frames of speech-like noise bursts, 160 samples per band.
std::vector<std::array<int16_t, 160>> Frames(uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 800.0);
  std::vector<std::array<int16_t, 160>> frames(100);
  for (size_t f = 0; f < frames.size(); ++f) {
    for (size_t i = 0; i < 160; ++i) {
      // The sine is present only when (f / 20) is odd: frames 20–39 and 60–79 carry it, the rest
      // are noise alone; its phase runs continuously across frames.
      const double speech = (f / 20) % 2 ? 6000 * std::sin(0.07 * (f * 160 + i)) : 0.0;
      frames[f][i] = static_cast<int16_t>(std::clamp(speech + noise(rng), -32768.0, 32767.0));
    }
  }
  return frames;
}

void BM_FixedNoiseSuppression(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  // One 160-sample band at 16 kHz, two at 32 kHz, three at 48 kHz.
  const int bands = rate == 48000 ? 3 : rate == 32000 ? 2 : 1;
  void* ns = vrtc::VrtcNsx_Create();
  vrtc::VrtcNsx_Init(ns, rate);
  vrtc::VrtcNsx_set_policy(ns, 2);
  const auto frames = Frames(1);
  std::array<std::array<int16_t, 160>, 3> buffers;
  size_t f = 0;
  for (auto _ : state) {
    // Buffers are refilled every iteration because processing is in place, and each band takes a
    // different frame offset so the bands differ.
    for (int b = 0; b < bands; ++b) buffers[b] = frames[(f + b) % frames.size()];
    // At 16 kHz only the first pointer is read.
    int16_t* ptrs[] = {buffers[0].data(), buffers[1].data(), buffers[2].data()};
    vrtc::VrtcNsx_Process(ns, ptrs, bands, ptrs);
    // Keeps the processed buffer observable so the work is not optimised away.
    benchmark::DoNotOptimize(buffers[0].data());
    f = (f + 1) % frames.size();
  }
  vrtc::VrtcNsx_Free(ns);
}
BENCHMARK(BM_FixedNoiseSuppression)->Arg(16000)->Arg(48000);

// The same frames through speexdsp's preprocessor, denoise only, at the full
// rate (480 samples at 48 kHz).
void BM_SpeexDenoise(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  // 160 samples at 16 kHz, 480 at 48 kHz.
  const int n = rate / 100;
  SpeexPreprocessState* st = speex_preprocess_state_init(n, rate);
  int on = 1, off = 0;
  // Only denoising is switched on; AGC, VAD and dereverberation are off so they add no cost to the
  // timing.
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &on);
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_AGC, &off);
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_VAD, &off);
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DEREVERB, &off);
  const auto frames = Frames(1);
  std::vector<int16_t> buffer(n);
  size_t f = 0;
  for (auto _ : state) {
    // Builds a full-rate frame from consecutive 160-sample frames; at i = 330 it reads sample 10
    // of frame f + 2.
    for (int i = 0; i < n; ++i) buffer[i] = frames[(f + i / 160) % frames.size()][i % 160];
    speex_preprocess_run(st, buffer.data());
    benchmark::DoNotOptimize(buffer.data());
    f = (f + 1) % frames.size();
  }
  speex_preprocess_state_destroy(st);
}
BENCHMARK(BM_SpeexDenoise)->Arg(16000)->Arg(48000);

void BM_LegacyGainControlFixedDigital(benchmark::State& state) {
  void* agc = vrtc::VrtcAgc_Create();
  vrtc::VrtcAgc_Init(agc, 0, 255, vrtc::kAgcModeFixedDigital, 16000);
  vrtc::VrtcAgc_set_config(agc, {15, 6, 1});
  const auto frames = Frames(2);
  std::array<int16_t, 160> buffer;
  size_t f = 0;
  for (auto _ : state) {
    buffer = frames[f];
    int16_t* ptrs[] = {buffer.data()};
    // Outputs the benchmark discards.
    int32_t level = 0;
    uint8_t saturated = 0;
    vrtc::VrtcAgc_Process(agc, ptrs, 1, 160, ptrs, 0, &level, 0, &saturated);
    benchmark::DoNotOptimize(buffer.data());
    f = (f + 1) % frames.size();
  }
  vrtc::VrtcAgc_Free(agc);
}
BENCHMARK(BM_LegacyGainControlFixedDigital);

void BM_Agc2AdaptiveWithVad48kHz(benchmark::State& state) {
  vrtc::AdaptiveAgc2 agc;
  const auto frames = Frames(3);
  std::vector<float> buffer(480);
  float* ptr = buffer.data();
  size_t f = 0;
  for (auto _ : state) {
    // Fills 480 float samples from three consecutive 160-sample frames, each scaled to a tenth.
    for (int i = 0; i < 480; ++i) buffer[i] = frames[(f + i / 160) % frames.size()][i % 160] * 0.1f;
    agc.Process(vrtc::AudioFrameView<float>(&ptr, 1, 480), 1000.0f);
    benchmark::DoNotOptimize(buffer.data());
    f = (f + 1) % frames.size();
  }
}
BENCHMARK(BM_Agc2AdaptiveWithVad48kHz);

}  // namespace
