// vrtc::AudioEncoder: the base every audio encoder derives from. Owned
// through this base; the encoding operations are added with the audio codec
// interfaces.
#ifndef API_AUDIO_CODECS_AUDIO_ENCODER_H_
#define API_AUDIO_CODECS_AUDIO_ENCODER_H_

namespace vrtc {

class AudioEncoder {
 public:
  virtual ~AudioEncoder() = default;
};

}  // namespace vrtc

#endif  // API_AUDIO_CODECS_AUDIO_ENCODER_H_
