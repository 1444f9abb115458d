// Cost per 10 ms mono frame of the engine's noise suppressor (16 and 48 kHz,
// band splitting included at 48 kHz) beside speexdsp's denoiser on the same
// frames, of the transient suppressor while it is suppressing at 48 kHz,
// and of the first-generation gain control at 16 kHz. The budget is the
// frame itself: 10 ms.

#include <speex/speex_preprocess.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "benchmark/benchmark.h"
#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/gain_control_impl.h"
#include "modules/audio_processing/ns/noise_suppressor.h"
#include "modules/audio_processing/transient/transient_suppressor_impl.h"

namespace vrtc {
namespace ovelo {
namespace {

// 100 frames of noise with bursts of a voiced-like tone.
std::vector<std::vector<float>> Frames(int rate) {
  // One frame is 10 ms: 160 samples at 16 kHz, 480 at 48 kHz.
  const size_t n = rate / 100;
  std::mt19937 rng(1);
  std::normal_distribution<float> noise(0.f, 300.f);
  std::vector<std::vector<float>> frames(100, std::vector<float>(n));
  for (size_t f = 0; f < frames.size(); ++f) {
    for (size_t i = 0; i < n; ++i) {
      // The tone is on in frames 20-39 and 60-79 and off elsewhere; every sample is clamped to the
      // 16-bit range.
      const float speech =
          (f / 20) % 2 ? 3000.f * std::sin(2.f * 3.14159265f * 220.f * (f * n + i) / rate) : 0.f;
      frames[f][i] = std::clamp(speech + noise(rng), -32768.f, 32767.f);
    }
  }
  return frames;
}

void BM_EngineNoiseSuppressor(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  NoiseSuppressor ns(2, rate, 1);
  AudioBuffer buffer(rate, 1, rate, 1, rate, 1);
  const auto frames = Frames(rate);
  size_t f = 0;
  // Frames cycle through the 100 prepared ones, so the input changes but repeats identically
  // across runs.
  for (auto _ : state) {
    std::copy(frames[f].begin(), frames[f].end(), buffer.channels()[0]);
    // Band splitting and merging are timed too, and only above 16 kHz, where the buffer has
    // several bands.
    if (rate > 16000)
      buffer.SplitIntoBands();
    ns.Analyze(buffer);
    ns.Process(&buffer);
    if (rate > 16000)
      buffer.MergeBands();
    // Keeps the processed result live so the work cannot be optimised away.
    benchmark::DoNotOptimize(buffer.channels()[0][0]);
    f = (f + 1) % frames.size();
  }
}
BENCHMARK(BM_EngineNoiseSuppressor)->Arg(16000)->Arg(48000);

void BM_SpeexDenoise(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const int n = rate / 100;
  SpeexPreprocessState* st = speex_preprocess_state_init(n, rate);
  int on = 1;
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &on);
  const auto frames = Frames(rate);
  // Conversion to 16-bit happens once, outside the timed loop, truncating toward zero.
  std::vector<std::vector<spx_int16_t>> pcm(frames.size(), std::vector<spx_int16_t>(n));
  for (size_t f = 0; f < frames.size(); ++f)
    for (int i = 0; i < n; ++i)
      pcm[f][i] = static_cast<spx_int16_t>(frames[f][i]);
  std::vector<spx_int16_t> work(n);
  size_t f = 0;
  for (auto _ : state) {
    // A fresh copy each iteration, since the denoiser overwrites the frame in place.
    work = pcm[f];
    speex_preprocess_run(st, work.data());
    benchmark::DoNotOptimize(work.data());
    f = (f + 1) % pcm.size();
  }
  speex_preprocess_state_destroy(st);
}
BENCHMARK(BM_SpeexDenoise)->Arg(16000)->Arg(48000);

void BM_EngineTransientSuppressorActive(benchmark::State& state) {
  TransientSuppressorImpl ts(TransientSuppressor::VadMode::kDefault, 48000, 16000, 1);
  const auto frames = Frames(48000);
  std::vector<float> data(480);
  std::vector<float> detection(160);
  // Presses every 20 chunks keep suppression on.
  for (int i = 0; i < 200; ++i) {
    data = frames[i % frames.size()];
    // Warm-up of 200 chunks without detection data, with a key press on every twentieth, before
    // timing starts.
    ts.Suppress(data.data(), 480, 1, nullptr, 160, nullptr, 0, 0.5f, i % 20 == 0);
  }
  size_t f = 0;
  int chunk = 0;
  for (auto _ : state) {
    data = frames[f];
    // The detection signal takes every third sample, 480 down to 160.
    for (size_t i = 0; i < 160; ++i)
      detection[i] = data[3 * i];
    benchmark::DoNotOptimize(ts.Suppress(data.data(), 480, 1, detection.data(), 160, nullptr, 0,
                                         0.5f, ++chunk % 20 == 0));
    f = (f + 1) % frames.size();
  }
}
BENCHMARK(BM_EngineTransientSuppressorActive);

void BM_EngineGainControl1(benchmark::State& state) {
  GainControlImpl agc;
  agc.Initialize(1, 16000);
  agc.set_mode(GainControl::kAdaptiveDigital);
  AudioBuffer buffer(16000, 1, 16000, 1, 16000, 1);
  const auto frames = Frames(16000);
  size_t f = 0;
  for (auto _ : state) {
    std::copy(frames[f].begin(), frames[f].end(), buffer.channels()[0]);
    // The analog level is set to 128 before each frame's analysis.
    agc.set_stream_analog_level(128);
    agc.AnalyzeCaptureAudio(buffer);
    agc.ProcessCaptureAudio(&buffer, false);
    benchmark::DoNotOptimize(buffer.channels()[0][0]);
    f = (f + 1) % frames.size();
  }
}
BENCHMARK(BM_EngineGainControl1);

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
