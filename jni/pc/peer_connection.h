// The native record behind a Java PeerConnection: one reference to the
// connection's thread proxy, the observer it reports to and the constraints
// given at creation. The PeerConnection natives and the factory's
// nativeCreatePeerConnection are in peer_connection.cc.
//
//   vrtc::jni::OwnedPeerConnection* owned =
//       vrtc::jni::OwnedPeerConnection::FromJava(native_owned_peer_connection);
//   owned->pc()->Close();
#ifndef JNI_PC_PEER_CONNECTION_H_
#define JNI_PC_PEER_CONNECTION_H_

#include <jni.h>

#include <memory>

#include "api/peer_connection_interface.h"
#include "api/scoped_refptr.h"
#include "jni/pc/media_constraints.h"

namespace vrtc {
namespace jni {

class OwnedPeerConnection {
 public:
  OwnedPeerConnection(rtc::scoped_refptr<PeerConnectionInterface> peer_connection,
                      std::unique_ptr<PeerConnectionObserver> observer,
                      std::unique_ptr<MediaConstraints> constraints);
  // The connection goes first, so it is gone before its observer.
  ~OwnedPeerConnection();
  OwnedPeerConnection(const OwnedPeerConnection&) = delete;
  OwnedPeerConnection& operator=(const OwnedPeerConnection&) = delete;

  static OwnedPeerConnection* FromJava(jlong address) {
    return reinterpret_cast<OwnedPeerConnection*>(static_cast<intptr_t>(address));
  }

  PeerConnectionInterface* pc() const { return peer_connection_.get(); }
  const MediaConstraints* constraints() const { return constraints_.get(); }

 private:
  rtc::scoped_refptr<PeerConnectionInterface> peer_connection_;
  std::unique_ptr<PeerConnectionObserver> observer_;
  std::unique_ptr<MediaConstraints> constraints_;
};

}  // namespace jni
}  // namespace vrtc

#endif  // JNI_PC_PEER_CONNECTION_H_
