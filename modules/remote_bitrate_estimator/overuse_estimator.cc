/*
 * Runs a two-state Kalman filter whose state is [slope, offset]. The measurement is the arrival
 * delta minus the send delta, and the observation vector is [size_delta, 1]. Each Update first
 * adds process noise to the covariance, with extra noise on the offset when the hypothesis
 * disagrees with the offset's direction. It then forms the residual and updates the noise estimate
 * from a clamped residual, but only in the normal state. After that it computes the gain, updates
 * the covariance and corrects the state. The smallest of the last 60 send deltas sets the time
 * constant of the noise filter.
 */
#include "modules/remote_bitrate_estimator/overuse_estimator.h"

#include <algorithm>
#include <cmath>

#include "rtc_base/logging.h"

namespace vrtc {

OveruseEstimator::OveruseEstimator(const OverUseDetectorOptions& options)
    : options_(options),
      slope_(options.initial_slope),
      offset_(options.initial_offset),
      prev_offset_(options.initial_offset),
      E_{{options.initial_e[0][0], options.initial_e[0][1]},
         {options.initial_e[1][0], options.initial_e[1][1]}},
      process_noise_{options.initial_process_noise[0], options.initial_process_noise[1]},
      avg_noise_(options.initial_avg_noise),
      var_noise_(options.initial_var_noise) {}

void OveruseEstimator::Update(int64_t t_delta, double ts_delta, int size_delta,
                              BandwidthUsage current_hypothesis, int64_t /*now_ms*/) {
  // The current send delta is part of the minimum, since the history is searched before it is
  // appended.
  const double min_frame_period = UpdateMinFramePeriod(ts_delta);
  const double t_ts_delta = static_cast<double>(t_delta) - ts_delta;
  const double fs_delta = size_delta;

  ++num_of_deltas_;
  // Capping at 1000 keeps the uint16_t counter from wrapping. The detector only scales by up to 60
  // deltas anyway.
  if (num_of_deltas_ > kDeltaCounterMax) num_of_deltas_ = kDeltaCounterMax;

  // Faster adaptation of the offset while the hypothesis and the offset's
  // direction disagree.
  E_[0][0] += process_noise_[0];
  E_[1][1] += process_noise_[1];
  if ((current_hypothesis == BandwidthUsage::kBwOverusing && offset_ < prev_offset_) ||
      (current_hypothesis == BandwidthUsage::kBwUnderusing && offset_ > prev_offset_)) {
    E_[1][1] += 10 * process_noise_[1];
  }

  const double h[2] = {fs_delta, 1.0};
  const double Eh[2] = {E_[0][0] * h[0] + E_[0][1] * h[1], E_[1][0] * h[0] + E_[1][1] * h[1]};
  // The residual is the measured delay change minus the prediction slope * size_delta + offset.
  const double residual = t_ts_delta - slope_ * h[0] - offset_;

  // Outliers count as three standard deviations, so a single spike cannot
  // blow up the noise estimate.
  const bool in_stable_state = (current_hypothesis == BandwidthUsage::kBwNormal);
  // For example, var_noise 50 gives a bound of about 21.2 ms. A residual of 40 is then fed to the
  // noise filter as 21.2.
  const double max_residual = 3.0 * std::sqrt(var_noise_);
  if (std::fabs(residual) < max_residual) {
    UpdateNoiseEstimate(residual, min_frame_period, in_stable_state);
  } else {
    UpdateNoiseEstimate(residual < 0 ? -max_residual : max_residual, min_frame_period,
                        in_stable_state);
  }

  const double denom = var_noise_ + h[0] * Eh[0] + h[1] * Eh[1];
  // K is the gain. A larger noise variance makes both corrections smaller.
  const double K[2] = {Eh[0] / denom, Eh[1] / denom};
  const double IKh[2][2] = {{1.0 - K[0] * h[0], -K[0] * h[1]}, {-K[1] * h[0], 1.0 - K[1] * h[1]}};
  // E_[0][0] and E_[0][1] are overwritten before the last two rows are computed, so their old
  // values are kept here. E_[1][x] is read before it is written on each line.
  const double e00 = E_[0][0];
  const double e01 = E_[0][1];
  E_[0][0] = e00 * IKh[0][0] + E_[1][0] * IKh[0][1];
  E_[0][1] = e01 * IKh[0][0] + E_[1][1] * IKh[0][1];
  E_[1][0] = e00 * IKh[1][0] + E_[1][0] * IKh[1][1];
  E_[1][1] = e01 * IKh[1][0] + E_[1][1] * IKh[1][1];

  const bool positive_semi_definite = E_[0][0] + E_[1][1] >= 0 &&
                                      E_[0][0] * E_[1][1] - E_[0][1] * E_[1][0] >= 0 &&
                                      E_[0][0] >= 0;
  // The failure is only logged. The filter carries on with this covariance.
  if (!positive_semi_definite) {
    RTC_LOG(LS_ERROR) << "The over-use estimator's covariance matrix is no longer semi-definite.";
  }

  slope_ = slope_ + K[0] * residual;
  // The pre-update offset is kept so that the next Update can see which way the offset moved.
  prev_offset_ = offset_;
  offset_ = offset_ + K[1] * residual;
}

double OveruseEstimator::UpdateMinFramePeriod(double ts_delta) {
  double min_frame_period = ts_delta;
  // This keeps at most kMinFramePeriodHistoryLength (60) past deltas, dropping the oldest before
  // appending.
  if (ts_delta_hist_.size() >= kMinFramePeriodHistoryLength) ts_delta_hist_.pop_front();
  for (const double old_ts_delta : ts_delta_hist_)
    min_frame_period = std::min(old_ts_delta, min_frame_period);
  ts_delta_hist_.push_back(ts_delta);
  return min_frame_period;
}

void OveruseEstimator::UpdateNoiseEstimate(double residual, double ts_delta, bool stable_state) {
  if (!stable_state) return;
  // Faster filter during the start-up, so that the noise level is learnt
  // quickly. The filter time constant is scaled to 30 frames per second.
  const double one_minus_alpha = num_of_deltas_ > 10 * 30 ? 0.998 : 0.99;
  // The caller passes the minimum frame period here. A 33.3 ms period gives exponent 1 and beta
  // 0.99. A 16.7 ms period gives exponent 0.5, so the decay per second matches across frame rates.
  const double beta = std::pow(one_minus_alpha, ts_delta * 30.0 / 1000.0);
  avg_noise_ = beta * avg_noise_ + (1 - beta) * residual;
  var_noise_ = beta * var_noise_ + (1 - beta) * (avg_noise_ - residual) * (avg_noise_ - residual);
  // The floor of 1 keeps the outlier bound in Update at 3 or more.
  if (var_noise_ < 1) var_noise_ = 1;
}

}  // namespace vrtc
