// The second-generation gain controller of the processing module: a fixed
// digital gain, an optional adaptive digital gain and a limiter, on the full
// band of every capture channel.
//
//   vrtc::GainController2 agc2;
//   agc2.Initialize(48000);
//   vrtc::GainController2::Config config;
//   config.enabled = true;
//   config.fixed_digital.gain_db = 6.0f;
//   if (vrtc::GainController2::Validate(config)) agc2.ApplyConfig(config);
//   agc2.Process(&capture);
#ifndef MODULES_AUDIO_PROCESSING_GAIN_CONTROLLER2_H_
#define MODULES_AUDIO_PROCESSING_GAIN_CONTROLLER2_H_

#include <memory>
#include <string>

#include "modules/audio_processing/agc2/adaptive_agc.h"
#include "modules/audio_processing/agc2/gain_applier.h"
#include "modules/audio_processing/agc2/limiter.h"

namespace vrtc {

class AudioBuffer;

class GainController2 {
 public:
  // The module's configuration has no group for this controller; it keeps
  // its own with the same fields and defaults.
  struct Config {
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
  };

  GainController2();
  ~GainController2();
  GainController2(const GainController2&) = delete;
  GainController2& operator=(const GainController2&) = delete;

  void Initialize(int sample_rate_hz);
  void ApplyConfig(const Config& config);
  void NotifyAnalogLevel(int level);
  void Process(AudioBuffer* audio);

  static bool Validate(const Config& config);
  static std::string ToString(const Config& config);

 private:
  Config config_;
  GainApplier fixed_gain_applier_;
  std::unique_ptr<AdaptiveAgc2> adaptive_agc_;
  Limiter limiter_;
  int analog_level_ = -1;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_GAIN_CONTROLLER2_H_
