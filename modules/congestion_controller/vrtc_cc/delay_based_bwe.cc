/*
 * Runs each transport feedback report through delay-trend detection and turns the verdict into a
 * target rate. IncomingPacketFeedbackVector feeds the received packets in receive order to
 * IncomingPacketFeedback. That method converts each send time into the 32-bit tick format
 * InterArrival expects and passes the deltas to the trendline detector, rebuilding both after a
 * silence. MaybeUpdateEstimate then picks one source for the new rate by detector state: a
 * reduction on over-use, else a probe result if given, else a regular AIMD step. The last reported
 * rate and state are kept so that only changes are logged.
 */
#include "modules/congestion_controller/vrtc_cc/delay_based_bwe.h"

#include <stdint.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "modules/rtp_rtcp/rtc_event_log/congestion_control_events.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

// A feedback report that arrives more than 2 s after the previous one restarts grouping and
// detection.
constexpr TimeDelta kStreamTimeOut = TimeDelta::Seconds(2);
// A group spans 5 ms of send time, in the 2^-26 s ticks of the timestamps
// built below.
constexpr int kTimestampGroupLengthMs = 5;
constexpr int kAbsSendTimeFraction = 18;
constexpr int kAbsSendTimeInterArrivalUpshift = 8;
constexpr int kInterArrivalShift = kAbsSendTimeFraction + kAbsSendTimeInterArrivalUpshift;
constexpr double kTimestampToMs = 1000.0 / static_cast<double>(1 << kInterArrivalShift);
// 5 ms in ticks: (5 << 26) / 1000 = 335544, truncated.
constexpr uint32_t kTimestampGroupTicks =
    (kTimestampGroupLengthMs << kInterArrivalShift) / 1000;

bool StartsWithEnabled(const std::string& value) { return value.compare(0, 7, "Enabled") == 0; }

}  // namespace

DelayBasedBwe::DelayBasedBwe(const VrtcKeyValueConfig* key_value_config, RtcEventLog* event_log,
                             NetworkStatePredictor* predictor)
    : event_log_(event_log),
      key_value_config_(key_value_config),
      network_state_predictor_(predictor),
      delay_detector_(new TrendlineEstimator(key_value_config, predictor)),
      rate_control_(key_value_config, /*send_side=*/true),
      alr_limited_backoff_enabled_(
          StartsWithEnabled(key_value_config->Lookup("VRTC-Bwe-AlrLimitedBackoff"))) {}

DelayBasedBwe::~DelayBasedBwe() = default;

DelayBasedBwe::Result DelayBasedBwe::IncomingPacketFeedbackVector(
    const TransportPacketsFeedback& feedback, absl::optional<DataRate> acked_bitrate,
    absl::optional<DataRate> probe_bitrate, absl::optional<NetworkStateEstimate> network_estimate,
    bool in_alr) {
  const std::vector<PacketResult> packets = feedback.SortedByReceiveTime();
  if (packets.empty()) {
    // Every packet of the report was lost or reported before its send
    // record: nothing says anything about delay.
    RTC_LOG(LS_WARNING) << "Very late feedback received.";
    return Result();
  }
  // The type histogram is recorded by the metrics layer only; collection is
  // off in this library, so the flag just keeps the first-report bookkeeping.
  uma_recorded_ = true;
  // This flag is set when a packet moves the detector from underusing to normal. It is passed on
  // only when neither over-use nor a probe result decides the update.
  bool recovered_from_overuse = false;
  BandwidthUsage prev_detector_state = delay_detector_->State();
  for (const PacketResult& packet : packets) {
    IncomingPacketFeedback(packet, feedback.feedback_time);
    if (prev_detector_state == BandwidthUsage::kBwUnderusing &&
        delay_detector_->State() == BandwidthUsage::kBwNormal) {
      recovered_from_overuse = true;
    }
    prev_detector_state = delay_detector_->State();
  }
  // Both are set before MaybeUpdateEstimate, which is where the rate control is queried and
  // updated.
  rate_control_.SetInAlr(in_alr);
  rate_control_.SetNetworkStateEstimate(network_estimate);
  return MaybeUpdateEstimate(acked_bitrate, probe_bitrate, recovered_from_overuse, in_alr,
                             feedback.feedback_time);
}

void DelayBasedBwe::IncomingPacketFeedback(const PacketResult& packet_feedback,
                                           Timestamp at_time) {
  // After a silence the old groups say nothing about the path any more.
  if (!last_seen_packet_.IsFinite() || at_time - last_seen_packet_ > kStreamTimeOut) {
    // Both are rebuilt together on the first packet, while last_seen_packet_ is still minus
    // infinity, and after a gap in feedback time rather than receive time, so the new detector
    // starts from fresh groups.
    inter_arrival_.reset(new InterArrival(kTimestampGroupTicks, kTimestampToMs, true));
    delay_detector_.reset(new TrendlineEstimator(key_value_config_, network_state_predictor_));
  }
  last_seen_packet_ = at_time;

  // The send time as a 24-bit 6.18 fixed-point seconds value, upshifted to
  // fill 32 bits so that the wrap is the timestamp's own.
  const int64_t send_time_ms = packet_feedback.sent_packet.send_time.ms();
  // Example: 1000 ms gives ((1000 << 18) + 500) / 1000 = 262144, which is 1.0 s in 6.18. Shifted
  // left by 8 it is 2^26 ticks, and kTimestampToMs turns that back into 1000 ms. The 24-bit mask
  // makes the value wrap every 64 s.
  const uint32_t send_time_24bits =
      static_cast<uint32_t>(((static_cast<uint64_t>(send_time_ms) << kAbsSendTimeFraction) + 500) /
                            1000) &
      0x00FFFFFF;
  const uint32_t timestamp = send_time_24bits << kAbsSendTimeInterArrivalUpshift;

  uint32_t timestamp_delta = 0;
  int64_t recv_delta_ms = 0;
  int size_delta = 0;
  const size_t packet_size = static_cast<size_t>(packet_feedback.sent_packet.size.bytes());
  // When ComputeDeltas returns false the deltas keep their zero values, and the detector is still
  // called, told so by calculated_deltas.
  const bool calculated_deltas = inter_arrival_->ComputeDeltas(
      timestamp, packet_feedback.receive_time.ms(), at_time.ms(), packet_size, &timestamp_delta,
      &recv_delta_ms, &size_delta);
  const double send_delta_ms = kTimestampToMs * timestamp_delta;
  delay_detector_->Update(static_cast<double>(recv_delta_ms), send_delta_ms, send_time_ms,
                          packet_feedback.receive_time.ms(), packet_size, calculated_deltas);
}

DelayBasedBwe::Result DelayBasedBwe::MaybeUpdateEstimate(absl::optional<DataRate> acked_bitrate,
                                                         absl::optional<DataRate> probe_bitrate,
                                                         bool recovered_from_overuse, bool in_alr,
                                                         Timestamp at_time) {
  Result result;
  // On over-use at most one of three paths lowers the rate. If none applies, the result stays not
  // updated and the estimate is kept.
  if (delay_detector_->State() == BandwidthUsage::kBwOverusing) {
    // Inside ALR with the trial on, the reduction starts from the last reported rate instead of
    // the measured one. This happens only from the second over-using report on, since the flag is
    // set after this branch.
    if (has_once_detected_overuse_ && in_alr && alr_limited_backoff_enabled_) {
      if (rate_control_.TimeToReduceFurther(at_time, prev_bitrate_)) {
        result.updated = UpdateEstimate(at_time, prev_bitrate_, &result.target_bitrate);
        result.backoff_in_alr = true;
      }
    } else if (acked_bitrate) {
      if (rate_control_.TimeToReduceFurther(at_time, *acked_bitrate))
        result.updated = UpdateEstimate(at_time, acked_bitrate, &result.target_bitrate);
    } else if (rate_control_.ValidEstimate() && rate_control_.InitialTimeToReduceFurther(at_time)) {
      // Nothing measured yet: halve what we believed, so that a start rate
      // far above the path gives way quickly.
      rate_control_.SetEstimate(rate_control_.LatestEstimate() / 2, at_time);
      // Example: a start rate of 1,000,000 bps becomes 500,000, reported as not a probe even when
      // a probe result was passed in.
      result.updated = true;
      result.probe = false;
      result.target_bitrate = rate_control_.LatestEstimate();
    }
    has_once_detected_overuse_ = true;
  } else if (probe_bitrate) {
    // A probe result counts only while the detector is not over-using, and it replaces the
    // estimate directly, without an AIMD step.
    result.probe = true;
    result.updated = true;
    result.target_bitrate = *probe_bitrate;
    rate_control_.SetEstimate(*probe_bitrate, at_time);
  } else {
    // Normal or under-use: a regular AIMD step, which may run without an acknowledged rate.
    result.updated = UpdateEstimate(at_time, acked_bitrate, &result.target_bitrate);
    result.recovered_from_overuse = recovered_from_overuse;
  }

  const BandwidthUsage detector_state = delay_detector_->State();
  // The log, the event log and prev_bitrate_ change only when the reported rate or the detector
  // state changes, so a repeated rate is not logged again.
  if ((result.updated && prev_bitrate_ != result.target_bitrate) ||
      detector_state != prev_state_) {
    // A state change without an update reports the previous rate.
    const DataRate bitrate = result.updated ? result.target_bitrate : prev_bitrate_;
    RTC_LOG(LS_SENSITIVE) << "delay bwe --target_bitrate_bps:" << bitrate.bps()
                          << "   prv bps:" << prev_bitrate_.bps()
                          << "   ack bps:" << (acked_bitrate ? acked_bitrate->bps() : -1)
                          << "   probe bps:" << (probe_bitrate ? probe_bitrate->bps() : -1)
                          << "   is overuse:"
                          << (detector_state == BandwidthUsage::kBwOverusing ? "true" : "false");
    if (event_log_) {
      event_log_->Log(std::make_unique<RtcEventBweUpdateDelayBased>(
          static_cast<int32_t>(bitrate.bps()), detector_state));
    }
    prev_bitrate_ = bitrate;
    prev_state_ = detector_state;
  }
  return result;
}

bool DelayBasedBwe::UpdateEstimate(Timestamp at_time, absl::optional<DataRate> acked_bitrate,
                                   DataRate* target_rate) {
  // The target is written even when the rate control has no valid estimate yet; the return value
  // tells the caller whether to use it.
  const RateControlInput input(delay_detector_->State(), acked_bitrate);
  *target_rate = rate_control_.Update(&input, at_time);
  return rate_control_.ValidEstimate();
}

void DelayBasedBwe::OnRttUpdate(TimeDelta avg_rtt) { rate_control_.SetRtt(avg_rtt); }

void DelayBasedBwe::SetStartBitrate(DataRate start_bitrate) {
  RTC_LOG(LS_INFO) << "BWE Setting start bitrate to: " << start_bitrate.bps();
  rate_control_.SetStartBitrate(start_bitrate);
}

void DelayBasedBwe::SetMinBitrate(DataRate min_bitrate) {
  RTC_LOG(LS_INFO) << "BWE Setting min bitrate to: " << min_bitrate.bps();
  rate_control_.SetMinBitrate(min_bitrate);
}

TimeDelta DelayBasedBwe::GetExpectedBwePeriod() const {
  return rate_control_.GetExpectedBandwidthPeriod();
}

}  // namespace vrtc
