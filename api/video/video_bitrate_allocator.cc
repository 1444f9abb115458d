/*
 * Builds VideoBitrateAllocationParameters from a total rate, an optional separate stable rate, a
 * frame rate and a proportional flag. It also gives VideoBitrateAllocator a plain-integer entry
 * point: GetAllocation wraps its arguments in parameters and hands them to the virtual Allocate
 * that subclasses implement.
 */
#include "api/video/video_bitrate_allocator.h"

namespace vrtc {

// Converts bits per second into DataRate and the integer frame rate into a double. When no stable
// rate is given, the stable rate equals the total.
VideoBitrateAllocationParameters::VideoBitrateAllocationParameters(uint32_t total_bitrate_bps,
                                                                   uint32_t framerate)
    : total_bitrate(DataRate::BitsPerSec(total_bitrate_bps)),
      stable_bitrate(DataRate::BitsPerSec(total_bitrate_bps)),
      framerate(static_cast<double>(framerate)) {}

VideoBitrateAllocationParameters::VideoBitrateAllocationParameters(DataRate total_bitrate,
                                                                   double framerate)
    : total_bitrate(total_bitrate), stable_bitrate(total_bitrate), framerate(framerate) {}

VideoBitrateAllocationParameters::VideoBitrateAllocationParameters(DataRate total_bitrate,
                                                                   DataRate stable_bitrate,
                                                                   double framerate)
    : total_bitrate(total_bitrate), stable_bitrate(stable_bitrate), framerate(framerate) {}

// Only this overload sets proportional; the others leave it at its declared default.
VideoBitrateAllocationParameters::VideoBitrateAllocationParameters(DataRate total_bitrate,
                                                                   DataRate stable_bitrate,
                                                                   double framerate,
                                                                   bool proportional)
    : total_bitrate(total_bitrate),
      stable_bitrate(stable_bitrate),
      framerate(framerate),
      proportional(proportional) {}

VideoBitrateAllocation VideoBitrateAllocator::GetAllocation(uint32_t total_bitrate_bps,
                                                            uint32_t framerate) {
  // Example: GetAllocation(300000, 30) passes a total and stable rate of 300000 bps and a
  // framerate of 30.0 to Allocate.
  return Allocate(VideoBitrateAllocationParameters(total_bitrate_bps, framerate));
}

}  // namespace vrtc
