// What a video send stream's encoder tells the layers above it: a key frame
// was asked for or the target changed (EncoderStatsFeedback), and the codec
// saw the captured scene change (SceneChangeFeedback). Both are
// reference-counted; the encoder keeps a reference while registered.
//
//   class Watcher : public vrtc::SceneChangeFeedback { ... };
//   encoder->SetSceneChangeObserver(new rtc::RefCountedObject<Watcher>());
#ifndef API_VIDEO_ENCODER_FEEDBACK_H_
#define API_VIDEO_ENCODER_FEEDBACK_H_

#include <stdint.h>

#include "rtc_base/ref_count.h"

namespace vrtc {

// Told by a video send stream's encoder.
class EncoderStatsFeedback : public rtc::RefCountInterface {
 public:
  virtual void OnTargetBitrateUpdated(int32_t bitrate_bps) = 0;
  virtual void OnKeyFrameRequested() = 0;

 protected:
  ~EncoderStatsFeedback() override = default;
};

// Told by the encoder when the captured scene changed.
class SceneChangeFeedback : public rtc::RefCountInterface {
 public:
  virtual void OnSceneChanged(int32_t value, bool encoder_overusing) = 0;

 protected:
  ~SceneChangeFeedback() override = default;
};

}  // namespace vrtc

#endif  // API_VIDEO_ENCODER_FEEDBACK_H_
