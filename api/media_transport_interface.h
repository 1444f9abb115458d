// vrtc::MediaTransportFactory: optional maker of pluggable transports that
// can carry media and data-channel messages instead of SRTP and SCTP.
//
// Only the owning base exists so far: the subsystem that implements it adds
// its operations.
//
//   vrtc::PeerConnectionFactoryDependencies dependencies;
//   dependencies.media_transport_source = std::move(media_transport_factory);
#ifndef API_MEDIA_TRANSPORT_INTERFACE_H_
#define API_MEDIA_TRANSPORT_INTERFACE_H_

namespace vrtc {

// Owned through this base, so deleting a derived factory here is safe.
class MediaTransportFactory {
 public:
  virtual ~MediaTransportFactory() = default;
};

}  // namespace vrtc

#endif  // API_MEDIA_TRANSPORT_INTERFACE_H_
