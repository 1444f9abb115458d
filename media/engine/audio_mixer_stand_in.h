// rtcmedia::AudioMixerStandIn: the mixer a voice engine builds when none is
// injected, until the audio mixer module is in the tree: every source at
// 48 kHz, summed with 16-bit saturation. Drop this file for the real mixer.
//
//   rtc::scoped_refptr<vrtc::AudioMixer> mixer = rtcmedia::AudioMixerStandIn::Create();
#ifndef MEDIA_ENGINE_AUDIO_MIXER_STAND_IN_H_
#define MEDIA_ENGINE_AUDIO_MIXER_STAND_IN_H_

#include <stddef.h>

#include <mutex>
#include <vector>

#include "api/audio/audio_frame.h"
#include "api/audio/audio_mixer.h"
#include "api/scoped_refptr.h"

namespace rtcmedia {

class AudioMixerStandIn : public vrtc::AudioMixer {
 public:
  static constexpr int kOutputRateHz = 48000;

  static rtc::scoped_refptr<vrtc::AudioMixer> Create();

  bool AddSource(Source* source) override;
  void RemoveSource(Source* source) override;
  // Playout thread.
  void Mix(size_t number_of_channels, vrtc::AudioFrame* out) override;

 protected:
  AudioMixerStandIn() = default;
  ~AudioMixerStandIn() override = default;

 private:
  std::mutex mutex_;
  std::vector<Source*> sources_;
  vrtc::AudioFrame scratch_;
};

}  // namespace rtcmedia

#endif  // MEDIA_ENGINE_AUDIO_MIXER_STAND_IN_H_
