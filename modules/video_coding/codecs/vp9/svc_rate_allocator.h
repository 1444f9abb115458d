// vrtc::SvcRateAllocator: splits a VP9 stream's bitrate over its spatial
// layers (each a 0.55 weight of the one above) and each spatial layer's rate
// over its temporal layers. It enables only as many spatial layers as the
// rate can carry, from start bitrates found once per codec, with optional
// hysteresis on the stable rate.
//
//   vrtc::SvcRateAllocator allocator(codec);
//   vrtc::VideoBitrateAllocation allocation = allocator.GetAllocation(1000000, 30);
//   vrtc::DataRate padding = vrtc::SvcRateAllocator::GetPaddingBitrate(codec);
#ifndef MODULES_VIDEO_CODING_CODECS_VP9_SVC_RATE_ALLOCATOR_H_
#define MODULES_VIDEO_CODING_CODECS_VP9_SVC_RATE_ALLOCATOR_H_

#include <stddef.h>

#include <vector>

#include "absl/container/inlined_vector.h"
#include "api/transport/vrtc_key_value_config.h"
#include "api/units/data_rate.h"
#include "api/video/video_bitrate_allocation.h"
#include "api/video/video_bitrate_allocator.h"
#include "api/video_codecs/video_codec.h"
#include "rtc_base/experiments/video_experiment_settings.h"

namespace vrtc {

class SvcRateAllocator : public VideoBitrateAllocator {
 public:
  // `field_trials` null: the process-wide trials.
  explicit SvcRateAllocator(const VideoCodec& codec,
                            const VrtcKeyValueConfig* field_trials = nullptr);
  ~SvcRateAllocator() override;

  SvcRateAllocator(const SvcRateAllocator&) = delete;
  SvcRateAllocator& operator=(const SvcRateAllocator&) = delete;

  VideoBitrateAllocation Allocate(VideoBitrateAllocationParameters parameters) override;

  // The sum of the active layers' maxima, capped at the codec's maximum.
  static DataRate GetMaxBitrate(const VideoCodec& codec);
  // The rate that enables every active layer; zero without active layers.
  static DataRate GetPaddingBitrate(const VideoCodec& codec);

  // `rate` over `num_layers` layers weighted 0.55^(n-1-i); the parts add up
  // to `rate` exactly (the top layer takes the rounding).
  static std::vector<DataRate> SplitBitrate(size_t num_layers, DataRate rate);

  using LayerRates = absl::InlinedVector<DataRate, kMaxSpatialLayers>;
  // The lowest total rate at which 1, 2, ... active layers are enabled.
  static LayerRates GetLayerStartBitrates(const VideoCodec& codec);

 private:
  // How many layers, from the first active one, `rate` enables.
  size_t FindNumEnabledLayers(DataRate rate) const;
  VideoBitrateAllocation GetAllocationNormalVideo(DataRate total_bitrate, size_t first_active_layer,
                                                  size_t num_spatial_layers) const;
  VideoBitrateAllocation GetAllocationScreenSharing(DataRate total_bitrate,
                                                    size_t first_active_layer,
                                                    size_t num_spatial_layers) const;

  const VideoCodec codec_;
  const StableTargetRateExperiment stable_rate_settings_;
  const LayerRates layer_start_bitrates_;
  size_t last_active_layer_count_ = 0;
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_CODECS_VP9_SVC_RATE_ALLOCATOR_H_
