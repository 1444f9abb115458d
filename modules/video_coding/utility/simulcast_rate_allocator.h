// vrtc::SimulcastRateAllocator: splits a VP8 or H.264 sender's bitrate over
// its simulcast streams and, within each stream, over its temporal layers.
//
// By default the lowest stream is filled first (each stream up to its target,
// what is left to the top enabled stream), and a stream that was off needs
// its minimum times a hysteresis factor of stable bitrate to come back. With
// the proportional flag every active stream gets its minimum and the rest is
// shared by each stream's headroom.
//
//   vrtc::SimulcastRateAllocator allocator(codec);
//   vrtc::VideoBitrateAllocation allocation = allocator.Allocate(
//       vrtc::VideoBitrateAllocationParameters(vrtc::DataRate::KilobitsPerSec(1000), 30.0));
//   allocation.GetBitrate(/*spatial=*/2, /*temporal=*/0);
#ifndef MODULES_VIDEO_CODING_UTILITY_SIMULCAST_RATE_ALLOCATOR_H_
#define MODULES_VIDEO_CODING_UTILITY_SIMULCAST_RATE_ALLOCATOR_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "api/transport/vrtc_key_value_config.h"
#include "api/video/video_bitrate_allocation.h"
#include "api/video/video_bitrate_allocator.h"
#include "api/video_codecs/video_codec.h"
#include "rtc_base/experiments/video_experiment_settings.h"

namespace vrtc {

class SimulcastRateAllocator : public VideoBitrateAllocator {
 public:
  // `field_trials` null: the process-wide trials.
  explicit SimulcastRateAllocator(const VideoCodec& codec,
                                  const VrtcKeyValueConfig* field_trials = nullptr);
  ~SimulcastRateAllocator() override;

  SimulcastRateAllocator(const SimulcastRateAllocator&) = delete;
  SimulcastRateAllocator& operator=(const SimulcastRateAllocator&) = delete;

  VideoBitrateAllocation Allocate(VideoBitrateAllocationParameters parameters) override;
  // All four stream records of the codec, whatever its stream count.
  std::vector<SimulcastStream> GetSimulcastStreams() const override;
  void SetLegacyConferenceMode(bool mode) override;

  // The cumulative share of a stream's bitrate that temporal layers
  // 0..`temporal_id` carry, with `num_layers` layers (1..4).
  static float GetTemporalRateAllocation(int num_layers, int temporal_id,
                                         const VrtcKeyValueConfig* field_trials = nullptr);

 private:
  void DistributeAllocationToSimulcastLayers(DataRate total_bitrate, DataRate stable_bitrate,
                                             VideoBitrateAllocation* allocation);
  void DistributeAllocationProportionally(DataRate total_bitrate,
                                          VideoBitrateAllocation* allocation);
  VideoBitrateAllocation DistributeAllocationToTemporalLayers(
      const VideoBitrateAllocation& layer0_allocation) const;
  // The stream indices ordered by maximum bitrate, equal ones by index.
  std::vector<size_t> StreamsByMaxBitrate() const;
  size_t NumStreams() const;
  int NumTemporalStreams(size_t simulcast_id) const;

  const VideoCodec codec_;
  const VrtcKeyValueConfig* const field_trials_;
  const StableTargetRateExperiment stable_rate_settings_;
  // Which streams got bitrate at the last allocation; empty before the
  // first, which therefore skips the hysteresis.
  std::vector<bool> stream_enabled_;
  bool legacy_conference_mode_ = false;
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_UTILITY_SIMULCAST_RATE_ALLOCATOR_H_
