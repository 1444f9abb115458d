/*
 * Splits a VP9 bitrate over spatial and temporal layers. At construction the allocator copies the
 * codec and works out, once, the total rate at which each further active spatial layer is enabled.
 * Allocate uses those start rates to choose how many layers to enable, optionally with hysteresis
 * on the stable rate against the count from its previous call, and hands the capped total to a
 * video or a screen-content split. Video rates come from a weighted split checked against each
 * layer's minimum and maximum, while screen content fills layers to their targets in order.
 */
#include "modules/video_coding/codecs/vp9/svc_rate_allocator.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "rtc_base/logging.h"

namespace vrtc {
namespace {

// Each spatial layer gets this share of the rate of the layer above it.
constexpr double kSpatialLayeringRateScalingFactor = 0.55;

// Negative rates become 0, and rates above the uint32 maximum saturate at it.
uint32_t ToLayerBps(DataRate rate) {
  return static_cast<uint32_t>(
      std::max<int64_t>(0, std::min<int64_t>(rate.bps(), std::numeric_limits<uint32_t>::max())));
}

size_t NumConfiguredLayers(const VideoCodec& codec) {
  return std::min<size_t>(codec.VP9().numberOfSpatialLayers, kMaxSpatialLayers);
}

// Returns the configured count when no layer is active, which makes NumActiveLayers return 0.
size_t FirstActiveLayer(const VideoCodec& codec) {
  const size_t count = NumConfiguredLayers(codec);
  for (size_t i = 0; i < count; ++i) {
    if (codec.spatialLayers[i].active) return i;
  }
  return count;
}

// Counts only the unbroken run of active layers from `first`; layers beyond an inactive one are
// not counted.
size_t NumActiveLayers(const VideoCodec& codec, size_t first) {
  size_t active = 0;
  for (size_t i = first; i < NumConfiguredLayers(codec) && codec.spatialLayers[i].active; ++i)
    ++active;
  return active;
}

DataRate Kbps(unsigned int kbps) { return DataRate::KilobitsPerSec(static_cast<int64_t>(kbps)); }

// Moves the excess of each layer over its maximum to the next one; stops at
// the first layer the rate cannot hold at its minimum. A single layer is
// never refused.
std::vector<DataRate> AdjustAndVerify(const VideoCodec& codec, size_t first_active_layer,
                                      const std::vector<DataRate>& rates) {
  std::vector<DataRate> adjusted;
  DataRate excess = DataRate::Zero();
  // Excess above the last layer's maximum is carried nowhere, so the returned rates can sum to
  // less than the input.
  for (size_t i = 0; i < rates.size(); ++i) {
    const SpatialLayer& layer = codec.spatialLayers[first_active_layer + i];
    const DataRate min_rate = Kbps(layer.minBitrate);
    const DataRate max_rate = Kbps(layer.maxBitrate);
    const DataRate rate = rates[i] + excess;
    // On failure the layers accepted so far are returned, so callers detect failure by a shorter
    // result. A single layer is returned as given, even below its minimum.
    if (rate < min_rate) return rates.size() == 1 ? rates : adjusted;
    if (rate > max_rate) {
      excess = rate - max_rate;
      adjusted.push_back(max_rate);
    } else {
      excess = DataRate::Zero();
      adjusted.push_back(rate);
    }
  }
  return adjusted;
}

}  // namespace

SvcRateAllocator::SvcRateAllocator(const VideoCodec& codec, const VrtcKeyValueConfig* field_trials)
    : codec_(codec),
      stable_rate_settings_(StableTargetRateExperiment::ParseFromFieldTrials(field_trials)),
      layer_start_bitrates_(GetLayerStartBitrates(codec)) {}

SvcRateAllocator::~SvcRateAllocator() = default;

// Example with 3 layers and 1,000,000 bps: the denominator is 1.8525, and the parts are 302500 /
// 1.8525 = 163293, 550000 / 1.8525 = 296896 and 1000000 / 1.8525 = 539811. Each part is rounded
// twice, so any difference from `rate` is added to the top layer at the end.
std::vector<DataRate> SvcRateAllocator::SplitBitrate(size_t num_layers, DataRate rate) {
  std::vector<DataRate> parts;
  if (num_layers == 0) return parts;
  double denominator = 0;
  for (size_t k = 0; k < num_layers; ++k)
    denominator += std::pow(kSpatialLayeringRateScalingFactor, static_cast<double>(k));
  DataRate sum = DataRate::Zero();
  for (size_t i = 0; i < num_layers; ++i) {
    const double weighted = std::round(
        static_cast<double>(rate.bps()) *
        std::pow(kSpatialLayeringRateScalingFactor, static_cast<double>(num_layers - 1 - i)));
    parts.push_back(DataRate::BitsPerSec(static_cast<int64_t>(std::round(weighted / denominator))));
    sum += parts.back();
  }
  parts.back() += rate - sum;
  return parts;
}

SvcRateAllocator::LayerRates SvcRateAllocator::GetLayerStartBitrates(const VideoCodec& codec) {
  LayerRates start_bitrates;
  const size_t first = FirstActiveLayer(codec);
  const size_t num_active = NumActiveLayers(codec, first);
  DataRate last_rate = DataRate::Zero();
  // Entry k-1 is the total needed for the first k active layers.
  for (size_t k = 1; k <= num_active; ++k) {
    const SpatialLayer& newest = codec.spatialLayers[first + k - 1];
    if (k == 1) {
      last_rate = Kbps(newest.minBitrate);
    } else if (codec.mode == VideoCodecMode::kScreensharing) {
      // Lower layers at their targets before the next one starts.
      DataRate rate = Kbps(newest.minBitrate);
      // With the screen table this gives 30 kbps for one layer, 150 + 200 = 350 for two, and 150 +
      // 350 + 500 = 1000 for three.
      for (size_t i = 0; i + 1 < k; ++i) rate += Kbps(codec.spatialLayers[first + i].targetBitrate);
      last_rate = rate;
    } else {
      // The least rate whose weighted split holds every layer at its minimum.
      DataRate lower = DataRate::Zero();
      // `lower` sums the lower layers' minima without the new layer's minimum; `upper` gives the
      // new layer its minimum and every lower layer its maximum.
      DataRate upper = Kbps(newest.minBitrate);
      for (size_t i = 0; i + 1 < k; ++i) {
        lower += Kbps(codec.spatialLayers[first + i].minBitrate);
        upper += Kbps(codec.spatialLayers[first + i].maxBitrate);
      }
      // Bisects to within 1 bps. An attempt whose split AdjustAndVerify returns in full lowers
      // `upper`, and any other attempt raises `lower`. The result is the lowest passing attempt,
      // or the starting `upper` if none passed.
      while ((upper - lower).bps() > 1) {
        const DataRate attempt = DataRate::BitsPerSec((lower.bps() + upper.bps()) / 2);
        if (AdjustAndVerify(codec, first, SplitBitrate(k, attempt)).size() == k) {
          upper = attempt;
        } else {
          lower = attempt;
        }
      }
      last_rate = upper;
    }
    start_bitrates.push_back(last_rate);
  }
  return start_bitrates;
}

size_t SvcRateAllocator::FindNumEnabledLayers(DataRate rate) const {
  // No active layers gives 0. Otherwise the base layer is always counted, even below its start
  // rate, and each further layer needs its start rate at or below `rate`.
  if (layer_start_bitrates_.empty()) return 0;
  size_t num_enabled = 1;
  for (size_t i = 1; i < layer_start_bitrates_.size(); ++i) {
    if (layer_start_bitrates_[i] > rate) break;
    ++num_enabled;
  }
  return num_enabled;
}

VideoBitrateAllocation SvcRateAllocator::Allocate(VideoBitrateAllocationParameters parameters) {
  const DataRate total = parameters.total_bitrate;
  DataRate capped = total;
  // A codec maximum of 0 means no cap. The cap applies only to the rate being split; the layer
  // count is chosen from the uncapped total.
  if (codec_.maxBitrate != 0) capped = std::min(total, Kbps(codec_.maxBitrate));

  if (codec_.spatialLayers[0].targetBitrate == 0) {
    // Not configured for spatial layers: everything on the base.
    VideoBitrateAllocation allocation;
    allocation.SetBitrate(0, 0, ToLayerBps(capped));
    return allocation;
  }

  const size_t first = FirstActiveLayer(codec_);
  const size_t num_active = NumActiveLayers(codec_, first);
  if (num_active == 0) return VideoBitrateAllocation();

  size_t num_spatial_layers;
  if (stable_rate_settings_.IsEnabled() && parameters.stable_bitrate >= DataRate::BitsPerSec(1)) {
    const DataRate stable = std::min(total, parameters.stable_bitrate);
    const double hysteresis = codec_.mode == VideoCodecMode::kRealtimeVideo
                                  ? stable_rate_settings_.GetVideoHysteresisFactor()
                                  : stable_rate_settings_.GetScreenshareHysteresisFactor();
    // Going up needs the start rate times the factor; going down only when
    // the plain stable rate no longer holds the layers.
    num_spatial_layers = FindNumEnabledLayers(DataRate::BitsPerSec(
        static_cast<int64_t>(std::round(static_cast<double>(stable.bps()) / hysteresis))));
    // Example with factor 1.5 and S as the third start rate: from two layers, a stable rate of S
    // enables two and 1.5 * S enables three. Once at three, S keeps three because the plain rate
    // still reaches S, and S - 1 drops to two. In this branch the count never rises above the
    // previous one.
    if (num_spatial_layers < last_active_layer_count_)
      num_spatial_layers = std::min(FindNumEnabledLayers(stable), last_active_layer_count_);
  } else {
    num_spatial_layers = FindNumEnabledLayers(total);
  }
  // This is stored on every call, including those without hysteresis, so the next stable-rate call
  // compares against it.
  last_active_layer_count_ = num_spatial_layers;

  // Any mode other than realtime video takes the screen-content split.
  VideoBitrateAllocation allocation =
      codec_.mode == VideoCodecMode::kRealtimeVideo
          ? GetAllocationNormalVideo(capped, first, num_spatial_layers)
          : GetAllocationScreenSharing(capped, first, num_spatial_layers);
  allocation.set_bw_limited(num_spatial_layers < num_active);
  return allocation;
}

VideoBitrateAllocation SvcRateAllocator::GetAllocationNormalVideo(DataRate total_bitrate,
                                                                  size_t first_active_layer,
                                                                  size_t num_spatial_layers) const {
  std::vector<DataRate> spatial_rates;
  if (num_spatial_layers == 0) {
    spatial_rates.push_back(total_bitrate);
  } else {
    // AdjustAndVerify may return fewer rates than layers, and layers beyond those get no rate.
    spatial_rates = AdjustAndVerify(codec_, first_active_layer,
                                    SplitBitrate(num_spatial_layers, total_bitrate));
  }
  int num_temporal_layers = codec_.VP9().numberOfTemporalLayers;
  // Counts outside 1 to 3 are logged and clamped, so 0 allocates one temporal layer and 5
  // allocates three.
  if (num_temporal_layers < 1 || num_temporal_layers > 3) {
    RTC_LOG(LS_WARNING) << "VP9 codec asks for " << num_temporal_layers
                        << " temporal layers; allocating to "
                        << std::max(1, std::min(num_temporal_layers, 3)) << ".";
    num_temporal_layers = std::max(1, std::min(num_temporal_layers, 3));
  }

  VideoBitrateAllocation allocation;
  for (size_t i = 0; i < spatial_rates.size(); ++i) {
    const size_t spatial_id = first_active_layer + i;
    const std::vector<DataRate> temporal =
        SplitBitrate(static_cast<size_t>(num_temporal_layers), spatial_rates[i]);
    // The split gives the largest part last; the base layer takes it, and the
    // middle part goes to the top layer (it carries as many frames as the
    // base and the middle together).
    if (num_temporal_layers == 1) {
      allocation.SetBitrate(spatial_id, 0, ToLayerBps(temporal[0]));
    } else if (num_temporal_layers == 2) {
      // Example at 1,000,000 bps: the split is 354839 and 645161, so temporal layer 0 gets 645161.
      allocation.SetBitrate(spatial_id, 0, ToLayerBps(temporal[1]));
      allocation.SetBitrate(spatial_id, 1, ToLayerBps(temporal[0]));
    } else {
      allocation.SetBitrate(spatial_id, 0, ToLayerBps(temporal[2]));
      allocation.SetBitrate(spatial_id, 1, ToLayerBps(temporal[0]));
      allocation.SetBitrate(spatial_id, 2, ToLayerBps(temporal[1]));
    }
  }
  return allocation;
}

VideoBitrateAllocation SvcRateAllocator::GetAllocationScreenSharing(
    DataRate total_bitrate, size_t first_active_layer, size_t num_spatial_layers) const {
  VideoBitrateAllocation allocation;
  // A rate below the first active layer's minimum goes entirely to that layer.
  if (num_spatial_layers == 0 ||
      total_bitrate < Kbps(codec_.spatialLayers[first_active_layer].minBitrate)) {
    allocation.SetBitrate(first_active_layer, 0, ToLayerBps(total_bitrate));
    return allocation;
  }
  DataRate allocated = DataRate::Zero();
  size_t top_layer_id = 0;
  bool any_layer = false;
  for (size_t spatial_id = first_active_layer; spatial_id < first_active_layer + num_spatial_layers;
       ++spatial_id) {
    const SpatialLayer& layer = codec_.spatialLayers[spatial_id];
    // Stops at the first layer whose minimum no longer fits. Each layer that fits gets its target,
    // or the remainder if that is smaller.
    if (allocated + Kbps(layer.minBitrate) > total_bitrate) break;
    const DataRate rate = std::min(Kbps(layer.targetBitrate), total_bitrate - allocated);
    allocation.SetBitrate(spatial_id, 0, ToLayerBps(rate));
    allocated += rate;
    top_layer_id = spatial_id;
    any_layer = true;
  }
  const DataRate left = total_bitrate - allocated;
  // Example at 600 kbps with two layers: 150 and 350 kbps are placed, 100 is left, and the top
  // layer becomes min(500, 450) = 450. Anything above the top layer's maximum stays unallocated.
  if (any_layer && left > DataRate::Zero()) {
    // The rest goes to the top layer, up to its maximum.
    const DataRate top_rate = DataRate::BitsPerSec(allocation.GetBitrate(top_layer_id, 0));
    allocation.SetBitrate(
        top_layer_id, 0,
        ToLayerBps(std::min(Kbps(codec_.spatialLayers[top_layer_id].maxBitrate), top_rate + left)));
  }
  return allocation;
}

DataRate SvcRateAllocator::GetMaxBitrate(const VideoCodec& codec) {
  const size_t first = FirstActiveLayer(codec);
  const size_t num_active = NumActiveLayers(codec, first);
  DataRate max_rate = DataRate::Zero();
  for (size_t i = first; i < first + num_active; ++i)
    max_rate += Kbps(codec.spatialLayers[i].maxBitrate);
  if (codec.maxBitrate != 0) max_rate = std::min(max_rate, Kbps(codec.maxBitrate));
  return max_rate;
}

DataRate SvcRateAllocator::GetPaddingBitrate(const VideoCodec& codec) {
  // Reruns the start-rate search; with no active layer the list is empty.
  const LayerRates start_bitrates = GetLayerStartBitrates(codec);
  return start_bitrates.empty() ? DataRate::Zero() : start_bitrates.back();
}

}  // namespace vrtc
