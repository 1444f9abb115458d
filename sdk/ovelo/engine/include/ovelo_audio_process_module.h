// OveloEngine::OveloAudioProcessModule: the engine's audio processing module
// as the processing facade and the engine transport see it. Every 10 ms of
// capture goes through the processing pipeline (echo cancellation, noise
// suppression, gain control) on the caller's thread, then through the
// optional speech denoiser and the voice-volume evaluation on the task queue
// "AsyncAudioProcessing", and comes back processed to the
// OveloAudioProcessTransport. Playout frames are the echo reference.
//
//   std::unique_ptr<OveloEngine::OveloAudioProcessModule> apm =
//       OveloEngine::CreateOveloAudioProcessModule();
//   OveloEngine::OveloAudioProcessingConfig config;  // the engine's defaults
//   apm->SetProcessId(0);
//   apm->ApplyConfig(&config);
//   apm->SetProcessTransport(&transport);
//   OveloEngine::OveloStreamFormat format{48000, 1, 480};
//   apm->ProcessRender(playout, &format);   // playout thread
//   apm->ProcessCapture(capture, &format);  // capture thread
//
// Also here: the records the module's operations take and return.
#ifndef SDK_OVELO_ENGINE_INCLUDE_OVELO_AUDIO_PROCESS_MODULE_H_
#define SDK_OVELO_ENGINE_INCLUDE_OVELO_AUDIO_PROCESS_MODULE_H_

#include <stdint.h>

#include <memory>

#include "engine/include/ovelo_audio_process_state_observer.h"
#include "engine/include/ovelo_audio_process_transport.h"
#include "modules/audio_processing/include/audio_processing.h"

namespace OveloEngine {

// The format of one block of interleaved 16-bit audio.
struct OveloStreamFormat {
  int sample_rate_hz = 0;
  int channels = 0;
  int samples_per_channel = 0;
};

// A runtime setting for the pipeline: the pipeline's setting type code
// (1 capture pre-gain, 2 compression gain dB, 3 capture fixed post-gain,
// 4 playout volume, 5 custom render setting, 6 playout device, 7 capture
// post-gain, 8 capture output used) followed by its value. Types 1, 3, 4, 5
// and 7 carry 32 bits as the pipeline reads them (float bits for gains), 2 an
// integer, 6 two integers (device id, maximum volume), 8 one byte.
struct OveloRuntimeSetting {
  int type = 0;
  union Value {
    float float_value;
    int32_t int_value;
    int32_t int_pair[2];
    bool bool_value;
  } value = {};
};
static_assert(sizeof(OveloRuntimeSetting) == 12, "type, then 8 bytes of value");

// The pipeline's statistics with every missing value read as 0.
struct OveloAudioProcessingStats {
  bool voice_detected = false;
  double echo_return_loss = 0.0;
  double echo_return_loss_enhancement = 0.0;
  double divergent_filter_fraction = 0.0;
  int delay_median_ms = 0;
  int delay_standard_deviation_ms = 0;
  double residual_echo_likelihood = 0.0;
  double residual_echo_likelihood_recent_max = 0.0;
  int delay_ms = 0;
};

// The voice-volume report's settings (8 bytes). With an interval below
// 10 ms nothing is ever reported.
struct OveloVolumeEvaluationConfig {
  uint8_t reserved0 = 0;  // copied, never read
  uint8_t reserved1 = 0;  // copied, never read
  bool report_voice_activity = true;
  int interval_ms = 300;
};
static_assert(sizeof(OveloVolumeEvaluationConfig) == 8, "three bytes, then the interval at 4");

// The processing facade's configuration: the pipeline's sections from the
// pre-amplifier on, with the engine's defaults. `ApplyConfig` copies every
// field into the pipeline's configuration; the sections not listed here
// (pipeline rates and channels, capture level adjustment, high-pass filter)
// the module sets itself.
struct OveloAudioProcessingConfig {
  struct PreAmplifier {
    bool enabled = true;
    float fixed_gain_factor = 1.0f;
  } pre_amplifier;

  struct EchoCanceller {
    bool enabled = true;
    bool mobile_mode = false;
    bool export_linear_output = false;
    bool enforce_high_pass_filtering = true;
  } echo_canceller;

  struct NoiseSuppression {
    bool enabled = true;
    int level = 1;  // 0 low, 1 moderate, 2 high, 3 very high
    bool analyze_linear_output = false;
  } noise_suppression;

  struct TransientSuppression {
    bool enabled = true;
  } transient_suppression;

  struct GainController1 {
    bool enabled = true;
    int mode = 0;  // 0 adaptive analog, 1 adaptive digital, 2 fixed digital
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
        bool enabled = false;
        int mode = 0;  // 0 clipping event, 1 adaptive step, 2 fixed step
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
    bool enabled = true;
    struct InputVolumeController {
      bool enabled = false;
    } input_volume_controller;
    struct AdaptiveDigital {
      bool enabled = true;
      float headroom_db = 8.0f;
      float max_gain_db = 32.0f;
      float initial_gain_db = 8.0f;
      float max_gain_change_db_per_second = 8.0f;
      float max_output_noise_level_dbfs = -50.0f;
    } adaptive_digital;
    struct FixedDigital {
      float gain_db = 0.0f;
    } fixed_digital;
  } gain_controller2;
};

// Operations marked "forward" answer -1 (0, false or null for the size, bool
// and pointer forms) when the pipeline could not be made.
class OveloAudioProcessModule {
 public:
  virtual const char* GetVersion() = 0;
  virtual ~OveloAudioProcessModule() = default;

  // The source id passed with processed frames.
  virtual void SetProcessId(uint64_t source) = 0;
  // Not owned; null stops delivery (processed frames are then dropped).
  virtual void SetProcessTransport(OveloAudioProcessTransport* transport) = 0;
  // Not owned; null stops the volume reports. Once this returns, a replaced
  // observer is not called again.
  virtual void SetProcessStateObserver(OveloAudioProcessStateObserver* observer) = 0;
  virtual int Initialize() = 0;  // forward
  // Nothing when `config` is null.
  virtual void ApplyConfig(const OveloAudioProcessingConfig* config) = 0;
  // Both do nothing when the second argument is null; later frames see the
  // new values.
  virtual void EnableVolumeEvaluation(bool enable, const OveloVolumeEvaluationConfig* config) = 0;
  virtual void EnableAIDenoise(bool enable, const int* mode) = 0;

  virtual int proc_sample_rate_hz() = 0;        // forward
  virtual int proc_split_sample_rate_hz() = 0;  // forward
  virtual int num_input_channels() = 0;         // forward
  virtual int num_proc_channels() = 0;          // forward
  virtual int num_output_channels() = 0;        // forward
  virtual int num_reverse_channels() = 0;       // forward
  virtual void set_output_will_be_muted(bool muted) = 0;  // forward

  virtual void SetRuntimeSetting(const OveloRuntimeSetting* setting) = 0;
  virtual bool PostRuntimeSetting(const OveloRuntimeSetting* setting) = 0;

  // One block of interleaved audio (10 ms) of any rate and channel count; it
  // is processed mono at 8, 16, 32 or 48 kHz. Capture returns 0 once the
  // frame is on its way to the transport; render returns the pipeline's
  // result. -1 without a pipeline.
  virtual int ProcessCapture(const int16_t* audio, const OveloStreamFormat* format) = 0;
  virtual int ProcessRender(const int16_t* audio, const OveloStreamFormat* format) = 0;

  virtual void set_stream_analog_level(int level) = 0;  // forward
  virtual int recommended_stream_analog_level() = 0;    // forward
  // Stored and applied before every capture frame; returns 0.
  virtual int set_stream_delay_ms(int delay_ms) = 0;
  virtual int stream_delay_ms() = 0;  // forward
  // Stored and applied before every capture frame.
  virtual void set_stream_key_pressed(bool key_pressed) = 0;

  // The module's own record, refreshed by each call; null without pipeline.
  virtual const OveloAudioProcessingStats* GetStatistics() = 0;
  virtual const OveloAudioProcessingStats* GetStatistics(bool has_remote_tracks) = 0;
  // The pipeline's configuration as last applied, in the module's record.
  virtual const vrtc::ovelo::AudioProcessing::Config* GetConfig() = 0;
  // sample_rate_hz / 100 with a pipeline, else 0.
  virtual int SamplesPer10Ms(int sample_rate_hz) = 0;
};

// The engine's module (OveloAudioProcessingImpl) with its echo canceller.
std::unique_ptr<OveloAudioProcessModule> CreateOveloAudioProcessModule();

}  // namespace OveloEngine

#endif  // SDK_OVELO_ENGINE_INCLUDE_OVELO_AUDIO_PROCESS_MODULE_H_
