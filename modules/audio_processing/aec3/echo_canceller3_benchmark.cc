// Capture plus render per 10 ms chunk through the whole echo canceller.
#include <memory>

#include "benchmark/benchmark.h"
#include "modules/audio_processing/aec3/aec3_test_util.h"
#include "modules/audio_processing/aec3/echo_canceller3.h"
#include "modules/audio_processing/audio_buffer.h"

namespace vrtc {
namespace {

void BM_EchoCanceller3Chunk(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const size_t channels = static_cast<size_t>(state.range(1));
  EchoCanceller3 aec(Aec3Settings(), rate, channels, channels);
  AudioBuffer render(rate, channels, rate, channels, rate, channels);
  AudioBuffer capture(rate, channels, rate, channels, rate, channels);
  if (rate > 16000) {
    render.SplitIntoBands();
    capture.SplitIntoBands();
  }
  aec3_test::NoiseSource noise(1, 3000.f);
  for (auto _ : state) {
    for (size_t b = 0; b < render.num_bands(); ++b) {
      for (size_t ch = 0; ch < channels; ++ch) {
        for (size_t k = 0; k < 160; ++k) {
          const float x = noise.Next();
          render.split_bands(b)[ch][k] = x;
          capture.split_bands(b)[ch][k] = 0.3f * x;
        }
      }
    }
    aec.BufferRenderAudio(&render);
    aec.RemoveEcho(&capture, false);
  }
}
BENCHMARK(BM_EchoCanceller3Chunk)->Args({16000, 1})->Args({48000, 1})->Args({48000, 2});

}  // namespace
}  // namespace vrtc
