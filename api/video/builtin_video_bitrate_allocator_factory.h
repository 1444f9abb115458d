// vrtc::CreateBuiltinVideoBitrateAllocatorFactory: the allocator factory this
// system ships. VP8 and H.264 get the simulcast allocator, VP9 the SVC
// allocator, every other codec the default one.
//
//   std::unique_ptr<vrtc::VideoBitrateAllocatorFactory> factory =
//       vrtc::CreateBuiltinVideoBitrateAllocatorFactory();
//   auto allocator = factory->CreateVideoBitrateAllocator(codec);
#ifndef API_VIDEO_BUILTIN_VIDEO_BITRATE_ALLOCATOR_FACTORY_H_
#define API_VIDEO_BUILTIN_VIDEO_BITRATE_ALLOCATOR_FACTORY_H_

#include <memory>

#include "api/video/video_bitrate_allocator_factory.h"

namespace vrtc {

std::unique_ptr<VideoBitrateAllocatorFactory> CreateBuiltinVideoBitrateAllocatorFactory();

}  // namespace vrtc

#endif  // API_VIDEO_BUILTIN_VIDEO_BITRATE_ALLOCATOR_FACTORY_H_
