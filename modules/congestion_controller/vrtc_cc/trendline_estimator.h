// vrtc::TrendlineEstimator: decides from the one-way delay variation of packet
// groups whether the path is over-used. It fits a least-squares slope to the
// smoothed accumulated delay over a window of groups, compares it against a
// threshold that adapts to the trend, and only declares over-use after the
// trend stayed high long enough, counting the receive-delta spread and the
// groups without a computed delta so that bursty arrivals do not trigger it.
//
//   vrtc::TrendlineEstimator detector(&field_trials, /*predictor=*/nullptr);
//   detector.Update(recv_delta_ms, send_delta_ms, send_ms, arrival_ms, size, true);
//   if (detector.State() == vrtc::BandwidthUsage::kBwOverusing) BackOff();
#ifndef MODULES_CONGESTION_CONTROLLER_VRTC_CC_TRENDLINE_ESTIMATOR_H_
#define MODULES_CONGESTION_CONTROLLER_VRTC_CC_TRENDLINE_ESTIMATOR_H_

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <string>
#include <utility>

#include "api/transport/vrtc_key_value_config.h"
#include "modules/congestion_controller/vrtc_cc/network_state_predictor.h"
#include "modules/rtp_rtcp/rtc_event_log/congestion_control_events.h"

namespace vrtc {

class DelayIncreaseDetectorInterface {
 public:
  virtual ~DelayIncreaseDetectorInterface() = default;
  // `calculated_deltas` is false for a packet that did not complete a group;
  // its receive delta then only extends an over-use period in progress.
  virtual void Update(double recv_delta_ms, double send_delta_ms, int64_t send_time_ms,
                      int64_t arrival_time_ms, size_t packet_size, bool calculated_deltas) = 0;
  virtual BandwidthUsage State() const = 0;
};

// Which packets the trendline ignores: packets up to `ignored_size` bytes are
// skipped while at least `min_fraction_large_packets` of recent packets were
// `large_packet_size` bytes or more. The defaults skip nothing.
struct TrendlineSmallPacketSettings {
  double smoothing_factor = 0.1;
  double min_fraction_large_packets = 1.0;
  unsigned large_packet_size = 0;
  unsigned ignored_size = 0;
};

class TrendlineEstimator : public DelayIncreaseDetectorInterface {
 public:
  static constexpr size_t kDefaultWindowSize = 20;

  // `key_value_config` is read during construction only; `predictor` may be
  // null and must outlive the estimator.
  TrendlineEstimator(const VrtcKeyValueConfig* key_value_config,
                     NetworkStatePredictor* predictor);
  ~TrendlineEstimator() override;
  TrendlineEstimator(const TrendlineEstimator&) = delete;
  TrendlineEstimator& operator=(const TrendlineEstimator&) = delete;

  void Update(double recv_delta_ms, double send_delta_ms, int64_t send_time_ms,
              int64_t arrival_time_ms, size_t packet_size, bool calculated_deltas) override;
  BandwidthUsage State() const override;

  size_t window_size() const { return window_size_; }
  double threshold() const { return threshold_; }
  double prev_trend() const { return prev_trend_; }
  double modified_trend() const { return prev_modified_trend_; }
  int overuse_counter() const { return overuse_counter_; }
  double time_over_using_ms() const { return time_over_using_; }

 private:
  void UpdateTrendline(double recv_delta_ms, double send_delta_ms, int64_t arrival_time_ms);
  void Detect(double trend, double recv_delta_ms, int64_t now_ms);
  void UpdateThreshold(double modified_trend, int64_t now_ms);
  void ResetOveruseCounters();

  TrendlineSmallPacketSettings small_packets_;
  double fraction_large_packets_ = 0.5;
  const size_t window_size_;
  const double smoothing_coef_ = 0.9;
  const double threshold_gain_ = 4.0;
  int num_of_deltas_ = 0;
  int64_t first_arrival_time_ms_ = -1;
  double accumulated_delay_ = 0;
  double smoothed_delay_ = 0;
  std::deque<std::pair<double, double>> delay_hist_;
  const double k_up_ = 0.0087;
  const double k_down_ = 0.039;
  const double overusing_time_threshold_ = 50.0;
  double threshold_ = 12.5;
  double prev_modified_trend_;
  int64_t last_update_ms_ = -1;
  double prev_trend_ = 0.0;
  double time_over_using_ = 0.0;
  int32_t overuse_counter_ = 0;
  BandwidthUsage hypothesis_ = BandwidthUsage::kBwNormal;
  BandwidthUsage hypothesis_predicted_ = BandwidthUsage::kBwNormal;
  NetworkStatePredictor* const network_state_predictor_;
  BandwidthUsage last_logged_hypothesis_ = BandwidthUsage::kBwNormal;
  bool overusing_in_progress_ = false;
  int32_t extra_count_ = 0;
  double min_delta_ = 99999.0;
  double max_delta_ = 0.0;
};

// The window size asked for by `trial_value` (the "VRTC-BweWindowSizeInPackets"
// lookup): "Enabled-N" with N > 1, else the default of 20 with a warning.
size_t TrendlineWindowSizeFromTrial(const std::string& trial_value);

}  // namespace vrtc

#endif  // MODULES_CONGESTION_CONTROLLER_VRTC_CC_TRENDLINE_ESTIMATOR_H_
