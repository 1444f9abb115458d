// vrtc::EncoderBitrateAdjuster: the per-layer bitrate adjuster of the video
// stream encoder, which lowers the rates handed to an encoder that produces
// more than it is asked for. The encoder makes a fresh one at every encoder
// configuration when its rate-control settings enable the adjuster.
//
// For each spatial layer it measures the overshoot against the network (a
// leaky bucket that may not go negative, one per temporal layer) and against
// the media rate (the rate-utilization tracker, or a bucket that may run a
// few frames ahead), and divides the layer's targets by the factor. Spare
// bandwidth headroom ("adjuster_use_headroom") is granted back to layers that
// overshoot; the per-layer minimum bitrates are never undercut. For 30 frames
// after the layer layout changes every layer is divided by 1.2.
//
//   vrtc::EncoderBitrateAdjuster adjuster(codec_settings, clock);
//   adjuster.OnEncoderInfo(encoder->GetEncoderInfo());
//   VideoBitrateAllocation adjusted = adjuster.AdjustRateAllocation(rates);
//   adjuster.OnEncodedFrame(image.size(), spatial_index, temporal_index);
//
// No lock: built and used on its owner's task queue.
#ifndef MODULES_VIDEO_CODING_UTILITY_ENCODER_BITRATE_ADJUSTER_H_
#define MODULES_VIDEO_CODING_UTILITY_ENCODER_BITRATE_ADJUSTER_H_

#include <stddef.h>
#include <stdint.h>

#include <array>

#include <memory>

#include "absl/container/inlined_vector.h"
#include "api/video/video_bitrate_allocation.h"
#include "api/video_codecs/video_codec.h"
#include "api/video_codecs/video_encoder.h"
#include "modules/video_coding/utility/encoder_overshoot_detector.h"
#include "modules/video_coding/utility/rate_utilization_tracker.h"

namespace vrtc {

class Clock;
class VrtcKeyValueConfig;

class EncoderBitrateAdjuster {
 public:
  static constexpr size_t kMaxSpatialLayers = 5;
  static constexpr size_t kMaxTemporalLayers = 4;
  static constexpr char kNewfangledHeadroomTrial[] = "VRTC-BitrateAdjusterUseNewfangledHeadroomAdjustment";

  // `codec_settings` is read here only; `clock` must outlive the adjuster.
  // `field_trials` null: the process field trials.
  EncoderBitrateAdjuster(const VideoCodec& codec_settings, Clock* clock,
                         const VrtcKeyValueConfig* field_trials = nullptr);
  ~EncoderBitrateAdjuster();
  EncoderBitrateAdjuster(const EncoderBitrateAdjuster&) = delete;
  EncoderBitrateAdjuster& operator=(const EncoderBitrateAdjuster&) = delete;

  // The rates to hand to the encoder for `rates`; never above them.
  VideoBitrateAllocation AdjustRateAllocation(const VideoEncoder::RateControlParameters& rates);
  // Takes the encoder's frame-rate split between temporal layers.
  void OnEncoderInfo(const VideoEncoder::EncoderInfo& encoder_info);
  void OnEncodedFrame(size_t size_bytes, int spatial_index, int temporal_index);
  // Forgets every measurement.
  void Reset();

  bool use_headroom() const { return use_headroom_; }
  bool use_newfangled_headroom_adjustment() const { return use_newfangled_headroom_adjustment_; }
  // The floor of a VP9 spatial layer or a simulcast stream; 0: none.
  uint32_t min_bitrate_bps(size_t index) const { return min_bitrates_bps_[index]; }
  const VideoEncoder::RateControlParameters& rate_control_parameters() const {
    return rate_control_parameters_;
  }
  // Cumulative frame-rate shares per temporal layer (255: full rate), empty
  // until the encoder information arrives.
  const absl::InlinedVector<uint8_t, kMaxTemporalLayers>& fps_allocation(size_t spatial_index) const {
    return fps_allocation_[spatial_index];
  }
  uint64_t frames_since_layer_change() const { return frames_since_layer_change_; }
  Clock* clock() const { return clock_; }

 private:
  const bool use_headroom_;
  const bool use_newfangled_headroom_adjustment_;
  VideoEncoder::RateControlParameters rate_control_parameters_;
  std::array<absl::InlinedVector<uint8_t, kMaxTemporalLayers>, kMaxSpatialLayers> fps_allocation_;
  uint64_t frames_since_layer_change_ = 0;
  std::array<uint32_t, kMaxSpatialLayers> min_bitrates_bps_{};
  Clock* const clock_;
  std::unique_ptr<EncoderOvershootDetector> overshoot_detectors_[kMaxSpatialLayers]
                                                                [kMaxTemporalLayers];
  std::unique_ptr<RateUtilizationTracker> rate_utilization_trackers_[kMaxSpatialLayers];
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_UTILITY_ENCODER_BITRATE_ADJUSTER_H_
