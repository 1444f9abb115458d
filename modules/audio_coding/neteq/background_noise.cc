/*
 * Learns and renders a per-channel model of the stationary background. Update takes the last
 * kVecLen samples of each channel, computes their auto-correlation and energy per sample, and,
 * where the threshold and the detector's answer allow, fits an order-8 LPC filter. It keeps the
 * filter only when the prediction residual is large enough, and SaveParameters then stores the
 * filter, its state, the energy and a gain. While loud blocks are rejected,
 * IncreaseEnergyUpdateThreshold raises the threshold so that later audio can pass.
 * GenerateBackgroundNoise scales a random vector by the gain, runs it through the all-pole filter
 * from the saved state, and applies the mute factor. initialized_ is shared by all channels and is
 * set by the first save on any channel.
 */
#include "modules/audio_coding/neteq/background_noise.h"

#include <string.h>

#include <algorithm>

#include "common_audio/signal_processing/signal_processing_library.h"
#include "modules/audio_coding/neteq/audio_multi_vector.h"
#include "modules/audio_coding/neteq/cross_correlation.h"
#include "rtc_base/checks.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace {

// Used to turn the zero-lag correlation into energy per sample.
constexpr size_t kLogVecLen = 8;  // log2(kVecLen)
constexpr size_t kResidualLength = 64;
constexpr int kLogResidualLength = 6;
// Threshold growth per call while the signal is too loud to learn from:
// 0.0035 in Q16.
constexpr int32_t kThresholdIncrement = 229;
constexpr int32_t kInitialEnergy = 2500;
constexpr int32_t kInitialThreshold = 500000;
// Longest noise block: one maximum pitch lag at 48 kHz, with margin.
constexpr size_t kMaxNoiseSamples = 6 * 125;

// Auto-correlation of `signal` (with kMaxLpcOrder samples readable before
// it) and its energy per sample.
int32_t CalculateAutoCorrelation(const int16_t* signal, size_t length, int32_t* auto_correlation) {
  const int correlation_scale = CrossCorrelationWithAutoShift(
      signal, signal, length, BackgroundNoise::kMaxLpcOrder + 1, -1, auto_correlation);
  // The result is auto_correlation[0] * 2^scale / 256. A scale of 2 gives r0 >> 6, and a scale of
  // 10 gives r0 << 2.
  const int energy_sample_shift = static_cast<int>(kLogVecLen) - correlation_scale;
  if (energy_sample_shift >= 0) return auto_correlation[0] >> energy_sample_shift;
  return auto_correlation[0] << -energy_sample_shift;
}

}  // namespace

void BackgroundNoise::ChannelParameters::Reset() {
  energy = kInitialEnergy;
  max_energy = 0;
  energy_update_threshold = kInitialThreshold;
  low_energy_update_threshold = 0;
  memset(filter_state, 0, sizeof(filter_state));
  memset(filter, 0, sizeof(filter));
  // 4096 is 1.0 in the Q12 format the filter functions use, so a reset filter passes its input
  // unchanged.
  filter[0] = 4096;
  // A mute factor of 0 scales any generated noise to zero until a caller sets it.
  mute_factor = 0;
  scale = 20000;
  scale_shift = 24;
}

BackgroundNoise::BackgroundNoise(size_t num_channels)
    : num_channels_(num_channels), channel_parameters_(new ChannelParameters[num_channels]) {
  Reset();
}

BackgroundNoise::~BackgroundNoise() = default;

void BackgroundNoise::Reset() {
  initialized_ = false;
  for (size_t channel = 0; channel < num_channels_; ++channel) {
    channel_parameters_[channel].Reset();
  }
}

bool BackgroundNoise::Update(const AudioMultiVector& input, Speech speech) {
  if (speech == Speech::kDetected) {
    // Speech is not background.
    return false;
  }
  // Too little audio to learn from: keep the model rather than read before
  // the start of the block.
  if (input.Size() < kVecLen) return false;
  bool saved = false;
  // Channels beyond either count are skipped. saved becomes true if any channel stores a model.
  for (size_t channel = 0; channel < std::min(num_channels_, input.Channels()); ++channel) {
    ChannelParameters& parameters = channel_parameters_[channel];
    int32_t auto_correlation[kMaxLpcOrder + 1];
    int16_t filter_output[kResidualLength];
    int16_t reflection_coefficients[kMaxLpcOrder];
    int16_t lpc_coefficients[kMaxLpcOrder + 1];
    // kMaxLpcOrder zeros of history ahead of the analysed samples.
    int16_t temp_signal_array[kVecLen + kMaxLpcOrder] = {0};
    int16_t* temp_signal = &temp_signal_array[kMaxLpcOrder];
    // The 8 zeros ahead of temp_signal are history for the analysis and the residual filter.
    input[channel].CopyTo(kVecLen, input.Size() - kVecLen, temp_signal);
    const int32_t sample_energy = CalculateAutoCorrelation(temp_signal, kVecLen, auto_correlation);

    // Without a detector, a loud block only raises the threshold. With kNotDetected, learning goes
    // ahead whatever the threshold is.
    if (speech == Speech::kNoDetector &&
        sample_energy >= parameters.energy_update_threshold) {
      IncreaseEnergyUpdateThreshold(sample_energy, channel);
      continue;
    }
    // Quiet signal, or the detector runs and hears no speech.
    if (auto_correlation[0] <= 0) return saved;
    // A quieter block pulls the threshold down to its energy, at least 1, and drops the low part.
    if (sample_energy < parameters.energy_update_threshold) {
      parameters.energy_update_threshold = std::max(sample_energy, int32_t{1});
      parameters.low_energy_update_threshold = 0;
    }
    // Any result other than 1 means no usable filter, and the call ends there.
    if (VrtcSpl_LevinsonDurbin(auto_correlation, lpc_coefficients, reflection_coefficients,
                               kMaxLpcOrder) != 1) {
      return saved;
    }
    // The residual of the last 64 samples tells how flat the spectrum is.
    VrtcSpl_FilterMAFastQ12(temp_signal + kVecLen - kResidualLength, filter_output,
                            lpc_coefficients, kMaxLpcOrder + 1, kResidualLength);
    const int32_t residual_energy =
        VrtcSpl_DotProductWithScale(filter_output, filter_output, kResidualLength, 0);
    // Only a spectrally flat signal (residual at least 5/16 of the energy)
    // counts as noise.
    if (sample_energy > 0 &&
        int64_t{5} * residual_energy >= int64_t{16} * sample_energy) {
      // Saving the last 8 analysed samples lets generated noise continue from them.
      SaveParameters(channel, lpc_coefficients, temp_signal + kVecLen - kMaxLpcOrder,
                     sample_energy, residual_energy);
      saved = true;
    }
  }
  return saved;
}

void BackgroundNoise::GenerateBackgroundNoise(const int16_t* random_vector, size_t channel,
                                              int /*mute_slope*/, bool /*too_many_expands*/,
                                              size_t num_noise_samples, int16_t* buffer) {
  RTC_DCHECK_LE(num_noise_samples, kMaxNoiseSamples);
  // Keeps release builds within the local array of kMaxNoiseSamples.
  num_noise_samples = std::min(num_noise_samples, kMaxNoiseSamples);
  int16_t* noise_samples = &buffer[kMaxLpcOrder];
  if (!initialized_) {
    memset(buffer, 0, (kMaxLpcOrder + num_noise_samples) * sizeof(int16_t));
    return;
  }
  // The saved state is the history that FilterARFastQ12 reads before noise_samples.
  memcpy(buffer, FilterState(channel), kMaxLpcOrder * sizeof(int16_t));
  int16_t scaled_random_vector[kMaxNoiseSamples];
  const int16_t shift = ScaleShift(channel);
  // Half of 2^shift rounds the right shift; shift 24 adds 2^23.
  const int32_t dc_offset = shift > 1 ? (1 << (shift - 1)) : 0;
  VrtcSpl_AffineTransformVector(scaled_random_vector, random_vector, Scale(channel), dc_offset,
                                shift, num_noise_samples);
  VrtcSpl_FilterARFastQ12(scaled_random_vector, noise_samples, Filter(channel), kMaxLpcOrder + 1,
                          num_noise_samples);
  // Fewer than 8 new samples leave the old state in place.
  if (num_noise_samples >= kMaxLpcOrder) {
    SetFilterState(channel, &noise_samples[num_noise_samples - kMaxLpcOrder], kMaxLpcOrder);
  }
  const int16_t mute_factor = MuteFactor(channel);
  // The mute factor is in Q14, so 16384 is full gain and skips the multiply. For example, 8192
  // halves the noise, with 8192 added to round.
  if (mute_factor < 16384) {
    VrtcSpl_AffineTransformVector(noise_samples, noise_samples, mute_factor, 8192, 14,
                                  num_noise_samples);
  }
}

int32_t BackgroundNoise::Energy(size_t channel) const {
  RTC_DCHECK_LT(channel, num_channels_);
  return channel_parameters_[channel].energy;
}

void BackgroundNoise::SetMuteFactor(size_t channel, int16_t value) {
  RTC_DCHECK_LT(channel, num_channels_);
  channel_parameters_[channel].mute_factor = value;
}

int16_t BackgroundNoise::MuteFactor(size_t channel) const {
  RTC_DCHECK_LT(channel, num_channels_);
  return channel_parameters_[channel].mute_factor;
}

const int16_t* BackgroundNoise::Filter(size_t channel) const {
  RTC_DCHECK_LT(channel, num_channels_);
  return channel_parameters_[channel].filter;
}

const int16_t* BackgroundNoise::FilterState(size_t channel) const {
  RTC_DCHECK_LT(channel, num_channels_);
  return channel_parameters_[channel].filter_state;
}

// Length is capped at 8, so the fixed state array cannot be overrun.
void BackgroundNoise::SetFilterState(size_t channel, const int16_t* input, size_t length) {
  RTC_DCHECK_LT(channel, num_channels_);
  length = std::min(length, kMaxLpcOrder);
  memcpy(channel_parameters_[channel].filter_state, input, length * sizeof(int16_t));
}

int16_t BackgroundNoise::Scale(size_t channel) const {
  RTC_DCHECK_LT(channel, num_channels_);
  return channel_parameters_[channel].scale;
}

int16_t BackgroundNoise::ScaleShift(size_t channel) const {
  RTC_DCHECK_LT(channel, num_channels_);
  return channel_parameters_[channel].scale_shift;
}

int32_t BackgroundNoise::EnergyUpdateThreshold(size_t channel) const {
  RTC_DCHECK_LT(channel, num_channels_);
  return channel_parameters_[channel].energy_update_threshold;
}

int32_t BackgroundNoise::MaxEnergy(size_t channel) const {
  RTC_DCHECK_LT(channel, num_channels_);
  return channel_parameters_[channel].max_energy;
}

// Example: a threshold of 500000 = 7 * 65536 + 41248 with a low part of 0 gives a temp of 229 *
// 41248 = 9445792. The high part gains 229 * 7 = 1603 plus 9445792 >> 16 = 144, reaching 501747,
// and 8608 stays in the low part: a rise of about 0.35 %.
void BackgroundNoise::IncreaseEnergyUpdateThreshold(int32_t sample_energy, size_t channel) {
  // The threshold is kept as a 32-bit high part and a 16-bit low part so
  // that the 0.35 % steps of a small threshold are not lost to rounding.
  ChannelParameters& parameters = channel_parameters_[channel];
  int32_t temp_energy = (kThresholdIncrement * parameters.low_energy_update_threshold) >> 16;
  temp_energy += kThresholdIncrement * (parameters.energy_update_threshold & 0xFFFF);
  parameters.low_energy_update_threshold += temp_energy;
  parameters.energy_update_threshold +=
      kThresholdIncrement * (parameters.energy_update_threshold >> 16);
  parameters.energy_update_threshold += parameters.low_energy_update_threshold >> 16;
  parameters.low_energy_update_threshold &= 0xFFFF;

  // The maximum decays slowly, so that the threshold follows the loudest
  // recent level down again.
  parameters.max_energy -= parameters.max_energy >> 10;
  parameters.max_energy = std::max(parameters.max_energy, sample_energy);
  // This sets a floor of max_energy / 2^20, rounded; 10000000 gives 10.
  const int32_t threshold_from_max = (parameters.max_energy + 524288) >> 20;
  parameters.energy_update_threshold =
      std::max(parameters.energy_update_threshold, threshold_from_max);
}

void BackgroundNoise::SaveParameters(size_t channel, const int16_t* lpc_coefficients,
                                     const int16_t* filter_state, int32_t sample_energy,
                                     int32_t residual_energy) {
  ChannelParameters& parameters = channel_parameters_[channel];
  memcpy(parameters.filter, lpc_coefficients, (kMaxLpcOrder + 1) * sizeof(int16_t));
  memcpy(parameters.filter_state, filter_state, kMaxLpcOrder * sizeof(int16_t));
  // An energy of at least 1 keeps the threshold positive.
  parameters.energy = std::max(sample_energy, int32_t{1});
  parameters.energy_update_threshold = parameters.energy;
  parameters.low_energy_update_threshold = 0;

  // Normalise the residual energy to an even shift so that its square root
  // is exact in the exponent.
  int norm_shift = VrtcSpl_NormW32(residual_energy) - 1;
  if (norm_shift & 1) norm_shift -= 1;
  if (norm_shift >= 0) {
    residual_energy <<= norm_shift;
  } else {
    residual_energy >>= -norm_shift;
  }
  parameters.scale = static_cast<int16_t>(VrtcSpl_SqrtFloor(residual_energy));
  // The gain scale >> scale_shift works out to sqrt(residual_energy / 64) / 2^13.
  parameters.scale_shift = static_cast<int16_t>(13 + ((kLogResidualLength + norm_shift) / 2));
  initialized_ = true;
}

}  // namespace vrtc
