/*
 * Recommends an analog microphone volume (0..255) from measured clipping and an estimated speech
 * level. InputVolumeController keeps one MonoInputVolumeController per capture channel. Each
 * frame, AnalyzeInputAudio stores the applied volume in every channel and, once any hold-off has
 * passed, lowers the channels' volume cap on measured or predicted clipping. RecommendInputVolume
 * must follow it in the same frame: it turns the speech level into a dB error against the target
 * range, lets each channel step its volume along kGainMap once a window has enough speech, and
 * clears the applied volume again. AggregateChannelLevels reports the lowest channel volume,
 * raised to the minimum while the device is not muted.
 */
#include "modules/audio_processing/agc2/input_volume_controller.h"

#include <algorithm>
#include <cmath>

#include "modules/audio_processing/agc/internal/gain_map.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/metrics.h"

namespace vrtc {
namespace ovelo {
namespace {

constexpr int kMaxInputVolume = 255;
// A user move of the volume by more than this is adopted, not fought.
constexpr int kVolumeChangeThreshold = 25;
// Larger errors are clamped to ±15 dB, so one update moves the volume by at most 15 dB of map
// gain.
constexpr int kMaxResidualGainChange = 15;
// Clipping metrics are logged once every 3000 AnalyzeInputAudio calls that reach the clipping
// check.
constexpr int kClippingRateLogFrames = 3000;

bool IsValidVolume(int volume) { return volume >= 0 && volume <= kMaxInputVolume; }


// The smallest volume from `volume` up whose gain is `gain_error_db` above
// it, or the largest below it not under `min_input_volume`.
int ComputeVolumeUpdate(int gain_error_db, int volume, int min_input_volume) {
  // The search walks one volume step at a time until the map gain difference reaches the error.
  // Raising stops at 255; lowering stops at min_input_volume, so a volume already under it stays
  // put.
  RTC_DCHECK(IsValidVolume(volume));
  if (gain_error_db == 0) return volume;
  int new_volume = volume;
  if (gain_error_db > 0) {
    while (new_volume < kMaxInputVolume && kGainMap[new_volume] - kGainMap[volume] < gain_error_db) ++new_volume;
  } else {
    while (new_volume > min_input_volume && kGainMap[new_volume] - kGainMap[volume] > gain_error_db) --new_volume;
  }
  return new_volume;
}

void LogClippingMetrics(int clipping_rate_percent) {
  RTC_LOG(LS_INFO) << "[AGC2] Input clipping rate: " << clipping_rate_percent << "%";
  // The histogram records 0..100 percent in 50 buckets.
  RTC_HISTOGRAM_COUNTS("VRTC.Audio.Agc.InputClippingRate", clipping_rate_percent, 0, 100, 50);
}

}  // namespace

// Counts each channel's samples at or beyond 16-bit full scale and returns the worst channel's
// fraction; for example, 48 of 480 gives 0.1.
float ComputeClippedRatio(const float* const* channels, int num_channels, int samples_per_channel) {
  int max_clipped = 0;
  for (int c = 0; c < num_channels; ++c) {
    int clipped = 0;
    for (int i = 0; i < samples_per_channel; ++i) {
      if (channels[c][i] >= 32767.0f || channels[c][i] <= -32768.0f) ++clipped;
    }
    max_clipped = std::max(max_clipped, clipped);
  }
  return static_cast<float>(max_clipped) / samples_per_channel;
}

void LogRecommendedVolumeToMatchTarget(int volume) {
  RTC_HISTOGRAM_COUNTS("VRTC.Audio.Apm.RecommendedInputVolume.OnChangeToMatchTarget", volume, 1, 255, 50);
}

// update_input_volume_wait_frames is raised to at least 1, which keeps the speech-ratio division
// defined.
MonoInputVolumeController::MonoInputVolumeController(int min_input_volume_after_clipping, int min_input_volume,
                                                     int update_input_volume_wait_frames,
                                                     float speech_probability_threshold, float speech_ratio_threshold,
                                                     bool log_to_histograms)
    : min_input_volume_(min_input_volume),
      min_input_volume_after_clipping_(min_input_volume_after_clipping),
      log_to_histograms_(log_to_histograms),
      update_input_volume_wait_frames_(std::max(1, update_input_volume_wait_frames)),
      speech_probability_threshold_(speech_probability_threshold),
      speech_ratio_threshold_(speech_ratio_threshold) {}

void MonoInputVolumeController::Initialize() {
  max_input_volume_ = kMaxInputVolume;
  capture_output_used_ = true;
  // This makes the next Process re-read and normalise the applied volume before doing anything
  // else.
  check_volume_on_next_process_ = true;
  frames_since_update_input_volume_ = 0;
  speech_frames_since_update_input_volume_ = 0;
  first_frame_after_check_ = true;
}

void MonoInputVolumeController::HandleCaptureOutputUsedChange(bool capture_output_used) {
  if (capture_output_used_ == capture_output_used) return;
  capture_output_used_ = capture_output_used;
  // Only a switch back to used schedules a new check; switching to unused just records the state.
  if (capture_output_used) check_volume_on_next_process_ = true;
}

void MonoInputVolumeController::Process(absl::optional<int> rms_error_db, float speech_probability) {
  if (check_volume_on_next_process_) {
    check_volume_on_next_process_ = false;
    CheckVolumeAndReset();
  }
  // A frame counts as speech when its probability reaches the threshold.
  if (speech_probability >= speech_probability_threshold_) ++speech_frames_since_update_input_volume_;
  if (++frames_since_update_input_volume_ >= update_input_volume_wait_frames_) {
    // For example, 60 speech frames in a 100-frame window give a ratio of 0.6.
    const float speech_ratio =
        static_cast<float>(speech_frames_since_update_input_volume_) / update_input_volume_wait_frames_;
    frames_since_update_input_volume_ = 0;
    speech_frames_since_update_input_volume_ = 0;
    // A closing window still updates nothing if it ends on the first frame after a check (possible
    // with a one-frame window), if it had too little speech, or if no level was given.
    if (!first_frame_after_check_ && speech_ratio >= speech_ratio_threshold_ && rms_error_db.has_value()) {
      UpdateInputVolume(*rms_error_db);
    }
  }
  first_frame_after_check_ = false;
}

void MonoInputVolumeController::CheckVolumeAndReset() {
  // volume_ holds the applied volume that set_stream_analog_level stored.
  int volume = volume_;
  if (!IsValidVolume(volume)) {
    RTC_LOG(LS_ERROR) << "[AGC2] Invalid value for the applied input volume: " << volume;
    return;
  }
  // A muted device after start-up stays alone.
  if (volume == 0 && !startup_) return;
  // At start-up, a 0 volume also lands here and is raised to the minimum.
  volume = std::max(volume, min_input_volume_);
  volume_ = volume;
  // The checked volume becomes the base for the next relative update.
  last_recommended_input_volume_ = volume;
  startup_ = false;
  frames_since_update_input_volume_ = 0;
  speech_frames_since_update_input_volume_ = 0;
  first_frame_after_check_ = true;
}

void MonoInputVolumeController::SetInputVolume(int new_volume) {
  const int applied_volume = volume_;
  // While the applied volume is 0 (muted), recommendations stay as they are.
  if (applied_volume == 0) return;
  if (!IsValidVolume(applied_volume)) {
    RTC_LOG(LS_ERROR) << "[AGC2] Invalid value for the applied input volume: " << applied_volume;
    return;
  }
  // More than 25 away counts as a user move: with a last recommendation of 100, an applied 130 is
  // adopted but 120 is not.
  if (applied_volume > last_recommended_input_volume_ + kVolumeChangeThreshold ||
      applied_volume < last_recommended_input_volume_ - kVolumeChangeThreshold) {
    // The user moved the volume: take it as the new starting point.
    last_recommended_input_volume_ = applied_volume;
    // The cap is raised so that a user's higher volume is not clamped back by a cap lowered
    // earlier by clipping.
    max_input_volume_ = std::max(max_input_volume_, applied_volume);
    first_frame_after_check_ = false;
    frames_since_update_input_volume_ = 0;
    speech_frames_since_update_input_volume_ = 0;
    return;
  }
  // max_input_volume_ is lowered by HandleClipping, so volume increases stop under it.
  new_volume = std::min(new_volume, max_input_volume_);
  if (new_volume == last_recommended_input_volume_) return;
  volume_ = new_volume;
  last_recommended_input_volume_ = new_volume;
}

void MonoInputVolumeController::UpdateInputVolume(int rms_error_db) {
  if (rms_error_db == 0) return;
  rms_error_db = std::clamp(rms_error_db, -kMaxResidualGainChange, kMaxResidualGainChange);
  // For example, an error of 20 is clamped to 15, and the search starts from the last
  // recommendation, not from the applied volume.
  SetInputVolume(ComputeVolumeUpdate(rms_error_db, last_recommended_input_volume_, min_input_volume_));
}

void MonoInputVolumeController::HandleClipping(int clipped_level_step) {
  // The cap drops by the step but never below the after-clipping floor: 255 with a step of 15
  // becomes 240.
  max_input_volume_ = std::max(min_input_volume_after_clipping_, max_input_volume_ - clipped_level_step);
  if (log_to_histograms_) {
    // The function-local static is created once and shared by every instance.
    static metrics::RtcHistogram* const adjustment_allowed =
        metrics::HistogramFactoryGetEnumeration("VRTC.Audio.AgcClippingAdjustmentAllowed", 2);
    if (adjustment_allowed != nullptr) {
      // Records whether a full step would stay at or above the after-clipping floor.
      adjustment_allowed->Add(last_recommended_input_volume_ - clipped_level_step >= min_input_volume_after_clipping_);
    }
  }
  // The volume steps down only while it is above the floor; the speech window restarts, so an
  // increase cannot follow at once.
  if (last_recommended_input_volume_ > min_input_volume_after_clipping_) {
    SetInputVolume(std::max(min_input_volume_after_clipping_, last_recommended_input_volume_ - clipped_level_step));
    frames_since_update_input_volume_ = 0;
    speech_frames_since_update_input_volume_ = 0;
    first_frame_after_check_ = false;
  }
}

// frames_since_clipped_ starts at the wait length so that clipping is handled from the first
// frame.
InputVolumeController::InputVolumeController(int num_capture_channels, const Config& config)
    : num_capture_channels_(num_capture_channels),
      min_input_volume_(config.min_input_volume),
      clipped_level_step_(config.clipped_level_step),
      clipped_ratio_threshold_(config.clipped_ratio_threshold),
      clipped_wait_frames_(config.clipped_wait_frames),
      clipping_predictor_([&] {
        ClippingPredictorConfig predictor;
        predictor.enabled = config.enable_clipping_predictor;
        predictor.mode = ClippingPredictorConfig::kClippingEventPrediction;
        return CreateClippingPredictor(num_capture_channels, predictor);
      }()),
      use_clipping_predictor_step_(clipping_predictor_ != nullptr),
      frames_since_clipped_(config.clipped_wait_frames),
      target_range_max_dbfs_(config.target_range_max_dbfs),
      target_range_min_dbfs_(config.target_range_min_dbfs) {
  for (int c = 0; c < num_capture_channels; ++c) {
    // Only channel 0 logs histograms, so multichannel capture does not multiply the counts.
    channel_controllers_.push_back(std::make_unique<MonoInputVolumeController>(
        config.clipped_level_min, min_input_volume_, config.update_input_volume_wait_frames,
        config.speech_probability_threshold, config.speech_ratio_threshold, /*log_to_histograms=*/c == 0));
  }
  RTC_LOG(LS_INFO) << "[AGC2] Input volume controller enabled. Minimum input volume: " << min_input_volume_;
}

InputVolumeController::~InputVolumeController() = default;

void InputVolumeController::Initialize() {
  for (auto& controller : channel_controllers_) controller->Initialize();
  capture_output_used_ = true;
  // Aggregation runs after the reset so the reported volume reflects the reinitialised channels.
  AggregateChannelLevels();
  applied_input_volume_.reset();
  clipping_rate_log_ = 0.0f;
  clipping_rate_log_counter_ = 0;
}

void InputVolumeController::SetCaptureOutputUsed(bool capture_output_used) {
  for (auto& controller : channel_controllers_) controller->HandleCaptureOutputUsedChange(capture_output_used);
  capture_output_used_ = capture_output_used;
}

void InputVolumeController::AnalyzeInputAudio(int applied_input_volume, const AudioBuffer& audio_buffer) {
  // On an invalid volume, applied_input_volume_ stays unset, so this frame's RecommendInputVolume
  // returns nullopt.
  if (!IsValidVolume(applied_input_volume)) {
    // A device reporting nonsense: keep every state as it was, recommend
    // nothing for this frame.
    RTC_LOG(LS_ERROR) << "[AGC2] Invalid value for the applied input volume: " << applied_input_volume;
    return;
  }
  applied_input_volume_ = applied_input_volume;
  for (auto& controller : channel_controllers_) controller->set_stream_analog_level(applied_input_volume);
  AggregateChannelLevels();
  // When the output is unused, the volume is still tracked but clipping analysis is skipped.
  if (!capture_output_used_) return;

  // Only channels present in both the configuration and the buffer are analysed.
  const int num_channels = std::min(num_capture_channels_, static_cast<int>(audio_buffer.num_channels()));
  const int samples = static_cast<int>(audio_buffer.num_frames());
  if (clipping_predictor_) {
    clipping_predictor_->Analyze(AudioFrameView<const float>(audio_buffer.channels_const(), num_channels, samples));
  }
  const float clipped_ratio = ComputeClippedRatio(audio_buffer.channels_const(), num_channels, samples);
  // The logged rate is the worst frame over each logging period.
  clipping_rate_log_ = std::max(clipped_ratio, clipping_rate_log_);
  if (++clipping_rate_log_counter_ == kClippingRateLogFrames) {
    LogClippingMetrics(static_cast<int>(std::lround(100.0f * clipping_rate_log_)));
    clipping_rate_log_ = 0.0f;
    clipping_rate_log_counter_ = 0;
  }
  // After handled clipping, the next clipped_wait_frames calls only count; for example, with 300
  // they skip the checks for 300 calls.
  if (frames_since_clipped_ < clipped_wait_frames_) {
    ++frames_since_clipped_;
    return;
  }

  bool clipping_predicted = false;
  int predicted_step = 0;
  if (clipping_predictor_) {
    for (int c = 0; c < num_capture_channels_; ++c) {
      const auto step = clipping_predictor_->EstimateVolumeStep(
          c, recommended_input_volume_, clipped_level_step_,
          channel_controllers_[c]->min_input_volume_after_clipping(), kMaxInputVolume);
      if (step.has_value()) {
        // The largest step predicted for any channel wins.
        predicted_step = std::max(predicted_step, *step);
        clipping_predicted = true;
      }
    }
  }
  int step = clipped_level_step_;
  // With a configured step of 15 and a predicted step of 20, channels step down by 20; a smaller
  // prediction still uses 15.
  if (clipping_predicted && use_clipping_predictor_step_) step = std::max(predicted_step, clipped_level_step_);
  if (clipped_ratio > clipped_ratio_threshold_ || (clipping_predicted && use_clipping_predictor_step_)) {
    for (auto& controller : channel_controllers_) controller->HandleClipping(step);
    frames_since_clipped_ = 0;
    // The predictor is reset so its history from before the step does not trigger again.
    if (clipping_predictor_) clipping_predictor_->Reset();
  }
  AggregateChannelLevels();
}

absl::optional<int> InputVolumeController::RecommendInputVolume(float speech_probability,
                                                                absl::optional<float> speech_level_dbfs) {
  // AnalyzeInputAudio must have stored a valid volume this frame.
  if (!applied_input_volume_.has_value()) {
    RTC_LOG(LS_ERROR) << "[AGC2] Applied input volume not set.";
    return absl::nullopt;
  }
  AggregateChannelLevels();
  const int previous_recommended = recommended_input_volume_;
  // While the output is unused, the applied volume is echoed back unchanged.
  if (!capture_output_used_) return applied_input_volume_;

  absl::optional<int> rms_error_db;
  if (speech_level_dbfs.has_value()) {
    const float level = std::clamp(*speech_level_dbfs, -90.0f, 30.0f);
    if (level > target_range_max_dbfs_) {
      // For example, a range maximum of -30 dBFS and a level of -22.4 give lround(-7.6) = -8, a
      // request to lower the volume.
      rms_error_db = static_cast<int>(std::lround(target_range_max_dbfs_ - level));
    } else if (level < target_range_min_dbfs_) {
      rms_error_db = static_cast<int>(std::lround(target_range_min_dbfs_ - level));
    } else {
      rms_error_db = 0;
    }
  }
  for (auto& controller : channel_controllers_) controller->Process(rms_error_db, speech_probability);
  AggregateChannelLevels();
  if (previous_recommended != recommended_input_volume_) LogRecommendedVolumeToMatchTarget(recommended_input_volume_);
  // Clearing it forces AnalyzeInputAudio to run before the next recommendation.
  applied_input_volume_.reset();
  return recommended_input_volume_;
}

void InputVolumeController::AggregateChannelLevels() {
  // Takes the lowest channel volume, so no channel is driven into clipping; on a tie, the lower
  // channel index is kept.
  int new_volume = channel_controllers_[0]->recommended_analog_level();
  channel_controlling_gain_ = 0;
  for (size_t c = 1; c < channel_controllers_.size(); ++c) {
    const int volume = channel_controllers_[c]->recommended_analog_level();
    if (volume < new_volume) {
      new_volume = volume;
      channel_controlling_gain_ = static_cast<int>(c);
    }
  }
  // The minimum applies only to a known, non-zero applied volume, so a muted device is reported as
  // 0.
  if (applied_input_volume_.has_value() && *applied_input_volume_ > 0) {
    new_volume = std::max(new_volume, min_input_volume_);
  }
  recommended_input_volume_ = new_volume;
}

}  // namespace ovelo
}  // namespace vrtc
