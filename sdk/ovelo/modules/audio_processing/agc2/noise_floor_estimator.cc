/*
 * Estimates the noise floor of 10 ms capture frames as a minimum of frame energy and returns it in
 * dBFS. Analyze reinitialises all state whenever the frame length implies a new rate. It ignores
 * frames under the mute threshold and folds the rest into a per-period minimum that a frame
 * counter closes. EnergyToDbfs turns the held estimate into the returned level.
 */
#include "modules/audio_processing/agc2/noise_floor_estimator.h"

#include <algorithm>
#include <cmath>

namespace vrtc {
namespace ovelo {
namespace {

constexpr int kFramesPerPeriod = 500;
constexpr float kFullScaleDbfs = 90.309f;

class NoiseFloorEstimator : public NoiseLevelEstimator {
 public:
  NoiseFloorEstimator() { Initialize(48000); }

  float Analyze(AudioFrameView<const float> frame) override {
    const int samples = static_cast<int>(frame.samples_per_channel());
    // A 10 ms frame holds rate/100 samples, so 480 samples mean 48000 Hz. A change restarts the
    // estimate because the mute threshold scales with the frame length.
    const int rate = samples * 100;
    if (rate != sample_rate_hz_) Initialize(rate);
    float frame_energy = 0.0f;
    for (size_t c = 0; c < frame.num_channels(); ++c) {
      float energy = 0.0f;
      for (float x : frame.channel(c)) energy += x * x;
      // Energy is a sum of squares, not a mean, and the loudest channel stands for the frame.
      frame_energy = std::max(frame_energy, energy);
    }
    // A muted frame leaves every estimate and the counter untouched and only reports the current
    // floor.
    if (frame_energy <= min_noise_energy_) return EnergyToDbfs(samples);  // muted
    if (!preliminary_noise_energy_set_) {
      preliminary_noise_energy_ = frame_energy;
      preliminary_noise_energy_set_ = true;
    } else {
      preliminary_noise_energy_ = std::min(preliminary_noise_energy_, frame_energy);
    }
    if (counter_ == 0) {
      first_period_ = false;
      preliminary_noise_energy_set_ = false;
      counter_ = kFramesPerPeriod;
      // Example: a floor of 2000 and a period minimum of 4000 give 3000, while a period minimum of
      // 1500 replaces the floor outright.
      if (noise_energy_ < preliminary_noise_energy_) {
        noise_energy_ = 0.5f * noise_energy_ + 0.5f * preliminary_noise_energy_;  // rise slowly
      } else {
        noise_energy_ = preliminary_noise_energy_;  // fall at once
      }
    } else {
      --counter_;
      // In the first period the floor follows the running minimum, even upward from its initial
      // mute-level value. Afterwards it can only drop between period ends.
      noise_energy_ = first_period_ ? preliminary_noise_energy_ : std::min(noise_energy_, preliminary_noise_energy_);
    }
    return EnergyToDbfs(samples);
  }

 private:
  void Initialize(int sample_rate_hz) {
    sample_rate_hz_ = sample_rate_hz;
    first_period_ = true;
    preliminary_noise_energy_set_ = false;
    counter_ = kFramesPerPeriod;
    // Two units of 16-bit noise on every sample: about -84 dBFS.
    min_noise_energy_ = sample_rate_hz * 2.0f * 2.0f / 100.0f;
    preliminary_noise_energy_ = min_noise_energy_;
    noise_energy_ = min_noise_energy_;
  }

  float EnergyToDbfs(int samples) const {
    // Dividing by the sample count gives the mean square. The 48 kHz mute energy of 1920 over 480
    // samples is 4, and 10*log10(4) - 90.309 is about -84.3 dBFS. Mean squares of 1 or less return
    // the bottom value, which also keeps log10 away from zero.
    const float mean_square = noise_energy_ / samples;
    return mean_square <= 1.0f ? -kFullScaleDbfs : 10.0f * std::log10(mean_square) - kFullScaleDbfs;
  }

  int sample_rate_hz_ = 0;
  float min_noise_energy_ = 0.0f;
  bool first_period_ = true;
  bool preliminary_noise_energy_set_ = false;
  float preliminary_noise_energy_ = 0.0f;
  float noise_energy_ = 0.0f;
  int counter_ = kFramesPerPeriod;
};

}  // namespace

std::unique_ptr<NoiseLevelEstimator> CreateNoiseFloorEstimator() { return std::make_unique<NoiseFloorEstimator>(); }

}  // namespace ovelo
}  // namespace vrtc
