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

#include <stddef.h>
#include <stdint.h>

#include "modules/audio_processing/include/audio_processing_statistics.h"
#include "modules/audio_processing/include/stream_config.h"
#include "rtc_base/ref_count.h"

namespace vrtc {

class AudioFrame;
class Config;

// The four formats one set-up works with.
struct ProcessingConfig {
  enum StreamName { kInputStream = 0, kOutputStream, kReverseInputStream, kReverseOutputStream };
  StreamConfig streams[4];

  StreamConfig& input_stream() { return streams[kInputStream]; }
  StreamConfig& output_stream() { return streams[kOutputStream]; }
  StreamConfig& reverse_input_stream() { return streams[kReverseInputStream]; }
  StreamConfig& reverse_output_stream() { return streams[kReverseOutputStream]; }
  const StreamConfig& input_stream() const { return streams[kInputStream]; }
  const StreamConfig& output_stream() const { return streams[kOutputStream]; }
  const StreamConfig& reverse_input_stream() const { return streams[kReverseInputStream]; }
  const StreamConfig& reverse_output_stream() const { return streams[kReverseOutputStream]; }

  bool operator==(const ProcessingConfig& other) const {
    for (int i = 0; i < 4; ++i) {
      if (!(streams[i] == other.streams[i])) return false;
    }
    return true;
  }
  bool operator!=(const ProcessingConfig& other) const { return !(*this == other); }
};

// Told on the capture thread, under the module's capture lock, that howling
// was detected; it must not call back into the module.
class HowlingObserver {
 public:
  virtual ~HowlingObserver() = default;
  virtual void OnHowlingDetected(bool detected) = 0;
};

class AudioProcessing : public rtc::RefCountInterface {
 public:
  enum Error {
    kNoError = 0,
    kUnspecifiedError = -1,
    kUnsupportedFunctionError = -4,
    kNullPointerError = -5,
    kBadParameterError = -6,
    kBadSampleRateError = -7,
    kBadDataLengthError = -8,
    kBadNumberChannelsError = -9,
    kStreamParameterNotSetError = -11,
    kBadStreamParameterWarning = -13,
  };

  // The older way of naming a channel layout.
  enum ChannelLayout { kMono = 0, kStereo = 1, kMonoAndKeyboard = 2, kStereoAndKeyboard = 3 };

  // A setting queued for the next chunk of the capture (types 1-4) or the
  // render (type 5) side; other types are dropped.
  struct RuntimeSetting {
    enum Type : int32_t {
      kNotSpecified = 0,
      kCapturePreGain = 1,
      kCaptureCompressionGain = 2,
      kCaptureFixedPostGain = 3,
      kPlayoutVolumeChange = 4,
      kCustomRenderProcessingRuntimeSetting = 5,
    };
    RuntimeSetting() = default;
    RuntimeSetting(Type type, float value) : type(type), float_value(value) {}
    RuntimeSetting(Type type, int value) : type(type), int_value(value) {}

    Type type = kNotSpecified;
    union {
      float float_value = 0.0f;
      int int_value;
    };
  };

  struct Config {
    struct Pipeline {
      // 32000 keeps band-split processing at or below 32 kHz; anything else
      // allows 48 kHz.
      int maximum_internal_processing_rate = 32000;
      bool experimental_multi_channel = false;
    } pipeline;

    struct PreAmplifier {
      bool enabled = false;
      float fixed_gain_factor = 1.0f;
    } pre_amplifier;

    struct HighPassFilter {
      bool enabled = false;
    } high_pass_filter;

    struct EchoCanceller {
      bool enabled = false;
      bool mobile_mode = false;
      // Only reported in the statistics.
      int aec_mode = 0;
      bool legacy_moderate_suppression_level = false;
      bool use_legacy_aec = false;
      // The AI noise-and-echo mode runs no echo controller of its own.
      bool use_qzai_ans_aec = false;
      bool screen_mode = false;
      // The system's further echo suppression on top of the canceller
      // (carried, not read by this module).
      bool enable_extra_echo_control = false;
      // 1 the platform's canceller is in use, -1 present but not used,
      // 0 none (carried, not read by this module).
      int built_in_aec_state = 0;
    } echo_canceller;

    struct NoiseSuppression {
      enum Level : int { kLow = 0, kModerate = 1, kHigh = 2, kVeryHigh = 3 };
      bool enabled = false;
      Level level = kModerate;
      // Compared for change only; no processing step reads it.
      bool ex_enabled = true;
    } noise_suppression;

    // The system's extended noise suppression (carried, not read by this
    // module).
    struct NoiseSuppressionEx {
      bool enabled = false;
    } noise_suppression_ex;

    struct VoiceDetection {
      bool enabled = false;
    } voice_detection;

    struct GainController1 {
      enum Mode : int { kAdaptiveAnalog = 0, kAdaptiveDigital = 1, kFixedDigital = 2 };
      bool enabled = false;
      Mode mode = kAdaptiveAnalog;
      int target_level_dbfs = 3;
      int compression_gain_db = 9;
      bool enable_limiter = true;
      int analog_level_minimum = 0;
      int analog_level_maximum = 255;
    } gain_controller1;

    struct GainController2 {
      bool enabled = false;
      struct FixedDigital {
        float gain_db = 0.0f;
      } fixed_digital;
      struct AdaptiveDigital {
        enum LevelEstimator : int { kRms = 0, kPeak = 1 };
        bool enabled = false;
        LevelEstimator level_estimator = kRms;
        bool use_saturation_protector = true;
        float extra_saturation_margin_db = 2.0f;
      } adaptive_digital;
    } gain_controller2;

    struct ResidualEchoDetector {
      bool enabled = true;
    } residual_echo_detector;

    struct HowlingDetector {
      bool enabled = true;
    } howling_detector;

    struct LevelEstimation {
      bool enabled = false;
    } level_estimation;
  };

  virtual int Initialize() { return kNoError; }
  virtual int Initialize(const ProcessingConfig& /*processing_config*/) { return kNoError; }
  virtual int Initialize(int /*capture_input_sample_rate_hz*/, int /*capture_output_sample_rate_hz*/,
                         int /*render_sample_rate_hz*/, ChannelLayout /*capture_input_layout*/,
                         ChannelLayout /*capture_output_layout*/, ChannelLayout /*render_input_layout*/) {
    return kNoError;
  }

  virtual Config GetConfig() const { return Config(); }
  virtual void ApplyConfig(const Config& /*config*/) {}
  // The option map's legacy echo canceller options and transient
  // suppression.
  virtual void SetExtraOptions(const vrtc::Config& /*options*/) {}

  virtual void EnableAIDenoise(bool /*enable*/) {}
  virtual void EnableHowlingDetect(bool /*enable*/) {}
  virtual void SetHowlingObserver(HowlingObserver* /*observer*/) {}
  virtual int32_t ReservedQuery() { return 0; }

  virtual int proc_sample_rate_hz() const { return 16000; }
  virtual int proc_split_sample_rate_hz() const { return 16000; }
  virtual size_t num_input_channels() const { return 1; }
  virtual size_t num_proc_channels() const { return 1; }
  virtual size_t num_output_channels() const { return 1; }
  virtual size_t num_reverse_channels() const { return 1; }
  virtual void set_output_will_be_muted(bool /*muted*/) {}

  // Callable from any thread; one caller at a time per queue.
  virtual void SetRuntimeSetting(RuntimeSetting /*setting*/) {}

  // The capture path, per 10 ms frame: the delay between the far-end frame
  // being rendered and the near-end frame being captured, whether a key was
  // pressed, then the frame itself, processed in place. A module without a
  // processing stage passes the frame through. 0 is success.
  virtual int set_stream_delay_ms(int /*delay_ms*/) { return 0; }
  virtual int stream_delay_ms() const { return 0; }
  virtual bool was_stream_delay_set() const { return false; }
  virtual void set_stream_key_pressed(bool /*key_pressed*/) {}
  virtual void set_delay_offset_ms(int /*offset_ms*/) {}
  virtual int delay_offset_ms() const { return 0; }
  virtual void set_stream_analog_level(int /*level*/) {}
  virtual int recommended_stream_analog_level() const { return 0; }
  virtual int ProcessStream(AudioFrame* /*frame*/) { return 0; }
  virtual int ProcessStream(const float* const* /*src*/, size_t /*samples_per_channel*/, int /*input_sample_rate_hz*/,
                            ChannelLayout /*input_layout*/, int /*output_sample_rate_hz*/,
                            ChannelLayout /*output_layout*/, float* const* /*dest*/) {
    return kUnsupportedFunctionError;
  }
  virtual int ProcessStream(const float* const* /*src*/, const StreamConfig& /*input_config*/,
                            const StreamConfig& /*output_config*/, float* const* /*dest*/) {
    return kUnsupportedFunctionError;
  }
  // The playout frame, as the echo reference.
  virtual int ProcessReverseStream(AudioFrame* /*frame*/) { return 0; }
  virtual int AnalyzeReverseStream(const float* const* /*data*/, size_t /*samples_per_channel*/,
                                   int /*sample_rate_hz*/, ChannelLayout /*layout*/) {
    return kUnsupportedFunctionError;
  }
  virtual int ProcessReverseStream(const float* const* /*src*/, const StreamConfig& /*input_config*/,
                                   const StreamConfig& /*output_config*/, float* const* /*dest*/) {
    return kUnsupportedFunctionError;
  }

  virtual AudioProcessingStats GetStatistics(bool /*has_remote_tracks*/) const { return AudioProcessingStats(); }

  static size_t NumChannelsForLayout(ChannelLayout layout) {
    return (layout == kStereo || layout == kStereoAndKeyboard) ? 2 : 1;
  }
  static bool LayoutHasKeyboard(ChannelLayout layout) {
    return layout == kMonoAndKeyboard || layout == kStereoAndKeyboard;
  }

 protected:
  ~AudioProcessing() override = default;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_INCLUDE_AUDIO_PROCESSING_H_
