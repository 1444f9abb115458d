// What the Opus decode calls' audio type means to the decoder interface:
// libopus answers 2 for comfort noise (a DTX gap), anything else is speech.
//
//   *speech_type = ToSpeechType(audio_type);

#ifndef MODULES_AUDIO_CODING_CODECS_OPUS_INTERNAL_OPUS_SPEECH_TYPE_H_
#define MODULES_AUDIO_CODING_CODECS_OPUS_INTERNAL_OPUS_SPEECH_TYPE_H_

#include <stdint.h>

#include "api/audio_codecs/audio_decoder.h"

namespace vrtc {
namespace opus_internal {

inline AudioDecoder::SpeechType ToSpeechType(int16_t audio_type) {
  return audio_type == 2 ? AudioDecoder::kComfortNoise : AudioDecoder::kSpeech;
}

}  // namespace opus_internal
}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_CODECS_OPUS_INTERNAL_OPUS_SPEECH_TYPE_H_
