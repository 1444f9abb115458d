// vrtc::ovelo::AgcManagerDirect: the engine's analog gain control manager.
// It recommends the microphone's analog volume (0..255) and the integer
// compression gain (dB) of the legacy digital gain stage so that speech
// reaches -18 dBFS. Clipping lowers the volume and its ceiling at once;
// otherwise the volume and the compression gain follow, slowly, the level
// error that each channel's vrtc::ovelo::Agc measures over about a second of
// voiced audio. One AgcChannelController runs per capture channel; the
// channel asking for the lowest volume wins.
//
//   vrtc::ovelo::AgcManagerDirect manager(num_channels, analog_config);
//   manager.Initialize();
//   manager.ConfigureDigitalGainControl(gain_control);
//   // every 10 ms:
//   manager.set_stream_analog_level(applied_volume);
//   manager.AnalyzeBeforeProcessing(capture);  // before any processing
//   ...                                        // the other capture stages
//   manager.Process(capture);
//   int volume = manager.recommended_volume();
//   if (auto gain = manager.PendingCompressionGain())
//     gain_control.set_compression_gain_db(*gain);
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_AGC_AGC_MANAGER_DIRECT_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_AGC_AGC_MANAGER_DIRECT_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "absl/types/span.h"
#include "modules/audio_processing/agc/agc.h"
#include "modules/audio_processing/agc/analog_gain_controller_config.h"
#include "modules/audio_processing/agc2/clipping_predictor.h"
#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/gain_control_impl.h"

namespace vrtc {
namespace ovelo {

class AgcChannelController;

class AgcManagerDirect {
 public:
  AgcManagerDirect(int num_capture_channels, const AnalogGainControllerConfig& analog_config);
  ~AgcManagerDirect();
  AgcManagerDirect(const AgcManagerDirect&) = delete;
  AgcManagerDirect& operator=(const AgcManagerDirect&) = delete;

  void Initialize();
  // Puts the legacy gain control into fixed-digital mode with the manager's
  // target, compression gain and limiter; a failing call is logged and the
  // next one is still made.
  void ConfigureDigitalGainControl(GainControl& gain_control) const;

  // The volume applied to the microphone for the coming frame.
  void set_stream_analog_level(int volume);
  int recommended_volume() const { return recommended_volume_; }

  // The capture frame before any processing (full band, every channel).
  void AnalyzeBeforeProcessing(const AudioBuffer& audio);
  // The capture frame after the other capture stages (lowest band).
  void Process(const AudioBuffer& audio);

  // A new compression gain for the legacy gain control, once it changed.
  absl::optional<int> PendingCompressionGain() const { return pending_compressions_[leading_channel_]; }
  void SetCaptureOutputUsed(bool used);
  float voice_probability() const;
  int num_channels() const { return num_channels_; }

 private:
  friend class AgcManagerDirectTestPeer;

  // Tests give every channel a level analyser of their own.
  AgcManagerDirect(int num_capture_channels, const AnalogGainControllerConfig& analog_config,
                   std::vector<std::unique_ptr<Agc>> analysers);
  void AggregateChannelLevels();

  const bool volume_control_enabled_;
  const absl::optional<int> min_volume_override_;
  const int num_channels_;
  const bool digital_adaptive_off_;
  int frames_since_clipping_;
  int recommended_volume_ = 0;
  bool output_used_ = true;
  int leading_channel_ = 0;
  const int clipping_step_;
  const float clipping_threshold_;
  const int clipping_wait_frames_;
  std::vector<std::unique_ptr<AgcChannelController>> channel_controllers_;
  std::vector<absl::optional<int>> pending_compressions_;
  const std::unique_ptr<ClippingPredictor> clipping_predictor_;
  const bool use_predicted_step_;
  float max_clipped_ratio_ = 0.0f;
  int clipping_stats_frames_ = 0;
  // Band 0 of one channel in 16 bits (at most 10 ms at 384 kHz).
  int16_t scratch_[3840] = {};
};

// The analog and digital gain of one capture channel.
class AgcChannelController {
 public:
  AgcChannelController(absl::optional<int> min_volume_override, bool digital_adaptive_off,
                       std::unique_ptr<Agc> agc, bool reports_histograms, int clipping_min_volume);
  ~AgcChannelController();
  AgcChannelController(const AgcChannelController&) = delete;
  AgcChannelController& operator=(const AgcChannelController&) = delete;

  void Initialize();
  // One 10 ms chunk of band 0.
  void Process(absl::Span<const int16_t> audio);
  void HandleClipping(int clipping_step);
  void HandleCaptureOutputUsedChange(bool used);

  // The applied volume going in, the channel's recommendation coming out.
  void set_recommended_volume(int volume) { recommended_volume_ = volume; }
  int recommended_volume() const { return recommended_volume_; }
  absl::optional<int> pending_compression() const { return pending_compression_; }
  int min_volume() const { return min_volume_; }
  float voice_probability() const { return agc_->voice_probability(); }

  // What the controller believes, for tests.
  int volume() const { return volume_; }
  int max_volume() const { return max_volume_; }
  int max_compression() const { return max_compression_; }
  int target_compression() const { return target_compression_; }
  int compression() const { return compression_; }

 private:
  void CheckVolumeAndReset();
  void UpdateGain(int error_db);
  void UpdateCompressor();
  void SetVolume(int new_volume);
  void SetMaxLevel(int level);

  const int min_volume_;
  const bool digital_adaptive_off_;
  const std::unique_ptr<Agc> agc_;
  int volume_ = 0;
  int max_volume_ = 255;
  int max_compression_ = 12;
  int target_compression_ = 7;
  int compression_ = 7;
  float compression_ramp_ = 7.0f;
  bool output_used_ = true;
  bool recheck_volume_ = true;
  bool at_startup_ = true;
  int recommended_volume_ = 0;
  absl::optional<int> pending_compression_;
  const bool reports_histograms_;
  const int clipping_min_volume_;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_AGC_AGC_MANAGER_DIRECT_H_
