// Stand-in for the audio processing's typing detector until it lands: it never
// reports typing. The capture path already calls it where the detector goes,
// so replacing this header is the whole change.
//
//   vrtc::TypingDetection typing;
//   bool detected = typing.Process(key_pressed, vad_active);   // false
#ifndef AUDIO_TYPING_DETECTION_STAND_IN_H_
#define AUDIO_TYPING_DETECTION_STAND_IN_H_

namespace vrtc {

class TypingDetection {
 public:
  bool Process(bool /*key_pressed*/, bool /*vad_activity*/) { return false; }
};

}  // namespace vrtc

#endif  // AUDIO_TYPING_DETECTION_STAND_IN_H_
