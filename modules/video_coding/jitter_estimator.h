// The jitter delay a video receive stream adds to every frame's playout time,
// from the delays and sizes of delivered frames. Two modes, chosen by the
// configuration switch `enable_qz_vcm_jitter`:
//  - histogram (default): an upper quantile of a forgetting histogram of
//    frame delay variations, optionally mapped through the process-wide gain
//    table, with samples inflated while the renderer reports stalls;
//  - filter: a Kalman filter relating frame delay to frame-size change, plus
//    a noise margin and, with retransmissions, a share of the round-trip time.
// Every update feeds both; only the estimate read back differs.
//
//   vrtc::VCMJitterEstimator estimator(clock);
//   estimator.UpdateEstimate(frame_delay_ms, frame_size_bytes);
//   estimator.UpdateDelayHistogram(inter_frame_delay_ms);
//   int jitter_ms = estimator.GetJitterEstimate(1.0, absl::nullopt);
//
// Not thread-safe: the frame buffer calls it under its own lock.
#ifndef MODULES_VIDEO_CODING_JITTER_ESTIMATOR_H_
#define MODULES_VIDEO_CODING_JITTER_ESTIMATOR_H_

#include <stdint.h>

#include <array>
#include <memory>

#include "absl/types/optional.h"
#include "modules/audio_coding/neteq/histogram.h"
#include "modules/video_coding/rtt_filter.h"
#include "rtc_base/vexo_global_config.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {

class VrtcKeyValueConfig;

class VCMJitterEstimator {
 public:
  // `config` null: the process-wide configuration; `key_value_config` null:
  // the process field trials (for the jitter upper bound).
  explicit VCMJitterEstimator(Clock* clock, const VexoGlobalConfig* config = nullptr,
                              const VrtcKeyValueConfig* key_value_config = nullptr);
  virtual ~VCMJitterEstimator();
  VCMJitterEstimator(const VCMJitterEstimator&) = delete;
  VCMJitterEstimator& operator=(const VCMJitterEstimator&) = delete;

  // Restarts the filter, noise, RTT and frame-rate statistics and the delay
  // ring; keeps the histogram and the inflation state.
  void Reset();

  // A frame of `frame_size_bytes` arrived `frame_delay_ms` later than its
  // predecessor's timestamp predicted. Size 0 is ignored.
  void UpdateEstimate(int64_t frame_delay_ms, uint32_t frame_size_bytes,
                      bool incomplete_frame = false);
  void FrameNacked();
  void UpdateRtt(int64_t rtt_ms);
  // Milliseconds, never negative.
  virtual int GetJitterEstimate(double rtt_multiplier, absl::optional<double> rtt_mult_add_cap_ms);

  int64_t GetHistogramDelayMs();
  void UpdateDelayHistogram(int64_t delay_ms);
  // The share of time the renderer was blocked, 0..1.
  void UpdateBlockRatio(float ratio);

  void set_packet_loss(float loss) { packet_loss_ = loss; }
  float packet_loss() const { return packet_loss_; }
  float block_ratio() const { return block_ratio_; }
  int64_t last_rtt_ms() const { return last_rtt_ms_; }
  float inflation_factor() const { return inflation_factor_; }
  bool histogram_mode() const { return histogram_mode_; }

 private:
  static constexpr int kAbsDelayRingSize = 100;
  static constexpr size_t kFrameIntervalWindow = 30;

  void KalmanEstimateChannel(int64_t frame_delay_ms, int32_t delta_fs_bytes);
  void EstimateRandomJitter(double d_dt, bool incomplete_frame);
  double NoiseThreshold() const;
  double CalculateEstimate();
  void PostProcessEstimate();
  double DeviationFromExpectedDelay(int64_t frame_delay_ms, int32_t delta_fs_bytes) const;
  double GetFrameRate() const;
  void AddFrameInterval(uint64_t interval_us);
  int HistogramEstimate();
  void LogEstimate(double jitter_ms, double raw_jitter_ms, double rtt_ms, int64_t adjustment_ms);

  const double phi_ = 0.97;
  const double psi_ = 0.9999;
  const uint32_t alpha_count_max_ = 400;
  const double theta_low_ = 0.000001;
  const uint32_t nack_limit_ = 3;
  const int32_t num_std_dev_delay_outlier_ = 15;
  const int32_t num_std_dev_frame_size_outlier_ = 3;
  const double noise_std_devs_ = 2.33;
  const double noise_std_dev_offset_ = 30.0;

  double theta_[2];
  double theta_cov_[2][2];
  double q_cov_[2][2];
  double var_noise_;
  double avg_noise_;
  double avg_frame_size_;
  double var_frame_size_;
  double max_frame_size_;
  uint32_t fs_sum_;
  uint32_t fs_count_;
  int64_t last_update_time_us_;
  double prev_estimate_;
  uint32_t prev_frame_size_;
  uint32_t alpha_count_;
  double filter_jitter_estimate_;
  uint32_t startup_count_;
  int64_t latest_nack_time_us_;
  uint32_t nack_count_;
  VCMRttFilter rtt_filter_;
  const bool histogram_mode_;

  // The last intervals between noise updates, for the frame rate.
  std::array<uint64_t, kFrameIntervalWindow> frame_intervals_us_{};
  size_t frame_interval_count_ = 0;
  size_t frame_interval_next_ = 0;
  double frame_interval_sum_us_ = 0;

  const double time_deviation_upper_bound_;
  Clock* const clock_;
  float packet_loss_ = 0;
  int64_t last_rtt_ms_ = 0;
  int64_t last_rtt_time_us_ = 0;

  std::array<int64_t, kAbsDelayRingSize> abs_delay_ring_{};
  int32_t abs_delay_write_count_ = 0;
  bool abs_delay_ring_full_ = false;
  int64_t prev_frame_jitter_adjustment_ms_ = 0;

  std::shared_ptr<Histogram> delay_histogram_;
  int32_t prev_delay_ms_ = 0;
  const bool inflation_adaptation_;
  float inflation_factor_;
  const float inflation_max_;
  const float inflation_min_;
  const float inflation_step_;
  const float block_threshold_;
  int32_t histogram_quantile_q30_ = 1041529569;
  int32_t histogram_forget_factor_q15_ = 32604;
  float block_ratio_ = 0;
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_JITTER_ESTIMATOR_H_
