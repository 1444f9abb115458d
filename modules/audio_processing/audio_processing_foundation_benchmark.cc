// Cost per 10 ms of the blocks every capture frame passes: the audio buffer's
// copy-in, band split, merge and copy-out, the high-pass filter and the
// limiter. Both shared libraries build this file against their own copy of
// the classes (rtc_base/system/library_namespace.h), so running the SDK's
// and the engine's benchmark executables side by side compares them. Every
// figure is the cost of one 10 ms frame, against a budget of 10 ms.
#include <cmath>
#include <cstdint>
#include <vector>

#include "benchmark/benchmark.h"
#include "modules/audio_processing/agc2/limiter.h"
#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/high_pass_filter.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace {

std::vector<int16_t> Tone(int rate, size_t channels) {
  const size_t frames = static_cast<size_t>(rate / 100);
  std::vector<int16_t> samples(frames * channels);
  for (size_t i = 0; i < frames; ++i) {
    for (size_t c = 0; c < channels; ++c)
      samples[i * channels + c] = static_cast<int16_t>(9000 * std::sin(0.05 * (i + 7 * c)));
  }
  return samples;
}

// Arguments: processing rate; 48 kHz stereo input downmixed to mono, or
// 32 kHz mono throughout.
void BM_AudioBufferCopySplitMergeCopy(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const size_t input_channels = rate == 48000 ? 2 : 1;
  AudioBuffer buffer(rate, input_channels, rate, 1, rate, 1);
  const std::vector<int16_t> input = Tone(rate, input_channels);
  std::vector<int16_t> output(static_cast<size_t>(rate / 100));
  for (auto _ : state) {
    buffer.CopyFromInterleaved(input.data(), StreamConfig(rate, input_channels));
    buffer.SplitIntoBands();
    buffer.MergeBands();
    buffer.CopyToInterleaved(StreamConfig(rate, 1), output.data());
    benchmark::DoNotOptimize(output.data());
  }
}
BENCHMARK(BM_AudioBufferCopySplitMergeCopy)->Arg(48000)->Arg(32000);

// The capture filter on band 0 (160 samples) of two channels.
void BM_HighPassFilterSplitBand(benchmark::State& state) {
  HighPassFilter filter(2, HighPassFilter::CoefficientsForRate(16000));
  std::vector<std::vector<float>> channels(2, std::vector<float>(160));
  for (size_t i = 0; i < 160; ++i) channels[0][i] = channels[1][i] = 1000.0f * std::sin(0.1f * i);
  for (auto _ : state) {
    filter.Process(0, rtc::ArrayView<float>(channels[0]));
    filter.Process(1, rtc::ArrayView<float>(channels[1]));
    benchmark::DoNotOptimize(channels[0].data());
  }
}
BENCHMARK(BM_HighPassFilterSplitBand);

// The limiter on a loud stereo 48 kHz frame (knee and limiter regions).
void BM_LimiterStereo48k(benchmark::State& state) {
  Limiter limiter(48000, "Agc2");
  std::vector<std::vector<float>> samples(2, std::vector<float>(480));
  std::vector<float*> pointers = {samples[0].data(), samples[1].data()};
  for (auto _ : state) {
    state.PauseTiming();
    for (size_t i = 0; i < 480; ++i) samples[0][i] = samples[1][i] = 36000.0f * std::sin(0.02f * i);
    state.ResumeTiming();
    limiter.Process(AudioFrameView<float>(pointers.data(), 2, 480));
    benchmark::DoNotOptimize(samples[0].data());
  }
}
BENCHMARK(BM_LimiterStereo48k);

}  // namespace
}  // namespace NORVANE_NAMESPACE(vrtc)
