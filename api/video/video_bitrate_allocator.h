// vrtc::VideoBitrateAllocator: turns a total target bitrate and frame rate
// into per-layer bitrates. Implementations live with video coding.
//
//   std::unique_ptr<vrtc::VideoBitrateAllocator> allocator = ...;
//   vrtc::VideoBitrateAllocation allocation =
//       allocator->GetAllocation(/*total_bitrate_bps=*/800000, /*framerate=*/30);
#ifndef API_VIDEO_VIDEO_BITRATE_ALLOCATOR_H_
#define API_VIDEO_VIDEO_BITRATE_ALLOCATOR_H_

#include <stdint.h>

#include <vector>

#include "api/units/data_rate.h"
#include "api/video/spatial_layer.h"
#include "api/video/video_bitrate_allocation.h"

namespace vrtc {

struct VideoBitrateAllocationParameters {
  VideoBitrateAllocationParameters(uint32_t total_bitrate_bps, uint32_t framerate);
  VideoBitrateAllocationParameters(DataRate total_bitrate, double framerate);
  VideoBitrateAllocationParameters(DataRate total_bitrate, DataRate stable_bitrate,
                                   double framerate);

  VideoBitrateAllocationParameters(DataRate total_bitrate, DataRate stable_bitrate,
                                   double framerate, bool proportional);

  DataRate total_bitrate;
  DataRate stable_bitrate;
  double framerate;
  // Give every active simulcast stream its minimum first, then share the rest
  // by each stream's headroom, instead of filling the lowest stream first.
  bool proportional = false;
};

class VideoBitrateAllocator {
 public:
  VideoBitrateAllocator() = default;
  virtual ~VideoBitrateAllocator() = default;

  // Builds {total, stable = total, frame rate} and asks Allocate.
  virtual VideoBitrateAllocation GetAllocation(uint32_t total_bitrate_bps, uint32_t framerate);

  virtual VideoBitrateAllocation Allocate(VideoBitrateAllocationParameters parameters) = 0;

  // Hints an allocator may offer about the bitrates it prefers; none by
  // default.
  virtual std::vector<uint32_t> GetPreferredBitrates() const { return {}; }

  // The simulcast stream settings the allocator works from; none by default.
  virtual std::vector<SimulcastStream> GetSimulcastStreams() const { return {}; }

  // Switches the legacy conference-mode allocation; ignored by default.
  virtual void SetLegacyConferenceMode(bool /*mode*/) {}
};

}  // namespace vrtc

#endif  // API_VIDEO_VIDEO_BITRATE_ALLOCATOR_H_
