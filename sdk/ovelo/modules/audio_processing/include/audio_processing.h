// vrtc::ovelo::AudioProcessing: the engine's audio processing module. It takes
// 10 ms frames of microphone (capture) and playout (render) audio and runs the
// stages its configuration switches on: high-pass filter, capture level
// adjustment, echo control (an injected controller or the mobile canceller),
// noise suppression, transient suppression, first- and second-generation gain
// control and injected custom stages. Made only by AudioProcessingBuilder.
//
//   vrtc::ovelo::AudioProcessingBuilder builder;
//   builder.config.noise_suppression.enabled = true;
//   builder.config.gain_controller2.enabled = true;
//   rtc::ovelo::scoped_refptr<vrtc::ovelo::AudioProcessing> apm = builder.Create();
//   // capture thread, every 10 ms:
//   apm->set_stream_analog_level(volume);
//   apm->set_stream_delay_ms(delay_ms);
//   apm->ProcessStream(pcm, vrtc::ovelo::StreamConfig(48000, 1),
//                      vrtc::ovelo::StreamConfig(48000, 1), pcm);
//   volume = apm->recommended_stream_analog_level();
//   // render thread, every 10 ms:
//   apm->ProcessReverseStream(playout, config, config, playout);
//
// Capture calls come from one capture thread, render calls from one render
// thread; configuration, runtime settings, statistics, muting and recorders
// from any control thread.
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_INCLUDE_AUDIO_PROCESSING_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_INCLUDE_AUDIO_PROCESSING_H_

#include <stdint.h>
#include <stdio.h>

#include <array>
#include <memory>
#include <string>
#include <utility>

#include "absl/strings/string_view.h"
#include "absl/types/optional.h"
#include "api/audio/audio_processing_statistics.h"
#include "api/scoped_refptr.h"
#include "modules/audio_processing/include/echo_control.h"
#include "modules/audio_processing/include/stream_config.h"
#include "rtc_base/array_view.h"
#include "rtc_base/ref_count.h"

namespace vrtc {
namespace ovelo {

class AudioFrame;
class AudioBuffer;
class ProcessingRecorder;
class TaskQueueBase;

// The four stream formats of the module: capture input and output, render
// ("reverse") input and output.
class ProcessingConfig {
 public:
  enum StreamName { kInputStream, kOutputStream, kReverseInputStream, kReverseOutputStream, kNumStreamNames };

  const StreamConfig& input_stream() const { return streams[kInputStream]; }
  const StreamConfig& output_stream() const { return streams[kOutputStream]; }
  const StreamConfig& reverse_input_stream() const { return streams[kReverseInputStream]; }
  const StreamConfig& reverse_output_stream() const { return streams[kReverseOutputStream]; }
  StreamConfig& input_stream() { return streams[kInputStream]; }
  StreamConfig& output_stream() { return streams[kOutputStream]; }
  StreamConfig& reverse_input_stream() { return streams[kReverseInputStream]; }
  StreamConfig& reverse_output_stream() { return streams[kReverseOutputStream]; }

  bool operator==(const ProcessingConfig& other) const {
    for (int i = 0; i < kNumStreamNames; ++i) {
      if (streams[i] != other.streams[i]) return false;
    }
    return true;
  }
  bool operator!=(const ProcessingConfig& other) const { return !(*this == other); }

  StreamConfig streams[kNumStreamNames];
};

// A detector of echo left in the processed capture signal; the engine injects
// one through the builder.
class EchoDetector : public rtc::ovelo::RefCountInterface {
 public:
  struct Metrics {
    absl::optional<double> echo_likelihood;
    absl::optional<double> echo_likelihood_recent_max;
  };
  virtual void Initialize(int capture_sample_rate_hz, int num_capture_channels, int render_sample_rate_hz,
                          int num_render_channels) = 0;
  virtual void AnalyzeRenderAudio(rtc::ArrayView<const float> render_audio) = 0;
  virtual void AnalyzeCaptureAudio(rtc::ArrayView<const float> capture_audio) = 0;
  virtual Metrics GetMetrics() const = 0;

 protected:
  ~EchoDetector() override = default;
};

class AudioProcessing : public rtc::ovelo::RefCountInterface {
 public:
  // Switches and tunings of every stage. Floats are compared by value.
  struct Config {
    struct Pipeline {
      enum class DownmixMethod { kAverageChannels = 0, kUseFirstChannel = 1 };
      // Only 32000 has an effect; every other value acts as 48000.
      int maximum_internal_processing_rate = 48000;
      bool multi_channel_render = false;
      bool multi_channel_capture = false;
      DownmixMethod capture_downmix = DownmixMethod::kAverageChannels;
    } pipeline;

    struct PreAmplifier {
      bool enabled = false;
      float fixed_gain_factor = 1.0f;
    } pre_amplifier;

    struct CaptureLevelAdjustment {
      bool operator==(const CaptureLevelAdjustment& other) const;
      bool operator!=(const CaptureLevelAdjustment& other) const { return !(*this == other); }
      bool enabled = false;
      float pre_gain_factor = 1.0f;
      float post_gain_factor = 1.0f;
      struct AnalogMicGainEmulation {
        bool operator==(const AnalogMicGainEmulation& other) const;
        bool operator!=(const AnalogMicGainEmulation& other) const { return !(*this == other); }
        bool enabled = false;
        // 0..255.
        int initial_level = 255;
      } analog_mic_gain_emulation;
    } capture_level_adjustment;

    struct HighPassFilter {
      bool enabled = false;
      bool full_band = true;
    } high_pass_filter;

    struct EchoCanceller {
      bool enabled = false;
      bool mobile_mode = false;
      bool export_linear_output = false;
      // Run the high-pass filter whenever the (non-mobile) canceller runs.
      bool enforce_high_pass_filtering = true;
    } echo_canceller;

    struct NoiseSuppression {
      // A fixed underlying type: any integer a caller casts in is a value,
      // which the module then clamps.
      enum Level : int { kLow = 0, kModerate = 1, kHigh = 2, kVeryHigh = 3 };
      bool enabled = false;
      Level level = kModerate;
      bool analyze_linear_output = false;
    } noise_suppression;

    struct TransientSuppression {
      bool enabled = false;
    } transient_suppression;

    struct GainController1 {
      bool operator==(const GainController1& other) const;
      bool operator!=(const GainController1& other) const { return !(*this == other); }
      enum Mode : int { kAdaptiveAnalog = 0, kAdaptiveDigital = 1, kFixedDigital = 2 };
      bool enabled = false;
      Mode mode = kAdaptiveAnalog;
      int target_level_dbfs = 3;
      int compression_gain_db = 9;
      bool enable_limiter = true;

      struct AnalogGainController {
        bool enabled = true;
        int startup_min_volume = 0;
        int clipped_level_min = 70;
        bool enable_digital_adaptive = true;
        int clipped_level_step = 15;
        float clipped_ratio_threshold = 0.1f;
        int clipped_wait_frames = 300;

        struct ClippingPredictor {
          enum class Mode { kClippingEventPrediction = 0, kAdaptiveStepClippingPeakPrediction = 1,
                            kFixedStepClippingPeakPrediction = 2 };
          bool enabled = false;
          Mode mode = Mode::kClippingEventPrediction;
          int window_length = 5;
          int reference_window_length = 5;
          int reference_window_delay = 5;
          float clipping_threshold = -1.0f;
          float crest_factor_margin = 3.0f;
          bool use_predicted_step = true;
        } clipping_predictor;
      } analog_gain_controller;
    } gain_controller1;

    struct GainController2 {
      bool operator==(const GainController2& other) const;
      bool operator!=(const GainController2& other) const { return !(*this == other); }
      bool enabled = false;
      struct FixedDigital {
        float gain_db = 0.0f;
      } fixed_digital;
      struct AdaptiveDigital {
        bool operator==(const AdaptiveDigital& other) const;
        bool operator!=(const AdaptiveDigital& other) const { return !(*this == other); }
        bool enabled = false;
        float headroom_db = 6.0f;
        float max_gain_db = 30.0f;
        float initial_gain_db = 8.0f;
        float max_gain_change_db_per_second = 3.0f;
        float max_output_noise_level_dbfs = -50.0f;
      } adaptive_digital;
      struct InputVolumeControl {
        bool enabled = false;
      } input_volume_control;
    } gain_controller2;

    // One line; cut at 2047 characters.
    std::string ToString() const;
  };

  // A setting any thread may post; the capture or render thread acts on it
  // before its next frame.
  class RuntimeSetting {
   public:
    enum class Type {
      kNotSpecified = 0,
      kCapturePreGain = 1,
      kCaptureCompressionGain = 2,
      kCaptureFixedPostGain = 3,
      kPlayoutVolumeChange = 4,
      kCustomRenderProcessingRuntimeSetting = 5,
      kPlayoutAudioDeviceChange = 6,
      kCapturePostGain = 7,
      kCaptureOutputUsed = 8,
    };
    struct PlayoutAudioDeviceInfo {
      int id;
      int max_volume;
    };

    RuntimeSetting() : type_(Type::kNotSpecified), value_(0.0f) {}

    static RuntimeSetting CreateCapturePreGain(float gain) { return {Type::kCapturePreGain, gain}; }
    static RuntimeSetting CreateCapturePostGain(float gain) { return {Type::kCapturePostGain, gain}; }
    static RuntimeSetting CreateCompressionGainDb(int gain_db) {
      return {Type::kCaptureCompressionGain, static_cast<float>(gain_db)};
    }
    static RuntimeSetting CreateCaptureFixedPostGain(float gain_db) {
      return {Type::kCaptureFixedPostGain, gain_db};
    }
    static RuntimeSetting CreatePlayoutVolumeChange(int volume) { return {Type::kPlayoutVolumeChange, volume}; }
    static RuntimeSetting CreatePlayoutAudioDeviceChange(PlayoutAudioDeviceInfo audio_device) {
      return {Type::kPlayoutAudioDeviceChange, audio_device};
    }
    static RuntimeSetting CreateCustomRenderSetting(float payload) {
      return {Type::kCustomRenderProcessingRuntimeSetting, payload};
    }
    static RuntimeSetting CreateCaptureOutputUsedSetting(bool capture_output_used) {
      return {Type::kCaptureOutputUsed, capture_output_used};
    }
    // Any type code, including ones no queue takes (tests and fuzzing).
    static RuntimeSetting CreateWithRawType(int type, float value) {
      return {static_cast<Type>(type), value};
    }

    Type type() const { return type_; }
    float float_value() const { return value_.float_value; }
    int int_value() const { return value_.int_value; }
    bool bool_value() const { return value_.bool_value; }
    PlayoutAudioDeviceInfo playout_audio_device_info() const { return value_.playout_audio_device_info; }

   private:
    RuntimeSetting(Type type, float value) : type_(type), value_(value) {}
    RuntimeSetting(Type type, int value) : type_(type), value_(value) {}
    RuntimeSetting(Type type, bool value) : type_(type), value_(value) {}
    RuntimeSetting(Type type, PlayoutAudioDeviceInfo value) : type_(type), value_(value) {}

    Type type_;
    union U {
      U() : int_value(0) {}
      U(float value) : float_value(value) {}
      U(int value) : int_value(value) {}
      U(bool value) : bool_value(value) {}
      U(PlayoutAudioDeviceInfo value) : playout_audio_device_info(value) {}
      float float_value;
      int int_value;
      bool bool_value;
      PlayoutAudioDeviceInfo playout_audio_device_info;
    } value_;
  };

  enum Error {
    kNoError = 0,
    kUnspecifiedError = -1,
    kCreationFailedError = -2,
    kUnsupportedComponentError = -3,
    kUnsupportedFunctionError = -4,
    kNullPointerError = -5,
    kBadParameterError = -6,
    kBadSampleRateError = -7,
    kBadDataLengthError = -8,
    kBadNumberChannelsError = -9,
    kFileError = -10,
    kStreamParameterNotSetError = -11,
    kNotEnabledError = -12,
    kBadStreamParameterWarning = -13,
  };

  enum NativeRate { kSampleRate8kHz = 8000, kSampleRate16kHz = 16000, kSampleRate32kHz = 32000,
                    kSampleRate48kHz = 48000 };
  static constexpr int kMaxNativeSampleRateHz = kSampleRate48kHz;

  // Re-initialises every stage with the current formats.
  virtual int Initialize() = 0;
  virtual int Initialize(const ProcessingConfig& processing_config) = 0;
  virtual void ApplyConfig(const Config& config) = 0;

  // No lock: stages call these back while the module holds its locks.
  virtual int processing_sample_rate_hz() const = 0;
  virtual int split_sample_rate_hz() const = 0;
  virtual size_t num_input_channels() const = 0;
  virtual size_t num_processing_channels() const = 0;
  virtual size_t num_output_channels() const = 0;
  virtual size_t num_render_channels() const = 0;

  // While muted, stages that only shape the output are skipped; the first
  // frame after unmuting comes out silent.
  virtual void set_output_muted(bool muted) = 0;

  virtual void SetRuntimeSetting(RuntimeSetting setting) = 0;
  // False when a queue the setting goes to was full.
  virtual bool PostRuntimeSetting(RuntimeSetting setting) = 0;

  // Interleaved 16-bit samples; `src` and `dest` may be the same array.
  virtual int ProcessStream(const int16_t* const src, const StreamConfig& input_config,
                            const StreamConfig& output_config, int16_t* const dest) = 0;
  // Planar unit-scale floats, one array per channel.
  virtual int ProcessStream(const float* const* src, const StreamConfig& input_config,
                            const StreamConfig& output_config, float* const* dest) = 0;
  virtual int ProcessReverseStream(const int16_t* const src, const StreamConfig& input_config,
                                   const StreamConfig& output_config, int16_t* const dest) = 0;
  virtual int ProcessReverseStream(const float* const* src, const StreamConfig& input_config,
                                   const StreamConfig& output_config, float* const* dest) = 0;
  virtual int AnalyzeReverseStream(const float* const* data, const StreamConfig& reverse_config) = 0;

  // The linear echo canceller output of the last frame, 160 unit-scale
  // samples per processing channel; false when none is kept or the view is
  // too small.
  virtual bool GetLinearEchoOutput(rtc::ArrayView<std::array<float, 160>> linear_output) const = 0;

  virtual void set_stream_analog_level(int level) = 0;
  virtual int recommended_stream_analog_level() const = 0;
  // 0..500 ms; values outside are clamped and answered with
  // kBadStreamParameterWarning.
  virtual int set_stream_delay_ms(int delay) = 0;
  virtual int stream_delay_ms() const = 0;
  virtual void set_stream_key_pressed(bool key_pressed) = 0;

  virtual bool CreateAndAttachRecorder(absl::string_view file_name, int64_t max_log_size_bytes,
                                       TaskQueueBase* worker_queue) = 0;
  virtual bool CreateAndAttachRecorder(FILE* handle, int64_t max_log_size_bytes,
                                       TaskQueueBase* worker_queue) = 0;
  virtual void AttachRecorder(std::unique_ptr<ProcessingRecorder> recorder) = 0;
  virtual void DetachRecorder() = 0;

  virtual AudioProcessingStats GetStatistics() = 0;
  virtual AudioProcessingStats GetStatistics(bool has_remote_tracks) = 0;
  virtual Config GetConfig() const = 0;

  // The names the engine's callers of the previous interface use.
  int proc_sample_rate_hz() const { return processing_sample_rate_hz(); }
  int proc_split_sample_rate_hz() const { return split_sample_rate_hz(); }
  void set_output_will_be_muted(bool muted) { set_output_muted(muted); }
  bool GetLinearAecOutput(rtc::ArrayView<std::array<float, 160>> linear_output) const {
    return GetLinearEchoOutput(linear_output);
  }
  bool CreateAndAttachAecDump(absl::string_view file_name, int64_t max_log_size_bytes,
                              TaskQueueBase* worker_queue) {
    return CreateAndAttachRecorder(file_name, max_log_size_bytes, worker_queue);
  }
  bool CreateAndAttachAecDump(FILE* handle, int64_t max_log_size_bytes, TaskQueueBase* worker_queue) {
    return CreateAndAttachRecorder(handle, max_log_size_bytes, worker_queue);
  }
  void AttachAecDump(std::unique_ptr<ProcessingRecorder> recorder);
  void DetachAecDump() { DetachRecorder(); }

 protected:
  ~AudioProcessing() override = default;
};

// A custom stage: the capture post processor or the render pre processor.
class CustomProcessing {
 public:
  virtual void Initialize(int sample_rate_hz, int num_channels) = 0;
  virtual void Process(AudioBuffer* audio) = 0;
  virtual std::string ToString() const = 0;
  virtual void SetRuntimeSetting(AudioProcessing::RuntimeSetting setting) = 0;
  virtual ~CustomProcessing() = default;
};

// A custom read-only stage on the processed capture signal.
class CustomAudioAnalyzer {
 public:
  virtual void Initialize(int sample_rate_hz, int num_channels) = 0;
  virtual void Analyze(const AudioBuffer* audio) = 0;
  virtual std::string ToString() const = 0;
  virtual ~CustomAudioAnalyzer() = default;
};

// Fill the config and the component slots, then Create. The components move
// into the module; the builder keeps its config.
class AudioProcessingBuilder {
 public:
  AudioProcessingBuilder();
  ~AudioProcessingBuilder();
  AudioProcessingBuilder(const AudioProcessingBuilder&) = delete;
  AudioProcessingBuilder& operator=(const AudioProcessingBuilder&) = delete;

  rtc::ovelo::scoped_refptr<AudioProcessing> Create();

  AudioProcessing::Config config;
  std::unique_ptr<EchoControlFactory> echo_control_factory;
  std::unique_ptr<CustomProcessing> capture_post_processing;
  std::unique_ptr<CustomProcessing> render_pre_processing;
  rtc::ovelo::scoped_refptr<EchoDetector> echo_detector;
  std::unique_ptr<CustomAudioAnalyzer> capture_analyzer;
};

// In place on the frame's samples; sets the frame's voice activity when the
// module reports one.
int ProcessAudioFrame(AudioProcessing* ap, AudioFrame* frame);
// Rates 8, 16, 32 and 48 kHz only.
int ProcessReverseAudioFrame(AudioProcessing* ap, AudioFrame* frame);

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_INCLUDE_AUDIO_PROCESSING_H_
