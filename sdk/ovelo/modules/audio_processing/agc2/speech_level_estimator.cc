/*
 * Estimates speech loudness as a probability-weighted mean of frame RMS levels, kept as a
 * numerator and a denominator so that old frames can be leaked away. Only frames at or above the
 * speech threshold change it, through a preliminary state, while reliable_state_ holds the last
 * committed one. The published level and the confidence flag follow the same run-length rule as
 * the saturation protector.
 */
#include "modules/audio_processing/agc2/speech_level_estimator.h"

#include <algorithm>

namespace vrtc {
namespace ovelo {
namespace {

constexpr int kLevelEstimatorTimeToConfidenceMs = 400;
constexpr float kLevelEstimatorLeakFactor = 1.0f - 1.0f / 400.0f;  // 0.9975

float ClampLevelEstimateDbfs(float level) { return std::clamp(level, -90.0f, 30.0f); }

}  // namespace

// The initial level is minus the sum of the starting protector headroom, the initial gain and the
// configured headroom, clamped. With initial_gain_db 15 and headroom_db 5 it is -20 - 15 - 5 = -40
// dBFS.
SpeechLevelEstimator::SpeechLevelEstimator(const GainController2Config::AdaptiveDigital& config,
                                           int adjacent_speech_frames_threshold)
    : initial_speech_level_dbfs_(ClampLevelEstimateDbfs(-kSaturationProtectorInitialHeadroomDb -
                                                        config.initial_gain_db - config.headroom_db)),
      adjacent_speech_frames_threshold_(adjacent_speech_frames_threshold),
      level_dbfs_(initial_speech_level_dbfs_) {
  Reset();
}

void SpeechLevelEstimator::ResetState(LevelEstimatorState& state) const {
  state.time_to_confidence_ms = kLevelEstimatorTimeToConfidenceMs;
  state.numerator = initial_speech_level_dbfs_;
  // The initial level counts as one frame of weight 1, so early speech pulls it only partly. A
  // first frame at -30 dBFS with probability 1 gives (-40 - 30) / 2 = -35 dBFS.
  state.denominator = 1.0f;
}

void SpeechLevelEstimator::Reset() {
  ResetState(preliminary_state_);
  ResetState(reliable_state_);
  level_dbfs_ = initial_speech_level_dbfs_;
  num_adjacent_speech_frames_ = 0;
}

void SpeechLevelEstimator::Update(float rms_dbfs, float /*peak_dbfs*/, float speech_probability) {
  if (speech_probability < kVadConfidenceThreshold) {
    if (adjacent_speech_frames_threshold_ > 1) {
      if (num_adjacent_speech_frames_ >= adjacent_speech_frames_threshold_) {
        reliable_state_ = preliminary_state_;
      } else if (num_adjacent_speech_frames_ > 0) {
        // Too short to trust: forget what it changed.
        preliminary_state_ = reliable_state_;
      }
    }
    num_adjacent_speech_frames_ = 0;
  } else {
    ++num_adjacent_speech_frames_;
    float leak_factor = 1.0f;
    // The first 40 speech frames (400 ms in 10 ms steps) accumulate without leak. Each later frame
    // first scales all past weight by 0.9975.
    if (preliminary_state_.time_to_confidence_ms > 0) {
      preliminary_state_.time_to_confidence_ms -= 10;
    } else {
      leak_factor = kLevelEstimatorLeakFactor;
    }
    preliminary_state_.numerator = rms_dbfs * speech_probability + leak_factor * preliminary_state_.numerator;
    preliminary_state_.denominator = leak_factor * preliminary_state_.denominator + speech_probability;
    if (num_adjacent_speech_frames_ >= adjacent_speech_frames_threshold_) {
      // The published level moves only once the run reaches the threshold, so a short run that is
      // later undone never shows.
      level_dbfs_ = ClampLevelEstimateDbfs(preliminary_state_.numerator / preliminary_state_.denominator);
    }
  }
  // With a threshold of 1 there is no rollback, so the preliminary state alone decides confidence.
  // Otherwise a committed confident state suffices, or a confident current run that is already
  // long enough.
  if (adjacent_speech_frames_threshold_ == 1) {
    is_confident_ = preliminary_state_.time_to_confidence_ms == 0;
  } else {
    is_confident_ = reliable_state_.time_to_confidence_ms == 0 ||
                    (num_adjacent_speech_frames_ >= adjacent_speech_frames_threshold_ &&
                     preliminary_state_.time_to_confidence_ms == 0);
  }
}

}  // namespace ovelo
}  // namespace vrtc
