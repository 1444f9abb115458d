// The processing module's view of a gain control: the legacy controller's
// settings and the analog level it exchanges with the application.
//
//   vrtc::GainControl* gc = ...;
//   gc->set_mode(vrtc::GainControl::kFixedDigital);
//   gc->set_target_level_dbfs(15);
//   gc->Enable(true);
#ifndef MODULES_AUDIO_PROCESSING_GAIN_CONTROL_H_
#define MODULES_AUDIO_PROCESSING_GAIN_CONTROL_H_

namespace vrtc {

class GainControl {
 public:
  enum Mode { kAdaptiveAnalog = 0, kAdaptiveDigital = 1, kFixedDigital = 2 };

  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;
  virtual int set_stream_analog_level(int level) = 0;
  virtual int stream_analog_level() const = 0;
  virtual int set_mode(Mode mode) = 0;
  virtual Mode mode() const = 0;
  virtual int set_target_level_dbfs(int level) = 0;
  virtual int target_level_dbfs() const = 0;
  virtual int set_compression_gain_db(int gain) = 0;
  virtual int compression_gain_db() const = 0;
  virtual int enable_limiter(bool enable) = 0;
  virtual bool is_limiter_enabled() const = 0;
  virtual int set_analog_level_limits(int minimum, int maximum) = 0;
  virtual int analog_level_minimum() const = 0;
  virtual int analog_level_maximum() const = 0;
  virtual bool stream_is_saturated() const = 0;

 protected:
  virtual ~GainControl() = default;
};

// Microphone volume as the analog gain control manager sees it.
class VolumeCallbacks {
 public:
  virtual ~VolumeCallbacks() = default;
  virtual void SetMicVolume(int volume) = 0;
  virtual int GetMicVolume() = 0;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_GAIN_CONTROL_H_
