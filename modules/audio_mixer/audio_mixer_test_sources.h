// Mixer sources for the mixer's tests and benchmarks: each hands out a frame
// the test describes (level, channels, voice activity, muted or failing).
//
//   test::ScriptedMixerSource source(/*preferred_rate=*/48000);
//   source.level = 1000;
//   mixer->AddSource(&source);
#ifndef MODULES_AUDIO_MIXER_AUDIO_MIXER_TEST_SOURCES_H_
#define MODULES_AUDIO_MIXER_AUDIO_MIXER_TEST_SOURCES_H_

#include <stdint.h>

#include <atomic>
#include <functional>
#include <vector>

#include "api/audio/audio_frame.h"
#include "api/audio/audio_mixer.h"

namespace test {

class ScriptedMixerSource : public vrtc::AudioMixer::Source {
 public:
  explicit ScriptedMixerSource(int preferred_rate = 48000) : preferred_rate(preferred_rate) {}

  AudioFrameInfo GetAudioFrameWithInfo(int sample_rate_hz, vrtc::AudioFrame* frame) override {
    ++calls;
    if (result == AudioFrameInfo::kError) return result;
    const size_t samples_per_channel = static_cast<size_t>(sample_rate_hz / 100);
    if (!samples.empty()) {
      frame->UpdateFrame(0, samples.data(), samples_per_channel, sample_rate_hz,
                         vrtc::AudioFrame::kNormalSpeech, vad, channels);
    } else if (result == AudioFrameInfo::kMuted) {
      frame->UpdateFrame(0, nullptr, samples_per_channel, sample_rate_hz,
                         vrtc::AudioFrame::kNormalSpeech, vad, channels);
    } else {
      std::vector<int16_t> constant(samples_per_channel * channels, level);
      frame->UpdateFrame(0, constant.data(), samples_per_channel, sample_rate_hz,
                         vrtc::AudioFrame::kNormalSpeech, vad, channels);
    }
    return result;
  }
  int Ssrc() const override { return ssrc; }
  int PreferredSampleRate() const override { return preferred_rate; }

  int preferred_rate;
  int ssrc = 0;
  AudioFrameInfo result = AudioFrameInfo::kNormal;
  vrtc::AudioFrame::VADActivity vad = vrtc::AudioFrame::kVadActive;
  size_t channels = 1;
  int16_t level = 0;
  // When set: the interleaved samples handed out (sized for the rate asked).
  std::vector<int16_t> samples;
  std::atomic<int> calls{0};
};

}  // namespace test

#endif  // MODULES_AUDIO_MIXER_AUDIO_MIXER_TEST_SOURCES_H_
