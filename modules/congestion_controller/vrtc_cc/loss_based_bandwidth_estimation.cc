/*
 * Runs the trial loss controller. UpdateLossStatistics folds each report's loss ratio into an
 * exponential average and a maximum that decays more slowly. UpdateAcknowledgedBitrate keeps a
 * decaying maximum of the acknowledged rate. Update then raises or cuts loss_based_bitrate_ from
 * these shared members, reading whatever the other two calls last stored. Both thresholds come
 * from the current bitrate through the balance curve, so a higher rate tolerates less loss before
 * it stops rising or starts falling.
 */
#include "modules/congestion_controller/vrtc_cc/loss_based_bandwidth_estimation.h"

#include <algorithm>
#include <cmath>

namespace vrtc {
namespace {

constexpr char kTrialName[] = "VRTC-Bwe-LossBasedControl";

// Smooths over `window`: the weight of a new value after `span`.
double GetIncreaseWeight(TimeDelta window, TimeDelta span) {
  // A zero or negative window gives weight 1, so the new value replaces the average outright.
  if (window <= TimeDelta::Zero())
    return 1.0;
  // With an 800 ms window, a span of 800 ms weighs the new value 1 - e^-1 ≈ 0.63, and the 1 s
  // assumed for a first report weighs it about 0.71.
  return 1.0 - std::exp(-(span / window));
}

// The loss a rate can carry: (balance / rate) ^ exponent, 1 at or below the
// balance.
double LossFromBitrate(DataRate bitrate, DataRate loss_bandwidth_balance, double exponent) {
  // This also covers a zero rate, which would otherwise be divided by. For example, a 500 kbps
  // balance, a 2000 kbps rate and exponent 0.5 give sqrt(0.25) = 0.5.
  if (loss_bandwidth_balance >= bitrate)
    return 1.0;
  return std::pow(loss_bandwidth_balance / bitrate, exponent);
}

// The inverse: the rate at which `loss` is what the balance allows.
DataRate BitrateFromLoss(double loss, DataRate loss_bandwidth_balance, double exponent) {
  // Loss below 1e-5, or an exponent that is not positive, means the loss puts no limit on the
  // rate.
  if (exponent <= 0 || loss < 1e-5)
    return DataRate::PlusInfinity();
  // balance × loss^(-1/exponent): with loss 0.25, a 500 kbps balance and exponent 0.5, this is 500
  // × 16 = 8000 kbps.
  const double bps = std::round(loss_bandwidth_balance.bps() * std::pow(loss, -1.0 / exponent));
  // The negated comparison also sends NaN and infinity to PlusInfinity before the integer cast.
  if (!(bps < 9.0e18))
    return DataRate::PlusInfinity();
  return DataRate::BitsPerSec(static_cast<int64_t>(bps));
}

double ExponentialUpdate(TimeDelta window, TimeDelta interval) {
  return GetIncreaseWeight(window, interval);
}

}  // namespace

// enabled is set only when the trial string starts with "Enabled", but the parameters are parsed
// from the same string either way.
LossBasedControlConfig::LossBasedControlConfig(const VrtcKeyValueConfig* key_value_config)
    : enabled(key_value_config->Lookup(kTrialName).compare(0, 7, "Enabled") == 0),
      min_increase_factor("min_incr", 1.02),
      max_increase_factor("max_incr", 1.08),
      increase_low_rtt("incr_low_rtt", TimeDelta::Millis(200)),
      increase_high_rtt("incr_high_rtt", TimeDelta::Millis(800)),
      decrease_factor("decr", 0.99),
      loss_window("loss_win", TimeDelta::Millis(800)),
      loss_max_window("loss_max_win", TimeDelta::Millis(800)),
      acknowledged_rate_max_window("ackrate_max_win", TimeDelta::Millis(800)),
      increase_offset("incr_offset", DataRate::BitsPerSec(1000)),
      loss_bandwidth_balance_increase("balance_incr", DataRate::KilobitsPerSec(500)),
      loss_bandwidth_balance_decrease("balance_decr", DataRate::KilobitsPerSec(4000)),
      loss_bandwidth_balance_exponent("exponent", 0.5),
      allow_resets("resets", false),
      decrease_interval("decr_intvl", TimeDelta::Millis(300)),
      loss_report_timeout("timeout", TimeDelta::Millis(6000)) {
  // Each parameter keeps the default given above unless its key appears in the trial string.
  ParseFieldTrialParameters(
      {&min_increase_factor, &max_increase_factor, &increase_low_rtt, &increase_high_rtt,
       &decrease_factor, &loss_window, &loss_max_window, &acknowledged_rate_max_window,
       &increase_offset, &loss_bandwidth_balance_increase, &loss_bandwidth_balance_decrease,
       &loss_bandwidth_balance_exponent, &allow_resets, &decrease_interval, &loss_report_timeout},
      key_value_config->Lookup(kTrialName));
}
LossBasedControlConfig::LossBasedControlConfig(const LossBasedControlConfig&) = default;
LossBasedControlConfig::~LossBasedControlConfig() = default;

LossBasedBandwidthEstimation::LossBasedBandwidthEstimation(
    const VrtcKeyValueConfig* key_value_config)
    : config_(key_value_config) {}

void LossBasedBandwidthEstimation::UpdateLossStatistics(
    const std::vector<PacketResult>& packet_results, Timestamp at_time) {
  // An empty report changes neither the averages, nor the report time, nor the decrease gate.
  if (packet_results.empty())
    return;
  int loss_count = 0;
  for (const PacketResult& packet : packet_results)
    loss_count += packet.IsReceived() ? 0 : 1;
  // For example, 2 lost out of 17 gives about 0.118.
  last_loss_ratio_ = static_cast<double>(loss_count) / packet_results.size();
  // The first report is weighted as if a full second had passed since the last one.
  const TimeDelta time_passed = last_loss_packet_report_.IsFinite()
                                    ? at_time - last_loss_packet_report_
                                    : TimeDelta::Seconds(1);
  last_loss_packet_report_ = at_time;
  // Re-opens the gate that allows one decrease per loss report.
  has_decreased_since_last_loss_report_ = false;

  average_loss_ += ExponentialUpdate(config_.loss_window, time_passed) *
                   (last_loss_ratio_ - average_loss_);
  // The maximum follows a rise at once, but after a fall it only decays toward the average, over
  // loss_max_window.
  if (average_loss_ > average_loss_max_) {
    average_loss_max_ = average_loss_;
  } else {
    average_loss_max_ += ExponentialUpdate(config_.loss_max_window, time_passed) *
                         (average_loss_ - average_loss_max_);
  }
}

void LossBasedBandwidthEstimation::UpdateAcknowledgedBitrate(DataRate acknowledged_bitrate,
                                                             Timestamp at_time) {
  const TimeDelta time_passed = acknowledged_bitrate_last_update_.IsFinite()
                                    ? at_time - acknowledged_bitrate_last_update_
                                    : TimeDelta::Seconds(1);
  acknowledged_bitrate_last_update_ = at_time;
  // The acknowledged maximum jumps up with any higher rate; it decays toward lower ones only when
  // both rates are finite.
  if (acknowledged_bitrate > acknowledged_bitrate_max_) {
    acknowledged_bitrate_max_ = acknowledged_bitrate;
  } else if (acknowledged_bitrate_max_.IsFinite() && acknowledged_bitrate.IsFinite()) {
    // The maximum decays toward lower rates over the window.
    acknowledged_bitrate_max_ -=
        (acknowledged_bitrate_max_ - acknowledged_bitrate) *
        ExponentialUpdate(config_.acknowledged_rate_max_window, time_passed);
  }
}

void LossBasedBandwidthEstimation::Update(Timestamp at_time, DataRate min_bitrate,
                                          TimeDelta last_round_trip_time) {
  // Only increase if loss has been low for some time.
  const double loss_estimate_for_increase = average_loss_max_;
  // Avoid multiple decreases from averaging over one loss spike.
  const double loss_estimate_for_decrease = std::min(average_loss_, last_loss_ratio_);
  // At most one decrease per loss report, and decreases are spaced at least RTT +
  // decrease_interval apart. time_last_decrease_ starts at minus infinity, so the first decrease
  // passes the spacing test.
  const bool allow_decrease = !has_decreased_since_last_loss_report_ &&
                              (at_time - time_last_decrease_ >=
                               last_round_trip_time + config_.decrease_interval.Get());

  // Increase is tested first, so a decrease happens only when the loss maximum is at or above the
  // increase threshold.
  if (loss_estimate_for_increase < loss_increase_threshold()) {
    // The step shrinks as the RTT grows: a long loop reacts late to the
    // loss an increase causes.
    const TimeDelta low = config_.increase_low_rtt.Get();
    const TimeDelta high = config_.increase_high_rtt.Get();
    // With the 200 and 800 ms defaults, a 500 ms RTT gives a range of 0.5 and a factor of 1.02 +
    // 0.06 × 0.5 = 1.05; an RTT of 200 ms or less gives 1.08.
    const TimeDelta rtt = std::min(std::max(last_round_trip_time, low), high);
    double rtt_range = high > low ? (rtt - low) / (high - low) : 0.0;
    rtt_range = std::min(std::max(rtt_range, 0.0), 1.0);
    const double factor = config_.min_increase_factor.Get() +
                          (config_.max_increase_factor.Get() - config_.min_increase_factor.Get()) *
                              (1 - rtt_range);
    // With a factor of 1.05, a 1000 kbps min_bitrate plus the 1 kbps offset gives 1051 kbps.
    const DataRate increased = min_bitrate * factor + config_.increase_offset.Get();
    const DataRate increase_cap = BitrateFromLoss(loss_estimate_for_increase,
                                                  config_.loss_bandwidth_balance_increase,
                                                  config_.loss_bandwidth_balance_exponent);
    // This branch only ever raises the bitrate: a capped value below the current one is ignored.
    loss_based_bitrate_ = std::max(std::min(increased, increase_cap), loss_based_bitrate_);
  } else if (loss_estimate_for_decrease > loss_decrease_threshold() && allow_decrease) {
    // The cut aims at the decayed acknowledged maximum, and the decrease balance puts a floor
    // under it.
    const DataRate decreased = decreased_bitrate();
    const DataRate floor = BitrateFromLoss(loss_estimate_for_decrease,
                                           config_.loss_bandwidth_balance_decrease,
                                           config_.loss_bandwidth_balance_exponent);
    const DataRate new_bitrate = std::max(decreased, floor);
    // Only an actual drop records the decrease time and closes the gate, so a no-op cut uses up
    // neither.
    if (new_bitrate < loss_based_bitrate_) {
      time_last_decrease_ = at_time;
      has_decreased_since_last_loss_report_ = true;
      loss_based_bitrate_ = new_bitrate;
    }
  }
}

void LossBasedBandwidthEstimation::MaybeReset(DataRate bitrate) {
  // Without the resets parameter this does nothing.
  if (config_.allow_resets)
    Reset(bitrate);
}

void LossBasedBandwidthEstimation::SetInitialBitrate(DataRate bitrate) { Reset(bitrate); }

// The acknowledged maximum, the timestamps and the decrease gate survive a reset.
void LossBasedBandwidthEstimation::Reset(DataRate bitrate) {
  loss_based_bitrate_ = bitrate;
  average_loss_ = 0;
  average_loss_max_ = 0;
}

double LossBasedBandwidthEstimation::loss_increase_threshold() const {
  return LossFromBitrate(loss_based_bitrate_, config_.loss_bandwidth_balance_increase,
                         config_.loss_bandwidth_balance_exponent);
}

double LossBasedBandwidthEstimation::loss_decrease_threshold() const {
  return LossFromBitrate(loss_based_bitrate_, config_.loss_bandwidth_balance_decrease,
                         config_.loss_bandwidth_balance_exponent);
}

DataRate LossBasedBandwidthEstimation::decreased_bitrate() const {
  // For example, a 1000 kbps acknowledged maximum with the 0.99 default gives 990 kbps.
  return acknowledged_bitrate_max_ * config_.decrease_factor.Get();
}

}  // namespace vrtc
