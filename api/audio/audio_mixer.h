// vrtc::AudioMixer: mixes the received audio streams for playout, held by
// counted reference. Each stream is a Source the mixer pulls one 10 ms frame
// from per Mix call.
//
//   rtc::scoped_refptr<vrtc::AudioMixer> mixer = ...;
//   mixer->AddSource(&receive_stream);
//   vrtc::AudioFrame out;
//   mixer->Mix(/*number_of_channels=*/2, &out);   // on the playout thread
#ifndef API_AUDIO_AUDIO_MIXER_H_
#define API_AUDIO_AUDIO_MIXER_H_

#include <stddef.h>

#include "rtc_base/ref_count.h"

namespace vrtc {

class AudioFrame;

class AudioMixer : public rtc::RefCountInterface {
 public:
  class Source {
   public:
    enum class AudioFrameInfo {
      kNormal = 0,
      kMuted = 1,
      kError = 2,
    };

    // Fills `audio_frame` with one 10 ms frame at `sample_rate_hz`.
    virtual AudioFrameInfo GetAudioFrameWithInfo(int sample_rate_hz, AudioFrame* audio_frame) = 0;
    virtual int Ssrc() const = 0;
    virtual int PreferredSampleRate() const = 0;

    virtual ~Source() = default;
  };

  // False when the source was already added.
  virtual bool AddSource(Source* audio_source) = 0;
  virtual void RemoveSource(Source* audio_source) = 0;
  // Mixes all sources into `audio_frame_for_mixing` with the given channel
  // count and sets the frame's elapsed and NTP times.
  virtual void Mix(size_t number_of_channels, AudioFrame* audio_frame_for_mixing) = 0;

 protected:
  ~AudioMixer() override = default;
};

}  // namespace vrtc

#endif  // API_AUDIO_AUDIO_MIXER_H_
