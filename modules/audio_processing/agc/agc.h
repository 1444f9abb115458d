// The level analysers of the analog gain control manager: vrtc::Agc keeps a
// loudness histogram of the near-end speech (each 10 ms weighted by the
// pitch-based detector's speech probability) and reports how far it lies
// from the target level; AdaptiveModeLevelEstimatorAgc answers the same
// questions from the AGC2 speech level estimator.
//
//   vrtc::Agc agc;
//   agc.Process(chunk, 160, 16000);  // every 10 ms
//   int error_db;
//   if (agc.GetRmsErrorDb(&error_db)) { /* raise the gain by error_db */ }
#ifndef MODULES_AUDIO_PROCESSING_AGC_AGC_H_
#define MODULES_AUDIO_PROCESSING_AGC_AGC_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "modules/audio_processing/agc/loudness_histogram.h"
#include "modules/audio_processing/agc2/adaptive_agc.h"
#include "modules/audio_processing/agc2/vad_level_analyzer.h"
#include "modules/audio_processing/vad/voice_activity_detector.h"

namespace vrtc {

class Agc {
 public:
  Agc();
  virtual ~Agc();

  // Share of samples at int16 full scale (either sign); 0 for no samples.
  virtual float ClippedRatio(const int16_t* audio, size_t length);
  // One 10 ms chunk of mono audio.
  virtual void Process(const int16_t* audio, size_t length, int sample_rate_hz);
  // The distance in dB from the measured speech loudness to the target, once
  // 100 results with 30 of speech content are in; then starts over. False
  // (and `error` untouched) before.
  virtual bool GetRmsErrorDb(int* error);
  virtual void Reset();
  // -1 unless -100 < level < 0.
  virtual int SetTargetLevelDbfs(int level);
  virtual int TargetLevelDbfs() const { return target_level_dbfs_; }
  virtual float VoiceProbability() const;

 private:
  double target_level_loudness_;
  int target_level_dbfs_;
  std::unique_ptr<LoudnessHistogram> histogram_;
  VoiceActivityDetector vad_;
};

class AdaptiveModeLevelEstimatorAgc : public Agc {
 public:
  AdaptiveModeLevelEstimatorAgc();
  ~AdaptiveModeLevelEstimatorAgc() override;

  void Process(const int16_t* audio, size_t length, int sample_rate_hz) override;
  // Once more than 700 ms of confident speech arrived since the last answer.
  bool GetRmsErrorDb(int* error) override;
  void Reset() override;
  float VoiceProbability() const override { return latest_voice_probability_; }

 private:
  int time_in_ms_since_last_estimate_ = 0;
  SpeechLevelEstimator speech_level_estimator_;
  VadLevelAnalyzer agc2_vad_;
  float latest_voice_probability_ = 0.0f;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AGC_AGC_H_
