// vrtc::LossBasedBwe: a loss-driven bandwidth estimate. It samples the loss
// ratio of recent transport-wide feedback at most every 300 ms (or once per
// feedback cycle), keeps the last 20 samples with the acknowledged bitrate
// of each, classifies the loss pattern as Stable, Limited or Unstable and
// moves its target up in Stable, down in Limited and holds it in Unstable.
// A probe result replaces the target at once.
//
//   vrtc::LossBasedBwe loss_bwe(&field_trials, nullptr,
//                               vrtc::LossBasedBweSettings::FromGlobalConfig());
//   loss_bwe.SetMinBitrate(vrtc::DataRate::BitsPerSec(5000));
//   vrtc::LossBasedBwe::Result r = loss_bwe.Update(feedback, min_rtt, acked, probe);
//   if (r.updated) estimation.UpdateLossBasedEstimate(now, r.target, r.loss);
//
// Not thread-safe; runs on the send transport controller's task queue.
#ifndef MODULES_CONGESTION_CONTROLLER_VRTC_CC_LOSS_BASED_BWE_H_
#define MODULES_CONGESTION_CONTROLLER_VRTC_CC_LOSS_BASED_BWE_H_

#include <stdint.h>

#include <deque>
#include <string>

#include "absl/types/optional.h"
#include "api/transport/network_types.h"
#include "api/transport/vrtc_key_value_config.h"
#include "modules/congestion_controller/vrtc_cc/internal/loss_rate_window.h"
#include "modules/congestion_controller/vrtc_cc/network_state_predictor.h"
#include "rtc_base/monotonic_clock.h"

class VexoGlobalConfig;

namespace vrtc {

// The global configuration switches of the estimator.
struct LossBasedBweSettings {
  // Non-zero: classify by the loss gradient and variance, and scale the
  // steps by the propagation RTT.
  int optimize = 0;
  // In the optimized mode, cap increases at three times the largest
  // acknowledged bitrate of the window.
  bool base_ack = false;
  // Sample once per feedback cycle and evaluate only over at least 5 s.
  bool sample_cycle = false;

  static LossBasedBweSettings FromGlobalConfig(const VexoGlobalConfig& config);
  static LossBasedBweSettings FromGlobalConfig();
};

class LossBasedBwe {
 public:
  enum class State : int32_t { kStable = 0, kLimited = 1, kUnstable = 2 };

  struct Result {
    bool updated = false;
    // The mean loss ratio of the window.
    float loss = 0.0f;
    DataRate target = DataRate::Zero();
    int32_t state = 0;
  };

  static constexpr size_t kWindowSamples = 20;

  // `clock` stamps the samples (null: the system clock) and must outlive
  // the estimator; `predictor` is kept for the interface and not used.
  LossBasedBwe(const VrtcKeyValueConfig* key_value_config, NetworkStatePredictor* predictor,
               const LossBasedBweSettings& settings,
               const rtc::MonotonicClock* clock = nullptr);
  virtual ~LossBasedBwe();
  LossBasedBwe(const LossBasedBwe&) = delete;
  LossBasedBwe& operator=(const LossBasedBwe&) = delete;

  Result Update(const TransportPacketsFeedback& feedback, TimeDelta min_propagation_rtt,
                absl::optional<DataRate> acknowledged_bitrate,
                absl::optional<DataRate> probe_bitrate);
  void SetMinBitrate(DataRate min_bitrate);
  void SetMaxBitrate(DataRate max_bitrate);
  // `at_time_ms` non-zero: a route change from outside asked for it.
  void Reset(int64_t at_time_ms);
  // The controller's sent-packet handling: arms the feedback-cycle
  // detection with the first packet sent after a cycle.
  void OnSentPacket(int64_t transport_sequence_number);

  DataRate target() const { return target_; }
  State state() const { return state_; }
  float mean_loss() const { return mean_loss_; }
  double loss_gradient() const { return loss_gradient_; }
  double loss_variance() const { return loss_variance_; }
  size_t sample_count() const { return samples_.size(); }
  float stable_loss() const { return stable_loss_; }

 private:
  struct Sample {
    float loss;
    int64_t ack_bps;
    int64_t time_ms;
  };

  void ComputeStatistics();
  State Classify() const;
  void OnLimited(TimeDelta since, TimeDelta min_propagation_rtt);
  void OnStable(TimeDelta since, TimeDelta min_propagation_rtt,
                absl::optional<DataRate> acknowledged_bitrate);
  void ClampTarget();
  std::string Summary() const;
  void DropOldestSample();

  const rtc::MonotonicClock* const clock_;
  DataRate min_bitrate_ = DataRate::BitsPerSec(30000);
  DataRate max_bitrate_ = DataRate::BitsPerSec(6000000);
  DataRate target_ = DataRate::BitsPerSec(6000000);
  double alpha_ = 1.0;
  const bool optimize_;
  const bool sample_cycle_;
  const bool base_ack_;
  double loss_gradient_ = 0;
  float sum_loss_ = 0;
  float mean_loss_ = 0;
  float min_loss_ = 0;
  DataRate mean_ack_ = DataRate::Zero();
  DataRate max_ack_ = DataRate::Zero();
  int64_t sum_ack_ = 0;
  double loss_variance_ = 0;
  int64_t count_up_ = 0;
  int64_t count_down_ = 0;
  std::deque<Sample> samples_;
  State state_ = State::kStable;
  TimeDelta regime_time_ = TimeDelta::Zero();
  bool limited_regime_ = false;
  float stable_loss_ = 0;
  DataRate stable_ack_ = DataRate::PlusInfinity();
  loss_internal::LossRateWindow loss_window_;
  DataRate last_reported_target_ = DataRate::PlusInfinity();
  int32_t last_reported_loss_percent_ = 0;
  Timestamp last_update_time_ = Timestamp::Micros(0);
};

const char* LossBasedStateName(LossBasedBwe::State state);

}  // namespace vrtc

#endif  // MODULES_CONGESTION_CONTROLLER_VRTC_CC_LOSS_BASED_BWE_H_
