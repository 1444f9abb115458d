/*
 * Computes the suppression gains for one capture block. GetGain averages the near-end spectrum and
 * updates the near-end dominance and a quiet-render flag. LowerBandGain then turns the
 * echo-to-near-end and echo-to-noise ratios into band-0 power gains, bounds them by rate limits
 * and an audibility-based minimum, and returns their square roots. UpperBandsGain picks one gain
 * for the upper bands from that result. The previous block's gains, near-end and weighted echo are
 * kept, so calls must come in block order.
 */
#include "modules/audio_processing/aec3/suppression_gain.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace vrtc {
namespace {

float SumBins1To15(const Spectrum65& x) {
  return std::accumulate(x.begin() + 1, x.begin() + 16, 0.f);
}

float SquareSum(const std::array<float, kBlockSize>& x) {
  float s = 0.f;
  for (float v : x)
    s += v * v;
  return s;
}

}  // namespace

MaskingParameters::MaskingParameters(const Aec3Settings::Suppressor::Tuning& tuning)
    : max_inc_factor(tuning.max_inc_factor), max_dec_factor_lf(tuning.max_dec_factor_lf) {
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    float a = 1.f;
    // The blend weight a is 0 for bins 0–5, 1/3 at bin 6, 2/3 at bin 7 and 1 from bin 8, so bin 6
    // takes two thirds of the low-frequency tuning.
    if (k <= 5)
      a = 0.f;
    else if (k <= 7)
      a = (static_cast<float>(k) - 5.f) / 3.f;
    enr_transparent[k] = (1 - a) * tuning.mask_lf.enr_transparent + a * tuning.mask_hf.enr_transparent;
    enr_suppress[k] = (1 - a) * tuning.mask_lf.enr_suppress + a * tuning.mask_hf.enr_suppress;
    emr_limit[k] = (1 - a) * tuning.mask_lf.emr_limit + a * tuning.mask_hf.emr_limit;
  }
}

EchoSuppressionGain::EchoSuppressionGain(const Aec3Settings& settings, int /*sample_rate_hz*/)
    : settings_(settings),
      nearend_averager_(settings.suppressor.nearend_average_blocks),
      nearend_params_(settings.suppressor.nearend_tuning),
      normal_params_(settings.suppressor.normal_tuning),
      dominance_(settings.suppressor.dominant_nearend_detection) {
  last_gain_.fill(1.f);
}

bool EchoSuppressionGain::UpdateQuietRender(const Aec3Block& render) {
  const auto& x = render[0][0];
  float sum = 0.f;
  float max_square = 0.f;
  for (float v : x) {
    sum += v * v;
    max_square = std::max(max_square, v * v);
  }
  // Quiet is judged on the average before this block joins it: quiet needs an average below 50² ·
  // 64 = 160000 and no squared sample reaching three times that average. The large start value
  // keeps the first blocks from counting as quiet until the 0.9 decay brings the average down.
  const bool quiet = quiet_render_average_ < 50.f * 50.f * kBlockSize &&
                     max_square < 3.f * quiet_render_average_;
  quiet_render_average_ = 0.9f * quiet_render_average_ + 0.1f * sum;
  return quiet;
}

void EchoSuppressionGain::WeightEchoForAudibility(const Spectrum65& echo,
                                                  Spectrum65* weighted) const {
  const auto& a = settings_.echo_audibility;
  auto weigh = [&](size_t begin, size_t end, float threshold_factor) {
    const float t = a.floor_power * threshold_factor;
    const float span = t - a.floor_power;
    for (size_t k = begin; k < end; ++k) {
      if (echo[k] < t) {
        // Below t the echo is scaled by 1 − r², where r runs from 0 at t to 1 at floor_power and
        // the weight is zero below the floor. With t = 2·floor, an echo of 1.5·floor gives r = 0.5
        // and 0.75 · 1.5·floor.
        const float r = (t - echo[k]) / span;
        (*weighted)[k] = echo[k] * std::max(0.f, 1.f - r * r);
      } else {
        (*weighted)[k] = echo[k];
      }
    }
  };
  // Bins 0–2, 3–6 and 7–64 use the low, mid and high thresholds.
  weigh(0, 3, a.audibility_threshold_lf);
  weigh(3, 7, a.audibility_threshold_mf);
  weigh(7, kFftLengthBy2Plus1, a.audibility_threshold_hf);
}

void EchoSuppressionGain::LowerBandGain(const Spectrum65& averaged_nearend,
                                        const Spectrum65& echo, const Spectrum65& comfort_noise,
                                        bool saturated_echo, bool quiet_render,
                                        Spectrum65* gain) {
  const MaskingParameters& p =
      dominance_.IsNearendState() ? nearend_params_ : normal_params_;
  Spectrum65 weighted;
  WeightEchoForAudibility(echo, &weighted);

  Spectrum65 min_gain;
  if (saturated_echo) {
    min_gain.fill(0.f);
  } else {
    const float limit = quiet_render ? settings_.echo_audibility.low_render_limit
                                     : settings_.echo_audibility.normal_render_limit;
    // The minimum gain leaves about `limit` of weighted echo: a weighted echo of 4·limit gives
    // 0.25, and a zero echo gives 1.
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
      min_gain[k] = weighted[k] > 0.f ? std::min(limit / weighted[k], 1.f) : 1.f;
    // Where the near end dominated, low frequencies may not collapse within a
    // block: a sudden notch in speech is audible.
    for (size_t k = 0; k < 6; ++k) {
      // Bins 0–5 may then fall only to the last gain times max_dec_factor_lf, capped at 1.
      if (last_nearend_[k] > last_echo_[k]) {
        min_gain[k] =
            std::min(std::max(min_gain[k], last_gain_[k] * p.max_dec_factor_lf), 1.f);
      }
    }
  }

  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    // The gain rises at most by max_inc_factor per block, but always reaches floor_first_increase,
    // so a gain at zero can recover. min_gain is applied last and wins over this cap.
    const float max_gain = std::min(
        std::max(last_gain_[k] * p.max_inc_factor, settings_.suppressor.floor_first_increase),
        1.f);
    const float enr = weighted[k] / (averaged_nearend[k] + 1.f);
    const float emr = weighted[k] / (comfort_noise[k] + 1.f);
    float g = 1.f;
    if (enr > p.enr_transparent[k] && emr > p.emr_limit[k]) {
      // Suppression needs both ratios above their thresholds. The gain is then the larger of a
      // ramp falling from 1 at enr_transparent to 0 at enr_suppress and the gain that brings emr
      // down to emr_limit.
      g = std::max((p.enr_suppress[k] - enr) / (p.enr_suppress[k] - p.enr_transparent[k]),
                   p.emr_limit[k] / emr);
    }
    (*gain)[k] = std::max(std::min(g, max_gain), min_gain[k]);
  }

  // Shape: no isolated low bins, and nothing above the voice band louder
  // than the band below it.
  Spectrum65& G = *gain;
  G[0] = G[1] = std::min(G[1], G[2]);
  for (size_t k = 17; k < 64; ++k)
    G[k] = std::min(G[k], G[16]);
  G[64] = G[63];
  // Bins 29–64 are capped at the mean of bins 20–28.
  const float bound = std::accumulate(G.begin() + 20, G.begin() + 29, 0.f) / 9.f;
  for (size_t k = 29; k < kFftLengthBy2Plus1; ++k)
    G[k] = std::min(G[k], bound);

  // Power gains are stored before the square root, so the rate limits act on power, while the
  // caller gets amplitudes.
  last_nearend_ = averaged_nearend;
  last_echo_ = weighted;
  last_gain_ = G;
  for (float& v : G)
    v = std::sqrt(v);
}

float EchoSuppressionGain::UpperBandsGain(const Spectrum65& echo,
                                          const Spectrum65& comfort_noise,
                                          const NarrowBandDetector& detector,
                                          bool saturated_echo, const Aec3Block& render,
                                          const Spectrum65& low_band_gain) const {
  if (render.size() == 1)
    return 1.f;
  // A strong tone near the top of band 0 likely continues above it.
  const absl::optional<int> peak = detector.NarrowPeakBand();
  if (peak && *peak > 55)
    return 0.001f;
  // low_band_gain holds amplitude gains; the upper bands get no more than the weakest of bins
  // 32–64.
  const float below_8khz =
      *std::min_element(low_band_gain.begin() + 32, low_band_gain.end());
  if (saturated_echo)
    return std::min(0.001f, below_8khz);

  // When the loudest upper band reaches max(band-0 energy, 1600), the gain becomes
  // 0.01·sqrt(low/high): low 1e6 and high 4e6 give 0.005.
  const float low_energy = SquareSum(render[0][0]);
  float high_energy = 0.f;
  for (size_t band = 1; band < render.size(); ++band)
    high_energy = std::max(high_energy, SquareSum(render[band][0]));
  // Much more render energy above 8 kHz than below hints at howling.
  const float anti_howling = high_energy < std::max(low_energy, 1600.f)
                                 ? 1.f
                                 : 0.01f * std::sqrt(low_energy / high_energy);
  const auto& hb = settings_.suppressor.high_bands_suppression;
  // Echo over bins 1–15 above enr_threshold times the noise there, outside the near-end state,
  // caps the gain at max_gain_during_echo.
  const float bound = SumBins1To15(echo) > hb.enr_threshold * SumBins1To15(comfort_noise) &&
                              !dominance_.IsNearendState()
                          ? hb.max_gain_during_echo
                          : 1.f;
  return std::min(std::min(below_8khz, anti_howling), bound);
}

void EchoSuppressionGain::GetGain(const Spectrum65& nearend, const Spectrum65& echo,
                                  const Spectrum65& residual_echo,
                                  const Spectrum65& comfort_noise,
                                  const NarrowBandDetector& detector,
                                  const EchoState& echo_state, const Aec3Block& render,
                                  float* high_bands_gain, Spectrum65* gain) {
  if (settings_.suppressor.force_transparent_suppression) {
    gain->fill(1.f);
    *high_bands_gain = 1.f;
  } else {
    Spectrum65 averaged_nearend;
    nearend_averager_.Average(nearend, &averaged_nearend);
    // Dominance is updated first, so this block's state selects the masking parameters.
    dominance_.Update(nearend, residual_echo, comfort_noise, initial_state_);
    const bool quiet_render = UpdateQuietRender(render);
    LowerBandGain(averaged_nearend, echo, comfort_noise, echo_state.SaturatedEcho(),
                  quiet_render, gain);
    *high_bands_gain = UpperBandsGain(echo, comfort_noise, detector,
                                      echo_state.SaturatedEcho(), render, *gain);
  }
  // This overrides both branches, transparent suppression included.
  if (settings_.suppressor.zero_upper_bands)
    *high_bands_gain = 0.f;
}

}  // namespace vrtc
