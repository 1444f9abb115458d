/*
 * Conceals lost audio by continuing the most recent output from the sync buffer. On the first call
 * of an expand period, AnalyzeSignal picks pitch lags from channel 0 using a downsampled
 * correlation and a distortion search. For each channel it then stores two expansion vectors, a
 * voicing mix factor, an AR filter and gain for noise-like excitation, and a mute slope. Each
 * later Process call emits one lag-long period per channel: a voiced period that is overlap-added
 * onto the sync buffer's tail, cross-faded with filtered random excitation, muted and summed with
 * background noise. UpdateLagIndex moves among the lags between calls; the
 * SetParametersFor*AfterExpand methods end the period, and Reset forces a fresh analysis.
 */
#include "modules/audio_coding/neteq/expand.h"

#include <string.h>

#include <algorithm>
#include <limits>

#include "common_audio/signal_processing/signal_processing_library.h"
#include "modules/audio_coding/neteq/audio_multi_vector.h"
#include "modules/audio_coding/neteq/background_noise.h"
#include "modules/audio_coding/neteq/cross_correlation.h"
#include "modules/audio_coding/neteq/dsp_helper.h"
#include "modules/audio_coding/neteq/internal/expand_parameters.h"
#include "modules/audio_coding/neteq/random_vector.h"
#include "modules/audio_coding/neteq/statistics_calculator.h"
#include "modules/audio_coding/neteq/sync_buffer.h"
#include "rtc_base/checks.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace {

constexpr int kMaxSampleRate = 48000;
// Rate multiple relative to 8 kHz: 6 at 48 kHz, which sizes every stack buffer below.
constexpr int kMaxFsMult = kMaxSampleRate / 8000;
// Lags stay within 120 samples at 8 kHz; the expansion vectors reach half
// as far again at most (ExpandOptions::half_again_max_lag).
constexpr size_t kMaxAnalysisLag = 120;
// 6 * 120 * 3 / 2 = 1080 samples: the longest expansion vector at 48 kHz when lags may grow by
// half.
constexpr size_t kMaxLagSamples = kMaxFsMult * kMaxAnalysisLag * 3 / 2;
// Longest random excitation: a maximum lag's worth, or the longest noise
// segment of the analysis.
constexpr size_t kMaxRandomSamples = kMaxLagSamples + 30;
// Samples compared per lag in the distortion search, at 8 kHz; multiplied by the rate multiple
// before use.
constexpr size_t kDistortionLength = 20;
// 160 samples at 8 kHz is the 20 ms the LPC analysis reads.
constexpr size_t kLpcAnalysisLength = 160;
// The analysis looks at the last 32 ms.
constexpr size_t kAnalysisLength = 256;

// x shifted left by `shift`, or right by -shift.
int32_t ShiftW32(int32_t x, int shift) {
  // The shift goes through uint32_t so that shifting a negative value left is defined behaviour.
  if (shift >= 0) return static_cast<int32_t>(static_cast<uint32_t>(x) << shift);
  return x >> -shift;
}

// Overlap-add windows (Q15) of the rate.
void OverlapWindows(int fs_hz, int16_t* muting_window, int16_t* muting_window_increment,
                    int16_t* unmuting_window, int16_t* unmuting_window_increment) {
  // Any rate that is not 8, 16 or 32 kHz takes the 48 kHz windows; the constructor allows only
  // these four rates.
  switch (fs_hz) {
    case 8000:
      *muting_window = DspHelper::kMuteFactorStart8kHz;
      *muting_window_increment = DspHelper::kMuteFactorIncrement8kHz;
      *unmuting_window = DspHelper::kUnmuteFactorStart8kHz;
      *unmuting_window_increment = DspHelper::kUnmuteFactorIncrement8kHz;
      break;
    case 16000:
      *muting_window = DspHelper::kMuteFactorStart16kHz;
      *muting_window_increment = DspHelper::kMuteFactorIncrement16kHz;
      *unmuting_window = DspHelper::kUnmuteFactorStart16kHz;
      *unmuting_window_increment = DspHelper::kUnmuteFactorIncrement16kHz;
      break;
    case 32000:
      *muting_window = DspHelper::kMuteFactorStart32kHz;
      *muting_window_increment = DspHelper::kMuteFactorIncrement32kHz;
      *unmuting_window = DspHelper::kUnmuteFactorStart32kHz;
      *unmuting_window_increment = DspHelper::kUnmuteFactorIncrement32kHz;
      break;
    default:
      *muting_window = DspHelper::kMuteFactorStart48kHz;
      *muting_window_increment = DspHelper::kMuteFactorIncrement48kHz;
      *unmuting_window = DspHelper::kUnmuteFactorStart48kHz;
      *unmuting_window_increment = DspHelper::kUnmuteFactorIncrement48kHz;
      break;
  }
}

}  // namespace

namespace expand_internal {

// Maps a Q14 correlation coefficient to a Q14 voiced share with a cubic whose coefficients are
// Q12, so the Q26 sum divided by 4096 is Q14. For x1 = 16384 all powers equal 16384, the sum is
// 16384 * 4106, and 4106 * 4 = 16424 is clamped to 16384; at or below the threshold the result is
// 0.
int16_t VoiceMixFactor(int32_t correlation_coefficient, int voiced_threshold_q14) {
  if (correlation_coefficient <= voiced_threshold_q14) return 0;
  const int32_t x1 = correlation_coefficient;
  const int32_t x2 = (x1 * x1) >> 14;
  const int32_t x3 = (x1 * x2) >> 14;
  int32_t temp_sum = -5179 * 16384;
  temp_sum += 19931 * x1;
  temp_sum += -16422 * x2;
  temp_sum += 5776 * x3;
  return static_cast<int16_t>(std::max(0, std::min(temp_sum / 4096, 16384)));
}

// Builds the three lags Process cycles through. For distortion 50 and correlation 46 they are 50,
// 48 and 47; for distortion 46 and correlation 51 they are 46, 48 and 49. max_lag is 1.5 times the
// larger lag, capped at a quarter second, when half_again_max_lag is set.
Lags ExpansionLags(size_t distortion_lag, size_t correlation_lag, int fs_hz,
                   bool half_again_max_lag) {
  Lags lags;
  const size_t larger_lag = std::max(distortion_lag, correlation_lag);
  lags.max_lag = half_again_max_lag ? std::min(static_cast<size_t>(fs_hz / 4),
                                               static_cast<size_t>(1.5 * larger_lag))
                                    : larger_lag;
  if (distortion_lag == correlation_lag) {
    lags.lag[0] = lags.lag[1] = lags.lag[2] = distortion_lag;
  } else {
    lags.lag[0] = distortion_lag;
    lags.lag[1] = (distortion_lag + correlation_lag) / 2;
    // The third lag rounds towards the correlation lag.
    if (distortion_lag > correlation_lag) {
      lags.lag[2] = (distortion_lag + correlation_lag - 1) / 2;
    } else {
      lags.lag[2] = (distortion_lag + correlation_lag + 1) / 2;
    }
  }
  return lags;
}

}  // namespace expand_internal

// The overlap is fs / 1600 samples: 5 at 8 kHz and 30 at 48 kHz, matching the kMaxFsMult * 5
// margin of the buffers in Process.
Expand::Expand(BackgroundNoise* background_noise, SyncBuffer* sync_buffer,
               RandomVector* random_vector, StatisticsCalculator* statistics, int fs,
               size_t num_channels, const ExpandOptions& options)
    : options_(options),
      random_vector_(random_vector),
      sync_buffer_(sync_buffer),
      background_noise_(background_noise),
      statistics_(statistics),
      fs_hz_(fs),
      num_channels_(num_channels),
      overlap_length_(static_cast<size_t>(fs / 1600)),
      channel_parameters_(new ChannelParameters[num_channels]) {
  RTC_DCHECK(fs == 8000 || fs == 16000 || fs == 32000 || fs == 48000);
  RTC_DCHECK_GT(num_channels, 0);
}

Expand::~Expand() = default;

// With first_expand_ set, the next Process call reruns AnalyzeSignal; clearing the vectors drops
// the previous analysis.
void Expand::Reset() {
  first_expand_ = true;
  consecutive_expands_ = 0;
  max_lag_ = 0;
  for (size_t channel = 0; channel < num_channels_; ++channel) {
    channel_parameters_[channel].expand_vector0.Clear();
    channel_parameters_[channel].expand_vector1.Clear();
  }
}

// Fills output with current_lag samples per channel and always returns 0.
int Expand::Process(AudioMultiVector* output) {
  int16_t random_vector[kMaxRandomSamples];
  int16_t scaled_random_vector[kMaxLagSamples];
  int16_t temp_data[kMaxLagSamples + kMaxFsMult * 5];
  // The first overlap_length_ samples of the voiced copy go into the overlap-add with the history;
  // the period itself starts at voiced_vector.
  int16_t* voiced_vector_storage = temp_data;
  int16_t* voiced_vector = &voiced_vector_storage[overlap_length_];
  constexpr size_t kNoiseLpcOrder = BackgroundNoise::kMaxLpcOrder;
  int16_t unvoiced_array_memory[kNoiseLpcOrder + kMaxLagSamples];
  // Both views leave room in front for filter state: the unvoiced part's AR state, and after
  // mixing the same memory is reused for the background noise, whose samples start at
  // noise_vector.
  int16_t* unvoiced_vector = unvoiced_array_memory + kUnvoicedLpcOrder;
  int16_t* noise_vector = unvoiced_array_memory + kNoiseLpcOrder;

  const int fs_mult = fs_hz_ / 8000;

  // The first call analyses the history and fills random_vector from the table; later calls draw
  // max_lag_ new samples with seed increment 2.
  if (first_expand_) {
    AnalyzeSignal(random_vector);
    first_expand_ = false;
    expand_duration_samples_ = 0;
  } else {
    // A fresh stretch of excitation for every period, so that the noise
    // does not repeat audibly.
    GenerateRandomVector(2, max_lag_, random_vector);
  }

  UpdateLagIndex();

  // Example: max_lag_ 75, overlap 5 and lag 48 give a vector of 80 samples, and the voiced copy is
  // its last 53 samples, starting at position 27.
  const size_t expansion_vector_length = max_lag_ + overlap_length_;
  const size_t current_lag = expand_lags_[current_lag_index_];
  const size_t expansion_vector_position = expansion_vector_length - current_lag - overlap_length_;
  const size_t voiced_length = current_lag + overlap_length_;
  for (size_t channel = 0; channel < num_channels_; ++channel) {
    ChannelParameters& parameters = channel_parameters_[channel];
    // Voiced part: the lag-long period, mixed from the two candidate
    // vectors depending on the lag index.
    if (current_lag_index_ == 0) {
      parameters.expand_vector0.CopyTo(voiced_length, expansion_vector_position,
                                       voiced_vector_storage);
    } else {
      int16_t temp_0[kMaxLagSamples + kMaxFsMult * 5];
      int16_t temp_1[kMaxLagSamples + kMaxFsMult * 5];
      parameters.expand_vector0.CopyTo(voiced_length, expansion_vector_position, temp_0);
      parameters.expand_vector1.CopyTo(voiced_length, expansion_vector_position, temp_1);
      // Lag index 1 rounds (3 * v0 + v1) >> 2; index 2 rounds (v0 + v1) >> 1.
      if (current_lag_index_ == 1) {
        // 3/4 of vector 0 and 1/4 of vector 1.
        VrtcSpl_ScaleAndAddVectorsWithRound(temp_0, 3, temp_1, 1, 2, voiced_vector_storage,
                                            voiced_length);
      } else {
        // Half of each.
        VrtcSpl_ScaleAndAddVectorsWithRound(temp_0, 1, temp_1, 1, 1, voiced_vector_storage,
                                            voiced_length);
      }
    }

    // The windows are reloaded for each channel because the overlap loop advances them.
    int16_t muting_window, muting_window_increment;
    int16_t unmuting_window, unmuting_window_increment;
    OverlapWindows(fs_hz_, &muting_window, &muting_window_increment, &unmuting_window,
                   &unmuting_window_increment);

    // Smooth the join with what was played last, unless the concealment has
    // already faded or is mostly noise.
    if (parameters.mute_factor > 819 && parameters.current_voice_mix_factor > 8192) {
      // Overwrites the last overlap_length_ samples already in the sync buffer. This runs only
      // while the mute factor is above 819 (0.05 in Q14) and the voiced share above 8192 (0.5).
      const size_t start_ix = sync_buffer_->Size() - overlap_length_;
      AudioVector& history = (*sync_buffer_)[channel];
      for (size_t i = 0; i < overlap_length_; ++i) {
        // History fades out under the Q15 muting window while the muted voiced start fades in;
        // adding 16384 rounds the shift by 15.
        history[start_ix + i] = static_cast<int16_t>(
            (history[start_ix + i] * muting_window +
             ((parameters.mute_factor * voiced_vector_storage[i]) >> 14) * unmuting_window +
             16384) >>
            15);
        muting_window = static_cast<int16_t>(muting_window + muting_window_increment);
        unmuting_window = static_cast<int16_t>(unmuting_window + unmuting_window_increment);
      }
    }

    // Unvoiced part: scaled excitation through the AR filter.
    memcpy(unvoiced_vector - kUnvoicedLpcOrder, parameters.ar_filter_state,
           sizeof(int16_t) * kUnvoicedLpcOrder);
    // Half of the divisor, so the shift by ar_gain_scale rounds to nearest.
    const int32_t add_constant =
        parameters.ar_gain_scale > 0 ? (1 << (parameters.ar_gain_scale - 1)) : 0;
    VrtcSpl_AffineTransformVector(scaled_random_vector, random_vector, parameters.ar_gain,
                                  add_constant, parameters.ar_gain_scale, current_lag);
    // Loading the saved state in front of unvoiced_vector keeps the AR output continuous across
    // calls.
    VrtcSpl_FilterARFastQ12(scaled_random_vector, unvoiced_vector, parameters.ar_filter,
                            kUnvoicedLpcOrder + 1, current_lag);
    // Keeps the last kUnvoicedLpcOrder outputs as the next call's state; this needs current_lag to
    // be at least kUnvoicedLpcOrder.
    memcpy(parameters.ar_filter_state, &unvoiced_vector[current_lag - kUnvoicedLpcOrder],
           sizeof(int16_t) * kUnvoicedLpcOrder);

    // Mix: the shorter the pitch period, the faster the voiced part gives
    // way to noise (about 8, 16 or 32 ms).
    int temp_shift = (31 - VrtcSpl_NormW32(static_cast<int32_t>(max_lag_))) - 5;
    // temp_shift is the bit length of max_lag_ minus 5. For max_lag_ 75 (7 bits) it is 2, so the
    // mix factor drops by 64 per sample in Q14, reaching zero from 1.0 in 256 samples.
    int16_t mix_factor_increment = static_cast<int16_t>(256 >> temp_shift);
    // After a normal or merge decision stop_muting_ is set, and the voiced share is then held
    // where it is.
    if (stop_muting_) mix_factor_increment = 0;
    temp_shift = 8 - temp_shift;
    // Samples needed to step from the current share down to the target: span / increment, done as
    // a shift by 8 - temp_shift. A span of 8384 with increment 64 gives 131, which is then capped
    // at the lag.
    const int mix_span = parameters.current_voice_mix_factor - parameters.voice_mix_factor;
    size_t cross_fade_length = mix_span > 0 ? static_cast<size_t>(mix_span >> temp_shift) : 0;
    cross_fade_length = std::min(cross_fade_length, current_lag);
    // The mix is written from temp_data[0], overlap_length_ samples behind the voiced samples it
    // still reads from the same buffer.
    DspHelper::CrossFade(voiced_vector, unvoiced_vector, cross_fade_length,
                         &parameters.current_voice_mix_factor, mix_factor_increment, temp_data);
    if (cross_fade_length < current_lag) {
      // If mixing was active, the rest of the period has reached the target share; with a zero
      // increment the current share is kept.
      if (mix_factor_increment != 0) {
        parameters.current_voice_mix_factor = parameters.voice_mix_factor;
      }
      // The two weights add up to 16384, so the shift by 14 keeps the level.
      const int16_t unvoiced_scale = static_cast<int16_t>(16384 - parameters.current_voice_mix_factor);
      VrtcSpl_ScaleAndAddVectorsWithRound(
          voiced_vector + cross_fade_length, parameters.current_voice_mix_factor,
          unvoiced_vector + cross_fade_length, unvoiced_scale, 14, temp_data + cross_fade_length,
          current_lag - cross_fade_length);
    }

    // A long gap fades faster: at least 1.0 -> 0.95 in 6.25 ms from the
    // first raise on, twice that from the second.
    if (consecutive_expands_ == options_.first_mute_slope_raise) {
      // 1049 / 2^20 per sample at 8 kHz, divided by the rate multiple so the fade per millisecond
      // does not depend on the rate.
      parameters.mute_slope = std::max(parameters.mute_slope, 1049 / fs_mult);
    }
    if (consecutive_expands_ == options_.second_mute_slope_raise) {
      parameters.mute_slope = std::max(parameters.mute_slope, 2097 / fs_mult);
    }

    // An onset is played at full level in its first period.
    if (consecutive_expands_ != 0 || !parameters.onset) {
      // Applies the mute factor in Q14 with rounding. An onset's first period skips this and the
      // slope, staying at full level.
      VrtcSpl_AffineTransformVector(temp_data, temp_data, parameters.mute_factor, 8192, 14,
                                    current_lag);
      // MuteSignal ramps the gain down within the period; the code below carries the level reached
      // at its end into mute_factor for the next call.
      if (!stop_muting_) {
        DspHelper::MuteSignal(temp_data, parameters.mute_slope, current_lag);
        // Q20 slope over the lag, down to Q14.
        int16_t gain = static_cast<int16_t>(
            16384 - ((static_cast<int32_t>(current_lag) * parameters.mute_slope + 8192) >> 6));
        // Example: lag 50 and slope 1049 give (52450 + 8192) >> 6 = 947, so gain 15437 (about
        // 0.94), which is then scaled by the old mute factor.
        gain = static_cast<int16_t>((gain * parameters.mute_factor + 8192) >> 14);
        // Never get stuck at a small but audible level.
        if (consecutive_expands_ > 3 && gain >= parameters.mute_factor) {
          // When rounding would leave the factor unchanged after three expands, it drops straight
          // to zero instead.
          parameters.mute_factor = 0;
        } else {
          parameters.mute_factor = gain;
        }
      }
    }

    // The unvoiced samples are finished with, so the noise generator reuses unvoiced_array_memory;
    // its output begins at noise_vector.
    background_noise_->GenerateBackgroundNoise(random_vector, channel, parameters.mute_slope,
                                               TooManyExpands(), current_lag,
                                               unvoiced_array_memory);
    for (size_t i = 0; i < current_lag; ++i) {
      temp_data[i] = static_cast<int16_t>(temp_data[i] + noise_vector[i]);
    }
    // Only channel 0 resizes the output, so all channels share the length current_lag.
    if (channel == 0) {
      if (output->Size() != current_lag) {
        output->Clear();
        output->AssertSize(current_lag);
      }
    }
    (*output)[channel].OverwriteAt(temp_data, current_lag, 0);
  }

  // Both counters saturate: the expand count at the option's maximum and the duration at two
  // seconds of samples.
  consecutive_expands_ = std::min(consecutive_expands_ + 1, options_.max_consecutive_expands);
  expand_duration_samples_ =
      std::min(expand_duration_samples_ + output->Size(), static_cast<size_t>(fs_hz_) * 2);
  return 0;
}

// With index 0 and direction 0, the next UpdateLagIndex stays at lag 0. Only this path logs the
// delayed-packet outage, using the duration gathered by Process.
void Expand::SetParametersForNormalAfterExpand() {
  current_lag_index_ = 0;
  lag_index_direction_ = 0;
  stop_muting_ = true;
  statistics_->LogDelayedPacketOutageEvent(static_cast<int>(expand_duration_samples_), fs_hz_);
  statistics_->EndExpandEvent(fs_hz_);
}

// Index -1 with direction 1 makes the next UpdateLagIndex land on lag 0.
void Expand::SetParametersForMergeAfterExpand() {
  current_lag_index_ = -1;
  lag_index_direction_ = 1;
  stop_muting_ = true;
  statistics_->EndExpandEvent(fs_hz_);
}

int16_t Expand::MuteFactor(size_t channel) const {
  RTC_DCHECK_LT(channel, num_channels_);
  return channel_parameters_[channel].mute_factor;
}

// True only inside a running concealment in which every channel's mute factor has reached 0.
bool Expand::Muted() const {
  if (first_expand_ || stop_muting_) return false;
  for (size_t channel = 0; channel < num_channels_; ++channel) {
    if (channel_parameters_[channel].mute_factor != 0) return false;
  }
  return true;
}

int32_t Expand::mute_slope(size_t channel) const {
  RTC_DCHECK_LT(channel, num_channels_);
  return channel_parameters_[channel].mute_slope;
}

const AudioVector& Expand::expand_vector0(size_t channel) const {
  RTC_DCHECK_LT(channel, num_channels_);
  return channel_parameters_[channel].expand_vector0;
}

const AudioVector& Expand::expand_vector1(size_t channel) const {
  RTC_DCHECK_LT(channel, num_channels_);
  return channel_parameters_[channel].expand_vector1;
}

// Index -1 with direction 1 makes the first Process call use lag 0. Mute factor and voiced share
// both start at 16384 (1.0 in Q14).
void Expand::InitializeForAnExpandPeriod() {
  lag_index_direction_ = 1;
  current_lag_index_ = -1;
  stop_muting_ = false;
  random_vector_->set_seed_increment(1);
  consecutive_expands_ = 0;
  for (size_t channel = 0; channel < num_channels_; ++channel) {
    channel_parameters_[channel].current_voice_mix_factor = 16384;
    channel_parameters_[channel].mute_factor = 16384;
    // The background noise fades in under the concealment.
    background_noise_->SetMuteFactor(channel, 0);
  }
}

// Fills length samples in chunks of at most kRandomTableSize, raising the seed increment before
// each chunk.
void Expand::GenerateRandomVector(int16_t seed_increment, size_t length,
                                  int16_t* random_vector) {
  size_t samples_generated = 0;
  while (samples_generated < length) {
    const size_t rand_length =
        std::min(length - samples_generated, RandomVector::kRandomTableSize);
    random_vector_->IncreaseSeedIncrement(seed_increment);
    random_vector_->Generate(rand_length, &random_vector[samples_generated]);
    samples_generated += rand_length;
  }
}

// Bounces the index between 0 and kNumLags - 1; from -1 with three lags it runs 0, 1, 2, 1, 0, 1
// and so on.
void Expand::UpdateLagIndex() {
  current_lag_index_ += lag_index_direction_;
  if (current_lag_index_ <= 0) lag_index_direction_ = 1;
  if (current_lag_index_ >= static_cast<int>(kNumLags) - 1) lag_index_direction_ = -1;
  current_lag_index_ = std::max(0, std::min(current_lag_index_, static_cast<int>(kNumLags) - 1));
}

void Expand::Correlation(const int16_t* input, size_t input_length, int16_t* output) const {
  const int16_t* filter_coefficients = nullptr;
  size_t num_coefficients = 0;
  int downsampling_factor = 0;
  const bool supported = DspHelper::DownsamplingFilter(fs_hz_, &filter_coefficients,
                                                       &num_coefficients, &downsampling_factor);
  RTC_DCHECK(supported);
  // Lags 10 to 63 at 4 kHz (2.5 to 15.75 ms).
  constexpr size_t kCorrelationStartLag = 10;
  constexpr size_t kNumCorrelationLags = 54;
  constexpr size_t kCorrelationLength = 60;
  // 10 + 54 + 60 = 124 downsampled samples: the 60-sample window plus every lag it is shifted back
  // by.
  constexpr size_t kDownsampledLength = kCorrelationStartLag + kNumCorrelationLags + kCorrelationLength;
  int16_t downsampled_input[kDownsampledLength];
  // The number of input samples that downsample to those 124, taken from the end of the input.
  const size_t span = kDownsampledLength * static_cast<size_t>(downsampling_factor);
  // The filter reads into the samples before the span: the history is long
  // enough.
  VrtcSpl_DownsampleFast(input + input_length - span, span, downsampled_input,
                         kDownsampledLength, filter_coefficients, num_coefficients,
                         downsampling_factor, 0);

  const int16_t max_value = VrtcSpl_MaxAbsValueW16(downsampled_input, kDownsampledLength);
  // Scales the peak up to about 15 bits. A peak of 1000 (10 bits) has norm 21, giving -5, a shift
  // of 5 to the left.
  const int16_t norm_shift = static_cast<int16_t>(16 - VrtcSpl_NormW32(max_value));
  VrtcSpl_VectorBitShiftW16(downsampled_input, kDownsampledLength, downsampled_input, norm_shift);

  int32_t correlation[kNumCorrelationLags];
  // Correlates the last 60 samples with windows 10 to 63 samples earlier; correlation[0] is the
  // 10-sample lag.
  CrossCorrelationWithAutoShift(
      &downsampled_input[kDownsampledLength - kCorrelationLength],
      &downsampled_input[kDownsampledLength - kCorrelationLength - kCorrelationStartLag],
      kCorrelationLength, kNumCorrelationLags, -1, correlation);

  const int32_t max_correlation = VrtcSpl_MaxAbsValueW32(correlation, kNumCorrelationLags);
  // The shift leaves at most about 13 bits for the peak, so sums of the output fit in int32; small
  // peaks are not shifted.
  const int norm_shift2 = std::max(18 - VrtcSpl_NormW32(max_correlation), 0);
  VrtcSpl_VectorBitShiftW32ToW16(output, kNumCorrelationLags, correlation, norm_shift2);
}

// Runs once at the start of each expand period and fills every field that Process reads.
// random_vector receives the first period's excitation.
void Expand::AnalyzeSignal(int16_t* random_vector) {
  int32_t auto_correlation[kUnvoicedLpcOrder + 1];
  int16_t reflection_coeff[kUnvoicedLpcOrder];
  // PeakDetection may read one value past the searched 51.
  int16_t correlation_vector[54 + 1] = {0};
  size_t best_correlation_index[kNumCorrelationCandidates];
  int16_t best_correlation[kNumCorrelationCandidates];
  size_t best_distortion_index[kNumCorrelationCandidates];
  int16_t best_distortion[kNumCorrelationCandidates];
  // One value per lag between the distortion and correlation lags, which lie at most 99 * fs_mult
  // apart.
  int32_t correlation_vector2[99 * kMaxFsMult + 1];
  int32_t best_distortion_w32[kNumCorrelationCandidates];
  int16_t unvoiced_array_memory[kUnvoicedLpcOrder + 128];
  int16_t* unvoiced_vector = unvoiced_array_memory + kUnvoicedLpcOrder;

  const size_t fs_mult = static_cast<size_t>(fs_hz_ / 8000);
  const size_t fs_mult_4 = fs_mult * 4;
  const size_t fs_mult_20 = fs_mult * 20;
  const size_t fs_mult_120 = fs_mult * 120;
  const size_t fs_mult_dist_len = fs_mult * kDistortionLength;
  const size_t fs_mult_lpc_analysis_len = fs_mult * kLpcAnalysisLength;

  const size_t signal_length = kAnalysisLength * fs_mult;
  // The analysis reads the last 32 ms; the second expansion vector lies a
  // distortion lag before an expansion vector of up to 1.5 lags plus the
  // overlap, which reaches up to 38 ms back: copy enough for both.
  const size_t history_length = std::min(
      sync_buffer_->Size(),
      std::max(signal_length, (kMaxLagSamples / kMaxFsMult + kMaxAnalysisLag + 5) * fs_mult));
  RTC_DCHECK_GE(history_length, signal_length);
  const size_t history_before_signal = history_length - signal_length;
  std::unique_ptr<int16_t[]> history_storage(new int16_t[history_length]);
  // audio_history[0] is the start of the last 32 ms; the extra history before it is reached with
  // negative offsets.
  int16_t* const audio_history = history_storage.get() + history_before_signal;
  (*sync_buffer_)[0].CopyTo(history_length, sync_buffer_->Size() - history_length,
                            history_storage.get());

  // Resets the mute and mix state before the per-channel fields are recomputed.
  InitializeForAnExpandPeriod();

  Correlation(audio_history, signal_length, correlation_vector);
  constexpr size_t kSearchedCorrelations = 51;
  DspHelper::PeakDetection(correlation_vector, kSearchedCorrelations, kNumCorrelationCandidates,
                           static_cast<int>(fs_mult), best_correlation_index, best_correlation);
  // The correlation lags start at 2.5 ms.
  for (size_t i = 0; i < kNumCorrelationCandidates; ++i) {
    // Adding 20 * fs_mult offsets the index by the 2.5 ms lag at which correlation starts.
    best_correlation_index[i] += fs_mult_20;
  }

  // The least distorting lag near each candidate.
  int distortion_scale = 0;
  // Each candidate is refined within plus or minus 4 * fs_mult, clamped to 20 * fs_mult up to 120
  // * fs_mult - 1. At 16 kHz a candidate at 50 searches 42 to 58; one at 44 searches 40 to 52.
  for (size_t i = 0; i < kNumCorrelationCandidates; ++i) {
    const size_t min_index = best_correlation_index[i] > fs_mult_4
                                 ? std::max(fs_mult_20, best_correlation_index[i] - fs_mult_4)
                                 : fs_mult_20;
    const size_t max_index = std::min(fs_mult_120 - 1, best_correlation_index[i] + fs_mult_4);
    best_distortion_index[i] = DspHelper::MinDistortion(
        &audio_history[signal_length - fs_mult_dist_len], min_index, max_index,
        fs_mult_dist_len, &best_distortion_w32[i]);
    // One shift for all candidates, so their 16-bit distortions stay comparable.
    distortion_scale = std::max(16 - VrtcSpl_NormW32(best_distortion_w32[i]), distortion_scale);
  }
  VrtcSpl_VectorBitShiftW32ToW16(best_distortion, kNumCorrelationCandidates, best_distortion_w32,
                                 distortion_scale);

  // Best candidate: the largest correlation-to-distortion ratio.
  int32_t best_ratio = std::numeric_limits<int32_t>::min();
  size_t best_index = 0;
  for (size_t i = 0; i < kNumCorrelationCandidates; ++i) {
    int32_t ratio;
    // A zero distortion wins unless its correlation is also zero; on a tie the earlier candidate
    // is kept.
    if (best_distortion[i] > 0) {
      ratio = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>(best_correlation[i]))
                                   << 16) /
              best_distortion[i];
    } else if (best_correlation[i] == 0) {
      ratio = 0;
    } else {
      ratio = std::numeric_limits<int32_t>::max();
    }
    if (ratio > best_ratio) {
      best_index = i;
      best_ratio = ratio;
    }
  }

  const size_t distortion_lag = best_distortion_index[best_index];
  const size_t correlation_lag = best_correlation_index[best_index];
  distortion_lag_ = distortion_lag;
  correlation_lag_ = correlation_lag;
  const expand_internal::Lags lags =
      expand_internal::ExpansionLags(distortion_lag, correlation_lag, fs_hz_,
                                     options_.half_again_max_lag);
  // Never beyond the copied history (only a very short output history
  // could bind here).
  max_lag_ = std::min(lags.max_lag, history_length - overlap_length_ - distortion_lag);

  // The correlation window is distortion_lag + 10, held between 60 and 120 samples at 8 kHz: lag
  // 50 gives 60, lag 80 gives 90.
  const size_t correlation_length =
      std::max(std::min(distortion_lag + 10, fs_mult_120), static_cast<size_t>(60 * fs_mult));
  const size_t start_index = std::min(distortion_lag, correlation_lag);
  // Every lag between the two candidate lags inclusive: lags 50 and 46 give 5 lags starting at 46.
  const size_t correlation_lags = (distortion_lag > correlation_lag
                                       ? distortion_lag - correlation_lag
                                       : correlation_lag - distortion_lag) +
                                  1;
  RTC_DCHECK_LE(correlation_lags, 99 * fs_mult + 1);

  for (size_t i = 0; i < kNumLags; ++i) expand_lags_[i] = lags.lag[i];

  // The lags come from channel 0. Each channel's own history gives its
  // expansion vectors, voicing, spectral shape and fading, or channel 0's
  // gives every channel's, so that the channels of a concealment stay in
  // step.
  const int16_t* history = audio_history;
  // history always points into history_storage, so copying channel n over it swaps the data that
  // every read below sees.
  for (size_t channel = 0; channel < num_channels_; ++channel) {
    ChannelParameters& parameters = channel_parameters_[channel];
    if (channel > 0 && options_.per_channel_history) {
      (*sync_buffer_)[channel].CopyTo(history_length, sync_buffer_->Size() - history_length,
                                      history_storage.get());
    }

    const int16_t signal_max = VrtcSpl_MaxAbsValueW16(
        &history[signal_length - correlation_length - start_index - correlation_lags],
        correlation_length + start_index + correlation_lags - 1);
    // A shift that keeps correlation_length products of signal_max squared within 31 bits; zero
    // when they already fit.
    int correlation_scale = (31 - VrtcSpl_NormW32(signal_max * signal_max)) +
                            (31 - VrtcSpl_NormW32(static_cast<int32_t>(correlation_length))) - 31;
    correlation_scale = std::max(0, correlation_scale);

    VrtcSpl_CrossCorrelation(correlation_vector2, &history[signal_length - correlation_length],
                             &history[signal_length - correlation_length - start_index],
                             correlation_length, correlation_lags, correlation_scale, -1);
    size_t best_lag = VrtcSpl_MaxIndexW32(correlation_vector2, correlation_lags);
    int32_t max_correlation = correlation_vector2[best_lag];
    // best_lag becomes an absolute lag, used next to measure the earlier period's energy.
    best_lag += start_index;

    int32_t energy1 = VrtcSpl_DotProductWithScale(&history[signal_length - correlation_length],
                                                  &history[signal_length - correlation_length],
                                                  correlation_length, correlation_scale);
    int32_t energy2 = VrtcSpl_DotProductWithScale(
        &history[signal_length - correlation_length - best_lag],
        &history[signal_length - correlation_length - best_lag], correlation_length,
        correlation_scale);

    // Correlation coefficient of the two periods, Q14.
    int32_t corr_coefficient;
    // Q14 correlation coefficient max_correlation / sqrt(energy1 * energy2), capped at 1.0;
    // silence in either period gives 0.
    if (energy1 > 0 && energy2 > 0) {
      int energy1_scale = std::max(16 - VrtcSpl_NormW32(energy1), 0);
      const int energy2_scale = std::max(16 - VrtcSpl_NormW32(energy2), 0);
      // An even total keeps the square root's scale whole.
      if ((energy1_scale + energy2_scale) & 1) energy1_scale += 1;
      // Both energies drop to 16 bits, so their product fits in int32 before the square root.
      const int32_t scaled_energy1 = energy1 >> energy1_scale;
      const int32_t scaled_energy2 = energy2 >> energy2_scale;
      const int16_t sqrt_energy_product =
          static_cast<int16_t>(VrtcSpl_SqrtFloor(scaled_energy1 * scaled_energy2));
      // Brings the correlation to Q14 relative to the square root, which carries half the total
      // shift.
      const int cc_shift = 14 - (energy1_scale + energy2_scale) / 2;
      max_correlation = ShiftW32(max_correlation, cc_shift);
      corr_coefficient = sqrt_energy_product == 0
                             ? 16384
                             : VrtcSpl_DivW32W16(max_correlation, sqrt_energy_product);
      corr_coefficient = std::min(16384, corr_coefficient);
    } else {
      corr_coefficient = 0;
    }

    // The two expansion vectors: the last period and the one before it,
    // brought to the same energy when the two are within a factor 4.
    const size_t expansion_length = max_lag_ + overlap_length_;
    // vector1 is the newest expansion_length samples; vector2 is the same span one distortion lag
    // earlier.
    const int16_t* vector1 = &history[signal_length - expansion_length];
    const int16_t* vector2 = vector1 - distortion_lag;
    energy1 = VrtcSpl_DotProductWithScale(vector1, vector1, expansion_length, correlation_scale);
    energy2 = VrtcSpl_DotProductWithScale(vector2, vector2, expansion_length, correlation_scale);
    int16_t amplitude_ratio;
    parameters.expand_vector0.Clear();
    parameters.expand_vector0.PushBack(vector1, expansion_length);
    // Within a factor of 4 in energy, vector2 is rescaled to vector1's level; otherwise vector0 is
    // copied to vector1.
    if (energy1 / 4 < energy2 && energy1 > energy2 / 4) {
      // energy1 shifted left by 13 - scaled_energy2, divided by energy2 shifted right by
      // scaled_energy2, gives energy1 / energy2 in Q13.
      const int scaled_energy2 = std::max(16 - VrtcSpl_NormW32(energy2), 0);
      const int scaled_energy1 = scaled_energy2 - 13;
      const int32_t energy_ratio = VrtcSpl_DivW32W16(
          ShiftW32(energy1, -scaled_energy1), static_cast<int16_t>(energy2 >> scaled_energy2));
      // Shifting to Q26 makes the square root the Q13 amplitude ratio; energy1 = 2 * energy2 gives
      // about 11585.
      amplitude_ratio = static_cast<int16_t>(VrtcSpl_SqrtFloor(ShiftW32(energy_ratio, 13)));
      int16_t scaled_vector2[kMaxLagSamples + kMaxFsMult * 5];
      // Q13 gain with 4096 added to round the shift by 13.
      VrtcSpl_AffineTransformVector(scaled_vector2, vector2, amplitude_ratio, 4096, 13,
                                    expansion_length);
      parameters.expand_vector1.Clear();
      parameters.expand_vector1.PushBack(scaled_vector2, expansion_length);
    } else {
      // The ratio is 0.5 when the newest period is the weaker one or the earlier one is silent,
      // and 2.0 otherwise; 2.0 marks an onset below.
      parameters.expand_vector0.CopyTo(&parameters.expand_vector1);
      // The ratio still steers the mute slope: 0.5 or 2.0 in Q13.
      amplitude_ratio = (energy1 / 4 < energy2 || energy2 == 0) ? 4096 : 16384;
    }

    // Spectral shape of the unvoiced part: LPC of the last 20 ms.
    {
      // Zeroed so that the slots in front of the analysed samples hold zeros.
      int16_t temp_signal[kMaxFsMult * kLpcAnalysisLength + kUnvoicedLpcOrder] = {0};
      memcpy(&temp_signal[kUnvoicedLpcOrder],
             &history[signal_length - fs_mult_lpc_analysis_len],
             sizeof(int16_t) * fs_mult_lpc_analysis_len);
      CrossCorrelationWithAutoShift(&temp_signal[kUnvoicedLpcOrder],
                                    &temp_signal[kUnvoicedLpcOrder], fs_mult_lpc_analysis_len,
                                    kUnvoicedLpcOrder + 1, -1, auto_correlation);
    }
    // For a silent segment, ar_filter keeps whatever it held before.
    if (auto_correlation[0] > 0) {
      if (VrtcSpl_LevinsonDurbin(auto_correlation, parameters.ar_filter, reflection_coeff,
                                 kUnvoicedLpcOrder) != 1) {
        // If Levinson-Durbin fails, the filter falls back to pass-through: 4096 is 1.0 in Q12.
        parameters.ar_filter[0] = 4096;
        VrtcSpl_MemSetW16(parameters.ar_filter + 1, 0, kUnvoicedLpcOrder);
      }
    }

    // Only channel 0 fills the excitation, which every channel then shares in Process.
    if (channel == 0) {
      // The excitation of the first period.
      const size_t noise_length =
          distortion_lag < 40 ? 2 * distortion_lag + 30 : distortion_lag + 30;
      // Example: lag 30 needs 90 samples and lag 100 needs 130. Beyond the table length, the rest
      // comes from the generator.
      if (noise_length <= RandomVector::kRandomTableSize) {
        memcpy(random_vector, RandomVector::kRandomTable, sizeof(int16_t) * noise_length);
      } else {
        memcpy(random_vector, RandomVector::kRandomTable,
               sizeof(int16_t) * RandomVector::kRandomTableSize);
        RTC_DCHECK_LE(noise_length, kMaxRandomSamples);
        random_vector_->IncreaseSeedIncrement(2);
        random_vector_->Generate(noise_length - RandomVector::kRandomTableSize,
                                 &random_vector[RandomVector::kRandomTableSize]);
      }
    }

    // Gain of the unvoiced part: the energy of the LPC residual of the last
    // 128 samples.
    memcpy(parameters.ar_filter_state, &history[signal_length - kUnvoicedLpcOrder],
           sizeof(int16_t) * kUnvoicedLpcOrder);
    // Inverse (MA) filtering the last 128 samples gives the residual whose level sets the AR gain;
    // the saved state starts Process's synthesis at the history's end.
    VrtcSpl_FilterMAFastQ12(&history[signal_length - 128], unvoiced_vector, parameters.ar_filter,
                            kUnvoicedLpcOrder + 1, 128);
    int unvoiced_max_abs = VrtcSpl_MaxAbsValueW16(unvoiced_vector, 128);
    // -32768 is reported as 32767: count it as 32768.
    if (unvoiced_max_abs == 32767) unvoiced_max_abs = 32768;
    // Prescales the squares so that 128 of them fit in int32: a 16-bit peak gives 2 * 16 - 24 = 8.
    const int unvoiced_prescale =
        std::max(0, 2 * VrtcSpl_GetSizeInBits(static_cast<uint32_t>(unvoiced_max_abs)) - 24);
    int32_t unvoiced_energy =
        VrtcSpl_DotProductWithScale(unvoiced_vector, unvoiced_vector, 128, unvoiced_prescale);
    // 28 or 29 bits, with an odd shift: with the 7 bits of the 128-sample
    // mean the total is even, which suits the square root.
    int unvoiced_scale = VrtcSpl_NormW32(unvoiced_energy) - 3;
    // Makes the shift odd, as the comment above needs.
    unvoiced_scale += ((unvoiced_scale & 0x1) ^ 0x1);
    unvoiced_energy = ShiftW32(unvoiced_energy, unvoiced_scale);
    parameters.ar_gain = static_cast<int16_t>(VrtcSpl_SqrtFloor(unvoiced_energy));
    // The square root halves the total shift; the 7 stands for the 128-sample mean, so the gain
    // represents the residual's RMS.
    parameters.ar_gain_scale =
        static_cast<int16_t>(13 + (unvoiced_scale + 7 - unvoiced_prescale) / 2);

    parameters.voice_mix_factor =
        expand_internal::VoiceMixFactor(corr_coefficient, options_.voiced_threshold_q14);

    // Mute slope (Q20) from the amplitude change between the two periods.
    const int16_t slope = amplitude_ratio;
    // Above 12288 (1.5 in Q13) the signal is rising. (slope - 1) in Q25 divided by lag * slope in
    // Q5 gives Q20; it is then halved above 1.8 (14746) and divided by 8 below.
    if (slope > 12288) {
      // Rising by more than 1.5: an onset; fade at (slope - 1) / (lag * slope).
      const int32_t denominator = std::min<int32_t>(
          (static_cast<int32_t>(distortion_lag) * slope) >> 8, 32767);
      const int32_t temp_ratio =
          VrtcSpl_DivW32W16((slope - 8192) << 12, static_cast<int16_t>(denominator));
      if (slope > 14746) {
        parameters.mute_slope = (temp_ratio + 1) / 2;
      } else {
        parameters.mute_slope = (temp_ratio + 4) / 8;
      }
      parameters.onset = true;
    } else {
      // (1 - slope) / lag per sample in Q20. Slope 4096 (0.5) with lag 64 gives 8192, about 0.0078
      // per sample, or 0.5 over one lag.
      parameters.mute_slope =
          VrtcSpl_DivW32W16((8192 - slope) * 128, static_cast<int16_t>(distortion_lag));
      // Weak voicing (voiced share at or below 0.8 in Q14) fades at least as fast as the option's
      // floor, scaled by the rate.
      if (parameters.voice_mix_factor <= 13107) {
        parameters.mute_slope = std::max<int32_t>(
            options_.weak_voicing_mute_slope_floor / static_cast<int32_t>(fs_mult),
            parameters.mute_slope);
      } else if (slope > 8028) {
        // A strongly voiced, steady signal (ratio above about 0.98) does not fade through its
        // slope.
        parameters.mute_slope = 0;
      }
      parameters.onset = false;
    }
  }
}

std::unique_ptr<Expand> ExpandFactory::Create(BackgroundNoise* background_noise,
                                               SyncBuffer* sync_buffer,
                                               RandomVector* random_vector,
                                               StatisticsCalculator* statistics, int fs,
                                               size_t num_channels) const {
  std::unique_ptr<Expand> expand(new Expand(background_noise, sync_buffer, random_vector,
                                            statistics, fs, num_channels, options_));
  // Reset sets first_expand_, so the first Process call runs the analysis.
  expand->Reset();
  return expand;
}

}  // namespace vrtc
