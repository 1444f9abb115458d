// vrtc::AudioProcessing: the capture-side processing (echo cancellation,
// gain control, noise suppression) of a voice engine, held by counted
// reference. Its settings are one plain configuration record, read whole and
// applied whole; a module that keeps no settings of its own answers the
// defaults and ignores what it is given.
//
//   rtc::scoped_refptr<vrtc::AudioProcessing> apm = ...;
//   vrtc::AudioProcessing::Config config = apm->GetConfig();
//   config.echo_canceller.enabled = true;
//   apm->ApplyConfig(config);
#ifndef MODULES_AUDIO_PROCESSING_INCLUDE_AUDIO_PROCESSING_H_
#define MODULES_AUDIO_PROCESSING_INCLUDE_AUDIO_PROCESSING_H_

#include "rtc_base/ref_count.h"

namespace vrtc {

class AudioFrame;

class AudioProcessing : public rtc::RefCountInterface {
 public:
  struct Config {
    struct HighPassFilter {
      bool enabled = false;
    } high_pass_filter;

    struct EchoCanceller {
      bool enabled = false;
      bool mobile_mode = false;
      bool legacy_moderate_suppression_level = false;
      // The system's further echo suppression on top of the canceller.
      bool enable_extra_echo_control = false;
      // 1 the platform's canceller is in use, -1 present but not used,
      // 0 none.
      int built_in_aec_state = 0;
    } echo_canceller;

    struct NoiseSuppression {
      enum Level : int { kLow = 0, kModerate = 1, kHigh = 2, kVeryHigh = 3 };
      bool enabled = false;
      Level level = kModerate;
    } noise_suppression;

    // The system's extended noise suppression.
    struct NoiseSuppressionEx {
      bool enabled = false;
    } noise_suppression_ex;

    struct VoiceDetection {
      bool enabled = false;
    } voice_detection;

    struct GainController1 {
      enum Mode : int { kAdaptiveAnalog = 0, kAdaptiveDigital = 1, kFixedDigital = 2 };
      bool enabled = false;
      Mode mode = kAdaptiveDigital;
      int target_level_dbfs = 3;
      int compression_gain_db = 9;
      bool enable_limiter = true;
      int analog_level_minimum = 0;
      int analog_level_maximum = 255;
    } gain_controller1;

    struct ResidualEchoDetector {
      bool enabled = false;
    } residual_echo_detector;
  };

  virtual Config GetConfig() const { return Config(); }
  virtual void ApplyConfig(const Config& /*config*/) {}

  // The capture path, per 10 ms frame: the delay between the far-end frame
  // being rendered and the near-end frame being captured, whether a key was
  // pressed, then the frame itself, processed in place. A module without a
  // processing stage passes the frame through. 0 is success.
  virtual int set_stream_delay_ms(int /*delay_ms*/) { return 0; }
  virtual void set_stream_key_pressed(bool /*key_pressed*/) {}
  virtual int ProcessStream(AudioFrame* /*frame*/) { return 0; }
  // The playout frame, as the echo reference.
  virtual int ProcessReverseStream(AudioFrame* /*frame*/) { return 0; }

 protected:
  ~AudioProcessing() override = default;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_INCLUDE_AUDIO_PROCESSING_H_
