/*
 * Turns over-use signals and measured throughput into a bitrate estimate with a
 * hold/increase/decrease state machine. Update first tries to initialise the estimate from
 * throughput, then ChangeBitrate lets ChangeState pick the state and applies it. An increase is
 * additive while LinkCapacityModel holds a capacity estimate and multiplicative otherwise; a
 * decrease backs off to beta_ times the throughput and feeds that throughput into the model. Every
 * result passes through ClampBitrate, which caps growth against throughput and any network
 * estimate and never goes below the configured minimum. Field-trial switches are read once, in the
 * constructor; a null config leaves every switch at its default.
 */
#include "modules/remote_bitrate_estimator/aimd_rate_control.h"

#include <stdio.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "modules/remote_bitrate_estimator/internal/infinite_units.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

using bwe_internal::BpsToRate;
using bwe_internal::RateBps;
using bwe_internal::ScaleRounded;

constexpr double kDefaultBackoffFactor = 0.95;
constexpr TimeDelta kThroughputInitialisationTime = TimeDelta::Seconds(5);

// Only the prefix counts: "Enabled" and "Enabled-0.8" both pass, and a null config never does.
bool TrialEnabled(const VrtcKeyValueConfig* config, const char* name) {
  return config != nullptr && config->Lookup(name).rfind("Enabled", 0) == 0;
}

bool TrialDisabled(const VrtcKeyValueConfig* config, const char* name) {
  return config != nullptr && config->Lookup(name).rfind("Disabled", 0) == 0;
}

std::string TrialText(const VrtcKeyValueConfig* config, const char* name) {
  return config != nullptr ? config->Lookup(name) : std::string();
}

// Accepts only "Enabled-<x>" with 0 < x < 1, so "Enabled-0.85" gives 0.85. "Enabled-1.2" logs the
// range warning and the parse warning, then returns 0.95.
double ReadBackoffFactor(const VrtcKeyValueConfig* config) {
  if (!TrialEnabled(config, "VRTC-BweBackOffFactor")) return kDefaultBackoffFactor;
  const std::string text = TrialText(config, "VRTC-BweBackOffFactor");
  double factor = 0.0;
  if (sscanf(text.c_str(), "Enabled-%lf", &factor) == 1) {
    if (factor >= 1.0) {
      RTC_LOG(LS_WARNING) << "Back-off factor must be less than 1.";
    } else if (factor <= 0.0) {
      RTC_LOG(LS_WARNING) << "Back-off factor must be greater than 0.";
    } else {
      return factor;
    }
  }
  RTC_LOG(LS_WARNING) << "Failed to parse parameters for AimdRateControl experiment from field "
                         "trial string. Using default.";
  return kDefaultBackoffFactor;
}

}  // namespace

// Needs an estimate, because value() on an empty optional does not return; both bounds check for
// one before calling this.
double LinkCapacityModel::deviation_estimate_kbps() const {
  return std::sqrt(deviation_kbps_ * estimate_kbps_.value());
}

// With an estimate of 1000 kbps and the floor deviation of 0.4, this is sqrt(0.4 * 1000) = 20 kbps
// per deviation, so the bounds are 940 and 1060 kbps.
DataRate LinkCapacityModel::UpperBound() const {
  if (!estimate_kbps_) return DataRate::PlusInfinity();
  return BpsToRate((*estimate_kbps_ + 3 * deviation_estimate_kbps()) * 1000);
}

DataRate LinkCapacityModel::LowerBound() const {
  if (!estimate_kbps_) return DataRate::Zero();
  return BpsToRate(std::max(0.0, *estimate_kbps_ - 3 * deviation_estimate_kbps()) * 1000);
}

// Dereferences without a check, so callers must test has_estimate() first.
DataRate LinkCapacityModel::estimate() const { return BpsToRate(*estimate_kbps_ * 1000); }

void LinkCapacityModel::OnOveruseDetected(DataRate acknowledged_rate) {
  // An infinite rate (an unset network estimate taken as the floor) says
  // nothing about the link.
  if (!acknowledged_rate.IsFinite()) return;
  // Integer division rounds the sample to the nearest kbps: 1,234,567 bps becomes 1235.
  const double sample_kbps = static_cast<double>((acknowledged_rate.bps() + 500) / 1000);
  if (!estimate_kbps_) {
    estimate_kbps_ = sample_kbps;
  } else {
    // An exponential average that gives each new over-use 5 % weight.
    estimate_kbps_ = 0.95 * *estimate_kbps_ + 0.05 * sample_kbps;
  }
  // The variance is normalised by the estimate so that it is comparable
  // across link speeds.
  const double norm = std::max(*estimate_kbps_, 1.0);
  // The error is taken after the estimate moved toward the sample, so the first sample gives an
  // error of zero.
  const double error_kbps = *estimate_kbps_ - sample_kbps;
  deviation_kbps_ = 0.95 * deviation_kbps_ + 0.05 * error_kbps * error_kbps / norm;
  // The deviation is kept between 0.4 and 2.5, which bounds how wide UpperBound and LowerBound can
  // spread.
  deviation_kbps_ = std::min(std::max(deviation_kbps_, static_cast<double>(0.4f)), 2.5);
}

AimdRateControl::AimdRateControl(const VrtcKeyValueConfig* key_value_config, bool send_side)
    : beta_(ReadBackoffFactor(key_value_config)),
      send_side_(send_side),
      in_experiment_(!TrialDisabled(key_value_config, "VRTC-AdaptiveBweThreshold")),
      no_bitrate_increase_in_alr_(
          TrialEnabled(key_value_config, "VRTC-DontIncreaseDelayBasedBweInAlr")),
      smoothing_experiment_(TrialEnabled(key_value_config, "VRTC-Audio-BandwidthSmoothing")),
      estimate_bounded_backoff_(
          TrialEnabled(key_value_config, "VRTC-Bwe-EstimateBoundedBackoff")),
      estimate_bounded_increase_(
          TrialEnabled(key_value_config, "VRTC-Bwe-EstimateBoundedIncrease")),
      initial_backoff_interval_("initial_backoff_interval"),
      low_throughput_threshold_("low_throughput", DataRate::Zero()),
      capacity_deviation_ratio_threshold_("cap_thr", 0.2),
      capacity_limit_deviation_factor_("cap_lim", 1.0) {
  // Values missing from the trial string keep their defaults: no initial back-off interval and a
  // low-throughput threshold of zero.
  ParseFieldTrialParameters({&initial_backoff_interval_, &low_throughput_threshold_},
                            TrialText(key_value_config, "VRTC-BweAimdRateControlConfig"));
  if (initial_backoff_interval_) {
    RTC_LOG(LS_INFO) << "Using aimd rate control with initial back-off interval"
                     << " " << TimeDeltaToString(initial_backoff_interval_.Value()) << ".";
  }
  RTC_LOG(LS_INFO) << "Using aimd rate control with back off factor " << beta_;
  ParseFieldTrialParameters({&capacity_deviation_ratio_threshold_, &capacity_limit_deviation_factor_},
                            TrialText(key_value_config, "VRTC-Bwe-AimdRateControl-NetworkState"));
}

AimdRateControl::~AimdRateControl() = default;

// Also sets the fallback throughput, so Update calls without a measurement compare against the
// start rate.
void AimdRateControl::SetStartBitrate(DataRate start_bitrate) {
  current_bitrate_ = start_bitrate;
  latest_estimated_throughput_ = current_bitrate_;
  bitrate_is_initialized_ = true;
}

void AimdRateControl::SetMinBitrate(DataRate min_bitrate) {
  min_configured_bitrate_ = min_bitrate;
  // Raises the current estimate at once if it is now below the floor; a lower estimate is left
  // alone.
  current_bitrate_ = std::max(min_bitrate, current_bitrate_);
}

TimeDelta AimdRateControl::GetFeedbackInterval() const {
  // An 80-byte RTCP packet (640 bits) at 5 % of the estimate.
  constexpr int64_t kRtcpSizeBitsTimesMicros = 640 * int64_t{1000000};
  constexpr TimeDelta kMinInterval = TimeDelta::Millis(200);
  constexpr TimeDelta kMaxInterval = TimeDelta::Millis(1000);
  // At 50 kbps this is 2500 bps, so 640e6 / 2500 = 256 ms; at 300 kbps it would be 42.7 ms, which
  // is clamped up to 200 ms.
  const DataRate rtcp_bitrate = ScaleRounded(current_bitrate_, 0.05);
  // A rate that rounds to nothing (no minimum, no throughput) gets the
  // longest interval instead of a division by zero.
  if (rtcp_bitrate <= DataRate::Zero()) return kMaxInterval;
  // Checked before the division, so bps() is never taken from an infinite rate.
  if (rtcp_bitrate.IsPlusInfinity()) return kMinInterval;
  const TimeDelta interval = TimeDelta::Micros(kRtcpSizeBitsTimesMicros / rtcp_bitrate.bps());
  return std::min(std::max(interval, kMinInterval), kMaxInterval);
}

bool AimdRateControl::TimeToReduceFurther(Timestamp at_time, DataRate estimated_throughput) const {
  // The RTT, held between 10 ms and 200 ms, is the minimum gap between back-offs: with a 50 ms
  // RTT, a reduction 50 ms after the last change is allowed.
  const TimeDelta bitrate_reduction_interval =
      std::min(std::max(rtt_, TimeDelta::Millis(10)), TimeDelta::Millis(200));
  if (at_time - time_last_bitrate_change_ >= bitrate_reduction_interval) return true;
  if (ValidEstimate()) {
    // Reduce again when the throughput has fallen well below the estimate.
    const DataRate threshold = ScaleRounded(LatestEstimate(), 0.5);
    return estimated_throughput < threshold;
  }
  return false;
}

bool AimdRateControl::InitialTimeToReduceFurther(Timestamp at_time) const {
  if (!initial_backoff_interval_) {
    // Passes a throughput one bit per second below half the estimate, putting it under the
    // half-estimate threshold that TimeToReduceFurther compares against.
    return ValidEstimate() &&
           TimeToReduceFurther(at_time, LatestEstimate() / 2 - DataRate::BitsPerSec(1));
  }
  // The first back-off is timed by the last decrease alone.
  if (!time_last_bitrate_decrease_.IsFinite()) return true;
  return at_time - time_last_bitrate_decrease_ >= initial_backoff_interval_.Value();
}

DataRate AimdRateControl::Update(const RateControlInput* input, Timestamp at_time) {
  RTC_CHECK(input);
  // Without an over-use the estimate is taken from the throughput once it
  // has been measured for a while.
  if (!bitrate_is_initialized_) {
    // The first update that carries a throughput starts the clock. The estimate is adopted at the
    // first update with a throughput more than 5 s later, for example after t = 6 s if the clock
    // started at 1 s.
    if (!time_first_throughput_estimate_.IsFinite()) {
      if (input->estimated_throughput) time_first_throughput_estimate_ = at_time;
    } else if (at_time - time_first_throughput_estimate_ > kThroughputInitialisationTime &&
               input->estimated_throughput) {
      current_bitrate_ = *input->estimated_throughput;
      bitrate_is_initialized_ = true;
    }
  }
  current_bitrate_ = ChangeBitrate(current_bitrate_, *input, at_time);
  return current_bitrate_;
}

void AimdRateControl::SetEstimate(DataRate bitrate, Timestamp at_time) {
  bitrate_is_initialized_ = true;
  const DataRate prev_bitrate = current_bitrate_;
  // Using the bitrate as its own throughput limits a raise to 1.5 times the bitrate (more under
  // loss) plus 10 kbps, and still applies the minimum.
  current_bitrate_ = ClampBitrate(bitrate, bitrate);
  time_last_bitrate_change_ = at_time;
  // Only a drop updates the decrease time that InitialTimeToReduceFurther reads.
  if (current_bitrate_ < prev_bitrate) time_last_bitrate_decrease_ = at_time;
}

double AimdRateControl::GetNearMaxIncreaseRateBpsPerSecond() const {
  RTC_DCHECK(current_bitrate_.IsFinite());
  constexpr int64_t kFrameIntervalUs = 33333;  // 30 frames per second
  const int64_t bitrate_bps = current_bitrate_.IsFinite() ? current_bitrate_.bps() : 0;
  // At 1 Mbps this is 33,337,000,000 / 8,000,000 = 4167 bytes, which fits in 4 packets averaging
  // 1042 bytes.
  const double frame_size_bytes =
      static_cast<double>((bitrate_bps * kFrameIntervalUs + 4000000) / 8000000);
  // A frame of no bytes is still one packet: no division by zero at a zero
  // estimate.
  const double packets_per_frame = std::max(1.0, std::ceil(frame_size_bytes / 1200.0));
  const DataSize avg_packet_size =
      DataSize::Bytes(static_cast<int64_t>(std::llround(frame_size_bytes / packets_per_frame)));
  // Roughly the time from the over-use until the sender reacts.
  TimeDelta response_time = rtt_ + TimeDelta::Millis(100);
  // With the default 200 ms RTT the response time is 300 ms, doubled to 600 ms here, so 1042 bytes
  // per 600 ms gives about 13.9 kbps per second.
  if (in_experiment_) response_time = response_time * 2;
  const double increase_rate_bps =
      response_time.IsFinite() && response_time > TimeDelta::Zero()
          ? static_cast<double>((avg_packet_size / response_time).bps())
          : 0.0;
  constexpr double kMinIncreaseRateBpsPerSecond = 4000;
  return std::max(kMinIncreaseRateBpsPerSecond, increase_rate_bps);
}

TimeDelta AimdRateControl::GetExpectedBandwidthPeriod() const {
  const TimeDelta kMinPeriod =
      smoothing_experiment_ ? TimeDelta::Millis(500) : TimeDelta::Seconds(2);
  const TimeDelta kDefaultPeriod =
      smoothing_experiment_ ? TimeDelta::Millis(500) : TimeDelta::Seconds(3);
  constexpr TimeDelta kMaxPeriod = TimeDelta::Seconds(50);
  if (!last_decrease_) return kDefaultPeriod;
  // A 100 kbps back-off at 13.9 kbps per second takes about 7.2 s, which falls inside the 2 s to
  // 50 s range.
  const double seconds = RateBps(*last_decrease_) / GetNearMaxIncreaseRateBpsPerSecond();
  const TimeDelta period = bwe_internal::SecondsToSpan(seconds);
  return std::min(std::max(period, kMinPeriod), kMaxPeriod);
}

DataRate AimdRateControl::ChangeBitrate(DataRate new_bitrate, const RateControlInput& input,
                                        Timestamp at_time) {
  // Updates without a measurement reuse the last throughput seen.
  DataRate estimated_throughput = input.estimated_throughput.value_or(latest_estimated_throughput_);
  if (input.estimated_throughput) latest_estimated_throughput_ = *input.estimated_throughput;

  // Until there is an estimate only an over-use (which starts one) may
  // change the bitrate.
  if (!bitrate_is_initialized_ && input.bw_state != BandwidthUsage::kBwOverusing)
    return current_bitrate_;

  // An over-use always puts the state into decrease, and the decrease branch always ends in hold,
  // so each over-use update causes one back-off.
  ChangeState(input, at_time);

  switch (rate_control_state_) {
    case RateControlState::kRcHold:
      break;

    case RateControlState::kRcIncrease:
      // Throughput above the model's upper bound means the capacity has grown, so the model is
      // dropped and the increase becomes multiplicative again.
      if (estimated_throughput > link_capacity_.UpperBound()) link_capacity_.Reset();
      if (!(send_side_ && in_alr_ && no_bitrate_increase_in_alr_)) {
        // Close to the last known capacity the increase is additive, far from
        // it multiplicative.
        if (link_capacity_.has_estimate()) {
          new_bitrate += AdditiveRateIncrease(at_time, time_last_bitrate_change_);
        } else {
          new_bitrate += MultiplicativeRateIncrease(at_time, time_last_bitrate_change_, new_bitrate);
        }
      }
      // Set even when the ALR rule skips the increase, so a later increase counts its elapsed time
      // from here.
      time_last_bitrate_change_ = at_time;
      break;

    case RateControlState::kRcDecrease: {
      if (network_estimate_ && capacity_deviation_ratio_threshold_ && !estimate_bounded_backoff_) {
        estimated_throughput = std::max(estimated_throughput, network_estimate_->link_capacity_lower);
      }
      DataRate decreased_bitrate = DataRate::Zero();
      // With throughput 800 kbps, current 1000 kbps and beta 0.95, the back-off gives 760 kbps.
      if (estimated_throughput > low_throughput_threshold_.Get()) {
        // Back off to a share of the throughput, or of the link capacity when
        // that is lower than the current estimate.
        decreased_bitrate = ScaleRounded(estimated_throughput, beta_);
        if (decreased_bitrate > current_bitrate_ && link_capacity_.has_estimate())
          decreased_bitrate = ScaleRounded(link_capacity_.estimate(), beta_);
        if (estimate_bounded_backoff_ && network_estimate_) {
          decreased_bitrate = std::max(
              decreased_bitrate, ScaleRounded(network_estimate_->link_capacity_lower, beta_));
        }
      } else {
        // At or below the low-throughput threshold there is no beta scaling: the estimate becomes
        // the higher of the throughput and the capacity estimate, capped at the threshold.
        decreased_bitrate = estimated_throughput;
        if (link_capacity_.has_estimate())
          decreased_bitrate = std::max(decreased_bitrate, link_capacity_.estimate());
        decreased_bitrate = std::min(low_throughput_threshold_.Get(), decreased_bitrate);
      }
      // A back-off never raises the estimate.
      new_bitrate = std::min(current_bitrate_, decreased_bitrate);

      if (bitrate_is_initialized_ && estimated_throughput < current_bitrate_) {
        // In the example above, 760 kbps is below 0.9 * 0.95 * 1000 = 855 kbps, so the smoothing
        // experiment clears last_decrease_.
        if (smoothing_experiment_ && new_bitrate < ScaleRounded(current_bitrate_, 0.9 * beta_)) {
          // Deeper than a normal back-off: the network degraded, so this
          // drop must not set the expected bandwidth period.
          last_decrease_ = absl::nullopt;
        } else {
          last_decrease_ = current_bitrate_ - new_bitrate;
        }
      }
      // The reset comes before the new sample is fed in, so a throughput far below the model
      // starts a fresh capacity estimate rather than being averaged into the old one.
      if (estimated_throughput < link_capacity_.LowerBound()) link_capacity_.Reset();

      bitrate_is_initialized_ = true;
      link_capacity_.OnOveruseDetected(estimated_throughput);
      // Stay on hold until the pipes are cleared.
      rate_control_state_ = RateControlState::kRcHold;
      time_last_bitrate_change_ = at_time;
      time_last_bitrate_decrease_ = at_time;
      break;
    }
  }
  return ClampBitrate(new_bitrate, estimated_throughput);
}

DataRate AimdRateControl::ClampBitrate(DataRate new_bitrate, DataRate estimated_throughput) const {
  // Never run far ahead of what actually arrives; losses that the sender
  // protects against raise the ceiling by 1 / (1 - loss), at most tenfold.
  if (!(send_side_ && no_bitrate_increase_in_alr_)) {
    // The divisor stays at 0.1 or above: at 20 % loss and 1 Mbps throughput, the ceiling is 1.5 /
    // 0.8 = 1.875 Mbps, plus 10 kbps.
    const double loss_divisor = std::max(1.0 - static_cast<double>(stable_loss_), 0.1);
    const DataRate throughput_ceiling = ScaleRounded(estimated_throughput, 1.5);
    const DataRate max_bitrate =
        ScaleRounded(throughput_ceiling, 1.0 / loss_divisor) + DataRate::KilobitsPerSec(10);
    // This only limits increases. A bitrate that is already higher than the ceiling is kept, never
    // lowered to it.
    if (new_bitrate > current_bitrate_ && new_bitrate > max_bitrate)
      new_bitrate = std::max(current_bitrate_, max_bitrate);
  }
  if (network_estimate_ && (estimate_bounded_increase_ || capacity_limit_deviation_factor_))
    new_bitrate = std::min(new_bitrate, network_estimate_->link_capacity_upper);
  // The minimum is applied last, so it also wins over the network estimate's upper bound.
  return std::max(new_bitrate, min_configured_bitrate_);
}

DataRate AimdRateControl::MultiplicativeRateIncrease(Timestamp at_time, Timestamp last_time,
                                                     DataRate current_bitrate) const {
  double alpha = 1.08;
  if (last_time.IsFinite()) {
    const double time_since_last_update = bwe_internal::SpanSeconds(at_time - last_time);
    // At most one second of growth counts: 0.5 s gives 1.08^0.5, about +3.9 %. With no earlier
    // change the full 8 % applies.
    alpha = std::pow(alpha, std::min(time_since_last_update, 1.0));
  }
  // The 1 kbps floor still applies when no time has passed, for example on the first increase
  // after a hold.
  return std::max(ScaleRounded(current_bitrate, alpha - 1.0), DataRate::BitsPerSec(1000));
}

DataRate AimdRateControl::AdditiveRateIncrease(Timestamp at_time, Timestamp last_time) const {
  // Right after hold, ChangeState has just set last_time to now, so the first additive step adds
  // nothing; 0.1 s at 13.9 kbps per second adds about 1.4 kbps.
  const double time_period_seconds = bwe_internal::SpanSeconds(at_time - last_time);
  return BpsToRate(time_period_seconds * GetNearMaxIncreaseRateBpsPerSecond());
}

void AimdRateControl::ChangeState(const RateControlInput& input, Timestamp at_time) {
  switch (input.bw_state) {
    case BandwidthUsage::kBwNormal:
      if (rate_control_state_ == RateControlState::kRcHold) {
        // Restarting the clock here stops the time spent in hold from counting toward the first
        // increase.
        time_last_bitrate_change_ = at_time;
        rate_control_state_ = RateControlState::kRcIncrease;
      }
      break;
    case BandwidthUsage::kBwOverusing:
      if (rate_control_state_ != RateControlState::kRcDecrease)
        rate_control_state_ = RateControlState::kRcDecrease;
      break;
    case BandwidthUsage::kBwUnderusing:
      // Under-use moves any state to hold, including increase.
      rate_control_state_ = RateControlState::kRcHold;
      break;
  }
}

}  // namespace vrtc
