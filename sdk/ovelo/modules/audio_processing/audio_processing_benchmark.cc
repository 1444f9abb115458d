// Cost per 10 ms of the engine's processing module in its production
// configuration without echo control (one render and one capture frame),
// at 16 and 48 kHz mono, beside speexdsp's preprocessor (denoise and AGC)
// on the same capture frames; and the cost of posting a runtime setting from
// a control thread; and what one fuzz input can cost. The budget is the
// frame itself: 10 ms.
#include <speex/speex_preprocess.h>

#include <cmath>
#include <random>
#include <vector>

#include "benchmark/benchmark.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "modules/audio_processing/test/audio_processing_fuzz_target.h"
#include "modules/audio_processing/test/production_config.h"

namespace vrtc {
namespace ovelo {
namespace {

constexpr int kFramesInLoop = 200;

// Two seconds of a vowel-like tone in noise, bursting on and off.
std::vector<std::vector<int16_t>> MakeFrames(int rate) {
  const size_t samples = static_cast<size_t>(rate / 100);
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0.0, 300.0);
  std::vector<std::vector<int16_t>> frames(kFramesInLoop, std::vector<int16_t>(samples));
  for (int f = 0; f < kFramesInLoop; ++f) {
    const double gate = (f / 40) % 2 == 0 ? 1.0 : 0.0;
    for (size_t i = 0; i < samples; ++i) {
      const double t = (f * samples + i) / static_cast<double>(rate);
      const double voice = 4000.0 * (std::sin(2 * M_PI * 140 * t) + 0.5 * std::sin(2 * M_PI * 700 * t));
      frames[f][i] = static_cast<int16_t>(gate * voice + noise(rng));
    }
  }
  return frames;
}

void BM_EngineProductionCaptureAndRender(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  AudioProcessingBuilder builder;
  builder.config = test::ProductionConfig();
  rtc::ovelo::scoped_refptr<AudioProcessing> apm = builder.Create();
  const StreamConfig mono(rate, 1);
  const auto capture_frames = MakeFrames(rate);
  const auto render_frames = MakeFrames(rate);
  std::vector<int16_t> capture(capture_frames[0].size());
  std::vector<int16_t> render(render_frames[0].size());
  int volume = 128;
  size_t f = 0;
  for (auto _ : state) {
    render = render_frames[f];
    apm->ProcessReverseStream(render.data(), mono, mono, render.data());
    capture = capture_frames[f];
    apm->set_stream_analog_level(volume);
    apm->ProcessStream(capture.data(), mono, mono, capture.data());
    volume = apm->recommended_stream_analog_level();
    benchmark::DoNotOptimize(capture.data());
    f = (f + 1) % capture_frames.size();
  }
}
BENCHMARK(BM_EngineProductionCaptureAndRender)->Arg(16000)->Arg(48000);

void BM_SpeexPreprocessCapture(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const auto frames = MakeFrames(rate);
  SpeexPreprocessState* st = speex_preprocess_state_init(static_cast<int>(frames[0].size()), rate);
  int on = 1;
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &on);
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_AGC, &on);
  std::vector<spx_int16_t> work(frames[0].size());
  size_t f = 0;
  for (auto _ : state) {
    std::copy(frames[f].begin(), frames[f].end(), work.begin());
    speex_preprocess_run(st, work.data());
    benchmark::DoNotOptimize(work.data());
    f = (f + 1) % frames.size();
  }
  speex_preprocess_state_destroy(st);
}
BENCHMARK(BM_SpeexPreprocessCapture)->Arg(16000)->Arg(48000);

// Posting from a control thread while the capture thread drains the queue
// once per frame: one post and, every 50 posts, the frame that drains them.
void BM_PostRuntimeSetting(benchmark::State& state) {
  AudioProcessingBuilder builder;
  rtc::ovelo::scoped_refptr<AudioProcessing> apm = builder.Create();
  const StreamConfig mono(16000, 1);
  std::vector<int16_t> frame(160, 100);
  int posted = 0;
  for (auto _ : state) {
    apm->PostRuntimeSetting(AudioProcessing::RuntimeSetting::CreatePlayoutVolumeChange(posted));
    if (++posted % 50 == 0) {
      state.PauseTiming();
      apm->ProcessStream(frame.data(), mono, mono, frame.data());
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_PostRuntimeSetting);

// One fuzz input, short and very long: the operation cap keeps the long one
// at the cost of 64 operations.
void BM_FuzzInput(benchmark::State& state) {
  std::mt19937 rng(5);
  std::vector<uint8_t> input(static_cast<size_t>(state.range(0)));
  for (uint8_t& byte : input) byte = static_cast<uint8_t>(rng());
  for (auto _ : state) benchmark::DoNotOptimize(test::FuzzAudioProcessingOnce(input.data(), input.size()));
}
BENCHMARK(BM_FuzzInput)->Arg(4 << 10)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
