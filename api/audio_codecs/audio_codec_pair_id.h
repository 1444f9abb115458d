// vrtc::AudioCodecPairId: marks an encoder and a decoder made for the same
// call direction pair, so a codec can share state between the two.
//
//   auto id = vrtc::AudioCodecPairId::Create();
//   encoder_factory->MakeAudioEncoder(111, format, id);
//   decoder_factory->MakeAudioDecoder(format, id);
#ifndef API_AUDIO_CODECS_AUDIO_CODEC_PAIR_ID_H_
#define API_AUDIO_CODECS_AUDIO_CODEC_PAIR_ID_H_

#include <stdint.h>

namespace vrtc {

class AudioCodecPairId final {
 public:
  // A new id, different from every id made before in this process.
  static AudioCodecPairId Create();

  bool operator==(const AudioCodecPairId& that) const { return id_ == that.id_; }
  bool operator!=(const AudioCodecPairId& that) const { return id_ != that.id_; }

  uint64_t NumForTesting() const { return id_; }

 private:
  explicit AudioCodecPairId(uint64_t id) : id_(id) {}
  uint64_t id_;
};

}  // namespace vrtc

#endif  // API_AUDIO_CODECS_AUDIO_CODEC_PAIR_ID_H_
