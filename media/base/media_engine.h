// rtcmedia::MediaEngineInterface: the voice and video engines a
// peer-connection factory creates its media channels from.
//
// Only the owning base exists so far: the subsystem that implements it adds
// its operations.
//
//   vrtc::PeerConnectionFactoryDependencies dependencies;
//   dependencies.media_engine = std::move(media_engine);
#ifndef MEDIA_BASE_MEDIA_ENGINE_H_
#define MEDIA_BASE_MEDIA_ENGINE_H_

namespace rtcmedia {

// Owned through this base, so deleting a derived engine here is safe.
class MediaEngineInterface {
 public:
  virtual ~MediaEngineInterface() = default;
};

}  // namespace rtcmedia

#endif  // MEDIA_BASE_MEDIA_ENGINE_H_
