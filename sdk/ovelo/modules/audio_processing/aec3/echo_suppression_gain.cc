/*
 * Turns per-bin spectra of the near end, echo, residual echo and comfort noise into a per-bin gain
 * for the lower band and one gain for the upper bands. ComputeGain updates the near-end and
 * render-level detectors, then LowerBandGain takes over all capture channels the smallest gain
 * that the echo-to-near-end and echo-to-noise ratios allow, bounded by a rise limit and a minimum
 * gain, and UpperBandsGain derives the upper gain from that finished lower gain and the render's
 * bands. The previous power gain and each channel's averaged near end and weighted echo carry over
 * to bound the next block, so blocks must arrive in order.
 */
#include "sdk/ovelo/modules/audio_processing/aec3/echo_suppression_gain.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "absl/types/span.h"
#include "modules/audio_processing/aec3/block_fft.h"
#include "rtc_base/checks.h"

namespace vrtc {
namespace ovelo {
namespace {

// Bin 16 is 2 kHz: above it the gain may not exceed the voice band's.
constexpr size_t kSuppressionHfLimitBin = 16;
// The strongest render tone this close to 8 kHz likely continues above it.
constexpr int kSuppressionPeakBandLimit = static_cast<int>(kFftLengthBy2Plus1) - 10;
// The upper bands' gain when the strongest render peak lies above bin 55 (65 bins less 10), and
// its cap when the echo is saturated.
constexpr float kSuppressionUpperBandsFloorGain = 0.001f;

// Sums bins 1 to 15, leaving out bin 0; the echo's and comfort noise's sums are compared to decide
// whether echo is present.
float SuppressionEchoLowBinSum(const EchoSuppressionGain::Spectrum& x) {
  return std::accumulate(x.begin() + 1, x.begin() + 16, 0.f);
}

float SuppressionSquareSum(const std::array<float, kBlockSize>& x) {
  float sum = 0.f;
  for (float v : x)
    sum += v * v;
  return sum;
}

}  // namespace

// Each threshold is blended per bin from the low- and high-frequency masks: weight 0 up to
// last_lf_band, 1 from first_hf_band on, linear in between. With bands 5 and 15, bin 10 gets
// weight 5 / 10 = 0.5. The check keeps the ramp's divisor above zero.
EchoSuppressionGain::BandGainParameters::BandGainParameters(
    int last_lf_band, int first_hf_band,
    const EchoCanceller3Config::Suppressor::SuppressorTuning& tuning)
    : max_inc_factor(tuning.max_inc_factor), max_dec_factor_lf(tuning.max_dec_factor_lf) {
  RTC_DCHECK_LT(last_lf_band, first_hf_band);
  const auto& lf = tuning.mask_lf;
  const auto& hf = tuning.mask_hf;
  for (int k = 0; k < static_cast<int>(kFftLengthBy2Plus1); ++k) {
    float w = 0.f;
    if (k >= first_hf_band) {
      w = 1.f;
    } else if (k > last_lf_band) {
      w = static_cast<float>(k - last_lf_band) / static_cast<float>(first_hf_band - last_lf_band);
    }
    enr_transparent[k] = (1.f - w) * lf.enr_transparent + w * hf.enr_transparent;
    enr_suppress[k] = (1.f - w) * lf.enr_suppress + w * hf.enr_suppress;
    emr_transparent[k] = (1.f - w) * lf.emr_transparent + w * hf.emr_transparent;
  }
}

// Uses band 0 only: x2_sum is the block energy over all channels divided by their count, x2_max
// the largest squared sample. The decision uses the average before this block enters it: low when
// that average is under 50² × 64 = 160000 and the peak stays under three times it; the average
// then moves a tenth of the way toward x2_sum.
bool EchoSuppressionGain::LowRenderLevelDetector::Detect(const Aec3Block& render) {
  float x2_sum = 0.f;
  float x2_max = 0.f;
  for (const auto& channel : render[0]) {
    for (float v : channel) {
      const float x2 = v * v;
      x2_sum += x2;
      x2_max = std::max(x2_max, x2);
    }
  }
  x2_sum /= static_cast<float>(render[0].size());
  constexpr float kLowRenderPowerLimit = 50.f * 50.f * kBlockSize;
  const bool low_level = average_power_ < kLowRenderPowerLimit && x2_max < 3.f * average_power_;
  average_power_ = 0.9f * average_power_ + 0.1f * x2_sum;
  return low_level;
}

EchoSuppressionGain::EchoSuppressionGain(const EchoCanceller3Config& config,
                                         Aec3Optimization optimization, int /*sample_rate_hz*/,
                                         size_t num_capture_channels)
    : optimization_(optimization),
      config_(config),
      num_capture_channels_(num_capture_channels),
      previous_nearend_(num_capture_channels, Spectrum{}),
      previous_echo_(num_capture_channels, Spectrum{}),
      nearend_averagers_(num_capture_channels,
                         SpectrumAverager(config.suppressor.nearend_average_blocks)),
      nearend_parameters_(config.suppressor.last_lf_band, config.suppressor.first_hf_band,
                          config.suppressor.nearend_tuning),
      normal_parameters_(config.suppressor.last_lf_band, config.suppressor.first_hf_band,
                         config.suppressor.normal_tuning),
      use_unbounded_echo_spectrum_(
          config.suppressor.dominant_nearend_detection.use_unbounded_echo_spectrum),
      nearend_detector_(CreateNearendDetector(config.suppressor, num_capture_channels)) {
  RTC_CHECK_GT(num_capture_channels, 0u);
  // Keeps MinimumGain's smoothing loop, which runs to this band inclusive, inside the 65 bins.
  RTC_CHECK_LE(config.suppressor.last_lf_smoothing_band, static_cast<int>(kFftLengthBy2));
  previous_gain_.fill(1.f);
}

// Scales echo bins under an audibility threshold (floor_power times a factor per region: bins 0-2,
// 3-6, 7-64) by 1 - d², d being the distance below the threshold as a share of its distance from
// floor_power. Floor 100, factor 2: threshold 200, span 100; echo 150 gives d = 0.5 and keeps
// 112.5, echo at or under 100 becomes 0.
void EchoSuppressionGain::WeightEchoForAudibility(const Spectrum& echo,
                                                  Spectrum* weighted) const {
  const auto& audibility = config_.echo_audibility;
  auto weigh = [&](size_t begin, size_t end, float threshold_factor) {
    const float threshold = audibility.floor_power * threshold_factor;
    const float span = threshold - audibility.floor_power;
    for (size_t k = begin; k < end; ++k) {
      if (echo[k] < threshold) {
        const float d = (threshold - echo[k]) / span;
        (*weighted)[k] = echo[k] * std::max(0.f, 1.f - d * d);
      } else {
        (*weighted)[k] = echo[k];
      }
    }
  };
  weigh(0, 3, audibility.audibility_threshold_lf);
  weigh(3, 7, audibility.audibility_threshold_mf);
  weigh(7, kFftLengthBy2Plus1, audibility.audibility_threshold_hf);
}

// With saturated echo there is no floor. Otherwise the floor leaves the weighted echo at the
// audible limit, capped at 1: limit 4 over echo 16 gives 0.25, no echo gives 1. Up to
// last_lf_smoothing_band, bins where the near end beat the echo last block, or in the permanent
// band, may fall at most to the previous gain times the decay: 0.8 and 0.25 give at least 0.2.
void EchoSuppressionGain::MinimumGain(const Spectrum& weighted_echo, bool low_render_level,
                                      bool echo_saturated, const Spectrum& previous_nearend,
                                      const Spectrum& previous_echo, Spectrum* min_gain) const {
  if (echo_saturated) {
    min_gain->fill(0.f);
    return;
  }
  const float audible_power = low_render_level ? config_.echo_audibility.low_render_limit
                                               : config_.echo_audibility.normal_render_limit;
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    (*min_gain)[k] =
        weighted_echo[k] > 0.f ? std::min(audible_power / weighted_echo[k], 1.f) : 1.f;
  }
  if (initial_phase_ && !config_.suppressor.lf_smoothing_during_initial_phase)
    return;
  // Where the near end dominated the last block, low frequencies may not
  // collapse at once: a sudden notch in speech is audible.
  const float dec = nearend_detector_->IsNearend() ? nearend_parameters_.max_dec_factor_lf
                                                   : normal_parameters_.max_dec_factor_lf;
  const int last_band = config_.suppressor.last_lf_smoothing_band;
  for (int k = 0; k <= last_band; ++k) {
    if (previous_nearend[k] > previous_echo[k] ||
        k <= config_.suppressor.last_permanent_lf_smoothing_band) {
      (*min_gain)[k] = std::min(std::max((*min_gain)[k], previous_gain_[k] * dec), 1.f);
    }
  }
}

// Gains stay in the power domain until the final square root. Each bin may rise at most to its
// previous gain times max_inc_factor, or floor_first_increase if higher. A bin is suppressed only
// when both ratios pass their transparent thresholds; g follows the ENR ramp but never drops below
// emr_transparent / emr: thresholds 0.3 and 0.4 with ENR 0.35 give 0.5. The output keeps the
// smallest gain across channels.
void EchoSuppressionGain::LowerBandGain(bool low_render_level, bool echo_saturated,
                                        bool clock_drift,
                                        rtc::ArrayView<const Spectrum> nearend_spectrum,
                                        rtc::ArrayView<const Spectrum> residual_echo_spectrum,
                                        rtc::ArrayView<const Spectrum> comfort_noise_spectrum,
                                        Spectrum* gain) {
  Spectrum& output = *gain;
  output.fill(1.f);
  const bool nearend = nearend_detector_->IsNearend();
  const BandGainParameters& p = nearend ? nearend_parameters_ : normal_parameters_;

  Spectrum max_gain;
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    max_gain[k] = std::min(
        std::max(previous_gain_[k] * p.max_inc_factor, config_.suppressor.floor_first_increase),
        1.f);
  }

  const Spectrum& masker = comfort_noise_spectrum[0];
  for (size_t ch = 0; ch < num_capture_channels_; ++ch) {
    Spectrum averaged_nearend;
    nearend_averagers_[ch].Average(nearend_spectrum[ch], &averaged_nearend);
    Spectrum weighted_echo;
    WeightEchoForAudibility(residual_echo_spectrum[ch], &weighted_echo);
    Spectrum min_gain;
    MinimumGain(weighted_echo, low_render_level, echo_saturated, previous_nearend_[ch],
                previous_echo_[ch], &min_gain);

    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
      const float enr = weighted_echo[k] / (averaged_nearend[k] + 1.f);
      const float emr = weighted_echo[k] / (masker[k] + 1.f);
      float g = 1.f;
      if (enr > p.enr_transparent[k] && emr > p.emr_transparent[k]) {
        g = std::max((p.enr_suppress[k] - enr) / (p.enr_suppress[k] - p.enr_transparent[k]),
                     p.emr_transparent[k] / emr);
      }
      output[k] = std::min(output[k], std::max(std::min(g, max_gain[k]), min_gain[k]));
    }
    // Stored after use so the next block's MinimumGain for this channel sees this block's averaged
    // near end and weighted echo.
    previous_nearend_[ch] = averaged_nearend;
    previous_echo_[ch] = weighted_echo;
  }

  // No isolated low bins.
  output[0] = output[1] = std::min(output[1], output[2]);

  const auto& suppressor = config_.suppressor;
  // Unless the near end dominates with no clock drift and no conservative setting, bins above 16
  // (2 kHz) may not exceed bin 16's gain and bin 64 copies bin 63; the conservative setting also
  // caps bins 29 to 64 at the mean of bins 20 to 28.
  if (!nearend || clock_drift || suppressor.conservative_hf_suppression) {
    for (size_t k = kSuppressionHfLimitBin + 1; k < kFftLengthBy2Plus1; ++k)
      output[k] = std::min(output[k], output[kSuppressionHfLimitBin]);
    output[kFftLengthBy2] = output[kFftLengthBy2 - 1];
    if (suppressor.conservative_hf_suppression) {
      const float bound = std::accumulate(output.begin() + 20, output.begin() + 29, 0.f) / 9.f;
      for (size_t k = 29; k < kFftLengthBy2Plus1; ++k)
        output[k] = std::min(output[k], bound);
    }
  }

  // Saved before the square root, so the next block's rise limit and low-frequency floor work on
  // power gains while the caller receives amplitude gains.
  previous_gain_ = output;
  if (optimization_ == Aec3Optimization::kSse2) {
    SqrtInPlace(absl::MakeSpan(output));
  } else {
    for (float& v : output)
      v = std::sqrt(v);
  }
}

// One render band means no upper bands, so 1. A strong peak above bin 55 returns the floor gain,
// and saturated echo caps the result at it. Otherwise the result is the smallest of the low-band
// gain over bins 32 to 64 (4 to 8 kHz), an anti-howling gain once upper-band render energy reaches
// max(lower energy, 64 × threshold), e.g. anti_howling_gain × sqrt(1e4 / 4e4), and
// max_gain_during_echo when, without a dominant near end, any channel's echo outweighs its comfort
// noise by enr_threshold.
float EchoSuppressionGain::UpperBandsGain(rtc::ArrayView<const Spectrum> echo_spectrum,
                                          rtc::ArrayView<const Spectrum> comfort_noise_spectrum,
                                          const absl::optional<int>& strong_peak_band,
                                          bool echo_saturated, const Aec3Block& render,
                                          const Spectrum& low_band_gain) const {
  if (render.size() == 1)
    return 1.f;
  if (strong_peak_band && *strong_peak_band > kSuppressionPeakBandLimit)
    return kSuppressionUpperBandsFloorGain;
  const float gain_below_8khz =
      *std::min_element(low_band_gain.begin() + 32, low_band_gain.end());
  if (echo_saturated)
    return std::min(gain_below_8khz, kSuppressionUpperBandsFloorGain);

  float low_energy = 0.f;
  for (const auto& channel : render[0])
    low_energy = std::max(low_energy, SuppressionSquareSum(channel));
  float high_energy = 0.f;
  for (size_t band = 1; band < render.size(); ++band) {
    for (const auto& channel : render[band])
      high_energy = std::max(high_energy, SuppressionSquareSum(channel));
  }
  // Much more render energy above 8 kHz than below hints at howling.
  const auto& hb = config_.suppressor.high_bands_suppression;
  const float activation = std::max(low_energy, kBlockSize * hb.anti_howling_activation_threshold);
  const float anti_howling_gain =
      high_energy < activation ? 1.f : hb.anti_howling_gain * std::sqrt(low_energy / high_energy);

  float gain_bound = 1.f;
  if (!nearend_detector_->IsNearend()) {
    for (size_t ch = 0; ch < num_capture_channels_; ++ch) {
      if (SuppressionEchoLowBinSum(echo_spectrum[ch]) >
          hb.enr_threshold * SuppressionEchoLowBinSum(comfort_noise_spectrum[ch])) {
        gain_bound = hb.max_gain_during_echo;
        break;
      }
    }
  }
  return std::min(std::min(gain_below_8khz, anti_howling_gain), gain_bound);
}

// Reduces the narrowband analyzer and echo path state to the strong peak band and the saturation
// flag and forwards to the overload below.
void EchoSuppressionGain::ComputeGain(
    rtc::ArrayView<const Spectrum> nearend_spectrum, rtc::ArrayView<const Spectrum> echo_spectrum,
    rtc::ArrayView<const Spectrum> residual_echo_spectrum,
    rtc::ArrayView<const Spectrum> residual_echo_spectrum_unbounded,
    rtc::ArrayView<const Spectrum> comfort_noise_spectrum,
    const NarrowBandDetector& narrowband_analyzer, const EchoPathState& echo_path_state,
    const Aec3Block& render, bool clock_drift, float* high_bands_gain, Spectrum* low_band_gain) {
  ComputeGain(nearend_spectrum, echo_spectrum, residual_echo_spectrum,
              residual_echo_spectrum_unbounded, comfort_noise_spectrum,
              narrowband_analyzer.NarrowPeakBand(), echo_path_state.EchoSaturated(), render,
              clock_drift, high_bands_gain, low_band_gain);
}

// The near-end detector is updated first so both gain steps act on this block's decision, with the
// unbounded residual echo when configured; the upper-band gain comes last because it reads the
// finished, square-rooted lower-band gain.
void EchoSuppressionGain::ComputeGain(
    rtc::ArrayView<const Spectrum> nearend_spectrum, rtc::ArrayView<const Spectrum> echo_spectrum,
    rtc::ArrayView<const Spectrum> residual_echo_spectrum,
    rtc::ArrayView<const Spectrum> residual_echo_spectrum_unbounded,
    rtc::ArrayView<const Spectrum> comfort_noise_spectrum,
    const absl::optional<int>& strong_peak_band, bool echo_saturated, const Aec3Block& render,
    bool clock_drift, float* high_bands_gain, Spectrum* low_band_gain) {
  RTC_DCHECK_EQ(nearend_spectrum.size(), num_capture_channels_);
  RTC_DCHECK_EQ(residual_echo_spectrum.size(), num_capture_channels_);
  RTC_DCHECK(high_bands_gain);
  RTC_DCHECK(low_band_gain);
  nearend_detector_->Update(nearend_spectrum,
                            use_unbounded_echo_spectrum_ ? residual_echo_spectrum_unbounded
                                                         : residual_echo_spectrum,
                            comfort_noise_spectrum, initial_phase_);
  const bool low_render_level = low_render_detector_.Detect(render);
  LowerBandGain(low_render_level, echo_saturated, clock_drift, nearend_spectrum,
                residual_echo_spectrum, comfort_noise_spectrum, low_band_gain);
  *high_bands_gain = UpperBandsGain(echo_spectrum, comfort_noise_spectrum, strong_peak_band,
                                    echo_saturated, render, *low_band_gain);
}

}  // namespace ovelo
}  // namespace vrtc
