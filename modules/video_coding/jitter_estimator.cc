/*
 * Estimates how much delay received video frames need. In the default mode, a Kalman filter fits
 * each delay sample to a slope times the frame-size change plus an offset, and a second filter
 * tracks the mean and variance of the residual. The estimate is the slope times the gap between
 * peak and average frame size, plus a multiple of the noise deviation, plus an RTT margin once
 * enough NACKs have arrived. UpdateDelayHistogram feeds a decaying histogram and a ring of
 * absolute delays. In histogram mode the estimate is a quantile of that histogram, mapped through
 * the process-wide gain table.
 */
#include "modules/video_coding/jitter_estimator.h"

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "modules/video_coding/internal/jitter_gain_table.h"
#include "rtc_base/experiments/video_experiment_settings.h"
#include "rtc_base/logging.h"
#include "rtc_base/numerics/safe_conversions.h"

namespace vrtc {
namespace {

// UpdateEstimate samples that leave filter_jitter_estimate_ untouched; the noise filter's rate
// scaling also ramps in over this count.
constexpr uint32_t kStartupDelaySamples = 30;
// The first five non-zero frame sizes are summed, and their mean then seeds avg_frame_size_.
constexpr uint32_t kFsAccuStartupSamples = 5;
constexpr double kMaxFramerateEstimate = 200.0;
// Sixty seconds after the last NACK, the NACK count drops to zero.
constexpr int64_t kNackCountTimeoutUs = 60000000;
// The filtered RTT counts only when it was updated within the last 2 s.
constexpr int64_t kRttRecentUs = 2000000;
// Delay samples are clamped to this many noise deviations unless the key-value config gives
// another value.
constexpr double kDefaultMaxTimestampDeviationInSigmas = 3.5;
// What the operating system adds to every frame's delay.
constexpr double kOperatingSystemJitterMs = 10.0;
// Below this frame rate the filter's jitter is not trusted.
constexpr double kJitterScaleLowThreshold = 5.0;
// Histogram samples are capped at bucket 2999.
constexpr int kHistogramBuckets = 3000;
constexpr double kHistogramStartForgetWeight = 2.0;
constexpr int64_t kEstimateLogIntervalMs = 2000;
constexpr double kMaxJitterAdjustedMs = 2000.0;

// One log timer for every estimator of the process.
std::atomic<int64_t> g_last_estimate_log_ms{-1};

const VexoGlobalConfig& ConfigOrInstance(const VexoGlobalConfig* config) {
  return config != nullptr ? *config : *VexoGlobalConfig::GetInstance();
}

bool OppositeSigns(int64_t a, int64_t b) { return (a > 0 && b < 0) || (a < 0 && b > 0); }

// NaN and negative values give 0, others round half up and saturate at the int range.
int SaturatedRound(double value) {
  if (std::isnan(value)) return 0;
  return rtc::SaturatedDoubleToInt(std::max(value, 0.0) + 0.5);
}

}  // namespace

VCMJitterEstimator::VCMJitterEstimator(Clock* clock, const VexoGlobalConfig* config,
                                       const VrtcKeyValueConfig* key_value_config)
    : histogram_mode_(ConfigOrInstance(config).EnableQzVcmJitter),
      time_deviation_upper_bound_(GetJitterUpperBoundSigmas(key_value_config)
                                      .value_or(kDefaultMaxTimestampDeviationInSigmas)),
      clock_(clock),
      inflation_adaptation_(ConfigOrInstance(config).EnableVideoJtrbufQuantileAdaption),
      inflation_factor_(static_cast<float>(ConfigOrInstance(config).MinVideoJtrbufRed)),
      inflation_max_(static_cast<float>(ConfigOrInstance(config).MaxVideoJtrbufRed)),
      inflation_min_(static_cast<float>(ConfigOrInstance(config).MinVideoJtrbufRed)),
      inflation_step_(static_cast<float>(ConfigOrInstance(config).VideoJtrbufRedStep)),
      block_threshold_(static_cast<float>(ConfigOrInstance(config).VideoJtrbufBlockTreshold)) {
  // The inflation factor starts at its minimum and moves within [min, max] in UpdateBlockRatio.
  const VexoGlobalConfig& global = ConfigOrInstance(config);
  if (inflation_adaptation_) {
    const double quantile = global.VideoJitterBufferQuantile;
    const double forget_factor = global.VideoJtrbufForgetFactor;
    // Only a quantile inside (0.9, 1.0) replaces the default: 0.95 becomes 1020054733 in Q30.
    if (quantile > 0.9 && quantile < 1.0) {
      histogram_quantile_q30_ = static_cast<int32_t>(quantile * 100 * (1 << 30) / 100 + 0.5);
    }
    // A forget factor of 0.9 becomes 29491 in Q15. Values outside (0.8, 1.0) keep the default.
    if (forget_factor > 0.8 && forget_factor < 1.0) {
      histogram_forget_factor_q15_ = static_cast<int32_t>(forget_factor * 100 * 32768 / 100 + 0.5);
    }
    RTC_LOG(LS_INFO) << "[VJitter] Video jitter buffer histogram quantile set to [" << quantile
                     << "(Q0) / " << histogram_quantile_q30_ << "(Q30)]"
                     << ", forget factor set to [" << forget_factor << "(Q0) / "
                     << histogram_forget_factor_q15_ << "(Q15)]"
                     << " via configuration";
  }
  // Built after the forget factor is chosen, so the configured factor takes effect.
  delay_histogram_ = std::make_shared<Histogram>(kHistogramBuckets, histogram_forget_factor_q15_,
                                                 kHistogramStartForgetWeight);
  jitter_internal::UpdateGainTable(global.VideoJitterGainParam);
  Reset();
}

VCMJitterEstimator::~VCMJitterEstimator() = default;

// Resets the Kalman and noise filters, the size statistics and the rings. The delay histogram,
// inflation factor, RTT time and previous delay are left as they are. The offset's large variance
// (1e2 against 1e-4) lets it adapt much faster than the slope.
void VCMJitterEstimator::Reset() {
  theta_[0] = 1 / (512e3 / 8);
  theta_[1] = 0;
  var_noise_ = 4.0;
  theta_cov_[0][0] = 1e-4;
  theta_cov_[1][1] = 1e2;
  theta_cov_[0][1] = theta_cov_[1][0] = 0;
  q_cov_[0][0] = 2.5e-10;
  q_cov_[1][1] = 1e-10;
  q_cov_[0][1] = q_cov_[1][0] = 0;
  avg_frame_size_ = 500;
  max_frame_size_ = 500;
  var_frame_size_ = 100;
  last_update_time_us_ = -1;
  prev_estimate_ = -1.0;
  prev_frame_size_ = 0;
  avg_noise_ = 0.0;
  alpha_count_ = 1;
  filter_jitter_estimate_ = 0.0;
  latest_nack_time_us_ = 0;
  nack_count_ = 0;
  fs_sum_ = 0;
  fs_count_ = 0;
  startup_count_ = 0;
  rtt_filter_.Reset();
  frame_intervals_us_.fill(0);
  frame_interval_count_ = 0;
  frame_interval_next_ = 0;
  frame_interval_sum_us_ = 0;
  abs_delay_ring_.fill(0);
  abs_delay_write_count_ = 0;
  abs_delay_ring_full_ = false;
}

void VCMJitterEstimator::UpdateEstimate(int64_t frame_delay_ms, uint32_t frame_size_bytes,
                                        bool incomplete_frame) {
  if (frame_size_bytes == 0) return;
  // Unsigned subtraction read as signed: 1000 after 1500 gives -500.
  const int32_t delta_fs = static_cast<int32_t>(frame_size_bytes - prev_frame_size_);
  if (fs_count_ < kFsAccuStartupSamples) {
    fs_sum_ += frame_size_bytes;
    fs_count_++;
  } else if (fs_count_ == kFsAccuStartupSamples) {
    avg_frame_size_ = static_cast<double>(fs_sum_ / fs_count_);
    fs_count_++;
  }
  // An incomplete frame updates the size statistics only when it is larger than average.
  if (!incomplete_frame || frame_size_bytes > avg_frame_size_) {
    const double avg_frame_size = phi_ * avg_frame_size_ + (1 - phi_) * frame_size_bytes;
    // Large frames (key frames) do not move the average.
    if (frame_size_bytes < avg_frame_size_ + 2 * std::sqrt(var_frame_size_)) {
      avg_frame_size_ = avg_frame_size;
    }
    var_frame_size_ = std::max(phi_ * var_frame_size_ + (1 - phi_) *
                                                           (frame_size_bytes - avg_frame_size) *
                                                           (frame_size_bytes - avg_frame_size),
                               1.0);
  }
  const uint32_t previous_size = prev_frame_size_;
  prev_frame_size_ = frame_size_bytes;
  max_frame_size_ = std::max(psi_ * max_frame_size_, static_cast<double>(frame_size_bytes));
  // The first frame only seeds the size state, since it has no size change to fit.
  if (previous_size == 0) return;

  // With var_noise_ at 4, the bound is 3.5 × 2 + 0.5, truncated to 7, so delays are clamped to ±7
  // ms.
  const int64_t max_time_deviation_ms =
      static_cast<int64_t>(time_deviation_upper_bound_ * std::sqrt(var_noise_) + 0.5);
  frame_delay_ms = std::max(std::min(frame_delay_ms, max_time_deviation_ms), -max_time_deviation_ms);

  const double deviation = DeviationFromExpectedDelay(frame_delay_ms, delta_fs);
  // A sample within the outlier band, or a frame far above average size, updates both filters.
  if (std::fabs(deviation) < num_std_dev_delay_outlier_ * std::sqrt(var_noise_) ||
      frame_size_bytes >
          avg_frame_size_ + num_std_dev_frame_size_outlier_ * std::sqrt(var_frame_size_)) {
    EstimateRandomJitter(deviation, incomplete_frame);
    // The channel fit skips incomplete frames with negative residuals, and size drops of more than
    // a quarter of the peak.
    if ((!incomplete_frame || deviation >= 0.0) &&
        static_cast<double>(delta_fs) > -0.25 * max_frame_size_) {
      KalmanEstimateChannel(frame_delay_ms, delta_fs);
    }
  } else {
    // An outlying delay reaches the noise filter only as ±n deviations, and the channel fit is
    // skipped.
    const int n_std_dev = deviation >= 0 ? num_std_dev_delay_outlier_ : -num_std_dev_delay_outlier_;
    EstimateRandomJitter(n_std_dev * std::sqrt(var_noise_), incomplete_frame);
  }
  if (startup_count_ >= kStartupDelaySamples) {
    PostProcessEstimate();
  } else {
    startup_count_++;
  }
}

void VCMJitterEstimator::FrameNacked() {
  // The count saturates at nack_limit_, the level at which GetJitterEstimate adds the RTT margin.
  if (nack_count_ < nack_limit_) nack_count_++;
  latest_nack_time_us_ = clock_->NowUs();
}

void VCMJitterEstimator::KalmanEstimateChannel(int64_t frame_delay_ms, int32_t delta_fs_bytes) {
  const double delta_fs = static_cast<double>(delta_fs_bytes);
  // The prediction step adds process noise before the gain is computed from P·h, where h =
  // [delta_fs, 1].
  theta_cov_[0][0] += q_cov_[0][0];
  theta_cov_[0][1] += q_cov_[0][1];
  theta_cov_[1][0] += q_cov_[1][0];
  theta_cov_[1][1] += q_cov_[1][1];
  const double mh[2] = {theta_cov_[0][0] * delta_fs + theta_cov_[0][1],
                        theta_cov_[1][0] * delta_fs + theta_cov_[1][1]};
  if (max_frame_size_ < 1.0) return;
  // Small size changes say little about the slope: trust them less.
  const double sigma = std::max(
      (300.0 * std::exp(-std::fabs(delta_fs) / max_frame_size_) + 1) * std::sqrt(var_noise_), 1.0);
  const double h_mh_sigma = delta_fs * mh[0] + mh[1] + sigma;
  if (std::fabs(h_mh_sigma) < 1e-9) return;
  const double kalman_gain[2] = {mh[0] / h_mh_sigma, mh[1] / h_mh_sigma};
  const double measure_res =
      static_cast<double>(frame_delay_ms) - (delta_fs * theta_[0] + theta_[1]);
  theta_[0] += kalman_gain[0] * measure_res;
  theta_[1] += kalman_gain[1] * measure_res;
  // The slope never drops below theta_low_.
  if (theta_[0] < theta_low_) theta_[0] = theta_low_;

  // The old row-0 values are saved because row 1's update needs them after row 0 is overwritten.
  const double t00 = theta_cov_[0][0];
  const double t01 = theta_cov_[0][1];
  theta_cov_[0][0] = (1 - kalman_gain[0] * delta_fs) * t00 - kalman_gain[0] * theta_cov_[1][0];
  theta_cov_[0][1] = (1 - kalman_gain[0] * delta_fs) * t01 - kalman_gain[0] * theta_cov_[1][1];
  theta_cov_[1][0] = theta_cov_[1][0] * (1 - kalman_gain[1]) - kalman_gain[1] * delta_fs * t00;
  theta_cov_[1][1] = theta_cov_[1][1] * (1 - kalman_gain[1]) - kalman_gain[1] * delta_fs * t01;
}

double VCMJitterEstimator::DeviationFromExpectedDelay(int64_t frame_delay_ms,
                                                      int32_t delta_fs_bytes) const {
  return static_cast<double>(frame_delay_ms) -
         (theta_[0] * static_cast<double>(delta_fs_bytes) + theta_[1]);
}

// A running sum over a fixed window of intervals: once the window is full, the oldest interval is
// subtracted before its slot is overwritten.
void VCMJitterEstimator::AddFrameInterval(uint64_t interval_us) {
  if (frame_interval_count_ == kFrameIntervalWindow) {
    frame_interval_sum_us_ -= static_cast<double>(frame_intervals_us_[frame_interval_next_]);
  } else {
    frame_interval_count_++;
  }
  frame_intervals_us_[frame_interval_next_] = interval_us;
  frame_interval_sum_us_ += static_cast<double>(interval_us);
  frame_interval_next_ = (frame_interval_next_ + 1) % kFrameIntervalWindow;
}

void VCMJitterEstimator::EstimateRandomJitter(double d_dt, bool incomplete_frame) {
  const int64_t now_us = clock_->NowUs();
  if (last_update_time_us_ != -1) {
    AddFrameInterval(static_cast<uint64_t>(now_us - last_update_time_us_));
  }
  last_update_time_us_ = now_us;

  // Starts at 0, so the first sample is taken whole, then weights history by (n-1)/n up to
  // alpha_count_max_.
  double alpha = static_cast<double>(alpha_count_ - 1) / static_cast<double>(alpha_count_);
  alpha_count_ = std::min(alpha_count_ + 1, alpha_count_max_);
  // The filter constants assume 30 fps; scale them to the actual rate.
  const double fps = GetFrameRate();
  if (fps > 0.0) {
    double rate_scale = 30.0 / fps;
    // While ramping up, the scale is blended toward 1: at count 10 and 15 fps, (10 × 2 + 20) / 30
    // ≈ 1.33.
    if (alpha_count_ < kStartupDelaySamples) {
      rate_scale = (alpha_count_ * rate_scale + (kStartupDelaySamples - alpha_count_)) /
                   kStartupDelaySamples;
    }
    alpha = std::pow(alpha, rate_scale);
  }
  const double avg_noise = alpha * avg_noise_ + (1 - alpha) * d_dt;
  // Uses the mean from before this sample. An incomplete frame may raise the variance but never
  // lower it.
  const double var_noise = alpha * var_noise_ + (1 - alpha) * (d_dt - avg_noise_) * (d_dt - avg_noise_);
  if (!incomplete_frame || var_noise > var_noise_) {
    avg_noise_ = avg_noise;
    var_noise_ = var_noise;
  }
  if (var_noise_ < 1.0) var_noise_ = 1.0;
}

double VCMJitterEstimator::NoiseThreshold() const {
  return std::max(noise_std_devs_ * std::sqrt(var_noise_) - noise_std_dev_offset_, 1.0);
}

// Multiplies the slope by the gap between peak and average size and adds the noise threshold. A
// result below 1 falls back to the last estimate, or to 1. Each call stores its result.
double VCMJitterEstimator::CalculateEstimate() {
  double ret = theta_[0] * (max_frame_size_ - avg_frame_size_) + NoiseThreshold();
  if (ret < 1.0) ret = prev_estimate_ <= 0.01 ? 1.0 : prev_estimate_;
  if (ret > 10000.0) ret = 10000.0;
  prev_estimate_ = ret;
  return ret;
}

void VCMJitterEstimator::PostProcessEstimate() { filter_jitter_estimate_ = CalculateEstimate(); }

void VCMJitterEstimator::UpdateRtt(int64_t rtt_ms) {
  last_rtt_ms_ = rtt_ms;
  last_rtt_time_us_ = clock_->NowUs();
  rtt_filter_.Update(rtt_ms);
}

double VCMJitterEstimator::GetFrameRate() const {
  if (frame_interval_count_ == 0) return 0;
  const double mean_us = frame_interval_sum_us_ / static_cast<double>(frame_interval_count_);
  if (mean_us <= 0.0) return 0;
  // A mean interval of 33333 µs gives 30 fps, capped at 200.
  return std::min(1000000.0 / mean_us, kMaxFramerateEstimate);
}

int VCMJitterEstimator::HistogramEstimate() {
  return jitter_internal::MapThroughGainTable(delay_histogram_->Quantile(histogram_quantile_q30_));
}

int VCMJitterEstimator::GetJitterEstimate(double rtt_multiplier,
                                          absl::optional<double> rtt_mult_add_cap_ms) {
  if (histogram_mode_) return HistogramEstimate();

  // Calling this also updates prev_estimate_.
  const double raw_jitter_ms = CalculateEstimate() + kOperatingSystemJitterMs;
  double jitter_ms = raw_jitter_ms;
  const int64_t now_us = clock_->NowUs();
  double rtt_ms = 0;
  if (now_us - last_rtt_time_us_ < kRttRecentUs) rtt_ms = static_cast<double>(rtt_filter_.RttMs());
  // Without a recent RTT, assume one in proportion to the jitter.
  if (rtt_ms <= 0) rtt_ms = 0.65 * jitter_ms;
  rtt_ms = std::min(rtt_ms, 2 * jitter_ms);

  jitter_ms = std::max(filter_jitter_estimate_, jitter_ms);
  if (nack_count_ >= nack_limit_) {
    jitter_ms += rtt_mult_add_cap_ms ? std::min(rtt_ms * rtt_multiplier, *rtt_mult_add_cap_ms)
                                     : rtt_ms * rtt_multiplier;
  }
  // The timeout is checked after the margin is added, so the margin still applies on this call.
  if (now_us - latest_nack_time_us_ > kNackCountTimeoutUs) nack_count_ = 0;

  const double fps = GetFrameRate();
  // With no frame interval yet, the rounded jitter is returned without the ring adjustment and
  // without logging.
  if (fps == 0.0) return SaturatedRound(jitter_ms);
  if (fps < kJitterScaleLowThreshold) return 0;

  int64_t adjustment_ms = 0;
  if (abs_delay_ring_full_) {
    int64_t sum = 0;
    for (int64_t value : abs_delay_ring_) sum += value;
    const int64_t average = sum / kAbsDelayRingSize;
    // The factor grows with the ring's sum: a sum of 10000 gives 2.
    const int64_t factor = sum < 8100 ? 1 : sum <= 16099 ? 2 : sum <= 24099 ? 3 : 4;
    adjustment_ms = average * factor;
    if (adjustment_ms >= 80 && jitter_ms < static_cast<double>(adjustment_ms)) {
      const int64_t a = prev_frame_jitter_adjustment_ms_ > 0
                            ? prev_frame_jitter_adjustment_ms_ / 2 + adjustment_ms / 2
                            : adjustment_ms;
      // This equals a + 60 ms, capped at 2000. For example, a previous 100 and a new 160 give a =
      // 130, so the jitter becomes 190.
      jitter_ms = std::min(kMaxJitterAdjustedMs, (static_cast<double>(a) / 60 + 1) * 60);
    }
    prev_frame_jitter_adjustment_ms_ = adjustment_ms;
  }
  LogEstimate(jitter_ms, raw_jitter_ms, rtt_ms, adjustment_ms);
  return SaturatedRound(jitter_ms);
}

void VCMJitterEstimator::LogEstimate(double jitter_ms, double raw_jitter_ms, double rtt_ms,
                                     int64_t adjustment_ms) {
  const int64_t now_ms = clock_->NowMs();
  int64_t last = g_last_estimate_log_ms.load();
  // Logs at most once every 2 s across all estimators. The compare-exchange lets only one of
  // several racing threads log.
  if (last >= 0 && now_ms - last < kEstimateLogIntervalMs) return;
  if (!g_last_estimate_log_ms.compare_exchange_strong(last, now_ms)) return;
  double ring_average = 0;
  if (abs_delay_ring_full_) {
    int64_t sum = 0;
    for (int64_t value : abs_delay_ring_) sum += value;
    ring_average = static_cast<double>(sum) / kAbsDelayRingSize;
  }
  // The ring average replaces the RTT when it lies between 50 ms and the RTT.
  const double local_rtt =
      abs_delay_ring_full_ && ring_average > 50 && ring_average < rtt_ms ? ring_average : rtt_ms;
  double loss_adjust = 0;
  if (packet_loss_ >= 0) {
    const float loss = packet_loss_;
    const double multiple = loss < 0.08f   ? 0
                            : loss < 0.15f ? 1
                            : loss < 0.25f ? 2
                            : loss < 0.35f ? 4
                            : loss < 0.45f ? 6
                            : loss < 0.55f ? 7
                                           : 8;
    // A loss of 0.1 with a local RTT of 100 gives 100; base 30 then rounds 130 up to 160.
    loss_adjust = local_rtt * multiple;
    if (loss >= 0.08f || local_rtt >= 150) {
      const double base = static_cast<double>(0.3f * static_cast<float>(local_rtt));
      loss_adjust = std::max(std::min(1000.0, std::ceil((base + loss_adjust) / 40) * 40), base);
    }
  }
  RTC_LOG(LS_WARNING) << "GetJitterEstimate jitterMS:" << jitter_ms
                      << " cacal_jitterMS:" << raw_jitter_ms << " maybe_local_rtt:" << local_rtt
                      << " loss:" << packet_loss_
                      << " (no effect)local_loss_adjust_ms:" << loss_adjust
                      << " frame_jitter_adust_ms:" << adjustment_ms;
}

int64_t VCMJitterEstimator::GetHistogramDelayMs() {
  if (histogram_mode_) return HistogramEstimate();
  // Outside histogram mode, returns the mean absolute delay over the ring, or 0 until the ring has
  // filled once.
  if (!abs_delay_ring_full_) return 0;
  int64_t sum = 0;
  for (int64_t value : abs_delay_ring_) sum += value;
  return sum / kAbsDelayRingSize;
}

void VCMJitterEstimator::UpdateDelayHistogram(int64_t delay_ms) {
  // Peers control the delays: keep them in a range where the sums and
  // differences below cannot overflow.
  const int64_t d = std::max<int64_t>(std::min<int64_t>(delay_ms, 1 << 30), -(1 << 30));
  abs_delay_ring_[abs_delay_write_count_ % kAbsDelayRingSize] = std::abs(d);
  abs_delay_write_count_++;
  if (abs_delay_write_count_ > kAbsDelayRingSize - 1) abs_delay_ring_full_ = true;
  // Keep the write count from overflowing; only its position matters now.
  if (abs_delay_write_count_ >= 1000 * kAbsDelayRingSize) abs_delay_write_count_ = 0;

  const int64_t p = prev_delay_ms_;
  int64_t sample;
  if (inflation_adaptation_ && inflation_factor_ != inflation_max_) {
    const int64_t inflated =
        static_cast<int64_t>(std::ceil((1.0f + inflation_factor_) * static_cast<float>(std::abs(d))));
    // With factor 0.2 and d = 30, inflated = 36. After a previous delay of -20, the half-swing of
    // 25 loses to 36.
    sample = OppositeSigns(d, p) ? std::max<int64_t>(std::abs(d - p) / 2, inflated) : inflated;
  } else {
    // A sign change records the swing (30 after -20 gives 50). Otherwise the larger magnitude is
    // recorded.
    sample = OppositeSigns(d, p) ? std::abs(d - p) : std::max<int64_t>(std::abs(d), std::abs(p));
  }
  prev_delay_ms_ = static_cast<int32_t>(d);
  delay_histogram_->Add(static_cast<int>(std::min<int64_t>(sample, kHistogramBuckets - 1)));
}

void VCMJitterEstimator::UpdateBlockRatio(float ratio) {
  block_ratio_ = ratio;
  // A ratio at or above the threshold raises inflation by two steps. A ratio of exactly 0 lowers
  // it by one step. Ratios in between leave it unchanged.
  if (ratio >= block_threshold_) {
    inflation_factor_ = std::min(inflation_factor_ + 2 * inflation_step_, inflation_max_);
  } else if (ratio == 0) {
    inflation_factor_ = std::max(inflation_factor_ - inflation_step_, inflation_min_);
  }
}

}  // namespace vrtc
