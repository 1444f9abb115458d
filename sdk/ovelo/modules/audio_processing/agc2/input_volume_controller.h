// vrtc::ovelo::InputVolumeController: recommends the microphone volume
// (0..255) that puts speech inside a target level range and keeps the input
// from clipping. Each capture channel has its own controller; the lowest
// volume wins. Every 10 ms the gain controller first reports the volume the
// device applied with the raw capture audio, then asks for a recommendation
// with the frame's speech probability and speech level.
//
//   vrtc::ovelo::InputVolumeController controller(/*num_capture_channels=*/1, {});
//   controller.Initialize();
//   controller.AnalyzeInputAudio(applied_volume, audio_buffer);
//   absl::optional<int> volume = controller.RecommendInputVolume(probability, level_dbfs);
//
// An applied volume outside 0..255 is logged and changes nothing; no
// recommendation follows it.
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_AGC2_INPUT_VOLUME_CONTROLLER_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_AGC2_INPUT_VOLUME_CONTROLLER_H_

#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "modules/audio_processing/agc2/clipping_predictor.h"
#include "modules/audio_processing/audio_buffer.h"

namespace vrtc {
namespace ovelo {

class MonoInputVolumeController;

// Counts a volume recommended to bring speech into the target range.
void LogRecommendedVolumeToMatchTarget(int volume);

// The largest share, over the first `num_channels` channels, of samples at or
// beyond the 16-bit full scale (a NaN is not clipped).
float ComputeClippedRatio(const float* const* channels, int num_channels, int samples_per_channel);

class InputVolumeController {
 public:
  struct Config {
    int min_input_volume = 20;
    int clipped_level_min = 70;
    int clipped_level_step = 15;
    float clipped_ratio_threshold = 0.1f;
    int clipped_wait_frames = 300;
    bool enable_clipping_predictor = true;
    int target_range_max_dbfs = -30;
    int target_range_min_dbfs = -50;
    int update_input_volume_wait_frames = 100;
    float speech_probability_threshold = 0.7f;
    float speech_ratio_threshold = 0.6f;
  };

  InputVolumeController(int num_capture_channels, const Config& config);
  InputVolumeController(const InputVolumeController&) = delete;
  InputVolumeController& operator=(const InputVolumeController&) = delete;
  ~InputVolumeController();

  void Initialize();
  void SetCaptureOutputUsed(bool capture_output_used);
  void AnalyzeInputAudio(int applied_input_volume, const AudioBuffer& audio_buffer);
  absl::optional<int> RecommendInputVolume(float speech_probability, absl::optional<float> speech_level_dbfs);

  int recommended_input_volume() const { return recommended_input_volume_; }
  int channel_controlling_gain() const { return channel_controlling_gain_; }
  bool use_clipping_predictor_step() const { return use_clipping_predictor_step_; }

 private:
  // Tests set channels apart, which the controller's inputs never do.
  friend class InputVolumeControllerTestPeer;
  void AggregateChannelLevels();

  const int num_capture_channels_;
  const int min_input_volume_;
  int recommended_input_volume_ = 0;
  absl::optional<int> applied_input_volume_;
  bool capture_output_used_ = true;
  const int clipped_level_step_;
  const float clipped_ratio_threshold_;
  const int clipped_wait_frames_;
  std::unique_ptr<ClippingPredictor> clipping_predictor_;
  const bool use_clipping_predictor_step_;
  int frames_since_clipped_;
  int clipping_rate_log_counter_ = 0;
  float clipping_rate_log_ = 0.0f;
  const int target_range_max_dbfs_;
  const int target_range_min_dbfs_;
  std::vector<std::unique_ptr<MonoInputVolumeController>> channel_controllers_;
  int channel_controlling_gain_ = 0;
};

// The volume controller of one channel.
class MonoInputVolumeController {
 public:
  MonoInputVolumeController(int min_input_volume_after_clipping, int min_input_volume,
                            int update_input_volume_wait_frames, float speech_probability_threshold,
                            float speech_ratio_threshold, bool log_to_histograms);
  MonoInputVolumeController(const MonoInputVolumeController&) = delete;
  MonoInputVolumeController& operator=(const MonoInputVolumeController&) = delete;

  void Initialize();
  void HandleCaptureOutputUsedChange(bool capture_output_used);
  void set_stream_analog_level(int volume) { volume_ = volume; }
  // `rms_error_db` is how far the speech level lies from the target range.
  void Process(absl::optional<int> rms_error_db, float speech_probability);
  void HandleClipping(int clipped_level_step);

  int recommended_analog_level() const { return volume_; }
  int min_input_volume_after_clipping() const { return min_input_volume_after_clipping_; }
  int max_input_volume() const { return max_input_volume_; }

 private:
  void CheckVolumeAndReset();
  void SetInputVolume(int new_volume);
  void UpdateInputVolume(int rms_error_db);

  const int min_input_volume_;
  const int min_input_volume_after_clipping_;
  int max_input_volume_ = 255;
  int last_recommended_input_volume_ = 0;
  bool capture_output_used_ = true;
  bool check_volume_on_next_process_ = true;
  bool startup_ = true;
  int volume_ = 0;
  const bool log_to_histograms_;
  const int update_input_volume_wait_frames_;
  int frames_since_update_input_volume_ = 0;
  int speech_frames_since_update_input_volume_ = 0;
  bool first_frame_after_check_ = true;
  const float speech_probability_threshold_;
  const float speech_ratio_threshold_;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_AGC2_INPUT_VOLUME_CONTROLLER_H_
