// vrtc::AudioDecoder: the base every audio decoder derives from. Owned
// through this base; the decoding operations are added with the audio codec
// interfaces.
#ifndef API_AUDIO_CODECS_AUDIO_DECODER_H_
#define API_AUDIO_CODECS_AUDIO_DECODER_H_

namespace vrtc {

class AudioDecoder {
 public:
  virtual ~AudioDecoder() = default;
};

}  // namespace vrtc

#endif  // API_AUDIO_CODECS_AUDIO_DECODER_H_
