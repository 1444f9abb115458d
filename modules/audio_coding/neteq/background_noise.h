// vrtc::BackgroundNoise: per channel, an LPC model and energy of the
// stationary background, learned from decoded audio that is not speech and
// rendered under concealment so that a gap never falls to digital silence.
//
//   vrtc::BackgroundNoise noise(/*num_channels=*/1);
//   noise.Update(decoded, vrtc::BackgroundNoise::Speech::kNotDetected);
//   int16_t buffer[8 + 80];
//   noise.GenerateBackgroundNoise(random, 0, 0, false, 80, buffer);
//   // buffer[8 ..] holds the noise, buffer[0 .. 8) the filter state used.
#ifndef MODULES_AUDIO_CODING_NETEQ_BACKGROUND_NOISE_H_
#define MODULES_AUDIO_CODING_NETEQ_BACKGROUND_NOISE_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "rtc_base/system/library_namespace.h"

namespace vrtc {
class AudioMultiVector;
}  // namespace vrtc

namespace NORVANE_NAMESPACE(vrtc) {

class BackgroundNoise {
 public:
  static constexpr size_t kMaxLpcOrder = 8;
  // Samples of decoded audio a model is learned from.
  static constexpr size_t kVecLen = 256;

  explicit BackgroundNoise(size_t num_channels);
  BackgroundNoise(const BackgroundNoise&) = delete;
  BackgroundNoise& operator=(const BackgroundNoise&) = delete;
  virtual ~BackgroundNoise();

  void Reset();

  // What a voice detector said of the audio to learn from. The SDK
  // library's jitter buffer runs one on decoded audio; the audio engine
  // library's has none, so the energy threshold alone tells noise from
  // speech there.
  enum class Speech {
    kNoDetector,   // the threshold decides
    kDetected,     // not learned from
    kNotDetected,  // learned from even above the threshold
  };

  // Learns from the last 256 samples of every channel unless the detector
  // hears speech. True when a new model was saved.
  bool Update(const AudioMultiVector& input, Speech speech = Speech::kNoDetector);

  // Writes the channel's filter state into buffer[0 .. 8) and
  // `num_noise_samples` of noise from buffer[8] on, shaping
  // `random_vector` (at least that long). Zeros without a model. The mute
  // slope and the flag do not change the result.
  void GenerateBackgroundNoise(const int16_t* random_vector, size_t channel, int mute_slope,
                               bool too_many_expands, size_t num_noise_samples, int16_t* buffer);

  int32_t Energy(size_t channel) const;
  void SetMuteFactor(size_t channel, int16_t value);
  int16_t MuteFactor(size_t channel) const;
  const int16_t* Filter(size_t channel) const;
  const int16_t* FilterState(size_t channel) const;
  // Copies at most kMaxLpcOrder samples.
  void SetFilterState(size_t channel, const int16_t* input, size_t length);
  int16_t Scale(size_t channel) const;
  int16_t ScaleShift(size_t channel) const;
  size_t num_channels() const { return num_channels_; }
  bool initialized() const { return initialized_; }

  // The energy update threshold of a channel (with its low 16-bit part),
  // exposed for inspection.
  int32_t EnergyUpdateThreshold(size_t channel) const;
  int32_t MaxEnergy(size_t channel) const;

 private:
  struct ChannelParameters {
    void Reset();
    int32_t energy;
    int32_t max_energy;
    int32_t energy_update_threshold;
    int32_t low_energy_update_threshold;
    int16_t filter_state[kMaxLpcOrder];
    int16_t filter[kMaxLpcOrder + 1];
    int16_t mute_factor;
    int16_t scale;
    int16_t scale_shift;
  };

  void IncreaseEnergyUpdateThreshold(int32_t sample_energy, size_t channel);
  void SaveParameters(size_t channel, const int16_t* lpc_coefficients,
                      const int16_t* filter_state, int32_t sample_energy,
                      int32_t residual_energy);

  size_t num_channels_;
  std::unique_ptr<ChannelParameters[]> channel_parameters_;
  bool initialized_ = false;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_NETEQ_BACKGROUND_NOISE_H_
