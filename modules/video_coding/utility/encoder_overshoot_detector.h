// vrtc::EncoderOvershootDetector: how much one encoder layer overshoots its
// target, measured against two leaky buckets drained at the target rate:
// the network's, which may not go below empty, and the media's, which may run
// up to a few frames ahead. The encoder bitrate adjuster keeps one per
// spatial and temporal layer.
//
//   vrtc::EncoderOvershootDetector detector(/*window_size_ms=*/3000);
//   detector.SetTargetRate(DataRate::BitsPerSec(500000), 30.0, now_ms);
//   detector.OnEncodedFrame(frame_bytes, now_ms);
//   absl::optional<double> factor = detector.GetNetworkRateUtilizationFactor(now_ms);
//
// No lock: used on the encoder task queue only.
#ifndef MODULES_VIDEO_CODING_UTILITY_ENCODER_OVERSHOOT_DETECTOR_H_
#define MODULES_VIDEO_CODING_UTILITY_ENCODER_OVERSHOOT_DETECTOR_H_

#include <stddef.h>
#include <stdint.h>

#include <deque>

#include "absl/types/optional.h"
#include "api/units/data_rate.h"

namespace vrtc {

class EncoderOvershootDetector {
 public:
  explicit EncoderOvershootDetector(int64_t window_size_ms);
  ~EncoderOvershootDetector();

  void SetTargetRate(DataRate target_bitrate, double target_framerate_fps, int64_t time_ms);
  void OnEncodedFrame(size_t bytes, int64_t time_ms);
  // Averages over the window's frames; none before the first frame.
  absl::optional<double> GetNetworkRateUtilizationFactor(int64_t time_ms);
  absl::optional<double> GetMediaRateUtilizationFactor(int64_t time_ms);
  void Reset();

 private:
  struct BitrateUpdate {
    double network_utilization_factor;
    double media_utilization_factor;
    int64_t update_time_ms;
  };
  int64_t IdealFrameSizeBits() const;
  void LeakBits(int64_t time_ms);
  void CullOldUpdates(int64_t time_ms);
  double HandleEncodedFrame(size_t frame_size_bits, int64_t ideal_frame_size_bits,
                            int64_t time_ms, int64_t* buffer_level_bits) const;

  const int64_t window_size_ms_;
  int64_t time_last_update_ms_ = -1;
  std::deque<BitrateUpdate> utilization_factors_;
  double sum_network_utilization_factors_ = 0.0;
  double sum_media_utilization_factors_ = 0.0;
  DataRate target_bitrate_ = DataRate::Zero();
  double target_framerate_fps_ = 0.0;
  int64_t network_buffer_level_bits_ = 0;
  int64_t media_buffer_level_bits_ = 0;
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_UTILITY_ENCODER_OVERSHOOT_DETECTOR_H_
