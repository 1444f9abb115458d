// vrtc::TypingDetection: decides whether the user types while talking, from
// the key presses the audio device reports and the voice activity of each
// processed 10 ms capture frame.
//
// Key presses on voiced frames shortly after speech starts add a penalty
// that decays by one a frame; typing is reported while the penalty is above
// the reporting threshold.
//
//   vrtc::TypingDetection typing;
//   bool typing_now = typing.Process(key_pressed, vad_active);
#ifndef MODULES_AUDIO_PROCESSING_TYPING_DETECTION_H_
#define MODULES_AUDIO_PROCESSING_TYPING_DETECTION_H_

namespace vrtc {

class TypingDetection {
 public:
  TypingDetection();
  virtual ~TypingDetection();

  // One call per 10 ms frame that carries voice activity information.
  bool Process(bool key_pressed, bool vad_activity);

 private:
  int time_active_ = 0;
  int time_since_last_typing_ = 0;
  int penalty_counter_ = 0;
  int counter_since_last_detection_update_ = 0;
  bool detection_to_report_ = false;
  bool new_detection_to_report_ = false;
  // Voiced frames since speech started within which a key press counts.
  int time_window_ = 10;
  int cost_per_typing_ = 100;
  int reporting_threshold_ = 300;
  int penalty_decay_ = 1;
  // Frames after a key press during which it still counts.
  int type_event_delay_ = 2;
  int report_detection_update_period_ = 1;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_TYPING_DETECTION_H_
