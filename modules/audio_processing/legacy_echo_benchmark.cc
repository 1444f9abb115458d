// Cost of the legacy echo cancellers per 10 ms (the budget: 10 ms), with
// speexdsp's echo canceller (128 ms tail) on the same frames as the
// yardstick: the floating-point canceller at 16 and 32 kHz (two bands of
// 16 kHz) and the mobile controller at 16 kHz. Frames: white noise as the far
// end and its 40 ms delayed, attenuated copy plus near-end noise as the
// microphone, so every stage (adaptation, suppression, comfort noise) runs.

#include <speex/speex_echo.h>

#include <random>
#include <vector>

#include "benchmark/benchmark.h"
#include "modules/audio_processing/aec/echo_cancellation.h"
#include "modules/audio_processing/aecm/echo_control_mobile.h"

namespace {

constexpr int kFrames = 200;  // 2 s of audio, cycled.

struct Signals {
  std::vector<std::vector<float>> far;   // [frame][band 0 samples]
  std::vector<std::vector<float>> near;  // [frame][bands * samples]
};

Signals MakeSignals(size_t band_samples, size_t bands) {
  std::mt19937 rng(4);
  std::normal_distribution<float> noise(0.f, 3000.f);
  const size_t delay = band_samples * 4;  // 40 ms
  std::vector<float> far_stream(band_samples * (kFrames + 4));
  for (float& s : far_stream)
    s = noise(rng);
  Signals s;
  for (int f = 0; f < kFrames; ++f) {
    const size_t start = band_samples * (f + 4);
    s.far.emplace_back(far_stream.begin() + start,
                       far_stream.begin() + start + band_samples);
    std::vector<float> near(band_samples * bands);
    for (size_t i = 0; i < band_samples; ++i)
      near[i] = 0.5f * far_stream[start + i - delay] + 0.05f * noise(rng);
    for (size_t i = band_samples; i < near.size(); ++i)
      near[i] = 0.05f * noise(rng);
    s.near.push_back(near);
  }
  return s;
}

void BM_LegacyAec(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const size_t bands = rate == 32000 ? 2 : 1;
  const size_t band_samples = 160;
  Signals signals = MakeSignals(band_samples, bands);
  vrtc::Aec* aec = vrtc::VrtcAec_Create();
  vrtc::VrtcAec_Init(aec, rate, 48000);
  std::vector<float> out(band_samples * bands);
  int f = 0;
  for (auto _ : state) {
    vrtc::VrtcAec_BufferFarend(aec, signals.far[f].data(), band_samples);
    const float* in[2] = {signals.near[f].data(),
                          signals.near[f].data() + band_samples};
    float* outs[2] = {out.data(), out.data() + band_samples};
    vrtc::VrtcAec_Process(aec, in, bands, outs, band_samples, 40, 0);
    benchmark::DoNotOptimize(out.data());
    f = (f + 1) % kFrames;
  }
  vrtc::VrtcAec_Free(aec);
}
BENCHMARK(BM_LegacyAec)->Arg(16000)->Arg(32000);

void BM_MobileEchoControl(benchmark::State& state) {
  const size_t samples = 160;
  Signals signals = MakeSignals(samples, 1);
  std::vector<std::vector<int16_t>> far, near;
  for (int f = 0; f < kFrames; ++f) {
    far.emplace_back(signals.far[f].begin(), signals.far[f].end());
    near.emplace_back(signals.near[f].begin(), signals.near[f].end());
  }
  vrtc::AecMobile* aecm = vrtc::VrtcAecm_Create();
  vrtc::VrtcAecm_Init(aecm, 16000);
  std::vector<int16_t> out(samples);
  int f = 0;
  for (auto _ : state) {
    vrtc::VrtcAecm_BufferFarend(aecm, far[f].data(), samples);
    vrtc::VrtcAecm_Process(aecm, near[f].data(), nullptr, out.data(), samples,
                           40);
    benchmark::DoNotOptimize(out.data());
    f = (f + 1) % kFrames;
  }
  vrtc::VrtcAecm_Free(aecm);
}
BENCHMARK(BM_MobileEchoControl);

// speexdsp's canceller, 128 ms tail, on the full-band frames.
void BM_SpeexEchoCanceller(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const size_t frame = rate / 100;
  Signals signals = MakeSignals(frame, 1);
  std::vector<std::vector<spx_int16_t>> far, near;
  for (int f = 0; f < kFrames; ++f) {
    far.emplace_back(signals.far[f].begin(), signals.far[f].end());
    near.emplace_back(signals.near[f].begin(), signals.near[f].end());
  }
  SpeexEchoState* st =
      speex_echo_state_init(static_cast<int>(frame), rate * 128 / 1000);
  int sampling_rate = rate;
  speex_echo_ctl(st, SPEEX_ECHO_SET_SAMPLING_RATE, &sampling_rate);
  std::vector<spx_int16_t> out(frame);
  int f = 0;
  for (auto _ : state) {
    speex_echo_cancellation(st, near[f].data(), far[f].data(), out.data());
    benchmark::DoNotOptimize(out.data());
    f = (f + 1) % kFrames;
  }
  speex_echo_state_destroy(st);
}
BENCHMARK(BM_SpeexEchoCanceller)->Arg(16000)->Arg(32000);

}  // namespace
