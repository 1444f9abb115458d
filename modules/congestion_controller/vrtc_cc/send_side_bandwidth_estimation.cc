/*
 * Turns the receiver's estimate, the delay-based target, the loss-based estimator's limit or RTCP
 * loss counts, and the configured bounds into one target rate. Each update method stores its input
 * and then calls CapBitrateToThresholds. That method clamps the proposed rate under the lowest
 * limit and over the configured minimum, writes current_target_, logs it and feeds
 * LinkCapacityTracker. UpdateEstimate chooses the proposal: an RTT back-off first, then a
 * start-phase rise, then either the trial loss-based controller or the classic loss thresholds. A
 * deque of recent targets keeps a one-second minimum that the increase steps grow from.
 */
#include "modules/congestion_controller/vrtc_cc/send_side_bandwidth_estimation.h"

#include <stdio.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "modules/rtp_rtcp/rtc_event_log/congestion_control_events.h"
#include "rtc_base/logging.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/vexo_global_config.h"

namespace vrtc {
namespace {

// Least spacing between two classic loss-driven decreases; the last RTT is added to it.
constexpr TimeDelta kBweDecreaseInterval = TimeDelta::Millis(300);
// For this long after the first loss feedback, and only while the loss fraction is zero, the
// target follows the receiver's and delay-based estimates upward.
constexpr TimeDelta kStartPhase = TimeDelta::Millis(2000);
// Loss reports older than this no longer steer the classic controller.
constexpr TimeDelta kLossReportTimeout = TimeDelta::Millis(6000);
// Fewer packets than this make a loss fraction too coarse to act on.
constexpr int kMinExpectedPacketsForLoss = 30;
// Used as the upper bound when no positive, finite maximum is configured.
constexpr DataRate kDefaultMaxBitrate = DataRate::BitsPerSec(1000000000);
// Least time between two warnings that the estimate fell below the configured minimum.
constexpr TimeDelta kLowBitrateLogPeriod = TimeDelta::Millis(10000);
// A bandwidth event is logged at least this often even when neither the target nor the loss
// changed.
constexpr TimeDelta kRtcEventLogPeriod = TimeDelta::Millis(5000);
// History entries whose age reaches this value are dropped from the minimum.
constexpr TimeDelta kMaxMinHistoryAge = TimeDelta::Micros(999001);
// The configured minimum is never allowed below this rate.
constexpr DataRate kMinBitrate = DataRate::BitsPerSec(5000);
constexpr char kBweLossExperiment[] = "VRTC-BweLossExperiment";

// Accepts only "Enabled-<low>,<high>,<kbps>" with both ratios in (0, 1], low not above high, and
// kbps small enough that bits per second stay within int. It writes through the pointers while
// scanning, so callers use them only when it returns true. For example, "Enabled-0.3,0.2,300"
// fails because low exceeds high.
bool ParseLossExperiment(const std::string& value, float* low, float* high, uint32_t* kbps) {
  // A shorter or different prefix, including an empty string, returns false without the warning
  // below.
  if (value.compare(0, 7, "Enabled") != 0)
    return false;
  if (sscanf(value.c_str(), "Enabled-%f,%f,%u", low, high, kbps) == 3) {
    if (*low > 0.0f && *low <= 1.0f && *high > 0.0f && *high <= 1.0f && *low <= *high &&
        *kbps < std::numeric_limits<int>::max() / 1000) {
      return true;
    }
  }
  RTC_LOG(LS_WARNING) << "Failed to parse parameters for BweLossExperiment experiment from field "
                         "trial string. Using default.";
  return false;
}

// A rate from bits per second held in a double; infinity and values beyond
// the integer range stay infinite rather than overflow.
DataRate RateFromDouble(double bps) {
  // The negated comparison also sends NaN to infinity; negative values become zero below.
  if (!(bps < 9.0e18))
    return DataRate::PlusInfinity();
  return DataRate::BitsPerSec(static_cast<int64_t>(std::max(bps, 0.0)));
}

// Clamps into the int32 range the event log field takes, with negatives becoming zero.
int32_t SaturatedBps(DataRate rate) {
  return static_cast<int32_t>(
      std::min<int64_t>(std::max<int64_t>(rate.bps(), 0), std::numeric_limits<int32_t>::max()));
}

// On failure *ratio is left untouched, so the caller's default survives text such as "0.5x" or "".
bool ParseRatio(const std::string& text, float* ratio) {
  float value = 0;
  if (!vexo_config::ParseFloat(text, &value) || !std::isfinite(value))
    return false;
  *ratio = value;
  return true;
}

}  // namespace

// Only the exact text "1" enables the settings, and the ratios are read only then; otherwise the
// defaults of 0.75 and 0.85 stay.
SsbestSettings SsbestSettings::Parse(const std::string& enable_text,
                                     const std::string& old_ratio_text,
                                     const std::string& max_decrease_text) {
  SsbestSettings settings;
  settings.enabled = enable_text == "1";
  if (settings.enabled) {
    ParseRatio(old_ratio_text, &settings.old_fraction_loss_ratio);
    ParseRatio(max_decrease_text, &settings.max_decrease_bitrate_ratio);
  }
  return settings;
}

// Returns the disabled defaults without looking up either ratio when the switch is not "1".
SsbestSettings SsbestSettings::FromConfig() {
  const std::string enable_text = VexoGlobalConfig::GetInstance()->EnableSsbestConfig;
  if (enable_text != "1")
    return SsbestSettings();
  return Parse(enable_text, GetConfigValue("old_fraction_loss_ratio"),
               GetConfigValue("max_decrease_bitrate_ratio"));
}

// Without a trial string the limit is infinite, so the back-off never fires. With one, the target
// drops to half every 300 ms while it is above a 5 kbps floor.
RttBasedBackoff::RttBasedBackoff(const VrtcKeyValueConfig* key_value_config)
    : rtt_limit_("limit", TimeDelta::PlusInfinity()),
      drop_fraction_("fraction", 0.5),
      drop_interval_("interval", TimeDelta::Millis(300)),
      bandwidth_floor_("floor", DataRate::BitsPerSec(5000)) {
  ParseFieldTrialParameters({&rtt_limit_, &drop_fraction_, &drop_interval_, &bandwidth_floor_},
                            key_value_config->Lookup("VRTC-Bwe-MaxRttLimit"));
}

RttBasedBackoff::~RttBasedBackoff() = default;

void RttBasedBackoff::UpdatePropagationRtt(Timestamp at_time, TimeDelta propagation_rtt) {
  last_propagation_rtt_update_ = at_time;
  last_propagation_rtt_ = propagation_rtt;
}

TimeDelta RttBasedBackoff::CorrectedRtt(Timestamp at_time) const {
  // The time since the RTT was measured, less the time nothing was sent:
  // while idle, stale feedback is no sign of a growing queue.
  const TimeDelta time_since_rtt = at_time - last_propagation_rtt_update_;
  // Example: an RTT of 200 ms measured at 0 s, the last packet sent at 4 s, and now 5 s. The 5 s
  // since the RTT, less 1 s of idle time, gives a 4 s correction, so 4.2 s is returned.
  const TimeDelta timeout_correction =
      std::max(time_since_rtt - (at_time - last_packet_sent_), TimeDelta::Zero());
  return timeout_correction + last_propagation_rtt_;
}

// The tracking rate is the time constant of the slow rise in OnRateUpdate.
LinkCapacityTracker::LinkCapacityTracker(const VrtcKeyValueConfig* key_value_config)
    : tracking_rate_("rate", TimeDelta::Seconds(10)) {
  ParseFieldTrialParameters({&tracking_rate_}, key_value_config->Lookup("VRTC-Bwe-LinkCapacity"));
}

LinkCapacityTracker::~LinkCapacityTracker() = default;

void LinkCapacityTracker::OnStartingRate(DataRate start_rate) {
  // Takes the start rate only before any other update has set the timestamp.
  if (last_link_capacity_update_.IsMinusInfinity())
    capacity_estimate_bps_ = start_rate.IsFinite() ? static_cast<double>(start_rate.bps())
                                                   : std::numeric_limits<double>::infinity();
}

void LinkCapacityTracker::OnDelayBasedEstimate(DataRate delay_based_estimate, Timestamp at_time) {
  // Only a fall of the delay-based estimate lowers the capacity and restarts its timer; a rise
  // leaves both alone.
  if (delay_based_estimate < last_delay_based_estimate_) {
    if (delay_based_estimate.IsFinite())
      capacity_estimate_bps_ =
          std::min(capacity_estimate_bps_, static_cast<double>(delay_based_estimate.bps()));
    last_link_capacity_update_ = at_time;
  }
  last_delay_based_estimate_ = delay_based_estimate;
}

void LinkCapacityTracker::OnRateUpdate(absl::optional<DataRate> acknowledged, DataRate target,
                                       Timestamp at_time) {
  // Without an acknowledged rate nothing changes, not even the timer.
  if (!acknowledged)
    return;
  const DataRate acknowledged_target = std::min(*acknowledged, target);
  const double target_bps = acknowledged_target.IsFinite()
                                ? static_cast<double>(acknowledged_target.bps())
                                : std::numeric_limits<double>::infinity();
  // The capacity rises toward min(acknowledged, target) with weight exp(-elapsed / tracking rate).
  // From 500 kbps toward 1 Mbps after 1 s with a 10 s rate, alpha is about 0.905 and the estimate
  // becomes about 548 kbps. The first update sees an infinite elapsed time and takes the target
  // outright.
  if (target_bps > capacity_estimate_bps_) {
    const TimeDelta delta = at_time - last_link_capacity_update_;
    double alpha = 0;
    if (delta.IsFinite() && tracking_rate_.Get() > TimeDelta::Zero())
      alpha = std::exp(-(delta / tracking_rate_.Get()));
    // alpha 0 with an infinite capacity would give 0 x inf: take the target.
    capacity_estimate_bps_ = alpha == 0 ? target_bps
                                        : alpha * capacity_estimate_bps_ + (1 - alpha) * target_bps;
  }
  // Stamped on every call, so frequent small steps compound to the same time constant as one long
  // step.
  last_link_capacity_update_ = at_time;
}

void LinkCapacityTracker::OnRttBackoff(DataRate backoff_rate, Timestamp at_time) {
  // A back-off only ever lowers the capacity.
  if (backoff_rate.IsFinite())
    capacity_estimate_bps_ = std::min(capacity_estimate_bps_, static_cast<double>(backoff_rate.bps()));
  last_link_capacity_update_ = at_time;
}

// A NaN or infinite capacity reads back as plus infinity.
DataRate LinkCapacityTracker::estimate() const { return RateFromDouble(capacity_estimate_bps_); }

SendSideBandwidthEstimation::SendSideBandwidthEstimation(
    RtcEventLog* event_log, const VrtcKeyValueConfig* key_value_config,
    const SsbestSettings& ssbest)
    : rtt_backoff_(key_value_config),
      link_capacity_(key_value_config),
      min_bitrate_configured_(kMinBitrate),
      max_bitrate_configured_(kDefaultMaxBitrate),
      event_log_(event_log),
      loss_based_bandwidth_estimation_(key_value_config),
      ssbest_(ssbest) {
  float low = 0;
  float high = 0;
  uint32_t kbps = 0;
  // A missing or invalid trial keeps the thresholds of 2 % and 10 % and a zero bitrate threshold.
  // With that zero threshold, the classic branch decides on loss alone for any positive target.
  if (ParseLossExperiment(key_value_config->Lookup(kBweLossExperiment), &low, &high, &kbps)) {
    RTC_LOG(LS_INFO) << "Enabled BweLossExperiment with parameters " << low << ", " << high
                     << ", " << kbps;
    low_loss_threshold_ = low;
    high_loss_threshold_ = high;
    bitrate_threshold_ = DataRate::KilobitsPerSec(kbps);
  }
  if (ssbest_.enabled) {
    RTC_LOG(LS_INFO) << "Enable send_side_bandwidth_estimation vexo config "
                     << "old_fraction_loss_ratio : " << ssbest_.old_fraction_loss_ratio
                     << "max_decrease_bitrate_ratio : " << ssbest_.max_decrease_bitrate_ratio;
  }
}

SendSideBandwidthEstimation::~SendSideBandwidthEstimation() = default;

// Resets the loss counters, limits, bounds and timers, with the target at zero so target_rate
// reports the minimum until a new rate arrives. The minimum history, acknowledged rate, RTT
// back-off, link capacity tracker and trial controller keep their state.
void SendSideBandwidthEstimation::OnRouteChange() {
  lost_packets_since_last_loss_update_ = 0;
  expected_packets_since_last_loss_update_ = 0;
  current_target_ = DataRate::Zero();
  min_bitrate_configured_ = kMinBitrate;
  max_bitrate_configured_ = kDefaultMaxBitrate;
  last_low_bitrate_log_ = Timestamp::MinusInfinity();
  has_decreased_since_last_fraction_loss_ = false;
  last_loss_feedback_ = Timestamp::MinusInfinity();
  last_loss_packet_report_ = Timestamp::MinusInfinity();
  last_fraction_loss_ = 0;
  last_logged_fraction_loss_ = 0;
  last_round_trip_time_ = TimeDelta::Zero();
  receiver_limit_ = DataRate::PlusInfinity();
  loss_based_limit_ = DataRate::PlusInfinity();
  delay_based_limit_ = DataRate::PlusInfinity();
  time_last_decrease_ = Timestamp::MinusInfinity();
  first_report_time_ = Timestamp::MinusInfinity();
  last_rtc_event_log_ = Timestamp::MinusInfinity();
}

void SendSideBandwidthEstimation::SetBitrates(absl::optional<DataRate> send_bitrate,
                                              DataRate min_bitrate, DataRate max_bitrate,
                                              Timestamp at_time) {
  // Bounds are set first so that the start rate is clamped to the new range.
  SetMinMaxBitrate(min_bitrate, max_bitrate);
  if (send_bitrate) {
    link_capacity_.OnStartingRate(*send_bitrate);
    SetSendBitrate(*send_bitrate, at_time);
  }
}

void SendSideBandwidthEstimation::SetSendBitrate(DataRate bitrate, Timestamp at_time) {
  // A new start rate overrides what the delay-based estimate said before.
  delay_based_limit_ = DataRate::PlusInfinity();
  if (loss_based_bandwidth_estimation_.Enabled())
    loss_based_bandwidth_estimation_.MaybeReset(bitrate);
  // The receiver and loss-based limits still apply here. Clearing the history afterwards lets the
  // next UpdateEstimate start the one-second minimum from this rate.
  CapBitrateToThresholds(at_time, bitrate);
  min_bitrate_history_.clear();
}

void SendSideBandwidthEstimation::SetMinMaxBitrate(DataRate min_bitrate, DataRate max_bitrate) {
  // Example: a minimum of 3 kbps becomes 5 kbps, and a maximum of zero or infinity becomes 1 Gbps.
  // A maximum below the minimum is raised to it.
  min_bitrate_configured_ = std::max(min_bitrate, kMinBitrate);
  if (max_bitrate > DataRate::Zero() && max_bitrate.IsFinite())
    max_bitrate_configured_ = std::max(min_bitrate_configured_, max_bitrate);
  else
    max_bitrate_configured_ = kDefaultMaxBitrate;
}

DataRate SendSideBandwidthEstimation::target_rate() const {
  // Never below the configured minimum, even while current_target_ is zero after a route change.
  return std::max(current_target_, min_bitrate_configured_);
}

void SendSideBandwidthEstimation::UpdateReceiverEstimate(Timestamp at_time, DataRate bandwidth,
                                                         bool loss_based_bwe) {
  // A zero estimate means the receiver gives none.
  receiver_limit_ = bandwidth.IsZero() ? DataRate::PlusInfinity() : bandwidth;
  // With loss_based_bwe the target jumps to the receiver's limit, up or down, before clamping.
  // Otherwise the current target is only re-clamped under the new limit.
  CapBitrateToThresholds(at_time, loss_based_bwe ? receiver_limit_ : current_target_);
}

void SendSideBandwidthEstimation::UpdateDelayBasedEstimate(Timestamp at_time, DataRate bitrate,
                                                           bool loss_based_bwe) {
  // The tracker sees the raw estimate, zero included, before the limit is replaced.
  link_capacity_.OnDelayBasedEstimate(bitrate, at_time);
  delay_based_limit_ = bitrate.IsZero() ? DataRate::PlusInfinity() : bitrate;
  CapBitrateToThresholds(at_time, loss_based_bwe ? delay_based_limit_ : current_target_);
}

void SendSideBandwidthEstimation::UpdateLossBasedEstimate(Timestamp at_time, DataRate bitrate,
                                                          float loss) {
  loss_based_limit_ = bitrate.IsZero() ? DataRate::PlusInfinity() : bitrate;
  // Out of range (or NaN) would make the 8-bit conversion undefined.
  const float clamped = loss >= 0.0f ? std::min(loss, 1.0f) : 0.0f;
  // Scales to 0..255; for example, a loss of 0.5 gives 127.
  last_fraction_loss_ = static_cast<uint8_t>(clamped * 255);
  // The loss-based limit is always the proposal here, whatever the current target.
  CapBitrateToThresholds(at_time, loss_based_limit_);
}

void SendSideBandwidthEstimation::SetAcknowledgedRate(absl::optional<DataRate> acknowledged_rate,
                                                      Timestamp at_time) {
  // A nullopt clears the rate that CapBitrateToThresholds passes to the link capacity tracker.
  acknowledged_rate_ = acknowledged_rate;
  if (acknowledged_rate && loss_based_bandwidth_estimation_.Enabled())
    loss_based_bandwidth_estimation_.UpdateAcknowledgedBitrate(*acknowledged_rate, at_time);
}

void SendSideBandwidthEstimation::IncomingPacketFeedbackVector(
    const TransportPacketsFeedback& report) {
  if (loss_based_bandwidth_estimation_.Enabled()) {
    loss_based_bandwidth_estimation_.UpdateLossStatistics(report.packet_feedbacks,
                                                          report.feedback_time);
  }
}

void SendSideBandwidthEstimation::UpdatePacketsLost(int64_t packets_lost,
                                                    int64_t number_of_packets,
                                                    Timestamp at_time) {
  last_loss_feedback_ = at_time;
  // The first feedback, even an empty one, starts the start-phase clock.
  if (!first_report_time_.IsFinite())
    first_report_time_ = at_time;
  // Non-positive totals only refresh the feedback time.
  if (number_of_packets <= 0)
    return;
  // RTCP counts come from the peer: keep the accumulators in range.
  const int64_t max_count = std::numeric_limits<int>::max() / 512;
  expected_packets_since_last_loss_update_ = static_cast<int>(std::min<int64_t>(
      expected_packets_since_last_loss_update_ + std::min(number_of_packets, max_count),
      max_count));
  lost_packets_since_last_loss_update_ = static_cast<int>(std::min<int64_t>(
      std::max<int64_t>(lost_packets_since_last_loss_update_ +
                            std::max(std::min(packets_lost, max_count), -max_count),
                        -max_count),
      max_count));
  // Counts add up across reports until 30 packets are expected; smaller reports change neither the
  // fraction nor the target.
  if (expected_packets_since_last_loss_update_ < kMinExpectedPacketsForLoss)
    return;
  // A new fraction permits one new classic decrease.
  has_decreased_since_last_fraction_loss_ = false;
  // The fraction is lost × 256 / expected, capped at 255: 15 of 30 gives 128, and 100 of 100 gives
  // 255. A negative net loss counts as none.
  const int64_t lost_q8 =
      static_cast<int64_t>(std::max(lost_packets_since_last_loss_update_, 0)) << 8;
  const int64_t expected = expected_packets_since_last_loss_update_;
  uint8_t fraction = static_cast<uint8_t>(std::min<int64_t>(lost_q8 / expected, 255));
  if (ssbest_.enabled) {
    // One bad report moves the fraction only partly, so a single burst does
    // not cut the rate by its full size.
    const float smoothed = ssbest_.old_fraction_loss_ratio * last_fraction_loss_ +
                           (1 - ssbest_.old_fraction_loss_ratio) * fraction;
    // Example with the default ratio: a first report with all packets lost gives 0.25 × 255, so
    // 63. A second such report gives 0.75 × 63 + 0.25 × 255 = 111.
    fraction = static_cast<uint8_t>(std::min(std::max(smoothed, 0.0f), 255.0f));
  }
  last_fraction_loss_ = fraction;
  RTC_LOG(LS_INFO) << "rtcp feedback check--total:" << number_of_packets
                   << "  rcved:" << number_of_packets - packets_lost
                   << "  count_total:" << expected_packets_since_last_loss_update_
                   << "  count_lost:" << lost_packets_since_last_loss_update_
                   << "  lost_q8:" << static_cast<int>(fraction);
  // The counters restart only after a fraction is taken.
  lost_packets_since_last_loss_update_ = 0;
  expected_packets_since_last_loss_update_ = 0;
  last_loss_packet_report_ = at_time;
  UpdateEstimate(at_time);
}

void SendSideBandwidthEstimation::UpdateRtt(TimeDelta rtt, Timestamp /*at_time*/) {
  // Non-positive samples are ignored, keeping the previous RTT.
  if (rtt > TimeDelta::Zero())
    last_round_trip_time_ = rtt;
}

void SendSideBandwidthEstimation::OnSentPacket(const SentPacket& sent_packet) {
  // The back-off reads this to discount idle time from the RTT's age.
  rtt_backoff_.last_packet_sent_ = sent_packet.send_time;
}

void SendSideBandwidthEstimation::UpdatePropagationRtt(Timestamp at_time,
                                                       TimeDelta propagation_rtt) {
  rtt_backoff_.UpdatePropagationRtt(at_time, propagation_rtt);
}

bool SendSideBandwidthEstimation::IsInStartPhase(Timestamp at_time) const {
  // True before any loss feedback and for 2 s after the first one.
  return !first_report_time_.IsFinite() || at_time - first_report_time_ < kStartPhase;
}

void SendSideBandwidthEstimation::UpdateMinHistory(Timestamp at_time) {
  // Keep the minimum of the last second: drop what is too old, then what
  // the current target undercuts, so the front is the minimum.
  while (!min_bitrate_history_.empty() &&
         at_time - min_bitrate_history_.front().first >= kMaxMinHistoryAge) {
    min_bitrate_history_.pop_front();
  }
  while (!min_bitrate_history_.empty() &&
         current_target_ <= min_bitrate_history_.back().second) {
    min_bitrate_history_.pop_back();
  }
  // Example: with (0 ms, 100 kbps) and (10 ms, 120 kbps) held and a target of 110 kbps, 120 kbps
  // is dropped and 100 kbps stays at the front. Equal values are popped too, so the newest
  // timestamp is kept.
  min_bitrate_history_.push_back(std::make_pair(at_time, current_target_));
}

void SendSideBandwidthEstimation::UpdateEstimate(Timestamp at_time) {
  // The RTT back-off takes precedence over every other branch.
  if (rtt_backoff_.CorrectedRtt(at_time) > rtt_backoff_.rtt_limit_.Get()) {
    // Drops at most once per drop interval and only above the floor; otherwise the target is
    // merely re-clamped.
    if (at_time - time_last_decrease_ >= rtt_backoff_.drop_interval_.Get() &&
        current_target_ > rtt_backoff_.bandwidth_floor_.Get()) {
      time_last_decrease_ = at_time;
      const DataRate new_bitrate = std::max(current_target_ * rtt_backoff_.drop_fraction_.Get(),
                                            rtt_backoff_.bandwidth_floor_.Get());
      link_capacity_.OnRttBackoff(new_bitrate, at_time);
      CapBitrateToThresholds(at_time, new_bitrate);
      return;
    }
    CapBitrateToThresholds(at_time, current_target_);
    return;
  }

  // Before the first loss reports matter, follow the receiver's and the
  // delay-based estimates up.
  if (last_fraction_loss_ == 0 && IsInStartPhase(at_time)) {
    DataRate new_bitrate = current_target_;
    if (receiver_limit_.IsFinite())
      new_bitrate = std::max(receiver_limit_, new_bitrate);
    if (delay_based_limit_.IsFinite())
      new_bitrate = std::max(delay_based_limit_, new_bitrate);
    // The trial controller is seeded with the start-phase rate.
    if (loss_based_bandwidth_estimation_.Enabled())
      loss_based_bandwidth_estimation_.SetInitialBitrate(new_bitrate);
    // On a change, the history restarts with one entry: the new rate when the trial controller is
    // on, otherwise the previous target. An unchanged rate falls through to the normal path below.
    if (new_bitrate != current_target_) {
      min_bitrate_history_.clear();
      min_bitrate_history_.push_back(std::make_pair(
          at_time, loss_based_bandwidth_estimation_.Enabled() ? new_bitrate : current_target_));
      CapBitrateToThresholds(at_time, new_bitrate);
      return;
    }
  }
  UpdateMinHistory(at_time);
  // Until a report with at least 30 expected packets arrives, the target is only re-clamped.
  if (!last_loss_packet_report_.IsFinite()) {
    CapBitrateToThresholds(at_time, current_target_);
    return;
  }

  const TimeDelta time_since_loss_packet_report = at_time - last_loss_packet_report_;
  if (loss_based_bandwidth_estimation_.Enabled()) {
    // The controller is fed the one-second minimum, and its estimate caps the proposal inside
    // CapBitrateToThresholds.
    loss_based_bandwidth_estimation_.Update(at_time, min_bitrate_history_.front().second,
                                            last_round_trip_time_);
    DataRate new_bitrate = current_target_;
    // After 6 s without a loss report the target is held rather than grown.
    if (time_since_loss_packet_report < kLossReportTimeout) {
      new_bitrate = min_bitrate_history_.front().second * 1.08;
      new_bitrate += DataRate::BitsPerSec(1000);
    }
    CapBitrateToThresholds(at_time, new_bitrate);
    return;
  }

  if (time_since_loss_packet_report < kLossReportTimeout) {
    // Converts Q8 back to a ratio, so 255 is about 0.996.
    const float loss = last_fraction_loss_ / 256.0f;
    // Example with the defaults: a target of 100 kbps with no loss gives 100000 × 1.08 + 1000 =
    // 109 kbps. The next step grows from the larger of 109 kbps and the one-second minimum.
    if (current_target_ < bitrate_threshold_ || loss <= low_loss_threshold_) {
      // Grow by 8 % of the larger of the target and the one-second minimum,
      // plus 1 kbps so that very low rates still move.
      const DataRate from_history = DataRate::BitsPerSec(
          static_cast<int64_t>(min_bitrate_history_.front().second.bps() * 1.08 + 0.5));
      const DataRate from_target =
          DataRate::BitsPerSec(static_cast<int64_t>(current_target_.bps() * 1.08 + 0.5));
      const DataRate new_bitrate =
          std::max(from_history, from_target) + DataRate::BitsPerSec(1000);
      CapBitrateToThresholds(at_time, new_bitrate);
      return;
    }
    // Between the low and high thresholds the target holds. A decrease also needs the target
    // strictly above the bitrate threshold, no decrease yet for this fraction, and 300 ms plus the
    // RTT since the last one.
    if (current_target_ > bitrate_threshold_ && loss > high_loss_threshold_ &&
        !has_decreased_since_last_fraction_loss_ &&
        at_time - time_last_decrease_ >= kBweDecreaseInterval + last_round_trip_time_) {
      time_last_decrease_ = at_time;
      // Keeps (512 − fraction) / 512 of the target: a fraction of 128 keeps 75 %, and 255 keeps
      // 257/512, about 50 %. With ssbest, the result is raised to at least its ratio of the
      // target.
      DataRate new_bitrate = DataRate::BitsPerSec(
          (current_target_.bps() * static_cast<int64_t>(512 - last_fraction_loss_)) / 512);
      if (ssbest_.enabled) {
        new_bitrate = std::max(new_bitrate,
                               current_target_ * static_cast<double>(ssbest_.max_decrease_bitrate_ratio));
      }
      has_decreased_since_last_fraction_loss_ = true;
      CapBitrateToThresholds(at_time, new_bitrate);
      return;
    }
  }
  CapBitrateToThresholds(at_time, current_target_);
}

void SendSideBandwidthEstimation::CapBitrateToThresholds(Timestamp at_time, DataRate bitrate) {
  // The trial estimate tightens the cap only when it is positive and lower than all the other
  // limits.
  DataRate upper = std::min({max_bitrate_configured_, loss_based_limit_, receiver_limit_,
                             delay_based_limit_});
  if (loss_based_bandwidth_estimation_.Enabled() &&
      loss_based_bandwidth_estimation_.GetEstimate() > DataRate::Zero() &&
      loss_based_bandwidth_estimation_.GetEstimate() < upper) {
    upper = loss_based_bandwidth_estimation_.GetEstimate();
  }
  bitrate = std::min(bitrate, upper);
  // The configured minimum wins over every upper limit, so the target may exceed a receiver or
  // delay limit that lies below it.
  if (bitrate < min_bitrate_configured_) {
    if (at_time - last_low_bitrate_log_ > kLowBitrateLogPeriod) {
      RTC_LOG(LS_WARNING) << "Estimated available bandwidth " << bitrate.bps()
                          << " is below configured min bitrate " << min_bitrate_configured_.bps()
                          << ".";
      last_low_bitrate_log_ = at_time;
    }
    bitrate = min_bitrate_configured_;
  }
  current_target_ = bitrate;

  // Logged on a change of target or fraction, or after 5 s without a log.
  if (current_target_ != last_logged_target_ || last_fraction_loss_ != last_logged_fraction_loss_ ||
      at_time - last_rtc_event_log_ > kRtcEventLogPeriod) {
    if (event_log_) {
      event_log_->Log(std::make_unique<RtcEventBweUpdateLossBased>(
          SaturatedBps(current_target_), last_fraction_loss_,
          expected_packets_since_last_loss_update_));
    }
    last_logged_fraction_loss_ = last_fraction_loss_;
    last_logged_target_ = current_target_;
    last_rtc_event_log_ = at_time;
  }
  // The tracker sees every target, so its timer measures the time since the last clamp.
  link_capacity_.OnRateUpdate(acknowledged_rate_, current_target_, at_time);
}

}  // namespace vrtc
