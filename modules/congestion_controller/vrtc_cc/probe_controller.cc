/*
 * Decides when to send probe clusters and at what bitrates, returning the clusters to send now
 * from each call. It covers exponential probing from the start bitrate, further probing while
 * results keep rising, one probe at a raised maximum mid-call, probes on an allocation change
 * during the application-limited region (ALR), periodic ALR probes, a recovery probe after a large
 * estimate drop, and stream-pause probing through StreamProbeControl. The state runs from kInit to
 * either kWaitingForProbingResult or kProbingComplete. InitiateProbing picks between those two; a
 * timeout in Process or loss of the network ends the waiting, and Reset returns to kInit.
 * StreamProbeControl reaches back into its owner through SetStreamProbeTask, which refuses while
 * exponential results are awaited.
 */
#include "modules/congestion_controller/vrtc_cc/probe_controller.h"

#include <algorithm>
#include <limits>
#include <string>

#include "modules/rtp_rtcp/rtc_event_log/congestion_control_events.h"
#include "rtc_base/logging.h"
#include "rtc_base/vexo_global_config.h"

namespace vrtc {
namespace {

// Without a configured maximum, probes stop at 5 Mbps.
constexpr int64_t kDefaultMaxProbingBitrateBps = 5000000;
// Process ends the waiting state once this long has passed since the last probe was initiated.
constexpr int64_t kMaxWaitingTimeForProbingResultMs = 1000;
// Probes are allowed for a while after the application-limited region.
constexpr int64_t kAlrEndedTimeoutMs = 3000;
// Drop-recovery probes need more than 5 s since the last probe of RequestProbe.
constexpr int64_t kMinTimeBetweenAlrProbesMs = 5000;
// A drop-recovery probe is only considered within 5 s of the drop.
constexpr int64_t kBitrateDropTimeoutMs = 5000;
// An estimate below 66 % of the previous one counts as a large drop.
constexpr double kBitrateDropThreshold = 0.66;
constexpr double kProbeFractionAfterDrop = 0.85;
// No recovery probe is sent when the estimate is already at 95 % or more of the suggested bitrate.
constexpr double kProbeUncertainty = 0.05;
// Packet count and duration asked of every cluster; the event log derives the minimum bytes from
// the duration.
constexpr int kMinProbePacketsSent = 5;
constexpr int kMinProbeDurationMs = 15;
constexpr int kMinProbeDeltaMs = 2;
// Mid-call probing succeeds once the estimate reaches min(1.2 × estimate, 0.9 × new maximum).
constexpr double kMidCallSuccessScale = 1.2;
constexpr double kMidCallMaxScale = 0.9;

// True only when the value begins with "Disabled"; a shorter value compares unequal.
bool StartsWithDisabled(const std::string& value) { return value.compare(0, 8, "Disabled") == 0; }

}  // namespace

// The defaults are set first, then each lookup is parsed in turn, so a key in a later, more
// specific group overrides the same key in VRTC-Bwe-ProbingConfiguration. `key_value_config` must
// be non-null.
ProbeControllerConfig::ProbeControllerConfig(const VrtcKeyValueConfig* key_value_config)
    : first_exponential_probe_scale("p1", 3.0),
      second_exponential_probe_scale("p2", 6.0),
      further_exponential_probe_scale("step_size", 2.0),
      further_probe_threshold("further_probe_threshold", 0.7),
      alr_probing_interval("alr_interval", TimeDelta::Seconds(5)),
      alr_probe_scale("alr_scale", 2.0),
      first_allocation_probe_scale("alloc_p1", 1.0),
      second_allocation_probe_scale("alloc_p2", 2.0),
      allocation_allow_further_probing("alloc_probe_further", false) {
  ParseFieldTrialParameters(
      {&first_exponential_probe_scale, &second_exponential_probe_scale,
       &further_exponential_probe_scale, &further_probe_threshold, &alr_probing_interval,
       &alr_probe_scale, &first_allocation_probe_scale, &second_allocation_probe_scale,
       &allocation_allow_further_probing},
      key_value_config->Lookup("VRTC-Bwe-ProbingConfiguration"));
  ParseFieldTrialParameters({&first_exponential_probe_scale, &second_exponential_probe_scale},
                            key_value_config->Lookup("VRTC-Bwe-InitialProbing"));
  ParseFieldTrialParameters({&further_exponential_probe_scale, &further_probe_threshold},
                            key_value_config->Lookup("VRTC-Bwe-ExponentialProbing"));
  ParseFieldTrialParameters({&alr_probing_interval, &alr_probe_scale},
                            key_value_config->Lookup("VRTC-Bwe-AlrProbing"));
  ParseFieldTrialParameters({&first_allocation_probe_scale, &second_allocation_probe_scale,
                             &allocation_allow_further_probing},
                            key_value_config->Lookup("VRTC-Bwe-AllocationProbing"));
}
ProbeControllerConfig::ProbeControllerConfig(const ProbeControllerConfig&) = default;
ProbeControllerConfig::~ProbeControllerConfig() = default;

ProbeControllerSettings ProbeControllerSettings::FromGlobalConfig(const VexoGlobalConfig& config) {
  ProbeControllerSettings settings;
  // Any positive PositiveProbe value lets RequestProbe probe outside the ALR.
  settings.positive_probe_enabled = config.PositiveProbe > 0;
  settings.stream_pause_probe = config.EnableStreamPauseProbe;
  return settings;
}

ProbeControllerSettings ProbeControllerSettings::FromGlobalConfig() {
  return FromGlobalConfig(*VexoGlobalConfig::GetInstance());
}

ProbeController::ProbeController(const VrtcKeyValueConfig* key_value_config,
                                 RtcEventLog* event_log, const ProbeControllerSettings& settings,
                                 const rtc::MonotonicClock* clock)
    : positive_probe_enabled_(settings.positive_probe_enabled),
      limit_probes_with_allocateable_rate_(
          !StartsWithDisabled(key_value_config->Lookup("VRTC-BweCappedProbing"))),
      event_log_(event_log),
      config_(key_value_config) {
  // Stream-pause probing exists only when enabled; it falls back to the system clock.
  if (settings.stream_pause_probe) {
    stream_probe_control_ = std::make_unique<StreamProbeControl>(
        this, clock ? clock : rtc::MonotonicClock::System());
  }
  // Reset puts every field into its kInit state, with time zero as the last probe and drop time.
  Reset(0);
}

ProbeController::~ProbeController() = default;

std::vector<ProbeClusterConfig> ProbeController::SetBitrates(int64_t min_bitrate_bps,
                                                             int64_t start_bitrate_bps,
                                                             int64_t max_bitrate_bps,
                                                             int64_t at_time_ms) {
  // A positive start bitrate also becomes the current estimate. Zero keeps the earlier start, or
  // uses the minimum if there was none.
  if (start_bitrate_bps > 0) {
    start_bitrate_bps_ = start_bitrate_bps;
    estimated_bitrate_bps_ = start_bitrate_bps;
  } else if (start_bitrate_bps_ == 0) {
    start_bitrate_bps_ = min_bitrate_bps;
  }
  // The old maximum decides below whether the maximum was raised.
  const int64_t old_max_bitrate_bps = max_bitrate_bps_;
  max_bitrate_bps_ = max_bitrate_bps;

  switch (state_) {
    case State::kInit:
      // Without a network, the start bitrate is only stored; OnNetworkAvailability starts probing
      // later.
      if (network_available_)
        return InitiateExponentialProbing(at_time_ms);
      break;
    case State::kWaitingForProbingResult:
      break;
    case State::kProbingComplete:
      // A raised maximum may leave room above the estimate: probe it once,
      // and call it a success when the estimate follows part of the way.
      if (estimated_bitrate_bps_ != 0 && old_max_bitrate_bps < max_bitrate_bps_ &&
          estimated_bitrate_bps_ < max_bitrate_bps_) {
        // Example: an estimate of 1 Mbps and a maximum raised to 3 Mbps give a threshold of
        // min(1.2, 2.7) = 1.2 Mbps; the probe goes to 3 Mbps with no further probing.
        mid_call_probing_success_threshold_ = static_cast<int64_t>(
            std::min(estimated_bitrate_bps_ * kMidCallSuccessScale,
                     max_bitrate_bps_ * kMidCallMaxScale));
        mid_call_probing_waiting_for_result_ = true;
        mid_call_probing_bitrate_bps_ = max_bitrate_bps_;
        return InitiateProbing(at_time_ms, {max_bitrate_bps_}, false);
      }
      break;
  }
  return {};
}

std::vector<ProbeClusterConfig> ProbeController::OnMaxTotalAllocatedBitrate(
    int64_t max_total_allocated_bitrate, int64_t at_time_ms) {
  const bool in_alr = alr_start_time_ms_.has_value();
  // Only in the ALR, for a changed allocation that is above the estimate, and while the estimate
  // is under the maximum (or no maximum is set).
  if (state_ == State::kProbingComplete &&
      max_total_allocated_bitrate != max_total_allocated_bitrate_ &&
      estimated_bitrate_bps_ != 0 && in_alr &&
      estimated_bitrate_bps_ < max_total_allocated_bitrate &&
      (max_bitrate_bps_ <= 0 || estimated_bitrate_bps_ < max_bitrate_bps_)) {
    // Recorded before any return, so the same allocation reported again fails the != check above.
    max_total_allocated_bitrate_ = max_total_allocated_bitrate;
    // An unset first allocation scale sends no probe.
    if (!config_.first_allocation_probe_scale)
      return {};
    const int64_t first = static_cast<int64_t>(config_.first_allocation_probe_scale.Value() *
                                               max_total_allocated_bitrate);
    if (config_.second_allocation_probe_scale) {
      const int64_t second = static_cast<int64_t>(
          config_.second_allocation_probe_scale.Value() * max_total_allocated_bitrate);
      return InitiateProbing(at_time_ms, {first, second},
                             config_.allocation_allow_further_probing.Get());
    }
    return InitiateProbing(at_time_ms, {first}, config_.allocation_allow_further_probing.Get());
  }
  // Any other change is recorded too, so only a change that meets every condition above triggers
  // probing.
  max_total_allocated_bitrate_ = max_total_allocated_bitrate;
  return {};
}

std::vector<ProbeClusterConfig> ProbeController::OnNetworkAvailability(NetworkAvailability msg) {
  network_available_ = msg.network_available;
  // Losing the network abandons an exponential search in progress.
  if (!network_available_ && state_ == State::kWaitingForProbingResult) {
    state_ = State::kProbingComplete;
    min_bitrate_to_probe_further_bps_ = 0;
  }
  // In kInit, a known start bitrate with the network back starts exponential probing.
  if (network_available_ && state_ == State::kInit && start_bitrate_bps_ > 0)
    return InitiateExponentialProbing(msg.at_time.ms());
  return {};
}

std::vector<ProbeClusterConfig> ProbeController::InitiateExponentialProbing(int64_t at_time_ms) {
  const int64_t first =
      static_cast<int64_t>(config_.first_exponential_probe_scale.Get() * start_bitrate_bps_);
  if (config_.second_exponential_probe_scale) {
    const int64_t second = static_cast<int64_t>(config_.second_exponential_probe_scale.Value() *
                                                start_bitrate_bps_);
    return InitiateProbing(at_time_ms, {first, second}, true);
  }
  return InitiateProbing(at_time_ms, {first}, true);
}

std::vector<ProbeClusterConfig> ProbeController::SetEstimatedBitrate(int64_t bitrate_bps,
                                                                     int64_t at_time_ms) {
  // The mid-call probe only clears this flag on success; Process also clears it after the 1 s
  // wait.
  if (mid_call_probing_waiting_for_result_ &&
      bitrate_bps >= mid_call_probing_success_threshold_) {
    mid_call_probing_waiting_for_result_ = false;
  }
  std::vector<ProbeClusterConfig> pending_probes;
  if (state_ == State::kWaitingForProbingResult) {
    RTC_LOG(LS_INFO) << "Measured bitrate: " << bitrate_bps
                     << " Minimum to probe further: " << min_bitrate_to_probe_further_bps_;
    // Example: 1.5 Mbps above the 1.26 Mbps threshold probes 2 × 1.5 = 3 Mbps and sets a new
    // threshold of 2.1 Mbps. The search continues until an estimate falls short, the cap is hit or
    // Process times out.
    if (min_bitrate_to_probe_further_bps_ != 0 &&
        bitrate_bps > min_bitrate_to_probe_further_bps_) {
      pending_probes = InitiateProbing(
          at_time_ms,
          {static_cast<int64_t>(config_.further_exponential_probe_scale.Get() * bitrate_bps)},
          true);
    }
  } else if (stream_probe_control_) {
    pending_probes = stream_probe_control_->OnEstimate(bitrate_bps);
  }
  // Compared with the previous estimate before it is overwritten. Example: 3 Mbps falling to 1.8
  // Mbps (below 1.98 Mbps) records a drop from 3 Mbps; a zero previous estimate never counts.
  if (bitrate_bps < kBitrateDropThreshold * estimated_bitrate_bps_) {
    time_of_last_large_drop_ms_ = at_time_ms;
    bitrate_before_last_large_drop_bps_ = estimated_bitrate_bps_;
  }
  estimated_bitrate_bps_ = bitrate_bps;
  return pending_probes;
}

void ProbeController::EnablePeriodicAlrProbing(bool enable) {
  RTC_LOG(LS_INFO) << "EnablePeriodicAlrProbing=" << (enable ? "true" : "false");
  enable_periodic_alr_probing_ = enable;
}

void ProbeController::SetAlrStartTimeMs(absl::optional<int64_t> alr_start_time) {
  // nullopt means the sender is not application-limited.
  alr_start_time_ms_ = alr_start_time;
}

void ProbeController::SetAlrEndedTimeMs(int64_t alr_end_time_ms) {
  // RequestProbe keeps allowing probes for 3 s after this time.
  alr_end_time_ms_.emplace(alr_end_time_ms);
}

std::vector<ProbeClusterConfig> ProbeController::RequestProbe(int64_t at_time_ms,
                                                              int64_t expected_probe_bitrate_bps) {
  const bool in_alr = alr_start_time_ms_.has_value();
  const bool alr_ended_recently =
      alr_end_time_ms_.has_value() && at_time_ms - *alr_end_time_ms_ < kAlrEndedTimeoutMs;
  // Only when the ALR is active, ended under 3 s ago or positive probing is on, and never during
  // an exponential search.
  if (!(in_alr || alr_ended_recently || positive_probe_enabled_) ||
      state_ != State::kProbingComplete) {
    return {};
  }
  int64_t probe_bitrate_bps = 0;
  if (expected_probe_bitrate_bps != 0) {
    // An explicit target is probed only while the estimate is below it.
    if (estimated_bitrate_bps_ >= expected_probe_bitrate_bps)
      return {};
    RTC_LOG(LS_INFO) << "[gcc] RequestProbe, expect_probe_bitrate:" << expected_probe_bitrate_bps;
    probe_bitrate_bps = expected_probe_bitrate_bps;
  } else {
    // Example: a drop from 3 Mbps suggests 0.85 × 3 = 2.55 Mbps and expects at least 0.95 × 2.55 =
    // 2.4225 Mbps. The value is capped at the uint32 range before conversion.
    const uint32_t suggested_probe_bps = static_cast<uint32_t>(std::min(
        kProbeFractionAfterDrop * bitrate_before_last_large_drop_bps_, 4294967295.0));
    const uint32_t min_expected_probe_result_bps =
        static_cast<uint32_t>((1 - kProbeUncertainty) * suggested_probe_bps);
    const int64_t time_since_drop_ms = at_time_ms - time_of_last_large_drop_ms_;
    const int64_t time_since_probe_ms = at_time_ms - last_bwe_drop_probing_time_ms_;
    if (time_since_probe_ms <= kMinTimeBetweenAlrProbesMs ||
        time_since_drop_ms >= kBitrateDropTimeoutMs ||
        estimated_bitrate_bps_ >= min_expected_probe_result_bps) {
      return {};
    }
    RTC_LOG(LS_INFO) << "Detected big bandwidth drop, start probing.";
    probe_bitrate_bps = suggested_probe_bps;
  }
  // Both branches stamp this, so an explicit request also delays the next drop-recovery probe by 5
  // s.
  last_bwe_drop_probing_time_ms_ = at_time_ms;
  return InitiateProbing(at_time_ms, {probe_bitrate_bps}, false);
}

// The drop and last-probe times are set to `at_time_ms`, so no drop-recovery probe comes within 5
// s of a reset. The cluster id counter, the ALR start and periodic ALR probing are kept.
void ProbeController::Reset(int64_t at_time_ms) {
  network_available_ = true;
  state_ = State::kInit;
  min_bitrate_to_probe_further_bps_ = 0;
  time_last_probing_initiated_ms_ = 0;
  estimated_bitrate_bps_ = 0;
  start_bitrate_bps_ = 0;
  max_bitrate_bps_ = 0;
  last_bwe_drop_probing_time_ms_ = at_time_ms;
  alr_end_time_ms_.reset();
  mid_call_probing_waiting_for_result_ = false;
  time_of_last_large_drop_ms_ = at_time_ms;
  bitrate_before_last_large_drop_bps_ = 0;
  max_total_allocated_bitrate_ = 0;
}

std::vector<ProbeClusterConfig> ProbeController::Process(int64_t at_time_ms) {
  // More than 1 s since the last initiation ends both the mid-call wait and any exponential
  // search.
  if (at_time_ms - time_last_probing_initiated_ms_ > kMaxWaitingTimeForProbingResultMs) {
    mid_call_probing_waiting_for_result_ = false;
    if (state_ == State::kWaitingForProbingResult) {
      RTC_LOG(LS_INFO) << "kWaitingForProbingResult: timeout";
      state_ = State::kProbingComplete;
      min_bitrate_to_probe_further_bps_ = 0;
    }
  }
  // Stream-pause probes take precedence over periodic ALR probes in the same call.
  if (stream_probe_control_) {
    std::vector<ProbeClusterConfig> probes = stream_probe_control_->Process();
    if (!probes.empty())
      return probes;
  }
  if (enable_periodic_alr_probing_ && state_ == State::kProbingComplete && alr_start_time_ms_ &&
      estimated_bitrate_bps_ > 0) {
    // Example: an ALR start at 10 s and a last probe at 12 s give the next probe at 12 + 5 = 17 s,
    // at 2 × the estimate with further probing.
    const int64_t next_probe_time_ms =
        std::max(*alr_start_time_ms_, time_last_probing_initiated_ms_) +
        config_.alr_probing_interval.Get().ms();
    if (at_time_ms >= next_probe_time_ms) {
      return InitiateProbing(
          at_time_ms,
          {static_cast<int64_t>(estimated_bitrate_bps_ * config_.alr_probe_scale.Get())}, true);
    }
  }
  return {};
}

std::vector<ProbeClusterConfig> ProbeController::OnStreamProbe(const StreamProbeRequest& request) {
  // Requests are ignored when stream-pause probing is disabled.
  if (!stream_probe_control_)
    return {};
  return stream_probe_control_->OnRequest(request);
}

std::vector<ProbeClusterConfig> ProbeController::SetStreamProbeTask(int64_t at_time_ms,
                                                                    int64_t bitrate_bps) {
  // The exponential probes' results decide the state; a stream probe in
  // between would end that search.
  if (state_ == State::kWaitingForProbingResult) {
    RTC_LOG(LS_INFO) << "SetStreamProbeTask: current:" << static_cast<int>(state_);
    return {};
  }
  // Cluster id 0 and no further probing, so the state becomes kProbingComplete.
  return InitiateProbing(at_time_ms, {bitrate_bps}, false, /*stream_cluster=*/true);
}

std::vector<ProbeClusterConfig> ProbeController::InitiateProbing(
    int64_t now_ms, std::initializer_list<int64_t> bitrates_to_probe, bool probe_further,
    bool stream_cluster) {
  // The cap is the configured maximum or 5 Mbps; with capped probing and a known allocation it is
  // at most twice the allocation.
  int64_t max_probe_bitrate_bps =
      max_bitrate_bps_ > 0 ? max_bitrate_bps_ : kDefaultMaxProbingBitrateBps;
  if (limit_probes_with_allocateable_rate_ && max_total_allocated_bitrate_ > 0) {
    // No point probing far beyond what the streams could use.
    max_probe_bitrate_bps = std::min(max_probe_bitrate_bps, max_total_allocated_bitrate_ * 2);
  }
  std::vector<ProbeClusterConfig> pending_probes;
  for (int64_t bitrate : bitrates_to_probe) {
    // Any value over the cap is clamped and cancels further probing for the whole call, including
    // earlier bitrates in the list.
    if (bitrate > max_probe_bitrate_bps) {
      bitrate = max_probe_bitrate_bps;
      probe_further = false;
    }
    // Stream clusters all share id 0; other clusters get consecutive ids.
    const int32_t id = stream_cluster ? 0 : next_probe_cluster_id_++;
    // Clamped into int32 for the event log. The logged minimum bytes are bitrate × 15 ms / 8000,
    // e.g. 1875 bytes at 1 Mbps.
    const int32_t bitrate_32 = static_cast<int32_t>(
        std::min<int64_t>(std::max<int64_t>(bitrate, 0), std::numeric_limits<int32_t>::max()));
    if (event_log_) {
      event_log_->Log(std::make_unique<RtcEventProbeClusterCreated>(
          id, bitrate_32, kMinProbePacketsSent,
          static_cast<uint32_t>(static_cast<int64_t>(bitrate_32) * kMinProbeDurationMs / 8000)));
    }
    ProbeClusterConfig config;
    config.at_time = Timestamp::Millis(now_ms);
    config.target_data_rate = DataRate::BitsPerSec(bitrate);
    config.target_duration = TimeDelta::Millis(kMinProbeDurationMs);
    config.min_probe_delta = TimeDelta::Millis(kMinProbeDeltaMs);
    config.target_probe_count = kMinProbePacketsSent;
    config.id = id;
    pending_probes.push_back(config);
    RTC_LOG(LS_INFO) << "[gcc] InitiateProbing, bitrate:" << bitrate;
  }
  time_last_probing_initiated_ms_ = now_ms;
  if (probe_further) {
    state_ = State::kWaitingForProbingResult;
    // Reads the last listed bitrate, so the list must be non-empty when further probing is asked
    // for.
    const int64_t last_requested = *(bitrates_to_probe.end() - 1);
    min_bitrate_to_probe_further_bps_ =
        static_cast<int64_t>(last_requested * config_.further_probe_threshold.Get());
  } else {
    state_ = State::kProbingComplete;
    min_bitrate_to_probe_further_bps_ = 0;
  }
  return pending_probes;
}

// `owner` must outlive this object.
StreamProbeControl::StreamProbeControl(ProbeController* owner, const rtc::MonotonicClock* clock)
    : owner_(owner), clock_(clock) {}

std::vector<ProbeClusterConfig> StreamProbeControl::OnRequest(const StreamProbeRequest& request) {
  // A later request for the same stream key replaces the earlier one; the totals are recomputed
  // over all stored requests.
  requests_[request.stream_key] = request;
  total_target_ = 0;
  probe_bitrate_ = kStartProbeBps;
  // Only restart intervals of at least 1 s count; without one, the interval stays at this very
  // large value.
  min_interval_ms_ = 4294967295LL;
  for (const auto& entry : requests_) {
    total_target_ += entry.second.bitrate_bps;
    if (entry.second.restart_interval_ms >= 1000)
      min_interval_ms_ = std::min(min_interval_ms_, entry.second.restart_interval_ms);
  }
  // All stored requests at zero bitrate start nothing.
  if (total_target_ == 0)
    return {};
  // The latest estimate is added to the requested stream bitrates.
  total_target_ += last_estimate_;
  start_time_ms_ = clock_->NowMillis();
  timed_out_ = false;
  stopped_ = false;
  RTC_LOG(LS_INFO) << "Probe Start Target:" << total_target_;
  return owner_->SetStreamProbeTask(start_time_ms_, kStartProbeBps);
}

std::vector<ProbeClusterConfig> StreamProbeControl::OnEstimate(int64_t bitrate_bps) {
  last_estimate_ = bitrate_bps;
  const int64_t now_ms = clock_->NowMillis();
  // The first estimate arriving more than kTimeoutMs after the start, without a stop, marks the
  // timeout and sends no probe.
  if (start_time_ms_ != 0 && now_ms > start_time_ms_ + kTimeoutMs && !timed_out_ && !stopped_ &&
      total_target_ != 0) {
    RTC_LOG(LS_INFO) << "Probe TimeOut Target:" << total_target_ << " bitrate_bps:" << bitrate_bps;
    timed_out_ = true;
    return {};
  }
  if (total_target_ == 0)
    return {};
  // Example: an estimate of 2 Mbps probes 0.8 × 2 = 1.6 Mbps; the probe carries the start time,
  // not the current time.
  probe_bitrate_ = static_cast<int64_t>(static_cast<float>(bitrate_bps) * 0.8f);
  RTC_LOG(LS_INFO) << "Probe Target:" << total_target_ << " bitrate_bps:" << bitrate_bps
                   << " probe:" << probe_bitrate_;
  return owner_->SetStreamProbeTask(start_time_ms_, probe_bitrate_);
}

std::vector<ProbeClusterConfig> StreamProbeControl::Process() {
  const int64_t now_ms = clock_->NowMillis();
  // A restart needs more than the minimum restart interval since the last start.
  if (total_target_ == 0 || start_time_ms_ + min_interval_ms_ >= now_ms)
    return {};
  // Restarts from the start bitrate, with the start time moved to now.
  start_time_ms_ = now_ms;
  stopped_ = false;
  probe_bitrate_ = kStartProbeBps;
  RTC_LOG(LS_INFO) << "Probe Start Target:" << total_target_ << " probe:" << kStartProbeBps;
  return owner_->SetStreamProbeTask(now_ms, kStartProbeBps);
}

}  // namespace vrtc
