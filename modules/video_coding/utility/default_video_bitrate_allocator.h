// vrtc::DefaultVideoBitrateAllocator: the allocator of codecs without one of
// their own (generic, H.265, multiplex). The rate, held between the codec's
// minimum and maximum, goes to the simulcast streams in doubling shares
// (1/3 and 2/3 for two streams; 1/7, 2/7, 4/7 for three), base temporal
// layer only.
//
//   vrtc::DefaultVideoBitrateAllocator allocator(codec);
//   vrtc::VideoBitrateAllocation allocation = allocator.GetAllocation(700000, 30);
#ifndef MODULES_VIDEO_CODING_UTILITY_DEFAULT_VIDEO_BITRATE_ALLOCATOR_H_
#define MODULES_VIDEO_CODING_UTILITY_DEFAULT_VIDEO_BITRATE_ALLOCATOR_H_

#include "api/video/video_bitrate_allocation.h"
#include "api/video/video_bitrate_allocator.h"
#include "api/video_codecs/video_codec.h"

namespace vrtc {

class DefaultVideoBitrateAllocator : public VideoBitrateAllocator {
 public:
  explicit DefaultVideoBitrateAllocator(const VideoCodec& codec);
  ~DefaultVideoBitrateAllocator() override;

  VideoBitrateAllocation Allocate(VideoBitrateAllocationParameters parameters) override;

 private:
  const VideoCodec codec_;
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_UTILITY_DEFAULT_VIDEO_BITRATE_ALLOCATOR_H_
