/*
 * Builds the ALR detector's configuration and runs its state machine. The configuration takes the
 * screenshare trial settings if present, otherwise the strict-pacing ones, and then lets
 * "VRTC-AlrDetectorParameters" override single fields. SetEstimatedBitrate sets the rate the byte
 * budget refills at. Each OnBytesSent drains the budget by the bytes sent, refills it by the time
 * elapsed, and compares the resulting level with the start and stop ratios. Each state change is
 * logged to the event log, if one was given.
 */
#include "modules/congestion_controller/vrtc_cc/alr_detector.h"

#include <atomic>
#include <memory>

#include "modules/rtp_rtcp/rtc_event_log/congestion_control_events.h"
#include "rtc_base/experiments/alr_experiment.h"
#include "rtc_base/experiments/struct_parameters_parser.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

// Both ALR trials at once is a configuration error; say so once per
// process rather than on every call's detector.
std::atomic<bool> g_both_alr_trials_reported{false};

}  // namespace

AlrDetectorConfig AlrDetectorConfig::FromKeyValueConfig(
    const VrtcKeyValueConfig& key_value_config) {
  AlrDetectorConfig conf;
  // MaxOneFieldTrialEnabled fails when both trials are set. The atomic exchange ensures only the
  // first detector in the process logs the error.
  if (!AlrExperimentSettings::MaxOneFieldTrialEnabled(key_value_config) &&
      !g_both_alr_trials_reported.exchange(true)) {
    RTC_LOG(LS_ERROR) << "Both ALR experiments are configured; using the screenshare settings.";
  }
  absl::optional<AlrExperimentSettings> experiment = AlrExperimentSettings::ParseFromTrial(
      key_value_config, AlrExperimentSettings::kScreenshareProbingBweExperimentName);
  if (!experiment) {
    experiment = AlrExperimentSettings::ParseFromTrial(
        key_value_config, AlrExperimentSettings::kStrictPacingAndProbingExperimentName);
  }
  if (experiment) {
    // Percentages become ratios, so 70 becomes 0.70.
    conf.bandwidth_usage_ratio = experiment->alr_bandwidth_usage_percent / 100.0;
    conf.start_budget_level_ratio = experiment->alr_start_budget_level_percent / 100.0;
    conf.stop_budget_level_ratio = experiment->alr_stop_budget_level_percent / 100.0;
  }
  // Only the keys present override, so "bw_usage:0.5,stop:-0.2" leaves the start ratio as it was.
  StructParametersParser::Create("bw_usage", &conf.bandwidth_usage_ratio, "start",
                                 &conf.start_budget_level_ratio, "stop",
                                 &conf.stop_budget_level_ratio)
      ->Parse(key_value_config.Lookup("VRTC-AlrDetectorParameters"));
  return conf;
}

AlrDetector::AlrDetector(const VrtcKeyValueConfig* key_value_config, RtcEventLog* event_log,
                         const rtc::MonotonicClock* clock)
    : AlrDetector(AlrDetectorConfig::FromKeyValueConfig(*key_value_config), event_log, clock) {}

AlrDetector::AlrDetector(const AlrDetectorConfig& config, RtcEventLog* event_log,
                         const rtc::MonotonicClock* clock)
    : conf_(config),
      alr_budget_(0, /*can_build_up_underuse=*/true),
      event_log_(event_log),
      clock_(clock ? clock : rtc::MonotonicClock::System()) {}

AlrDetector::~AlrDetector() = default;

void AlrDetector::OnBytesSent(size_t bytes_sent, int64_t send_time_ms) {
  // The first send only records its time and can never change the state.
  if (!last_send_time_ms_.has_value()) {
    // No span to measure against yet.
    last_send_time_ms_ = send_time_ms;
    return;
  }
  const int64_t delta_time_ms = send_time_ms - *last_send_time_ms_;
  last_send_time_ms_ = send_time_ms;
  // Spending comes before refilling. After 100 ms at 800 kbps, 10000 − 100 = 9900 bytes remain, 20
  // % of the 50000-byte budget.
  alr_budget_.UseBudget(bytes_sent);
  alr_budget_.IncreaseBudget(delta_time_ms);
  bool state_changed = false;
  const double ratio = alr_budget_.budget_ratio();
  // The gap between the start and stop thresholds means a level that falls between them keeps the
  // current state. The start stamp is taken from the clock, not from send_time_ms.
  if (ratio > conf_.start_budget_level_ratio && !alr_started_time_ms_) {
    alr_started_time_ms_.emplace(clock_->NowMillis());
    RTC_LOG(LS_INFO) << "ALR started.";
    state_changed = true;
  } else if (ratio < conf_.stop_budget_level_ratio && alr_started_time_ms_) {
    alr_started_time_ms_.reset();
    RTC_LOG(LS_INFO) << "ALR stopped.";
    state_changed = true;
  }
  if (event_log_ && state_changed) {
    event_log_->Log(std::make_unique<RtcEventAlrState>(alr_started_time_ms_.has_value()));
  }
}

void AlrDetector::SetEstimatedBitrate(int64_t bitrate_bps) {
  // For example, 1000000 × 0.8 / 1000 gives 800 kbps. Any fraction is truncated.
  alr_budget_.set_target_rate_kbps(
      static_cast<int64_t>(bitrate_bps * conf_.bandwidth_usage_ratio / 1000));
}

}  // namespace vrtc
