// vrtc::VideoBitrateAllocatorFactory: makes the allocator that splits a video
// send stream's bitrate over its layers.
//
// Only the owning base exists so far: the subsystem that implements it adds
// its operations.
//
//   vrtc::PeerConnectionDependencies dependencies(&observer);
//   dependencies.video_bitrate_allocator_factory = std::move(factory);
#ifndef API_VIDEO_VIDEO_BITRATE_ALLOCATOR_FACTORY_H_
#define API_VIDEO_VIDEO_BITRATE_ALLOCATOR_FACTORY_H_

namespace vrtc {

// Owned through this base, so deleting a derived factory here is safe.
class VideoBitrateAllocatorFactory {
 public:
  virtual ~VideoBitrateAllocatorFactory() = default;
};

}  // namespace vrtc

#endif  // API_VIDEO_VIDEO_BITRATE_ALLOCATOR_FACTORY_H_
