// vrtc::ProbeController: decides when the pacer sends probe clusters:
// exponential probes at start-up, further probes while results keep rising,
// probes when the maximum or the allocated bitrate rises, periodic probes in
// the application-limited region, a probe after a large drop, probes the
// network controller asks for, and stream probes that keep traffic up while
// streams are paused (vrtc::StreamProbeControl, cluster id 0).
//
//   vrtc::ProbeController probes(&field_trials, event_log,
//                                vrtc::ProbeControllerSettings::FromGlobalConfig());
//   auto clusters = probes.SetBitrates(min_bps, start_bps, max_bps, now_ms);
//   clusters = probes.SetEstimatedBitrate(estimate_bps, now_ms);
//   for (const vrtc::ProbeClusterConfig& cluster : clusters) pacer->CreateProbeCluster(cluster);
//
// Not thread-safe; runs on the send transport controller's task queue.
#ifndef MODULES_CONGESTION_CONTROLLER_VRTC_CC_PROBE_CONTROLLER_H_
#define MODULES_CONGESTION_CONTROLLER_VRTC_CC_PROBE_CONTROLLER_H_

#include <stdint.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "api/rtc_event_log/rtc_event_log.h"
#include "api/transport/network_types.h"
#include "api/transport/vrtc_key_value_config.h"
#include "rtc_base/experiments/field_trial_parser.h"
#include "rtc_base/experiments/field_trial_units.h"
#include "rtc_base/monotonic_clock.h"

class VexoGlobalConfig;

namespace vrtc {

struct ProbeControllerConfig {
  explicit ProbeControllerConfig(const VrtcKeyValueConfig* key_value_config);
  ProbeControllerConfig(const ProbeControllerConfig&);
  ~ProbeControllerConfig();

  FieldTrialParameter<double> first_exponential_probe_scale;
  FieldTrialOptional<double> second_exponential_probe_scale;
  FieldTrialParameter<double> further_exponential_probe_scale;
  FieldTrialParameter<double> further_probe_threshold;
  FieldTrialParameter<TimeDelta> alr_probing_interval;
  FieldTrialParameter<double> alr_probe_scale;
  FieldTrialOptional<double> first_allocation_probe_scale;
  FieldTrialOptional<double> second_allocation_probe_scale;
  FieldTrialParameter<bool> allocation_allow_further_probing;
};

// The global configuration switches of probe control.
struct ProbeControllerSettings {
  // "positive_probe" > 0: the controller's own probe requests are allowed
  // outside the application-limited region.
  bool positive_probe_enabled = false;
  // "enable_stream_pause_probe": keep paused streams' paths probed.
  bool stream_pause_probe = false;

  static ProbeControllerSettings FromGlobalConfig(const VexoGlobalConfig& config);
  static ProbeControllerSettings FromGlobalConfig();
};

class ProbeController;

// Keeps probing at a share of the estimate while paused streams ask for it.
class StreamProbeControl {
 public:
  static constexpr int64_t kStartProbeBps = 50000;
  static constexpr int64_t kTimeoutMs = 3000;

  StreamProbeControl(ProbeController* owner, const rtc::MonotonicClock* clock);
  std::vector<ProbeClusterConfig> OnRequest(const StreamProbeRequest& request);
  std::vector<ProbeClusterConfig> OnEstimate(int64_t bitrate_bps);
  std::vector<ProbeClusterConfig> Process();
  int64_t total_target() const { return total_target_; }

 private:
  ProbeController* const owner_;
  const rtc::MonotonicClock* const clock_;
  std::map<uint64_t, StreamProbeRequest> requests_;
  int64_t total_target_ = 0;
  int64_t probe_bitrate_ = 0;
  int64_t min_interval_ms_ = 1000;
  bool timed_out_ = false;
  // Cleared on every restart; nothing sets it.
  bool stopped_ = false;
  int64_t start_time_ms_ = 0;
  int64_t last_estimate_ = 0;
};

class ProbeController {
 public:
  // `event_log` may be null; `clock` (null: the system clock) is read by the
  // stream probe control and must outlive this object.
  ProbeController(const VrtcKeyValueConfig* key_value_config, RtcEventLog* event_log,
                  const ProbeControllerSettings& settings,
                  const rtc::MonotonicClock* clock = nullptr);
  ~ProbeController();
  ProbeController(const ProbeController&) = delete;
  ProbeController& operator=(const ProbeController&) = delete;

  // `start_bitrate_bps` and `max_bitrate_bps` are -1 when not given.
  std::vector<ProbeClusterConfig> SetBitrates(int64_t min_bitrate_bps, int64_t start_bitrate_bps,
                                              int64_t max_bitrate_bps, int64_t at_time_ms);
  std::vector<ProbeClusterConfig> OnMaxTotalAllocatedBitrate(int64_t max_total_allocated_bitrate,
                                                             int64_t at_time_ms);
  std::vector<ProbeClusterConfig> OnNetworkAvailability(NetworkAvailability msg);
  std::vector<ProbeClusterConfig> SetEstimatedBitrate(int64_t bitrate_bps, int64_t at_time_ms);
  void EnablePeriodicAlrProbing(bool enable);
  // A new allocation ceiling taken without probing up to it.
  void SetMaxBitrate(int64_t max_bitrate_bps) { max_bitrate_bps_ = max_bitrate_bps; }
  void SetAlrStartTimeMs(absl::optional<int64_t> alr_start_time);
  void SetAlrEndedTimeMs(int64_t alr_end_time);
  // `expected_probe_bitrate_bps` 0: probe back toward the rate before the
  // last large drop.
  std::vector<ProbeClusterConfig> RequestProbe(int64_t at_time_ms,
                                               int64_t expected_probe_bitrate_bps = 0);
  void Reset(int64_t at_time_ms);
  std::vector<ProbeClusterConfig> Process(int64_t at_time_ms);
  std::vector<ProbeClusterConfig> OnStreamProbe(const StreamProbeRequest& request);
  std::vector<ProbeClusterConfig> SetStreamProbeTask(int64_t at_time_ms, int64_t bitrate_bps);

  enum class State { kInit = 0, kWaitingForProbingResult = 1, kProbingComplete = 2 };
  State state() const { return state_; }
  int64_t estimated_bitrate_bps() const { return estimated_bitrate_bps_; }
  bool has_stream_probe_control() const { return stream_probe_control_ != nullptr; }

 private:
  std::vector<ProbeClusterConfig> InitiateExponentialProbing(int64_t at_time_ms);
  std::vector<ProbeClusterConfig> InitiateProbing(int64_t now_ms,
                                                  std::initializer_list<int64_t> bitrates_to_probe,
                                                  bool probe_further, bool stream_cluster = false);

  bool network_available_ = true;
  State state_ = State::kInit;
  int64_t min_bitrate_to_probe_further_bps_ = 0;
  int64_t time_last_probing_initiated_ms_ = 0;
  int64_t estimated_bitrate_bps_ = 0;
  int64_t start_bitrate_bps_ = 0;
  int64_t max_bitrate_bps_ = 0;
  int64_t last_bwe_drop_probing_time_ms_ = 0;
  absl::optional<int64_t> alr_start_time_ms_;
  absl::optional<int64_t> alr_end_time_ms_;
  bool enable_periodic_alr_probing_ = false;
  int64_t time_of_last_large_drop_ms_ = 0;
  int64_t bitrate_before_last_large_drop_bps_ = 0;
  int64_t max_total_allocated_bitrate_ = 0;
  const bool positive_probe_enabled_;
  const bool limit_probes_with_allocateable_rate_;
  bool mid_call_probing_waiting_for_result_ = false;
  int64_t mid_call_probing_bitrate_bps_ = 0;
  int64_t mid_call_probing_success_threshold_ = 0;
  RtcEventLog* const event_log_;
  std::unique_ptr<StreamProbeControl> stream_probe_control_;
  int32_t next_probe_cluster_id_ = 1;
  ProbeControllerConfig config_;
};

}  // namespace vrtc

#endif  // MODULES_CONGESTION_CONTROLLER_VRTC_CC_PROBE_CONTROLLER_H_
