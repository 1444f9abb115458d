/*
 * Stores an optional bitrate for each spatial and temporal layer in a fixed kMaxSpatialLayers by
 * kMaxTemporalStreams grid, together with their running sum. SetBitrate is the only writer, and it
 * keeps sum_ equal to the total of the set entries and within 32 bits. The per-layer queries read
 * the grid and treat an unset entry as 0 wherever a number is needed. GetSimulcastAllocations and
 * ToString build on these queries, and equality compares only the grid.
 */
#include "api/video/video_bitrate_allocation.h"

#include "rtc_base/checks.h"
#include "rtc_base/strings/string_builder.h"

namespace vrtc {

VideoBitrateAllocation::VideoBitrateAllocation() = default;

bool VideoBitrateAllocation::SetBitrate(size_t spatial_index, size_t temporal_index,
                                        uint32_t bitrate_bps) {
  RTC_CHECK_LT(spatial_index, kMaxSpatialLayers);
  RTC_CHECK_LT(temporal_index, kMaxTemporalStreams);
  absl::optional<uint32_t>& entry = bitrates_[spatial_index][temporal_index];
  // The sum is worked out in 64 bits so the check below can see values past 32 bits. For example,
  // 4000000000 plus 300000000 gives 4300000000, which is above kMaxBitrateBps, so the call returns
  // false and neither the entry nor sum_ changes.
  int64_t new_sum = sum_;
  // Replacing an entry first removes its old value, so setting an entry of 4000000000 to 100
  // leaves a sum of 100.
  new_sum -= entry.value_or(0);
  new_sum += bitrate_bps;
  if (new_sum > kMaxBitrateBps) return false;
  entry = bitrate_bps;
  sum_ = static_cast<uint32_t>(new_sum);
  return true;
}

bool VideoBitrateAllocation::HasBitrate(size_t spatial_index, size_t temporal_index) const {
  RTC_CHECK_LT(spatial_index, kMaxSpatialLayers);
  RTC_CHECK_LT(temporal_index, kMaxTemporalStreams);
  return bitrates_[spatial_index][temporal_index].has_value();
}

uint32_t VideoBitrateAllocation::GetBitrate(size_t spatial_index, size_t temporal_index) const {
  RTC_CHECK_LT(spatial_index, kMaxSpatialLayers);
  RTC_CHECK_LT(temporal_index, kMaxTemporalStreams);
  return bitrates_[spatial_index][temporal_index].value_or(0);
}

bool VideoBitrateAllocation::IsSpatialLayerUsed(size_t spatial_index) const {
  RTC_CHECK_LT(spatial_index, kMaxSpatialLayers);
  for (size_t t = 0; t < kMaxTemporalStreams; ++t) {
    if (bitrates_[spatial_index][t]) return true;
  }
  return false;
}

uint32_t VideoBitrateAllocation::GetSpatialLayerSum(size_t spatial_index) const {
  return GetTemporalLayerSum(spatial_index);
}

uint32_t VideoBitrateAllocation::GetTemporalLayerSum(size_t spatial_index) const {
  RTC_CHECK_LT(spatial_index, kMaxSpatialLayers);
  // Never above sum_, which SetBitrate keeps within 32 bits.
  uint32_t sum = 0;
  for (size_t t = 0; t < kMaxTemporalStreams; ++t) {
    sum += bitrates_[spatial_index][t].value_or(0);
  }
  return sum;
}

std::vector<uint32_t> VideoBitrateAllocation::GetTemporalLayerAllocation(
    size_t spatial_index) const {
  RTC_CHECK_LT(spatial_index, kMaxSpatialLayers);
  std::vector<uint32_t> layers;
  // Scans down from the top for the highest set entry and sizes the result to reach it. For
  // example, if only entry 2 is set the size is 3, giving {0, 0, 30}. With no set entry the vector
  // stays empty.
  for (size_t t = kMaxTemporalStreams; t > 0; --t) {
    if (bitrates_[spatial_index][t - 1]) {
      layers.resize(t);
      break;
    }
  }
  for (size_t t = 0; t < layers.size(); ++t) {
    layers[t] = bitrates_[spatial_index][t].value_or(0);
  }
  return layers;
}

std::vector<absl::optional<VideoBitrateAllocation>>
VideoBitrateAllocation::GetSimulcastAllocations() const {
  std::vector<absl::optional<VideoBitrateAllocation>> allocations;
  for (size_t s = 0; s < kMaxSpatialLayers; ++s) {
    // Unused layers still get an entry, so each vector index matches its spatial index.
    if (!IsSpatialLayerUsed(s)) {
      allocations.push_back(absl::nullopt);
      continue;
    }
    VideoBitrateAllocation layer;
    for (size_t t = 0; t < kMaxTemporalStreams; ++t) {
      // Each used layer is copied into spatial index 0 of its own allocation, keeping its temporal
      // indices. Unset entries stay unset, and the copy's sum is that layer's sum alone.
      if (bitrates_[s][t]) layer.SetBitrate(0, t, *bitrates_[s][t]);
    }
    allocations.push_back(layer);
  }
  return allocations;
}

// Compares both presence and value of each entry. sum_ follows from the entries, and
// is_bw_limited_ is not compared.
bool VideoBitrateAllocation::operator==(const VideoBitrateAllocation& other) const {
  for (size_t s = 0; s < kMaxSpatialLayers; ++s) {
    for (size_t t = 0; t < kMaxTemporalStreams; ++t) {
      if (bitrates_[s][t] != other.bitrates_[s][t]) return false;
    }
  }
  return true;
}

std::string VideoBitrateAllocation::ToString() const {
  // This branch is also taken when only zero entries are set, since the text depends on sums
  // rather than on presence.
  if (sum_ == 0) return "VideoBitrateAllocation [ [] ]";
  rtc::StringBuilder text;
  text << "VideoBitrateAllocation [";
  uint32_t printed_sum = 0;
  // Stops once the printed layer sums reach sum_, so trailing unused layers are left out.
  for (size_t s = 0; s < kMaxSpatialLayers && printed_sum != sum_; ++s) {
    const uint32_t layer_sum = GetSpatialLayerSum(s);
    // A first layer that holds the whole sum prints on one line; otherwise each layer goes on its
    // own indented line.
    if (s == 0 && layer_sum == sum_) {
      text << " [";
    } else {
      if (s > 0) text << ",";
      text << "\n  [";
    }
    printed_sum += layer_sum;
    uint32_t printed_layer = 0;
    // Likewise stops once the layer's own sum is reached. An unused layer prints as [], and a
    // layer such as {unset, unset, 20} prints its leading zeros.
    for (size_t t = 0; t < kMaxTemporalStreams && printed_layer != layer_sum; ++t) {
      if (t > 0) text << ", ";
      const uint32_t bitrate = bitrates_[s][t].value_or(0);
      text << bitrate;
      printed_layer += bitrate;
    }
    text << "]";
  }
  text << " ]";
  return text.Release();
}

}  // namespace vrtc
