/*
 * Runs a fixed digital gain, then the adaptive digital gain when it is enabled, then a limiter, in
 * place on the full-band channels of an AudioBuffer. ApplyConfig turns the gain in dB into a
 * linear factor and rebuilds the adaptive stage from the adaptive settings. NotifyAnalogLevel
 * resets that stage when the analog level changes. Process hands the limiter's last audio level to
 * the adaptive stage before the limiter runs on the frame. Initialize sets the limiter's sample
 * rate, which the constructor starts at 48000.
 */
#include "modules/audio_processing/gain_controller2.h"

#include <cmath>
#include <sstream>

#include "modules/audio_processing/audio_buffer.h"

namespace vrtc {

GainController2::GainController2()
    : fixed_gain_applier_(/*hard_clip_samples=*/false, /*initial_gain_factor=*/0.0f),
      adaptive_agc_(std::make_unique<AdaptiveAgc2>()),
      limiter_(48000, "Agc2") {}

GainController2::~GainController2() = default;

void GainController2::Initialize(int sample_rate_hz) { limiter_.SetSampleRate(sample_rate_hz); }

void GainController2::ApplyConfig(const Config& config) {
  if (config.fixed_digital.gain_db != config_.fixed_digital.gain_db) {
    // The limiter's last level, which Process hands to the adaptive stage, is cleared only when
    // the fixed gain changes, not when other fields do.
    limiter_.SetLastAudioLevel(0.0f);
  }
  config_ = config;
  // The dB value becomes an amplitude factor: 6 dB gives 10^0.3, about 1.995, and 20 dB gives 10.
  fixed_gain_applier_.SetGainFactor(std::pow(10.0f, config.fixed_digital.gain_db / 20.0f));
  // Every ApplyConfig replaces the adaptive stage, so its state starts over even when only the
  // fixed gain changed.
  adaptive_agc_ = std::make_unique<AdaptiveAgc2>(
      static_cast<SpeechLevelEstimator::LevelEstimator>(config.adaptive_digital.level_estimator),
      config.adaptive_digital.use_saturation_protector, config.adaptive_digital.extra_saturation_margin_db);
}

void GainController2::NotifyAnalogLevel(int level) {
  // analog_level_ starts at -1, so the first level reported resets the adaptive stage if it is
  // enabled, and repeated equal levels never do.
  if (level != analog_level_ && config_.adaptive_digital.enabled) adaptive_agc_->Reset();
  analog_level_ = level;
}

void GainController2::Process(AudioBuffer* audio) {
  AudioFrameView<float> frame(audio->channels(), audio->num_channels(), audio->num_frames());
  fixed_gain_applier_.ApplyGain(frame);
  // The adaptive stage sees the signal after the fixed gain, and the limiter runs last so it
  // bounds the sum of both gains.
  if (config_.adaptive_digital.enabled) adaptive_agc_->Process(frame, limiter_.LastAudioLevel());
  limiter_.Process(frame);
}

bool GainController2::Validate(const Config& config) {
  // The fixed gain must lie in [0, 50) dB and the margin in [0, 100] dB: 50.0 and -1.0 are both
  // rejected.
  return config.fixed_digital.gain_db >= 0.0f && config.fixed_digital.gain_db < 50.0f &&
         config.adaptive_digital.extra_saturation_margin_db >= 0.0f &&
         config.adaptive_digital.extra_saturation_margin_db <= 100.0f;
}

std::string GainController2::ToString(const Config& config) {
  std::ostringstream out;
  out << "{enabled: " << (config.enabled ? "true" : "false") << ", fixed_digital: {gain_db: "
      << config.fixed_digital.gain_db << "}, adaptive_digital: {enabled: "
      << (config.adaptive_digital.enabled ? "true" : "false") << ", level_estimator: "
      << (config.adaptive_digital.level_estimator == Config::AdaptiveDigital::kRms ? "RMS" : "peak")
      << ", extra_saturation_margin_db:" << config.adaptive_digital.extra_saturation_margin_db << "}}";
  return out.str();
}

}  // namespace vrtc
