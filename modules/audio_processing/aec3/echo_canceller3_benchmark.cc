// Capture plus render per 10 ms chunk through the whole echo canceller.
#include <memory>

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <vector>

#include "benchmark/benchmark.h"
#include "modules/audio_processing/aec3/aec3_test_util.h"
#include "modules/audio_processing/aec3/echo_canceller3.h"
#include "modules/audio_processing/audio_buffer.h"

namespace vrtc {
namespace {

// Runs the canceller with equal render and capture channel counts. InspectCapture is never called,
// so the saturation flag stays false.
void BM_EchoCanceller3Chunk(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const size_t channels = static_cast<size_t>(state.range(1));
  EchoCanceller3 aec(Aec3Settings(), rate, channels, channels);
  AudioBuffer render(rate, channels, rate, channels, rate, channels);
  AudioBuffer capture(rate, channels, rate, channels, rate, channels);
  // At 16 kHz there is a single band and no split is needed. Above it, the buffers are split once
  // and their bands are then written directly.
  if (rate > 16000) {
    render.SplitIntoBands();
    capture.SplitIntoBands();
  }
  aec3_test::NoiseSource noise(1, 3000.f);
  // Both buffers are refilled on each iteration, so processed output never feeds back. The capture
  // is the render scaled by 0.3: an echo with no delay.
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

// speexdsp's echo canceller (256 ms tail) and preprocessor on the same
// frames, one instance per channel, for comparison.
void BM_SpeexEchoCancellerChunk(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const size_t channels = static_cast<size_t>(state.range(1));
  // 10 ms of samples, e.g. 480 at 48000 Hz. The tail is rate x 256 / 1000, or 12288 samples at
  // 48000 Hz.
  const int frame = rate / 100;
  std::vector<SpeexEchoState*> echo;
  std::vector<SpeexPreprocessState*> pre;
  for (size_t ch = 0; ch < channels; ++ch) {
    echo.push_back(speex_echo_state_init(frame, rate * 256 / 1000));
    int r = rate;
    speex_echo_ctl(echo.back(), SPEEX_ECHO_SET_SAMPLING_RATE, &r);
    pre.push_back(speex_preprocess_state_init(frame, rate));
    // Links the preprocessor to this channel's echo state, so it can suppress the residual echo.
    speex_preprocess_ctl(pre.back(), SPEEX_PREPROCESS_SET_ECHO_STATE, echo.back());
    int on = 1;
    speex_preprocess_ctl(pre.back(), SPEEX_PREPROCESS_SET_DENOISE, &on);
  }
  aec3_test::NoiseSource noise(1, 3000.f);
  std::vector<spx_int16_t> far(frame), mic(frame), out(frame);
  for (auto _ : state) {
    // The far and mic buffers are shared, refilled per channel, and truncated to 16 bits.
    for (size_t ch = 0; ch < channels; ++ch) {
      for (int k = 0; k < frame; ++k) {
        far[k] = static_cast<spx_int16_t>(noise.Next());
        mic[k] = static_cast<spx_int16_t>(0.3f * far[k]);
      }
      speex_echo_cancellation(echo[ch], mic.data(), far.data(), out.data());
      speex_preprocess_run(pre[ch], out.data());
    }
  }
  // Each preprocessor was handed its echo state, so it is destroyed first.
  for (size_t ch = 0; ch < channels; ++ch) {
    speex_preprocess_state_destroy(pre[ch]);
    speex_echo_state_destroy(echo[ch]);
  }
}
BENCHMARK(BM_SpeexEchoCancellerChunk)->Args({16000, 1})->Args({48000, 1})->Args({48000, 2});

}  // namespace
}  // namespace vrtc
