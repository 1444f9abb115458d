// vrtc::VideoBitrateAllocation: target bitrates per spatial and temporal
// layer, each optional, with their running 32-bit sum.
//
//   vrtc::VideoBitrateAllocation allocation;
//   allocation.SetBitrate(0, 0, 100000);
//   allocation.SetBitrate(0, 1, 50000);
//   allocation.get_sum_bps();                         // 150000
//   if (!allocation.SetBitrate(1, 0, huge)) ...        // refused: sum would overflow
//   RTC_LOG(LS_INFO) << allocation.ToString();        // "VideoBitrateAllocation [ [100000, 50000] ]"
#ifndef API_VIDEO_VIDEO_BITRATE_ALLOCATION_H_
#define API_VIDEO_VIDEO_BITRATE_ALLOCATION_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/video/video_codec_constants.h"

namespace vrtc {

class VideoBitrateAllocation {
 public:
  static constexpr uint32_t kMaxBitrateBps = 0xFFFFFFFFu;

  VideoBitrateAllocation();

  // Sets one layer's bitrate. Refused (false, nothing changed) when the sum
  // of all layers would pass kMaxBitrateBps. Indices beyond
  // kMaxSpatialLayers / kMaxTemporalStreams are fatal checks, as for the
  // other per-layer queries.
  bool SetBitrate(size_t spatial_index, size_t temporal_index, uint32_t bitrate_bps);
  bool HasBitrate(size_t spatial_index, size_t temporal_index) const;
  // 0 when not set.
  uint32_t GetBitrate(size_t spatial_index, size_t temporal_index) const;

  // Whether any temporal layer of the spatial layer is set.
  bool IsSpatialLayerUsed(size_t spatial_index) const;
  // The sum of the spatial layer's set temporal layers.
  uint32_t GetSpatialLayerSum(size_t spatial_index) const;
  uint32_t GetTemporalLayerSum(size_t spatial_index) const;
  // Temporal layers 0 up to the highest set one; unset ones as 0.
  std::vector<uint32_t> GetTemporalLayerAllocation(size_t spatial_index) const;
  // Per spatial layer, that layer alone as spatial layer 0; empty when unused.
  std::vector<absl::optional<VideoBitrateAllocation>> GetSimulcastAllocations() const;

  uint32_t get_sum_bps() const { return sum_; }
  uint32_t get_sum_kbps() const { return (sum_ + 500) / 1000; }

  // Carried with the allocation; the bandwidth estimator and the encoder
  // give it its meaning.
  bool is_bw_limited() const { return is_bw_limited_; }
  void set_bw_limited(bool limited) { is_bw_limited_ = limited; }

  bool operator==(const VideoBitrateAllocation& other) const;
  bool operator!=(const VideoBitrateAllocation& other) const { return !(*this == other); }

  std::string ToString() const;

 private:
  uint32_t sum_ = 0;
  absl::optional<uint32_t> bitrates_[kMaxSpatialLayers][kMaxTemporalStreams];
  bool is_bw_limited_ = false;
};

}  // namespace vrtc

#endif  // API_VIDEO_VIDEO_BITRATE_ALLOCATION_H_
