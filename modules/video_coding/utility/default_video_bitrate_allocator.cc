/*
 * Splits a total bitrate over the codec's simulcast streams in doubling shares, each on temporal
 * layer 0. Allocate returns an empty allocation for a non-positive rate or an inactive codec.
 * Otherwise it clamps the rate to the codec's minimum and maximum (kbps fields times 1000) and to
 * the uint32 range, then gives stream i the share 2^i / (2^n - 1).
 */
#include "modules/video_coding/utility/default_video_bitrate_allocator.h"

#include <stdint.h>

#include <algorithm>
#include <limits>

namespace vrtc {

DefaultVideoBitrateAllocator::DefaultVideoBitrateAllocator(const VideoCodec& codec)
    : codec_(codec) {}

DefaultVideoBitrateAllocator::~DefaultVideoBitrateAllocator() = default;

VideoBitrateAllocation DefaultVideoBitrateAllocator::Allocate(
    VideoBitrateAllocationParameters parameters) {
  VideoBitrateAllocation allocation;
  const int64_t total_bps = parameters.total_bitrate.bps();
  // A zero rate yields nothing even when the codec has a minimum bitrate.
  if (total_bps <= 0 || !codec_.active) return allocation;

  int64_t rate_bps = std::max<int64_t>(total_bps, static_cast<int64_t>(codec_.minBitrate) * 1000);
  if (codec_.maxBitrate != 0)
    rate_bps = std::min<int64_t>(rate_bps, static_cast<int64_t>(codec_.maxBitrate) * 1000);
  // Caps the rate so that every share fits the uint32 bitrate field.
  rate_bps = std::min<int64_t>(rate_bps, std::numeric_limits<uint32_t>::max());

  // 64-bit: the doubled shares of a rate above about 537 Mbps would wrap in
  // 32 bits.
  const size_t num_streams =
      std::min<size_t>(std::max<size_t>(codec_.numberOfSimulcastStreams, 1), kMaxSimulcastStreams);
  // Zero streams count as one. Three streams give 7, so 700000 bps splits as 100000, 200000 and
  // 400000.
  const int64_t denominator = (int64_t{1} << num_streams) - 1;
  for (size_t i = 0; i < num_streams; ++i)
    allocation.SetBitrate(i, 0, static_cast<uint32_t>((rate_bps << i) / denominator));
  return allocation;
}

}  // namespace vrtc
