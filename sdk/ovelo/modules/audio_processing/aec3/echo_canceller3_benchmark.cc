// One 10 ms period of the engine's echo canceller (render frame, capture
// analysis and processing) at 16 kHz mono, 48 kHz mono and 48 kHz with a
// stereo far end. The budget is a tenth of the period, 1 ms of CPU per
// iteration.
//
//   norvane_ovelo_benchmarks --benchmark_filter=BM_OveloEchoCanceller3
#include <memory>
#include <random>
#include <vector>

#include "api/audio/echo_canceller3_config.h"
#include "benchmark/benchmark.h"
#include "modules/audio_processing/aec3/echo_canceller3.h"
#include "modules/audio_processing/audio_buffer.h"

namespace vrtc {
namespace ovelo {
namespace {

std::unique_ptr<AudioBuffer> MakeBenchmarkBuffer(int rate, size_t channels) {
  auto buffer = std::make_unique<AudioBuffer>(rate, channels, rate, channels, rate, channels);
  if (rate > 16000)
    buffer->SplitIntoBands();
  return buffer;
}

// args: rate, render channels.
void BM_OveloEchoCanceller3Period(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const size_t render_channels = static_cast<size_t>(state.range(1));
  EchoCanceller3Config config;
  config.multi_channel.stereo_detection_hysteresis_seconds = 0.f;
  EchoCanceller3 canceller(config, EchoCanceller3::MultichannelDefaultConfig(), rate,
                           render_channels, 1);
  auto render = MakeBenchmarkBuffer(rate, render_channels);
  auto capture = MakeBenchmarkBuffer(rate, 1);
  std::mt19937 generator(3);
  std::normal_distribution<float> noise(0.f, 2000.f);
  // One second of signal, cycled: the far end in each render channel, its
  // echo (one frame later, halved) plus a quiet near end in the capture.
  constexpr int kFrames = 100;
  const size_t bands = render->num_bands();
  std::vector<std::vector<float>> far_end(kFrames * bands * render_channels,
                                          std::vector<float>(160));
  for (auto& band : far_end) {
    for (float& sample : band)
      sample = noise(generator);
  }
  auto far = [&](int frame, size_t b, size_t ch) -> const std::vector<float>& {
    return far_end[(static_cast<size_t>(frame) * bands + b) * render_channels + ch];
  };
  int frame = 0;
  for (auto _ : state) {
    for (size_t b = 0; b < bands; ++b) {
      for (size_t ch = 0; ch < render_channels; ++ch) {
        const std::vector<float>& source = far(frame, b, ch);
        std::copy(source.begin(), source.end(), render->split_bands(b)[ch]);
      }
      const std::vector<float>& echo = far((frame + kFrames - 1) % kFrames, b, 0);
      for (size_t k = 0; k < 160; ++k)
        capture->split_bands(b)[0][k] = 0.5f * echo[k] + 0.01f * noise(generator);
    }
    canceller.AnalyzeRenderFrame(render.get());
    canceller.AnalyzeCaptureFrame(capture.get());
    canceller.ProcessCaptureFrame(capture.get(), false);
    frame = (frame + 1) % kFrames;
  }
  state.counters["render_channels_processed"] =
      static_cast<double>(canceller.num_processed_render_channels());
}
BENCHMARK(BM_OveloEchoCanceller3Period)->Args({16000, 1})->Args({48000, 1})->Args({48000, 2});

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
