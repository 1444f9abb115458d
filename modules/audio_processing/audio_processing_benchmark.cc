// The whole module per 10 ms chunk (one render plus one capture chunk) in
// the production configuration, beside speexdsp's echo canceller (256 ms
// tail) and preprocessor (denoise, AGC) on the same frames. The
// "budget_percent" counter is the share of the 10 ms real-time budget.
#include <math.h>
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#include <stdlib.h>

#include <memory>
#include <vector>

#include "api/audio/audio_frame.h"
#include "benchmark/benchmark.h"
#include "modules/audio_processing/include/audio_processing_builder.h"
#include "rtc_base/vexo_global_config.h"
#include "test/benchmark_sweep.h"

namespace {

// Two seconds of audio (200 chunks of 10 ms) run before timing starts; a smoke run uses a tenth of
// that, 20 chunks.
constexpr int kPrerolledChunks = 200;
// One second of distinct audio: every loop walks the chunks modulo 100, so the signal repeats
// after 100 iterations and the full pre-roll covers it twice.
constexpr int kDistinctChunks = 100;

// Far-end speech-like tone bursts and a near end holding their echo (40 ms,
// -12 dB) plus noise, interleaved.
struct Signals {
  std::vector<std::vector<int16_t>> far;
  std::vector<std::vector<int16_t>> near;
};

// Copies the same mono sample into every channel of the far end. Reseeding here gives the module
// benchmark and the speexdsp benchmark identical frames for the same rate and channel count.
Signals MakeSignals(int rate, size_t channels) {
  // One 10 ms chunk per channel: 160 samples at 16000 Hz, 480 at 48000 Hz.
  const size_t frames = static_cast<size_t>(rate / 100);
  // 40 ms in samples: 640 at 16000 Hz, 1920 at 48000 Hz.
  const size_t delay = static_cast<size_t>(rate * 40 / 1000);
  // The extra `delay` samples keep index n in range: the last chunk reads up to sample frames *
  // 100 - 1 + delay.
  std::vector<double> far_mono(frames * kDistinctChunks + delay);
  srand(7);
  for (size_t i = 0; i < far_mono.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    // A 3 Hz envelope swinging between 0 and 1 cuts the tones into bursts.
    const double envelope = 0.5 + 0.5 * sin(2 * M_PI * 3 * t);
    // The peak is 8000 * 1.5 = 12000, well inside int16, so the cast below cannot overflow.
    far_mono[i] = 8000 * envelope * (sin(2 * M_PI * 220 * t) + 0.5 * sin(2 * M_PI * 1330 * t));
  }
  Signals s;
  for (int c = 0; c < kDistinctChunks; ++c) {
    std::vector<int16_t> far(frames * channels);
    std::vector<int16_t> near(frames * channels);
    for (size_t i = 0; i < frames; ++i) {
      // The far end reads sample n and the echo reads sample n - delay, so the near end holds what
      // the far end played 40 ms earlier.
      const size_t n = c * frames + i + delay;
      const double echo = 0.25 * far_mono[n - delay];
      for (size_t ch = 0; ch < channels; ++ch) {
        far[i * channels + ch] = static_cast<int16_t>(far_mono[n]);
        // Noise is drawn separately for each channel, from -200 to 199, so stereo near channels
        // differ while the far channels are identical.
        near[i * channels + ch] = static_cast<int16_t>(echo + (rand() % 400 - 200));
      }
    }
    s.far.push_back(std::move(far));
    s.near.push_back(std::move(near));
  }
  return s;
}

// kIsRate divides the value by the measured seconds and kInvert flips the result. The counter
// therefore equals the seconds per iteration times 10000: 1 ms per chunk reports 10 percent.
void SetBudgetCounter(benchmark::State& state) {
  state.counters["budget_percent"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * 0.010 / 100.0,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Args: rate, channels, mobile.
void BM_AudioProcessingModuleChunk(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const size_t channels = static_cast<size_t>(state.range(1));
  const bool mobile = state.range(2) != 0;
  // Built once per process and shared by every case and every module made from it; howling
  // detection is off in all of them.
  static VexoGlobalConfig* global = [] {
    VexoGlobalConfig* g = VexoGlobalConfig::CreateForTesting().release();
    g->DisableHowlingDetect = true;
    return g;
  }();
  // Each case builds a fresh module, so adaptive state never carries over from the previous
  // argument set.
  rtc::scoped_refptr<vrtc::AudioProcessing> apm = vrtc::AudioProcessingBuilder().SetGlobalConfig(global).Create();
  vrtc::AudioProcessing::Config config = apm->GetConfig();
  config.high_pass_filter.enabled = true;
  config.echo_canceller.enabled = true;
  config.echo_canceller.mobile_mode = mobile;
  config.noise_suppression.enabled = true;
  config.noise_suppression.level = vrtc::AudioProcessing::Config::NoiseSuppression::kHigh;
  config.voice_detection.enabled = true;
  config.residual_echo_detector.enabled = true;
  config.gain_controller1.enabled = true;
  config.gain_controller1.mode = vrtc::AudioProcessing::Config::GainController1::kFixedDigital;
  config.gain_controller1.target_level_dbfs = 15;
  config.gain_controller1.compression_gain_db = 6;
  apm->ApplyConfig(config);

  const Signals signals = MakeSignals(rate, channels);
  const size_t frames = static_cast<size_t>(rate / 100);
  vrtc::AudioFrame render;
  vrtc::AudioFrame capture;
  int chunk = 0;
  auto run_one = [&] {
    // Post-increment makes the first chunk 0; the modulo wraps the index back through the 100
    // prepared chunks.
    const int c = chunk++ % kDistinctChunks;
    render.UpdateFrame(0, signals.far[c].data(), frames, rate, vrtc::AudioFrame::kNormalSpeech,
                       vrtc::AudioFrame::kVadUnknown, channels);
    capture.UpdateFrame(0, signals.near[c].data(), frames, rate, vrtc::AudioFrame::kNormalSpeech,
                        vrtc::AudioFrame::kVadUnknown, channels);
    // Render goes in before capture for the same chunk. The 40 ms delay matches the echo built
    // into the signals, and it is set again before every ProcessStream.
    apm->ProcessReverseStream(&render);
    apm->set_stream_delay_ms(40);
    apm->ProcessStream(&capture);
  };
  // The pre-roll lets the echo canceller converge before the figures; a
  // smoke run, which only keeps the case running, takes a tenth of it.
  const int prerolled = test::IsBenchmarkSmokeRun() ? kPrerolledChunks / 10 : kPrerolledChunks;
  for (int i = 0; i < prerolled; ++i) run_one();
  for (auto _ : state) {
    run_one();
    benchmark::DoNotOptimize(capture.data());
  }
  // Set after the loop, once the iteration count is final.
  SetBudgetCounter(state);
}
// Mobile mode is measured only at 16000 Hz mono.
BENCHMARK(BM_AudioProcessingModuleChunk)
    ->ArgNames({"rate", "channels", "mobile"})
    ->Args({16000, 1, 0})
    ->Args({48000, 1, 0})
    ->Args({48000, 2, 0})
    ->Args({16000, 1, 1})
    ->Apply([](benchmark::internal::Benchmark* b) { test::SetSmokeIterations(b, 10); });

// speexdsp's echo canceller and preprocessor (denoise, AGC), one pair per
// channel, on the same frames.
void BM_SpeexEchoAndPreprocessChunk(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const size_t channels = static_cast<size_t>(state.range(1));
  const int frames = rate / 100;
  std::vector<SpeexEchoState*> echo;
  std::vector<SpeexPreprocessState*> pre;
  for (size_t ch = 0; ch < channels; ++ch) {
    // The tail length in samples is 4096 at 16000 Hz and 12288 at 48000 Hz.
    echo.push_back(speex_echo_state_init(frames, rate * 256 / 1000));
    int r = rate;
    speex_echo_ctl(echo.back(), SPEEX_ECHO_SET_SAMPLING_RATE, &r);
    pre.push_back(speex_preprocess_state_init(frames, rate));
    // Links each preprocessor to its own channel's echo state, so residual echo is handled per
    // channel.
    speex_preprocess_ctl(pre.back(), SPEEX_PREPROCESS_SET_ECHO_STATE, echo.back());
    int on = 1;
    speex_preprocess_ctl(pre.back(), SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(pre.back(), SPEEX_PREPROCESS_SET_AGC, &on);
  }
  const Signals signals = MakeSignals(rate, channels);
  // Mono scratch buffers are reused for every channel, so after each iteration `out` holds only
  // the last channel's result.
  std::vector<int16_t> far(frames), near(frames), out(frames);
  int chunk = 0;
  for (auto _ : state) {
    const int c = chunk++ % kDistinctChunks;
    // De-interleaves one channel at a time from the shared interleaved frames.
    for (size_t ch = 0; ch < channels; ++ch) {
      for (int i = 0; i < frames; ++i) {
        far[i] = signals.far[c][i * channels + ch];
        near[i] = signals.near[c][i * channels + ch];
      }
      speex_echo_cancellation(echo[ch], near.data(), far.data(), out.data());
      // Runs in place on the echo canceller's output.
      speex_preprocess_run(pre[ch], out.data());
    }
    benchmark::DoNotOptimize(out.data());
  }
  SetBudgetCounter(state);
  // Each preprocessor goes before the echo state it was given.
  for (size_t ch = 0; ch < channels; ++ch) {
    speex_preprocess_state_destroy(pre[ch]);
    speex_echo_state_destroy(echo[ch]);
  }
}
// These are the same rate and channel pairs as the module's non-mobile cases, so each result has a
// counterpart.
BENCHMARK(BM_SpeexEchoAndPreprocessChunk)->ArgNames({"rate", "channels"})->Args({16000, 1})->Args({48000, 1})->Args({48000, 2});

}  // namespace
