// Cost per 10 ms block of the resamplers, against the 10 ms budget, with
// speexdsp's resampler at qualities 3, 5 and 10 in the same run as the yardstick.

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include <speex/speex_resampler.h>

#include "benchmark/benchmark.h"
#include "common_audio/resampler/push_resampler.h"
#include "common_audio/resampler/push_sinc_resampler.h"
#include "common_audio/resampler/resampler.h"

namespace {

// A deterministic sine with amplitude 10000 that steps 0.05 radians per sample, one cycle about
// every 126 samples, so every run is fed the same non-silent input.
std::vector<float> ToneFloat(size_t n) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = static_cast<float>(10000.0 * std::sin(0.05 * i));
  return v;
}

// The same tone as ToneFloat, truncated toward zero into int16; an amplitude of 10000 stays well
// inside the int16 range.
std::vector<int16_t> ToneInt16(size_t n) {
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = static_cast<int16_t>(10000.0 * std::sin(0.05 * i));
  return v;
}

// Arguments: source frames, destination frames (10 ms each).
void BM_PushSincFloat(benchmark::State& state) {
  const size_t src = static_cast<size_t>(state.range(0));
  const size_t dst = static_cast<size_t>(state.range(1));
  // Built once outside the timed loop, so only Resample is timed and its filter state carries over
  // from one iteration to the next; 480 to 160 is 48 kHz to 16 kHz, and 441 to 480 is 44.1 kHz to
  // 48 kHz.
  vrtc::PushSincResampler resampler(src, dst);
  const std::vector<float> in = ToneFloat(src);
  std::vector<float> out(dst);
  // DoNotOptimize on the returned count keeps the call from being dropped as unused work.
  for (auto _ : state)
    benchmark::DoNotOptimize(resampler.Resample(in.data(), src, out.data(), dst));
}
BENCHMARK(BM_PushSincFloat)->Args({480, 160})->Args({160, 480})->Args({441, 480});

void BM_PushSincInt16(benchmark::State& state) {
  const size_t src = static_cast<size_t>(state.range(0));
  const size_t dst = static_cast<size_t>(state.range(1));
  vrtc::PushSincResampler resampler(src, dst);
  const std::vector<int16_t> in = ToneInt16(src);
  std::vector<int16_t> out(dst);
  for (auto _ : state)
    benchmark::DoNotOptimize(resampler.Resample(in.data(), src, out.data(), dst));
}
BENCHMARK(BM_PushSincInt16)->Args({480, 160})->Args({160, 480})->Args({441, 480});

// Arguments: source frames, destination frames, quality.
void BM_SpeexFloat(benchmark::State& state) {
  const auto src = static_cast<spx_uint32_t>(state.range(0));
  const auto dst = static_cast<spx_uint32_t>(state.range(1));
  int error = 0;
  // Frames per 10 ms times 100 gives the rate in Hz, so 480 becomes 48000 and the speexdsp run
  // matches the PushSinc one; range(2) is the speexdsp quality.
  SpeexResamplerState* speex = speex_resampler_init(1, src * 100, dst * 100,
                                                    static_cast<int>(state.range(2)), &error);
  const std::vector<float> in = ToneFloat(src);
  // Sixteen samples of room past dst, so the output capacity is not what limits a call.
  std::vector<float> out(dst + 16);
  for (auto _ : state) {
    // speexdsp overwrites in_len and out_len with the counts it consumed and produced, so both are
    // reset before each call; channel index 0 is the only channel.
    spx_uint32_t in_len = src;
    spx_uint32_t out_len = static_cast<spx_uint32_t>(out.size());
    speex_resampler_process_float(speex, 0, in.data(), &in_len, out.data(), &out_len);
    benchmark::DoNotOptimize(out_len);
  }
  speex_resampler_destroy(speex);
}
BENCHMARK(BM_SpeexFloat)
    ->Args({480, 160, 3})->Args({480, 160, 5})
    ->Args({160, 480, 3})->Args({160, 480, 5})
    ->Args({441, 480, 3})->Args({441, 480, 5});

void BM_SpeexInt16(benchmark::State& state) {
  const auto src = static_cast<spx_uint32_t>(state.range(0));
  const auto dst = static_cast<spx_uint32_t>(state.range(1));
  int error = 0;
  SpeexResamplerState* speex = speex_resampler_init(1, src * 100, dst * 100,
                                                    static_cast<int>(state.range(2)), &error);
  const std::vector<int16_t> in = ToneInt16(src);
  std::vector<int16_t> out(dst + 16);
  for (auto _ : state) {
    spx_uint32_t in_len = src;
    spx_uint32_t out_len = static_cast<spx_uint32_t>(out.size());
    speex_resampler_process_int(speex, 0, in.data(), &in_len, out.data(), &out_len);
    benchmark::DoNotOptimize(out_len);
  }
  speex_resampler_destroy(speex);
}
BENCHMARK(BM_SpeexInt16)
    ->Args({480, 160, 3})->Args({480, 160, 5})
    ->Args({160, 480, 3})->Args({160, 480, 5})
    ->Args({441, 480, 3})->Args({441, 480, 5});

void BM_FixedRatio48To16(benchmark::State& state) {
  // 48 kHz to 16 kHz mono: each push takes one 480-sample block into 160 samples of room and
  // writes the produced count to length.
  vrtc::Resampler resampler(48000, 16000, 1);
  const std::vector<int16_t> in = ToneInt16(480);
  std::vector<int16_t> out(160);
  size_t length = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(resampler.Push(in.data(), 480, out.data(), 160, length));
}
BENCHMARK(BM_FixedRatio48To16);

// The capture path's common case: a 44.1 kHz stereo device into 48 kHz,
// beside speexdsp's best quality (10) on the same interleaved block.
void BM_PushResampler44To48Stereo(benchmark::State& state) {
  vrtc::PushResampler<int16_t> resampler;
  // 882 interleaved samples are 441 stereo frames, which is 10 ms at 44.1 kHz; 960 samples are 480
  // frames at 48 kHz.
  resampler.InitializeIfNeeded(44100, 48000, 2);
  const std::vector<int16_t> in = ToneInt16(882);
  std::vector<int16_t> out(960);
  for (auto _ : state)
    benchmark::DoNotOptimize(resampler.Resample(in.data(), 882, out.data(), 960));
}
BENCHMARK(BM_PushResampler44To48Stereo);

void BM_Speex44To48StereoQuality10(benchmark::State& state) {
  int error = 0;
  // Two channels at the real rates with quality 10, timed on the same interleaved block as
  // BM_PushResampler44To48Stereo.
  SpeexResamplerState* speex = speex_resampler_init(2, 44100, 48000, 10, &error);
  const std::vector<int16_t> in = ToneInt16(882);
  std::vector<int16_t> out(960 + 32);
  for (auto _ : state) {
    // The interleaved call counts frames per channel: 441 frames in, and out.size() / 2 = 496
    // frames of room.
    spx_uint32_t in_len = 441;
    spx_uint32_t out_len = static_cast<spx_uint32_t>(out.size() / 2);
    speex_resampler_process_interleaved_int(speex, in.data(), &in_len, out.data(), &out_len);
    benchmark::DoNotOptimize(out_len);
  }
  speex_resampler_destroy(speex);
}
BENCHMARK(BM_Speex44To48StereoQuality10);

}  // namespace
