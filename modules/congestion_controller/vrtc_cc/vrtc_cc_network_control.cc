/*
 * Turns network events into a congestion-control update: target rate, pacer windows, probe
 * clusters and congestion window. Transport feedback is the main path. It refreshes RTT history
 * and the acknowledged and probe rates, feeds the delay-based and optional loss-based estimators,
 * and merges their results in the send-side estimation. MaybeTriggerOnNetworkChanged then reports
 * a new target only when rate, loss, RTT or pushback target changed. OnProcessInterval applies the
 * initial config once, drives the timed steps and ALR probing, and refreshes the congestion
 * window. Route changes rebuild or reset every estimator and re-apply constraints, optionally
 * capping the starting rate at the last estimate.
 */
#include "modules/congestion_controller/vrtc_cc/vrtc_cc_network_control.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <numeric>
#include <string>
#include <utility>

#include "api/rtc_event_log/rtc_event_log.h"
#include "modules/rtp_rtcp/rtc_event_log/media_events.h"
#include "rtc_base/logging.h"
#include "rtc_base/vexo_global_config.h"

namespace vrtc {
namespace {

// Floor for every estimator and for the clamped minimum constraint.
constexpr DataRate kMinEstimatorRate = DataRate::BitsPerSec(5000);
constexpr DataSize kMinCongestionWindow = DataSize::Bytes(3000);
// Number of per-report maximum feedback RTTs kept. Their mean feeds the delay-based estimator in
// feedback-only mode, and their minimum sizes the congestion window.
constexpr size_t kMaxFeedbackRtts = 32;
constexpr double kDefaultPacingFactor = 2.5;
constexpr int64_t kSummaryLogIntervalMs = 3000;
// The positive-probe logic keeps the last 10 RTT samples for peak counting and the last 20 target
// rates for mean and variance. Peaks are only counted once 8 RTT samples exist.
constexpr size_t kPositiveProbeRttWindow = 10;
constexpr size_t kPositiveProbeBweWindow = 20;
constexpr size_t kPositiveProbeMinRttsForPeaks = 8;
// rtc::AdapterType's cellular value.
constexpr int32_t kCellularAdapter = 4;

// Shared by the controllers of every call, which may run on different task
// queues; it only throttles the summary line.
std::atomic<int64_t> g_last_summary_log_ms{0};

// rfind with start position 0 can only match at index 0, so this is a starts-with test on the
// configured value. An empty or missing value never starts with a non-empty prefix.
bool LookupStartsWith(const VrtcKeyValueConfig* config, const char* key, const char* prefix) {
  return config->Lookup(key).rfind(prefix, 0) == 0;
}

// rate x window in bytes, rounded to the nearest byte.
DataSize BytesInWindow(DataRate rate, TimeDelta window) {
  if (!rate.IsFinite() || !window.IsFinite()) return DataSize::Zero();
  // bps times microseconds gives bit-microseconds, and dividing by 8,000,000 gives bytes, with
  // +4,000,000 rounding half up. For example, 100 bps over 40 ms is 4,000,000 bit-µs, which is 0.5
  // bytes and becomes 1 byte. 1 Mbps over 1 s gives 125,000 bytes.
  return DataSize::Bytes((rate.bps() * window.us() + 4000000) / 8000000);
}

// -1 is the "no value" marker that the probe controller and the summary log expect for infinite or
// unset rates.
int64_t BpsOrMinusOne(DataRate rate) { return rate.IsFinite() ? rate.bps() : -1; }

void LogProbeClusters(const std::vector<ProbeClusterConfig>& clusters) {
  for (const ProbeClusterConfig& cluster : clusters) {
    RTC_LOG(LS_INFO) << "probe cluster: " << cluster.id
                     << ", target_bps: " << cluster.target_data_rate.bps()
                     << ", time: " << cluster.target_duration.ms()
                     << "ms, pCount: " << cluster.target_probe_count;
  }
}

// Logs every probe cluster in the update, then hands the update back unchanged, so each handler
// can log and return in one step.
NetworkControlUpdate Logged(NetworkControlUpdate update) {
  LogProbeClusters(update.probe_cluster_configs);
  return update;
}

// Adds clusters after those already in the update, so clusters produced earlier in a handler keep
// their place at the front.
void Append(std::vector<ProbeClusterConfig>* to, std::vector<ProbeClusterConfig> from) {
  to->insert(to->end(), from.begin(), from.end());
}

}  // namespace

// Every key-value lookup below goes through key_value_config_, which points at the caller's config
// or, when none is given, at the controller's own one. SafeResetOnRouteChange enables the cap when
// its value starts with "Enabled", and uses the acknowledged rate when "ack" appears anywhere in
// it. Probe-rate fallback stays on unless its value starts with "Disabled". Pushback exists only
// when the rate-control settings ask for it. Both last-target rates start at the starting rate, or
// zero, so the first change check compares against them.
VrtcCcNetworkController::VrtcCcNetworkController(
    NetworkControllerConfig config, bool feedback_only,
    std::unique_ptr<NetworkStateEstimator> network_estimator,
    std::unique_ptr<NetworkStatePredictor> network_state_predictor,
    const rtc::MonotonicClock* clock)
    : key_value_config_(config.key_value_config ? config.key_value_config
                                                : &own_key_value_config_),
      event_log_(config.event_log),
      packet_feedback_only_(feedback_only),
      safe_reset_on_route_change_(
          LookupStartsWith(key_value_config_, "VRTC-Bwe-SafeResetOnRouteChange", "Enabled")),
      safe_reset_acknowledged_rate_(
          key_value_config_->Lookup("VRTC-Bwe-SafeResetOnRouteChange").find("ack") !=
          std::string::npos),
      use_downlink_delay_for_congestion_window_(LookupStartsWith(
          key_value_config_, "VRTC-Bwe-CongestionWindowDownlinkDelay", "Enabled")),
      fall_back_to_probe_rate_(
          !LookupStartsWith(key_value_config_, "VRTC-Bwe-ProbeRateFallback", "Disabled")),
      use_min_allocatable_as_lower_bound_(
          LookupStartsWith(key_value_config_, "VRTC-Bwe-MinAllocAsLowerBound", "Enabled")),
      rate_control_settings_(RateControlSettings::ParseFromKeyValueConfig(key_value_config_)),
      probe_controller_(std::make_unique<ProbeController>(
          key_value_config_, event_log_, ProbeControllerSettings::FromGlobalConfig(), clock)),
      congestion_window_pushback_(
          rate_control_settings_.UseCongestionWindowPushback()
              ? std::make_unique<CongestionWindowPushbackController>(key_value_config_,
                                                                     rate_control_settings_)
              : nullptr),
      bandwidth_estimation_(std::make_unique<SendSideBandwidthEstimation>(
          event_log_, key_value_config_, SsbestSettings::FromConfig())),
      alr_detector_(std::make_unique<AlrDetector>(key_value_config_, event_log_, clock)),
      probe_bitrate_estimator_(std::make_unique<ProbeBitrateEstimator>(event_log_)),
      network_estimator_(std::move(network_estimator)),
      network_state_predictor_(std::move(network_state_predictor)),
      delay_based_bwe_(std::make_unique<DelayBasedBwe>(key_value_config_, event_log_,
                                                       network_state_predictor_.get())),
      acknowledged_bitrate_estimator_(
          std::make_unique<AcknowledgedBitrateEstimator>(key_value_config_)),
      initial_config_(config),
      last_loss_based_target_rate_(config.constraints.starting_rate.value_or(DataRate::Zero())),
      last_pushback_target_rate_(last_loss_based_target_rate_),
      pacing_factor_(config.stream_based_config.pacing_factor.value_or(kDefaultPacingFactor)),
      min_total_allocated_bitrate_(
          config.stream_based_config.min_total_allocated_bitrate.value_or(DataRate::Zero())),
      max_padding_rate_(config.stream_based_config.max_padding_rate.value_or(DataRate::Zero())),
      positive_probe_(VexoGlobalConfig::GetInstance()->PositiveProbe) {
  // The constructor-created delay-based estimator gets the floor directly, because
  // ResetConstraints has not run yet.
  delay_based_bwe_->SetMinBitrate(kMinEstimatorRate);
  // The loss-based estimator exists only when the global flag is set at construction. Its presence
  // later diverts RTCP loss reports, REMB handling and periodic estimate updates away from the
  // send-side estimation.
  if (VexoGlobalConfig::GetInstance()->LossBasedBweEnable.load()) {
    loss_based_bwe_ = std::make_unique<LossBasedBwe>(key_value_config_,
                                                     network_state_predictor_.get(),
                                                     LossBasedBweSettings::FromGlobalConfig(), clock);
    loss_based_bwe_->SetMinBitrate(kMinEstimatorRate);
  }
}

VrtcCcNetworkController::~VrtcCcNetworkController() = default;

// Availability only affects probing, so only probe clusters are returned.
NetworkControlUpdate VrtcCcNetworkController::OnNetworkAvailability(NetworkAvailability msg) {
  NetworkControlUpdate update;
  update.probe_cluster_configs = probe_controller_->OnNetworkAvailability(msg);
  return Logged(std::move(update));
}

NetworkControlUpdate VrtcCcNetworkController::OnNetworkRouteChange(NetworkRouteChange msg) {
  // Example of the safe reset: a requested start of 1 Mbps with an estimate of 600 kbps starts the
  // new route at 600 kbps. Without a requested start, the estimate itself becomes the start. If no
  // estimate exists, the constraints pass through untouched.
  if (safe_reset_on_route_change_) {
    absl::optional<DataRate> estimated;
    if (safe_reset_acknowledged_rate_) {
      estimated = acknowledged_bitrate_estimator_->bitrate();
      // The acknowledged estimator may not have produced a settled bitrate yet, so its peeked rate
      // is the second choice.
      if (!estimated) estimated = acknowledged_bitrate_estimator_->PeekRate();
    } else {
      estimated = bandwidth_estimation_->target_rate();
    }
    if (estimated) {
      msg.constraints.starting_rate = msg.constraints.starting_rate
                                          ? std::min(*msg.constraints.starting_rate, *estimated)
                                          : *estimated;
    }
  }
  // The estimate must be read above, before these estimators are replaced. The new delay-based
  // estimator gets its start and min only from ResetConstraints below, so that call must follow
  // its creation.
  acknowledged_bitrate_estimator_ = std::make_unique<AcknowledgedBitrateEstimator>(key_value_config_);
  probe_bitrate_estimator_ = std::make_unique<ProbeBitrateEstimator>(event_log_);
  if (network_estimator_) network_estimator_->OnRouteChange(msg);
  delay_based_bwe_ = std::make_unique<DelayBasedBwe>(key_value_config_, event_log_,
                                                     network_state_predictor_.get());
  if (loss_based_bwe_) loss_based_bwe_->Reset(msg.at_time.ms());
  bandwidth_estimation_->OnRouteChange();
  probe_controller_->Reset(msg.at_time.ms());
  NetworkControlUpdate update;
  // Re-applies min, start and max to the fresh estimators and the probe controller, and returns
  // the initial probe clusters for the new route.
  update.probe_cluster_configs = ResetConstraints(msg.constraints);
  MaybeTriggerOnNetworkChanged(&update, msg.at_time);
  return Logged(std::move(update));
}

// Stored only for MaybeTriggerPositiveProbe, where the cellular value enables the volatile-link
// probing path.
NetworkControlUpdate VrtcCcNetworkController::OnAdapterType(int adapter_type) {
  adapter_type_ = adapter_type;
  return NetworkControlUpdate();
}

NetworkControlUpdate VrtcCcNetworkController::OnProcessInterval(ProcessInterval msg) {
  NetworkControlUpdate update;
  // The constraints and stream settings given at construction are applied on the first process
  // tick and then dropped, so this block runs once.
  if (initial_config_) {
    update.probe_cluster_configs = ResetConstraints(initial_config_->constraints);
    update.pacer_config = GetPacingRates(msg.at_time);
    const StreamsConfig& streams = initial_config_->stream_based_config;
    if (streams.requests_alr_probing)
      probe_controller_->EnablePeriodicAlrProbing(*streams.requests_alr_probing);
    if (streams.max_total_allocated_bitrate) {
      Append(&update.probe_cluster_configs,
             probe_controller_->OnMaxTotalAllocatedBitrate(
                 streams.max_total_allocated_bitrate->bps(), msg.at_time.ms()));
      max_total_allocated_bitrate_ = *streams.max_total_allocated_bitrate;
    }
    initial_config_.reset();
  }
  // Pushback compares the queued pacer bytes with its data window. Without a queue value it keeps
  // the previous one.
  if (congestion_window_pushback_ && msg.pacer_queue)
    congestion_window_pushback_->UpdatePacingQueue(msg.pacer_queue->bytes());
  // With the loss-based estimator only feedback drives the send-side
  // estimation.
  if (!loss_based_bwe_) bandwidth_estimation_->UpdateEstimate(msg.at_time);
  // The probe controller needs the current ALR start, or none, before Process decides on periodic
  // ALR probes.
  probe_controller_->SetAlrStartTimeMs(alr_detector_->GetApplicationLimitedRegionStartTime());
  Append(&update.probe_cluster_configs, probe_controller_->Process(msg.at_time.ms()));

  // This path grows the window by the time since the last received packet. It needs at least one
  // received packet and one feedback RTT sample.
  if (rate_control_settings_.UseCongestionWindow() && use_downlink_delay_for_congestion_window_ &&
      last_packet_received_time_.IsFinite() && !feedback_max_rtts_.empty()) {
    UpdateCongestionWindowSize(msg.at_time - last_packet_received_time_);
  }
  // Runs on every tick, even when the window was not recomputed, so the pushback controller or the
  // update always carries the current window.
  ApplyCongestionWindow(&update);
  MaybeTriggerOnNetworkChanged(&update, msg.at_time);
  return Logged(std::move(update));
}

NetworkControlUpdate VrtcCcNetworkController::OnRemoteBitrateReport(RemoteBitrateReport msg) {
  // REMB is meaningless when only transport feedback drives estimation, so it is logged as an
  // error and dropped.
  if (packet_feedback_only_) {
    RTC_LOG(LS_ERROR) << "Received REMB for packet feedback only VrtcCC";
    return NetworkControlUpdate();
  }
  bandwidth_estimation_->UpdateReceiverEstimate(msg.receive_time, msg.bandwidth,
                                                loss_based_bwe_ != nullptr);
  return NetworkControlUpdate();
}

NetworkControlUpdate VrtcCcNetworkController::OnRoundTripTimeUpdate(RoundTripTimeUpdate msg) {
  // Only unsmoothed RTT samples are used. In feedback-only mode, RTT comes from the feedback
  // reports instead.
  if (packet_feedback_only_ || msg.smoothed) return NetworkControlUpdate();
  delay_based_bwe_->OnRttUpdate(msg.round_trip_time);
  bandwidth_estimation_->UpdateRtt(msg.round_trip_time, msg.receive_time);
  return NetworkControlUpdate();
}

NetworkControlUpdate VrtcCcNetworkController::OnSentPacket(SentPacket sent_packet) {
  alr_detector_->OnBytesSent(sent_packet.size.bytes(), sent_packet.send_time.ms());
  acknowledged_bitrate_estimator_->SetAlr(
      alr_detector_->GetApplicationLimitedRegionStartTime().has_value());
  // The first sent packet seeds the propagation RTT with zero, before any feedback has measured
  // it.
  if (!first_packet_sent_) {
    first_packet_sent_ = true;
    bandwidth_estimation_->UpdatePropagationRtt(sent_packet.send_time, TimeDelta::Zero());
  }
  bandwidth_estimation_->OnSentPacket(sent_packet);
  // The loss-based estimator arms its feedback cycle itself with the first
  // packet after a cycle.
  if (loss_based_bwe_) loss_based_bwe_->OnSentPacket(sent_packet.sequence_number);
  NetworkControlUpdate update;
  // A change in outstanding bytes can change the pushback target, so a new target may be emitted
  // right away. Without pushback, sending never changes the target.
  if (congestion_window_pushback_) {
    congestion_window_pushback_->UpdateOutstandingData(sent_packet.data_in_flight.bytes());
    MaybeTriggerOnNetworkChanged(&update, sent_packet.send_time);
  }
  return Logged(std::move(update));
}

NetworkControlUpdate VrtcCcNetworkController::OnReceivedPacket(ReceivedPacket msg) {
  last_packet_received_time_ = msg.receive_time;
  return NetworkControlUpdate();
}

NetworkControlUpdate VrtcCcNetworkController::OnStreamsConfig(StreamsConfig msg) {
  NetworkControlUpdate update;
  if (msg.requests_alr_probing) probe_controller_->EnablePeriodicAlrProbing(*msg.requests_alr_probing);
  // A repeated, unchanged maximum is ignored, so the probe controller only reacts to real changes.
  // Depending on the setting, a change either probes toward the new maximum or only raises the
  // probe ceiling.
  if (msg.max_total_allocated_bitrate &&
      *msg.max_total_allocated_bitrate != max_total_allocated_bitrate_) {
    if (rate_control_settings_.TriggerProbeOnMaxAllocatedBitrateChange()) {
      update.probe_cluster_configs = probe_controller_->OnMaxTotalAllocatedBitrate(
          msg.max_total_allocated_bitrate->bps(), msg.at_time.ms());
    } else {
      probe_controller_->SetMaxBitrate(msg.max_total_allocated_bitrate->bps());
    }
    max_total_allocated_bitrate_ = *msg.max_total_allocated_bitrate;
  }
  // The pacer config is rebuilt once, at the end, if the pacing factor, minimum allocation or
  // padding cap changed. All three feed GetPacingRates.
  bool pacing_changed = false;
  if (msg.pacing_factor && *msg.pacing_factor != pacing_factor_) {
    pacing_factor_ = *msg.pacing_factor;
    pacing_changed = true;
  }
  if (msg.min_total_allocated_bitrate &&
      *msg.min_total_allocated_bitrate != min_total_allocated_bitrate_) {
    min_total_allocated_bitrate_ = *msg.min_total_allocated_bitrate;
    RTC_LOG(LS_INFO) << "min_total_allocated_bitrate: " << min_total_allocated_bitrate_;
    pacing_changed = true;
    // With the minimum allocation used as lower bound, the raised floor is pushed to every
    // estimator at once rather than waiting for the next ResetConstraints.
    if (use_min_allocatable_as_lower_bound_) {
      ClampConstraints();
      delay_based_bwe_->SetMinBitrate(min_data_rate_);
      if (loss_based_bwe_) {
        loss_based_bwe_->SetMinBitrate(min_data_rate_);
        loss_based_bwe_->SetMaxBitrate(max_data_rate_);
      }
      bandwidth_estimation_->SetMinMaxBitrate(min_data_rate_, max_data_rate_);
    }
  }
  if (msg.max_padding_rate && *msg.max_padding_rate != max_padding_rate_) {
    max_padding_rate_ = *msg.max_padding_rate;
    pacing_changed = true;
  }
  if (pacing_changed) update.pacer_config = GetPacingRates(msg.at_time);
  return Logged(std::move(update));
}

NetworkControlUpdate VrtcCcNetworkController::OnTargetRateConstraints(TargetRateConstraints msg) {
  NetworkControlUpdate update;
  update.probe_cluster_configs = ResetConstraints(msg);
  MaybeTriggerOnNetworkChanged(&update, msg.at_time);
  return Logged(std::move(update));
}

NetworkControlUpdate VrtcCcNetworkController::OnTransportLossReport(TransportLossReport msg) {
  // With the loss-based estimator, RTCP loss does not reach the send-side
  // estimation.
  if (packet_feedback_only_ || loss_based_bwe_) return NetworkControlUpdate();
  // RTCP gives deltas since the previous report, so lost plus received is the number of packets
  // expected in this interval.
  const int64_t total = static_cast<int64_t>(msg.packets_lost_delta + msg.packets_received_delta);
  bandwidth_estimation_->UpdatePacketsLost(static_cast<int64_t>(msg.packets_lost_delta), total,
                                           msg.receive_time);
  return NetworkControlUpdate();
}

// Kept for the delay-based estimator. When a network estimator exists, each transport feedback
// overwrites this with that estimator's own estimate.
NetworkControlUpdate VrtcCcNetworkController::OnNetworkStateEstimate(NetworkStateEstimate msg) {
  estimate_ = msg;
  return NetworkControlUpdate();
}

NetworkControlUpdate VrtcCcNetworkController::OnStreamProbe(StreamProbeRequest msg) {
  NetworkControlUpdate update;
  update.probe_cluster_configs = probe_controller_->OnStreamProbe(msg);
  return Logged(std::move(update));
}

NetworkControlUpdate VrtcCcNetworkController::OnTransportPacketsFeedback(
    TransportPacketsFeedback report) {
  // A report without packets changes nothing and produces an empty update.
  if (report.packet_feedbacks.empty()) return NetworkControlUpdate();
  if (congestion_window_pushback_)
    congestion_window_pushback_->UpdateOutstandingData(report.data_in_flight.bytes());

  TimeDelta max_feedback_rtt = TimeDelta::MinusInfinity();
  TimeDelta min_propagation_rtt = TimeDelta::PlusInfinity();
  const std::vector<PacketResult> received = report.ReceivedWithSendInfo();
  // The latest receive time in the report is needed first, because each packet's propagation RTT
  // subtracts the time it waited at the receiver before that last arrival.
  Timestamp max_recv_time = Timestamp::MinusInfinity();
  for (const PacketResult& packet : received)
    max_recv_time = std::max(max_recv_time, packet.receive_time);
  for (const PacketResult& packet : received) {
    const TimeDelta feedback_rtt = report.feedback_time - packet.sent_packet.send_time;
    // Example: feedback at 1000 ms for a packet sent at 800 ms and received at 850 ms, with the
    // last arrival at 900 ms. The feedback RTT is 200 ms and the propagation RTT is 200 − 50 = 150
    // ms.
    const TimeDelta propagation_rtt = feedback_rtt - (max_recv_time - packet.receive_time);
    max_feedback_rtt = std::max(max_feedback_rtt, feedback_rtt);
    min_propagation_rtt = std::min(min_propagation_rtt, propagation_rtt);
  }
  // A report with no received packets leaves both values infinite, so neither the RTT window nor
  // the propagation RTT changes.
  if (max_feedback_rtt.IsFinite()) {
    feedback_max_rtts_.push_back(max_feedback_rtt.ms());
    if (feedback_max_rtts_.size() > kMaxFeedbackRtts) feedback_max_rtts_.pop_front();
    bandwidth_estimation_->UpdatePropagationRtt(report.feedback_time, min_propagation_rtt);
  }

  if (packet_feedback_only_) {
    if (!feedback_max_rtts_.empty()) {
      // The mean of the window is used, in integer milliseconds. For example, maximum RTTs of 100,
      // 120 and 131 give 117 ms.
      const int64_t sum = std::accumulate(feedback_max_rtts_.begin(), feedback_max_rtts_.end(),
                                          int64_t{0});
      delay_based_bwe_->OnRttUpdate(
          TimeDelta::Millis(sum / static_cast<int64_t>(feedback_max_rtts_.size())));
    }
    if (min_propagation_rtt.IsFinite())
      bandwidth_estimation_->UpdateRtt(min_propagation_rtt, report.feedback_time);
    // Without the loss-based estimator, loss is counted from the feedback itself and reported at
    // most about once per second. Every entry in the report counts as expected, and each
    // unreceived one counts as lost.
    if (!loss_based_bwe_) {
      expected_packets_since_last_loss_update_ += static_cast<int>(report.packet_feedbacks.size());
      for (const PacketResult& packet : report.packet_feedbacks) {
        if (!packet.IsReceived()) ++lost_packets_since_last_loss_update_;
      }
      if (report.feedback_time > next_loss_update_) {
        next_loss_update_ = report.feedback_time + TimeDelta::Seconds(1);
        bandwidth_estimation_->UpdatePacketsLost(lost_packets_since_last_loss_update_,
                                                 expected_packets_since_last_loss_update_,
                                                 report.feedback_time);
        expected_packets_since_last_loss_update_ = 0;
        lost_packets_since_last_loss_update_ = 0;
      }
    }
  }

  const absl::optional<int64_t> alr_start = alr_detector_->GetApplicationLimitedRegionStartTime();
  // An ALR-to-non-ALR transition, seen at feedback time, tells both the acknowledged estimator and
  // the probe controller when the application-limited period ended.
  if (previously_in_alr_ && !alr_start) {
    acknowledged_bitrate_estimator_->SetAlrEndedTime(report.feedback_time);
    probe_controller_->SetAlrEndedTimeMs(report.feedback_time.ms());
  }
  previously_in_alr_ = alr_start.has_value();

  // The acknowledged estimator and probe-bitrate estimator consume packets in receive order.
  const std::vector<PacketResult> sorted = report.SortedByReceiveTime();
  acknowledged_bitrate_estimator_->IncomingPacketFeedbackVector(sorted);
  absl::optional<DataRate> acknowledged = acknowledged_bitrate_estimator_->bitrate();
  // Cluster 0 is the stream probe, which keeps a path busy rather than
  // measuring it.
  for (const PacketResult& packet : sorted) {
    const int cluster = packet.sent_packet.pacing_info.probe_cluster_id;
    // Only measuring probe clusters feed the probe estimator. Regular packets and the stream probe
    // are skipped.
    if (cluster != PacedPacketInfo::kNotAProbe && cluster != 0)
      probe_bitrate_estimator_->HandleProbeAndEstimateBitrate(packet);
  }
  const absl::optional<DataRate> probe = probe_bitrate_estimator_->FetchAndResetLastEstimatedBitrate();
  // Before any acknowledged rate exists, the last probe estimate stands in for it, unless the
  // fallback is disabled by config.
  if (!acknowledged && fall_back_to_probe_rate_)
    acknowledged = probe_bitrate_estimator_->last_estimate();
  if (probe && probe->bps() > 0) {
    RTC_LOG(LS_INFO) << "[gcc] probe_bitrate:" << probe->bps()
                     << ", acknowledged_bitrate:" << (acknowledged ? acknowledged->bps() : 0);
  }
  bandwidth_estimation_->SetAcknowledgedRate(acknowledged, report.feedback_time);
  bandwidth_estimation_->IncomingPacketFeedbackVector(report);

  if (network_estimator_) {
    network_estimator_->OnTransportPacketsFeedback(report);
    const absl::optional<NetworkStateEstimate> previous = estimate_;
    estimate_ = network_estimator_->GetCurrentEstimate();
    // Logs a remote estimate only when the network estimator was fed since the last one, judged by
    // last_feed_time, so repeated reads do not log duplicates.
    if (estimate_ && (!previous || previous->last_feed_time != estimate_->last_feed_time) &&
        event_log_) {
      event_log_->Log(std::make_unique<RtcEventRemoteEstimate>(estimate_->link_capacity_lower,
                                                               estimate_->link_capacity_upper));
    }
  }

  LossBasedBwe::Result loss_result;
  if (loss_based_bwe_) {
    // The loss-based estimator runs before the delay-based one, so a fresh stable loss value
    // reaches the delay-based estimator in the same report.
    loss_result = loss_based_bwe_->Update(report, min_propagation_rtt, acknowledged, probe);
    if (loss_result.updated) delay_based_bwe_->SetStableLoss(loss_result.loss);
  }
  const DelayBasedBwe::Result delay_result = delay_based_bwe_->IncomingPacketFeedbackVector(
      report, acknowledged, probe, estimate_, alr_start.has_value());

  NetworkControlUpdate update;
  // The send-side estimation takes the delay result, then the loss result. A target is only
  // emitted if one of them updated and the merged values actually changed.
  if (delay_result.updated || loss_result.updated) {
    if (delay_result.updated) {
      // A delay result that came from a probe also resets the send-side estimation's send rate to
      // the probed rate.
      if (delay_result.probe)
        bandwidth_estimation_->SetSendBitrate(delay_result.target_bitrate, report.feedback_time);
      bandwidth_estimation_->UpdateDelayBasedEstimate(
          report.feedback_time, delay_result.target_bitrate, loss_based_bwe_ != nullptr);
    }
    if (loss_result.updated) {
      bandwidth_estimation_->UpdateLossBasedEstimate(report.feedback_time, loss_result.target,
                                                     loss_result.loss);
    }
    MaybeTriggerOnNetworkChanged(&update, report.feedback_time);
    // The loss-based state is attached only when a target is emitted in this same update.
    if (loss_result.updated && update.target_rate)
      update.target_rate->network_estimate.loss_based_state = loss_result.state;
  }

  // Recovery from overuse and a backoff during ALR each request a probe with target 0. Positive
  // probing is only considered when neither happened.
  if (delay_result.recovered_from_overuse) {
    probe_controller_->SetAlrStartTimeMs(alr_start);
    Append(&update.probe_cluster_configs,
           probe_controller_->RequestProbe(report.feedback_time.ms(), 0));
  } else if (delay_result.backoff_in_alr) {
    Append(&update.probe_cluster_configs,
           probe_controller_->RequestProbe(report.feedback_time.ms(), 0));
  } else {
    MaybeTriggerPositiveProbe(&update, report.feedback_time);
  }

  // Feedback recomputes the congestion window, without downlink delay, only when the report
  // produced an RTT sample.
  if (rate_control_settings_.UseCongestionWindow() && max_feedback_rtt.IsFinite())
    UpdateCongestionWindowSize(TimeDelta::Zero());
  ApplyCongestionWindow(&update);
  return Logged(std::move(update));
}

void VrtcCcNetworkController::MaybeTriggerPositiveProbe(NetworkControlUpdate* update,
                                                        Timestamp feedback_time) {
  // Runs only when the feature value is positive and this feedback produced a new target rate, so
  // samples are taken at target changes, not at every report.
  if (positive_probe_ <= 0 || !update->target_rate) return;
  const TargetTransferRate& target = *update->target_rate;
  const int64_t bwe = std::min<int64_t>(target.target_rate.bps(),
                                        std::numeric_limits<int32_t>::max());
  const float loss = target.network_estimate.loss_rate_ratio;
  const TimeDelta rtt = target.network_estimate.round_trip_time;
  const int64_t rtt_ms = rtt.IsFinite() ? rtt.ms() : 0;
  // Without a finite maximum, max is 0, so the limit below is 0, "bwe < limit" fails, and no
  // positive probe is ever sent.
  const int64_t max = max_data_rate_.IsFinite() ? max_data_rate_.bps() : 0;
  if (bwe <= 0 || rtt_ms < 1) return;

  positive_probe_rtts_.push_back(static_cast<int32_t>(std::min<int64_t>(rtt_ms, INT32_MAX)));
  if (positive_probe_rtts_.size() > kPositiveProbeRttWindow) positive_probe_rtts_.pop_front();
  last_rtt_ms_ = positive_probe_rtts_.back();
  last_loss_ = loss;
  // The smoothed loss is an exponential average with weight 0.5. For example, a previous 0.10 and
  // a new 0.30 give 0.20.
  smoothed_loss_ = 0.5f * loss + 0.5f * smoothed_loss_;
  positive_probe_bwes_.push_back(static_cast<int32_t>(bwe));
  if (positive_probe_bwes_.size() > kPositiveProbeBweWindow) positive_probe_bwes_.pop_front();

  int64_t sum = 0;
  for (int32_t value : positive_probe_bwes_) sum += value;
  // Integer mean and population variance of the last 20 target rates, in bps.
  bwe_mean_ = static_cast<int32_t>(sum / static_cast<int64_t>(positive_probe_bwes_.size()));
  double squares = 0;
  for (int32_t value : positive_probe_bwes_) {
    const double diff = static_cast<double>(value) - bwe_mean_;
    squares += diff * diff;
  }
  bwe_variance_ = static_cast<float>(squares / positive_probe_bwes_.size());

  // Two local RTT peaks in the window mark a spiky, volatile link.
  int peaks = 0;
  if (positive_probe_rtts_.size() >= kPositiveProbeMinRttsForPeaks) {
    // Counts strict local maxima over consecutive triples. For example, the RTTs 50, 80, 60, 90,
    // 70, … contain two peaks, which marks the link as spiky.
    for (size_t i = 0; i + 2 < positive_probe_rtts_.size(); ++i) {
      if (positive_probe_rtts_[i] < positive_probe_rtts_[i + 1] &&
          positive_probe_rtts_[i + 1] > positive_probe_rtts_[i + 2]) {
        ++peaks;
      }
    }
  }
  const bool spiky = peaks >= 2;

  const int64_t now_ms = feedback_time.ms();
  const int64_t since = now_ms - last_positive_probe_ms_;
  const double limit = positive_probe_bwe_ratio_ * static_cast<double>(max);
  int scenario = -1;
  int64_t probe_target = 0;
  int64_t interval = 0;
  // Scenario 1 needs a cellular adapter, high target-rate variance, RTT spikes and moderate loss
  // (between 5% and 40%). It probes every 1 s or more to 1.5× the rate once loss is falling.
  // Otherwise, scenario 0 needs a calm link (RTT under 100 ms, smoothed loss under 10%) and probes
  // every 2 s or more to 1.8× the rate. Both are capped at max.
  if (bwe_variance_ > 0.25f * bwe_mean_ && spiky && smoothed_loss_ > 0.05f &&
      smoothed_loss_ < 0.4f && adapter_type_ == kCellularAdapter) {
    if (since >= 1000 && bwe < limit &&
        (smoothed_loss_ < 0.8f * last_loss_ || (smoothed_loss_ < 0.15f && last_loss_ > 0.2f))) {
      scenario = 1;
      probe_target = std::min<int64_t>(max, static_cast<int64_t>(1.5 * bwe));
      interval = 1000;
    }
  } else if (since >= 2000 && bwe < limit && rtt_ms < 100 && smoothed_loss_ < 0.1f) {
    scenario = 0;
    probe_target = std::min<int64_t>(max, static_cast<int64_t>(1.8 * bwe));
    interval = 2000;
  }
  if (scenario < 0) return;
  // The time is stamped before the target check, so a scenario that yields no probe still restarts
  // the interval.
  last_positive_probe_ms_ = now_ms;
  RTC_LOG(LS_INFO) << "[gcc] trigger positive probe, target:" << probe_target
                   << ", scenario:" << scenario << ", interval:" << interval << ", loss:" << loss
                   << ", rtt:" << rtt_ms << ", bwe:" << bwe << ", networkType:" << adapter_type_;
  if (probe_target >= 1)
    Append(&update->probe_cluster_configs, probe_controller_->RequestProbe(now_ms, probe_target));
}

std::vector<ProbeClusterConfig> VrtcCcNetworkController::ResetConstraints(
    TargetRateConstraints constraints) {
  // An absent min becomes zero and is then raised to at least 5 kbps by ClampConstraints. An
  // absent max means unbounded.
  min_data_rate_ = constraints.min_data_rate.value_or(DataRate::Zero());
  max_data_rate_ = constraints.max_data_rate.value_or(DataRate::PlusInfinity());
  starting_rate_ = constraints.starting_rate;
  RTC_LOG(LS_INFO) << "constraints min: " << min_data_rate_ << ", starting: "
                   << (starting_rate_ ? starting_rate_->ToString() : std::string("none"))
                   << ", max: " << max_data_rate_;
  ClampConstraints();
  bandwidth_estimation_->SetBitrates(starting_rate_, min_data_rate_, max_data_rate_,
                                     constraints.at_time);
  if (starting_rate_) delay_based_bwe_->SetStartBitrate(*starting_rate_);
  delay_based_bwe_->SetMinBitrate(min_data_rate_);
  if (loss_based_bwe_) {
    loss_based_bwe_->SetMinBitrate(min_data_rate_);
    loss_based_bwe_->SetMaxBitrate(max_data_rate_);
  }
  // The probe controller takes plain bps with -1 for "none", both for a missing start and for an
  // infinite max.
  return probe_controller_->SetBitrates(min_data_rate_.bps(),
                                        starting_rate_ ? starting_rate_->bps() : -1,
                                        BpsOrMinusOne(max_data_rate_), constraints.at_time.ms());
}

// Example: a requested min of 0 becomes 5 kbps. With the lower-bound option and a 300 kbps minimum
// allocation, it becomes 300 kbps. A max of 200 kbps is then raised to 300 kbps, and a start below
// the min is raised to it.
void VrtcCcNetworkController::ClampConstraints() {
  min_data_rate_ = std::max(min_data_rate_, kMinEstimatorRate);
  if (use_min_allocatable_as_lower_bound_)
    min_data_rate_ = std::max(min_data_rate_, min_total_allocated_bitrate_);
  if (max_data_rate_ < min_data_rate_) {
    RTC_LOG(LS_WARNING) << "max bitrate smaller than min bitrate";
    max_data_rate_ = min_data_rate_;
  }
  if (starting_rate_ && *starting_rate_ < min_data_rate_) {
    RTC_LOG(LS_WARNING) << "start bitrate smaller than min bitrate";
    starting_rate_ = min_data_rate_;
  }
  RTC_LOG(LS_INFO) << "clamped min: " << min_data_rate_ << ", starting: "
                   << (starting_rate_ ? starting_rate_->ToString() : std::string("none"));
}

void VrtcCcNetworkController::MaybeTriggerOnNetworkChanged(NetworkControlUpdate* update,
                                                           Timestamp at_time) {
  const uint8_t fraction_loss = bandwidth_estimation_->fraction_loss();
  const TimeDelta round_trip_time = bandwidth_estimation_->round_trip_time();
  const DataRate loss_based_target = bandwidth_estimation_->target_rate();
  DataRate pushback_target = loss_based_target;
  if (congestion_window_pushback_) {
    // The pushback controller works in uint32 bps, so the target is capped at UINT32_MAX. Its
    // result is never allowed below the send-side estimation's minimum bitrate.
    const int64_t pushed = congestion_window_pushback_->UpdateTargetBitrate(
        static_cast<uint32_t>(std::min<int64_t>(loss_based_target.bps(), UINT32_MAX)));
    pushback_target = DataRate::BitsPerSec(
        std::max<int64_t>(bandwidth_estimation_->GetMinBitrate(), pushed));
  }
  // Nothing is emitted unless the target, loss, RTT or pushback target differs from the last
  // emitted values. Repeated calls with the same state produce no target, probes or pacer config.
  if (loss_based_target == last_loss_based_target_rate_ &&
      last_estimated_fraction_loss_ == fraction_loss &&
      round_trip_time == last_estimated_round_trip_time_ &&
      pushback_target == last_pushback_target_rate_) {
    return;
  }
  last_loss_based_target_rate_ = loss_based_target;
  last_estimated_fraction_loss_ = fraction_loss;
  last_estimated_round_trip_time_ = round_trip_time;
  last_pushback_target_rate_ = pushback_target;
  alr_detector_->SetEstimatedBitrate(loss_based_target.bps());

  TargetTransferRate target;
  target.at_time = at_time;
  target.target_rate = pushback_target;
  // The stable target never exceeds the estimated link capacity.
  target.stable_target_rate =
      std::min(pushback_target, bandwidth_estimation_->GetEstimatedLinkCapacity());
  target.network_estimate.at_time = at_time;
  target.network_estimate.round_trip_time = round_trip_time;
  target.network_estimate.bwe_period = delay_based_bwe_->GetExpectedBwePeriod();
  // The fraction loss is on a 0–255 scale. For example, 64 becomes about 0.251.
  target.network_estimate.loss_rate_ratio = fraction_loss / 255.0f;
  target.network_estimate.delay_based_target_rate = bandwidth_estimation_->delay_based_limit();
  target.network_estimate.loss_based_target_rate = bandwidth_estimation_->loss_based_limit();
  update->target_rate = target;

  Append(&update->probe_cluster_configs,
         probe_controller_->SetEstimatedBitrate(loss_based_target.bps(), at_time.ms()));
  update->pacer_config = GetPacingRates(at_time);

  const int64_t now_ms = at_time.ms();
  // The compare-exchange lets only one controller claim each 3-second slot. A controller that
  // loses the race skips logging, even if its own last log was long ago.
  int64_t last_log_ms = g_last_summary_log_ms.load();
  if (now_ms - last_log_ms > kSummaryLogIntervalMs &&
      g_last_summary_log_ms.compare_exchange_strong(last_log_ms, now_ms)) {
    RTC_LOG(LS_WARNING) << " target=" << target.target_rate
                        << " stable=" << target.stable_target_rate
                        << " rtt=" << (round_trip_time.IsFinite() ? round_trip_time.ms() : -1)
                        << " loss=" << target.network_estimate.loss_rate_ratio
                        << " estimate=" << loss_based_target
                        << " delay_t=" << BpsOrMinusOne(bandwidth_estimation_->delay_based_limit())
                        << " loss_t" << BpsOrMinusOne(bandwidth_estimation_->loss_based_limit());
  }
}

PacerConfig VrtcCcNetworkController::GetPacingRates(Timestamp at_time) const {
  // The pacer sends faster than the target, by pacing_factor_, and never below the minimum
  // allocation. For example, a 1 Mbps target with factor 2.5 gives 2.5 Mbps, or 312,500 bytes per
  // 1 s window.
  const DataRate pacing_rate =
      std::max(min_total_allocated_bitrate_, last_loss_based_target_rate_) * pacing_factor_;
  // Padding is capped by the pushback target, so padding never goes above what pushback allows.
  const DataRate padding_rate = std::min(max_padding_rate_, last_pushback_target_rate_);
  PacerConfig config;
  config.at_time = at_time;
  config.time_window = TimeDelta::Seconds(1);
  config.data_window = BytesInWindow(pacing_rate, config.time_window);
  config.pad_window = BytesInWindow(padding_rate, config.time_window);
  return config;
}

void VrtcCcNetworkController::UpdateCongestionWindowSize(TimeDelta time_since_last_packet) {
  if (feedback_max_rtts_.empty()) return;
  // The smallest of the windowed per-report maximum RTTs, plus the configured extra time, sets how
  // much data may be in flight.
  const int64_t min_rtt_ms = *std::min_element(feedback_max_rtts_.begin(), feedback_max_rtts_.end());
  TimeDelta time_window = TimeDelta::Millis(
      min_rtt_ms + rate_control_settings_.GetCongestionWindowAdditionalTimeMs());
  if (use_downlink_delay_for_congestion_window_) time_window += time_since_last_packet;
  const DataSize data_window = BytesInWindow(last_loss_based_target_rate_, time_window);
  // The new window is averaged with the previous one and never drops below 3000 bytes. For
  // example, 100 ms at 1 Mbps gives 12,500 bytes, and averaged with a previous 20,000 this gives
  // 16,250.
  current_data_window_ = current_data_window_
                             ? std::max(kMinCongestionWindow, (data_window + *current_data_window_) / 2)
                             : std::max(kMinCongestionWindow, data_window);
}

void VrtcCcNetworkController::ApplyCongestionWindow(NetworkControlUpdate* update) {
  // With pushback, the window is enforced by lowering the target rate, and the update carries no
  // window. Otherwise the update carries the window, which is empty until one is computed.
  if (congestion_window_pushback_ && current_data_window_) {
    congestion_window_pushback_->SetDataWindow(*current_data_window_);
  } else {
    update->congestion_window = current_data_window_;
  }
}

VrtcCcNetworkControllerFactory::VrtcCcNetworkControllerFactory(
    RtcEventLog* event_log, std::unique_ptr<NetworkStateEstimatorFactory> estimator_factory,
    NetworkStatePredictorFactory* predictor_factory, bool feedback_only,
    const rtc::MonotonicClock* clock)
    : event_log_(event_log),
      estimator_factory_(std::move(estimator_factory)),
      predictor_factory_(predictor_factory),
      feedback_only_(feedback_only),
      clock_(clock) {}

VrtcCcNetworkControllerFactory::~VrtcCcNetworkControllerFactory() = default;

std::unique_ptr<NetworkControllerInterface> VrtcCcNetworkControllerFactory::Create(
    NetworkControllerConfig config) {
  // A factory-wide event log replaces the one in the config. The estimator and predictor are
  // created only when their factories were given.
  if (event_log_) config.event_log = event_log_;
  std::unique_ptr<NetworkStateEstimator> estimator;
  if (estimator_factory_) estimator = estimator_factory_->Create(config.key_value_config);
  std::unique_ptr<NetworkStatePredictor> predictor;
  if (predictor_factory_) predictor = predictor_factory_->CreateNetworkStatePredictor();
  return std::make_unique<VrtcCcNetworkController>(config, feedback_only_, std::move(estimator),
                                                   std::move(predictor), clock_);
}

TimeDelta VrtcCcNetworkControllerFactory::GetProcessInterval() const {
  // How often OnProcessInterval is expected to run.
  return TimeDelta::Millis(25);
}

}  // namespace vrtc
