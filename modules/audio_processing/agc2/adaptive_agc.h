// The adaptive part of the second-generation gain control: a speech level
// estimator with a saturation protector, and a slowly varying digital gain
// that raises quiet speech toward -1 dBFS unless noise or the limiter says
// otherwise.
//
//   vrtc::AdaptiveAgc2 agc;
//   agc.Process(frame, limiter.LastAudioLevel());   // int16-range floats, 10 ms
//
// All levels are dBFS relative to int16 full scale.
#ifndef MODULES_AUDIO_PROCESSING_AGC2_ADAPTIVE_AGC_H_
#define MODULES_AUDIO_PROCESSING_AGC2_ADAPTIVE_AGC_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "modules/audio_processing/agc2/gain_applier.h"
#include "modules/audio_processing/agc2/noise_level_estimator.h"
#include "modules/audio_processing/agc2/vad_level_analyzer.h"
#include "modules/audio_processing/include/audio_frame_view.h"

namespace vrtc {

// Looks up a field trial's value by name; the default reads the process's
// trial store.
using Agc2TrialLookup = std::function<std::string(const std::string&)>;
Agc2TrialLookup DefaultAgc2TrialLookup();

// The "Enabled-<float>" value of a trial when it lies in [min, max], else
// `fallback`.
float Agc2TrialValueOr(const Agc2TrialLookup& lookup, const std::string& name, float min,
                       float max, float fallback);

// Peak of each 400 ms of speech, delayed by four such super-frames.
class PeakEnveloper {
 public:
  void Process(float frame_peak_dbfs);
  float Query() const;
  void Reset();

 private:
  uint64_t speech_time_in_estimate_ms_ = 0;
  float current_superframe_peak_dbfs_ = -90.0f;
  float peak_delay_buffer_[4] = {};
  int buffered_ = 0;
};

class SaturationProtector {
 public:
  explicit SaturationProtector(const Agc2TrialLookup& lookup);
  SaturationProtector(const Agc2TrialLookup& lookup, float extra_saturation_margin_db);
  void UpdateMargin(const VadLevelAnalyzer::Result& voice, float last_speech_level_estimate);
  float LastMargin() const { return last_margin_; }
  float ExtraMargin() const { return extra_saturation_margin_db_; }
  void ResetEnveloper() { peak_enveloper_.Reset(); }

 private:
  float last_margin_;
  PeakEnveloper peak_enveloper_;
  float extra_saturation_margin_db_;
};

class SpeechLevelEstimator {
 public:
  enum class LevelEstimator { kRms = 0, kPeak = 1 };
  explicit SpeechLevelEstimator(const Agc2TrialLookup& lookup = DefaultAgc2TrialLookup());
  SpeechLevelEstimator(LevelEstimator mode, bool use_saturation_protector,
                       float extra_saturation_margin_db,
                       const Agc2TrialLookup& lookup = DefaultAgc2TrialLookup());
  void UpdateEstimation(const VadLevelAnalyzer::Result& voice);
  float LatestLevelEstimate() const;
  bool LevelAnalysisIsConfident() const { return buffer_size_ms_ > 1199; }
  void Reset();
  float LastSaturationMargin() const { return saturation_protector_.LastMargin(); }
  float ExtraSaturationMargin() const { return saturation_protector_.ExtraMargin(); }

 private:
  LevelEstimator level_estimator_mode_;
  bool use_saturation_protector_;
  uint64_t buffer_size_ms_ = 0;
  float last_estimate_with_offset_dbfs_ = -30.0f;
  float estimate_numerator_ = 0.0f;
  float estimate_denominator_ = 0.0f;
  SaturationProtector saturation_protector_;
};

struct SignalWithLevels {
  explicit SignalWithLevels(AudioFrameView<float> frame) : float_frame(frame) {}
  float input_level_dbfs = -1.0f;
  float input_noise_level_dbfs = -1.0f;
  VadLevelAnalyzer::Result vad_result;
  float limiter_envelope_dbfs = -1.0f;
  bool estimate_is_confident = false;
  AudioFrameView<float> float_frame;
};

class AdaptiveGainApplier {
 public:
  AdaptiveGainApplier();
  void Process(SignalWithLevels* signal);
  float last_gain_db() const { return last_gain_db_; }

 private:
  float last_gain_db_;
  GainApplier gain_applier_;
  int calls_since_last_gain_log_ = 0;
  bool gain_increase_allowed_ = true;
};

class AdaptiveAgc2 {
 public:
  AdaptiveAgc2();
  AdaptiveAgc2(SpeechLevelEstimator::LevelEstimator mode, bool use_saturation_protector,
               float extra_saturation_margin_db);
  ~AdaptiveAgc2();
  void Process(AudioFrameView<float> frame, float limiter_envelope);
  void Reset() { speech_level_estimator_.Reset(); }
  float last_gain_db() const { return gain_applier_.last_gain_db(); }
  const SpeechLevelEstimator& speech_level_estimator() const { return speech_level_estimator_; }

 private:
  SpeechLevelEstimator speech_level_estimator_;
  VadLevelAnalyzer vad_;
  AdaptiveGainApplier gain_applier_;
  NoiseLevelEstimator noise_level_estimator_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AGC2_ADAPTIVE_AGC_H_
