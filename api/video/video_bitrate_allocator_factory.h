// vrtc::VideoBitrateAllocatorFactory: makes the allocator that splits a video
// send stream's bitrate over its layers, chosen by the codec's settings.
// vrtc::CreateBuiltinVideoBitrateAllocatorFactory
// (api/video/builtin_video_bitrate_allocator_factory.h) gives the one this
// system ships.
//
//   std::unique_ptr<vrtc::VideoBitrateAllocator> allocator =
//       factory->CreateVideoBitrateAllocator(codec);
//   vrtc::VideoBitrateAllocation allocation = allocator->GetAllocation(800000, 30);
#ifndef API_VIDEO_VIDEO_BITRATE_ALLOCATOR_FACTORY_H_
#define API_VIDEO_VIDEO_BITRATE_ALLOCATOR_FACTORY_H_

#include <memory>

#include "api/video/video_bitrate_allocator.h"
#include "api/video_codecs/video_codec.h"

namespace vrtc {

// Owned through this base, so deleting a derived factory here is safe.
class VideoBitrateAllocatorFactory {
 public:
  virtual ~VideoBitrateAllocatorFactory() = default;

  virtual std::unique_ptr<VideoBitrateAllocator> CreateVideoBitrateAllocator(
      const VideoCodec& codec) = 0;
};

}  // namespace vrtc

#endif  // API_VIDEO_VIDEO_BITRATE_ALLOCATOR_FACTORY_H_
