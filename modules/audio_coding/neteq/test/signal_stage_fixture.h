// Test-only set-up shared by the tests of the jitter buffer's signal stages:
// a playout buffer filled with a synthetic signal and the concealment chain
// (background noise, random vector, statistics, expand) around it.
//
//   test::SignalStageChain chain(8000, 1);
//   chain.FillWithSine(200.0, 8000.0);
//   vrtc::AudioMultiVector out(1);
//   chain.expand->Process(&out);
//
// The audio engine's tests use it too: built with their library's define,
// the chain holds the engine's sync buffer and statistics and the stages
// built into the engine's namespace, and the helpers sit in
// vrtc::ovelo::test beside the engine's other test helpers. They pass the
// engine's concealment options:
//
//   vrtc::ovelo::test::SignalStageChain chain(8000, 1, EngineExpandOptions());
#ifndef MODULES_AUDIO_CODING_NETEQ_TEST_SIGNAL_STAGE_FIXTURE_H_
#define MODULES_AUDIO_CODING_NETEQ_TEST_SIGNAL_STAGE_FIXTURE_H_

#include <math.h>
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "modules/audio_coding/neteq/audio_multi_vector.h"
#include "modules/audio_coding/neteq/background_noise.h"
#include "modules/audio_coding/neteq/expand.h"
#include "modules/audio_coding/neteq/random_vector.h"
#include "modules/audio_coding/neteq/statistics_calculator.h"
#include "modules/audio_coding/neteq/sync_buffer.h"
#include "rtc_base/system/library_namespace.h"

#if defined(NORVANE_OVELO_ENGINE)
namespace vrtc {
namespace ovelo {
#endif
namespace test {

// `length` samples of amplitude × sin(2π f n / fs + phase), rounded.
inline std::vector<int16_t> Sine(double frequency_hz, int fs_hz, size_t length, double amplitude,
                                 double phase = 0.0) {
  std::vector<int16_t> out(length);
  for (size_t n = 0; n < length; ++n) {
    out[n] = static_cast<int16_t>(
        lround(amplitude * sin(2.0 * M_PI * frequency_hz * n / fs_hz + phase)));
  }
  return out;
}

// A tone plus uniform noise of about the same power: two consecutive
// periods correlate at about 0.5.
inline std::vector<int16_t> HalfCorrelatedTone(int fs, double frequency_hz, size_t length) {
  std::vector<int16_t> out = Sine(frequency_hz, fs, length, 6000.0);
  uint32_t seed = 7;
  for (int16_t& s : out) {
    seed = seed * 1664525u + 1013904223u;
    s = static_cast<int16_t>(s + static_cast<int32_t>(seed >> 16) % 14700 - 7350);
  }
  return out;
}

// Interleaves per-channel signals of equal length.
inline std::vector<int16_t> Interleave(const std::vector<std::vector<int16_t>>& channels) {
  std::vector<int16_t> out(channels.size() * channels[0].size());
  for (size_t c = 0; c < channels.size(); ++c) {
    for (size_t i = 0; i < channels[c].size(); ++i) out[i * channels.size() + c] = channels[c][i];
  }
  return out;
}

// One channel of `audio`, all its samples.
inline std::vector<int16_t> Channel(const vrtc::AudioMultiVector& audio, size_t channel) {
  std::vector<int16_t> out(audio.Size());
  if (!out.empty()) audio[channel].CopyTo(audio.Size(), 0, out.data());
  return out;
}

struct SignalStageChain {
  SignalStageChain(int fs, size_t channels,
                   const ::NORVANE_NAMESPACE(vrtc)::ExpandOptions& expand_options = {})
      : fs_hz(fs),
        fs_mult(fs / 8000),
        sync_buffer(channels, static_cast<size_t>(8640 * fs / 8000)),
        background_noise(channels) {
    random_vector.Reset();
    expand = ::NORVANE_NAMESPACE(vrtc)::ExpandFactory(expand_options)
                 .Create(&background_noise, &sync_buffer, &random_vector, &statistics, fs,
                         channels);
    sync_buffer.set_next_index(sync_buffer.Size());
  }

  // Every channel of the playout buffer's history becomes the signal
  // (channel c with an extra phase of c × `channel_phase`).
  void FillWithSine(double frequency_hz, double amplitude, double channel_phase = 0.0) {
    for (size_t c = 0; c < sync_buffer.Channels(); ++c) {
      const std::vector<int16_t> s =
          Sine(frequency_hz, fs_hz, sync_buffer.Size(), amplitude, c * channel_phase);
      sync_buffer[c].OverwriteAt(s.data(), s.size(), 0);
    }
  }

  const int fs_hz;
  const int fs_mult;
  ::NORVANE_NAMESPACE(vrtc)::SyncBuffer sync_buffer;
  ::NORVANE_NAMESPACE(vrtc)::BackgroundNoise background_noise;
  ::NORVANE_NAMESPACE(vrtc)::RandomVector random_vector;
  ::NORVANE_NAMESPACE(vrtc)::StatisticsCalculator statistics;
  std::unique_ptr<::NORVANE_NAMESPACE(vrtc)::Expand> expand;
};

}  // namespace test
#if defined(NORVANE_OVELO_ENGINE)
}  // namespace ovelo
}  // namespace vrtc
#endif

#endif  // MODULES_AUDIO_CODING_NETEQ_TEST_SIGNAL_STAGE_FIXTURE_H_
