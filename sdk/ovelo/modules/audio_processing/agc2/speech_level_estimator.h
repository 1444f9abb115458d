// vrtc::ovelo::SpeechLevelEstimator: the speech loudness in dBFS, a
// probability-weighted average of the RMS of speech frames (probability at
// least 0.95) that leaks slowly once confident. A run of speech shorter than
// the adjacent-frames threshold is undone when it ends, so clicks and short
// bursts do not move the level.
//
//   vrtc::ovelo::SpeechLevelEstimator level(config.adaptive_digital,
//                                           /*adjacent_speech_frames_threshold=*/12);
//   level.Update(rms_dbfs, peak_dbfs, speech_probability);   // every 10 ms
//   if (level.is_confident()) Use(level.level_dbfs());
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_AGC2_SPEECH_LEVEL_ESTIMATOR_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_AGC2_SPEECH_LEVEL_ESTIMATOR_H_

#include "modules/audio_processing/agc2/gain_controller2_config.h"

namespace vrtc {
namespace ovelo {

// A frame is speech from this probability on, for every adaptive part.
constexpr float kVadConfidenceThreshold = 0.95f;
// The saturation protector's starting headroom.
constexpr float kSaturationProtectorInitialHeadroomDb = 20.0f;
constexpr int kAdjacentSpeechFramesThreshold = 12;

class SpeechLevelEstimator {
 public:
  SpeechLevelEstimator(const GainController2Config::AdaptiveDigital& config, int adjacent_speech_frames_threshold);
  SpeechLevelEstimator(const SpeechLevelEstimator&) = delete;
  SpeechLevelEstimator& operator=(const SpeechLevelEstimator&) = delete;

  // The peak is accepted for symmetry with the other estimators and unused.
  void Update(float rms_dbfs, float peak_dbfs, float speech_probability);
  float level_dbfs() const { return level_dbfs_; }
  bool is_confident() const { return is_confident_; }
  // Back to the initial level; the confidence flag keeps its value.
  void Reset();

 private:
  struct LevelEstimatorState {
    int time_to_confidence_ms;
    float numerator;
    float denominator;
  };
  void ResetState(LevelEstimatorState& state) const;

  const float initial_speech_level_dbfs_;
  const int adjacent_speech_frames_threshold_;
  LevelEstimatorState preliminary_state_;
  LevelEstimatorState reliable_state_;
  float level_dbfs_;
  bool is_confident_ = false;
  int num_adjacent_speech_frames_ = 0;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_AGC2_SPEECH_LEVEL_ESTIMATOR_H_
