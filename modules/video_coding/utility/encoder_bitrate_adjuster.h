// vrtc::EncoderBitrateAdjuster: the per-layer bitrate adjuster of the video
// stream encoder, which lowers the rates handed to an encoder that produces
// more than it is asked for. The encoder makes a fresh one at every encoder
// configuration when its rate-control settings enable the adjuster.
//
// What is here is its set-up: the two switches (network headroom from the
// rate-control setting "adjuster_use_headroom"; the rate-utilization trackers
// unless the field trial "VRTC-BitrateAdjusterUseNewfangledHeadroomAdjustment"
// is disabled), the empty per-layer state and the per-layer minimum bitrates
// the adjustment may not go below. The adjustment itself (overshoot detectors,
// utilization trackers) comes with the video stream encoder.
//
//   vrtc::EncoderBitrateAdjuster adjuster(codec_settings, clock);
//   uint32_t floor_bps = adjuster.min_bitrate_bps(/*spatial_or_simulcast_index=*/0);
//
// No lock: built and used on its owner's task queue.
#ifndef MODULES_VIDEO_CODING_UTILITY_ENCODER_BITRATE_ADJUSTER_H_
#define MODULES_VIDEO_CODING_UTILITY_ENCODER_BITRATE_ADJUSTER_H_

#include <stddef.h>
#include <stdint.h>

#include <array>

#include "absl/container/inlined_vector.h"
#include "api/video_codecs/video_codec.h"
#include "api/video_codecs/video_encoder.h"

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
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_UTILITY_ENCODER_BITRATE_ADJUSTER_H_
