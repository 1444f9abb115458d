// The kind of one encoded audio frame, as the coding module reports it to
// the send channel and the channel hands it to the RTP audio sender. The
// values travel as plain numbers through callbacks, so they are fixed.
//
//   const vrtc::AudioFrameType type =
//       info.speech ? vrtc::AudioFrameType::kAudioFrameSpeech
//                   : vrtc::AudioFrameType::kAudioFrameCN;
#ifndef API_AUDIO_AUDIO_FRAME_TYPE_H_
#define API_AUDIO_AUDIO_FRAME_TYPE_H_

#include <stdint.h>

namespace vrtc {

enum class AudioFrameType : int32_t {
  kEmptyFrame = 0,
  kAudioFrameSpeech = 1,
  kAudioFrameCN = 2,
};

}  // namespace vrtc

#endif  // API_AUDIO_AUDIO_FRAME_TYPE_H_
