// A peer connection's events delivered to a Java PeerConnection$Observer.
// The observer also keeps the Java objects it hands out for remote streams,
// receivers and transceivers, and disposes of them when it ends.
//
//   auto observer = std::make_unique<vrtc::jni::PeerConnectionObserverJni>(env, j_observer);
//   dependencies.observer = observer.get();
//   // Events arrive on the signalling thread, one at a time.
#ifndef JNI_PC_PEER_CONNECTION_OBSERVER_H_
#define JNI_PC_PEER_CONNECTION_OBSERVER_H_

#include <jni.h>

#include <map>
#include <memory>
#include <vector>

#include "api/peer_connection_interface.h"
#include "jni/pc/media_stream.h"
#include "jni/scoped_java_ref.h"

namespace vrtc {
namespace jni {

// A Java RtpReceiver or RtpTransceiver handed to Java by the observer: its
// dispose() runs when the owner ends.
class JavaRtpObjectOwner {
 public:
  JavaRtpObjectOwner(JNIEnv* env, const JavaRef<jobject>& j_object, jclass clazz);
  JavaRtpObjectOwner(const JavaRtpObjectOwner&) = delete;
  JavaRtpObjectOwner& operator=(const JavaRtpObjectOwner&) = delete;
  ~JavaRtpObjectOwner();

 private:
  const ScopedJavaGlobalRef<jobject> j_object_;
  const jclass clazz_;
};
using JavaRtpReceiverOwner = JavaRtpObjectOwner;
using JavaRtpTransceiverOwner = JavaRtpObjectOwner;

class PeerConnectionObserverJni : public PeerConnectionObserver {
 public:
  PeerConnectionObserverJni(JNIEnv* env, const JavaRef<jobject>& j_observer);
  // Transceivers newest first, then receivers newest first, then the remote
  // streams.
  ~PeerConnectionObserverJni() override;

  void OnSignalingChange(PeerConnectionInterface::SignalingState new_state) override;
  void OnAddStream(rtc::scoped_refptr<MediaStreamInterface> stream) override;
  void OnRemoveStream(rtc::scoped_refptr<MediaStreamInterface> stream) override;
  void OnDataChannel(rtc::scoped_refptr<DataChannelInterface> data_channel) override;
  void OnRenegotiationNeeded() override;
  void OnIceConnectionChange(PeerConnectionInterface::IceConnectionState new_state) override;
  void OnStandardizedIceConnectionChange(
      PeerConnectionInterface::IceConnectionState new_state) override;
  void OnConnectionChange(PeerConnectionInterface::PeerConnectionState new_state) override;
  void OnIceGatheringChange(PeerConnectionInterface::IceGatheringState new_state) override;
  void OnIceCandidate(const IceCandidateInterface* candidate) override;
  void OnIceCandidatesRemoved(const std::vector<rtcmedia::Candidate>& candidates) override;
  void OnIceConnectionReceivingChange(bool receiving) override;
  void OnSelectedCandidatePairChanged(const rtcmedia::CandidatePairChangeEvent& event) override;
  void OnAddTrack(rtc::scoped_refptr<RtpReceiverInterface> receiver,
                  const std::vector<rtc::scoped_refptr<MediaStreamInterface>>& streams) override;
  void OnTrack(rtc::scoped_refptr<RtpTransceiverInterface> transceiver) override;
  void OnRtpReceiveTimeOut() override;

 private:
  // The stream's Java object, made and kept on first sight.
  const ScopedJavaGlobalRef<jobject>& GetOrCreateJavaStream(
      JNIEnv* env, const rtc::scoped_refptr<MediaStreamInterface>& stream);

  const ScopedJavaGlobalRef<jobject> j_observer_;
  std::map<MediaStreamInterface*, std::unique_ptr<JavaMediaStream>> remote_streams_;
  std::vector<std::unique_ptr<JavaRtpReceiverOwner>> receivers_;
  std::vector<std::unique_ptr<JavaRtpTransceiverOwner>> transceivers_;
};

}  // namespace jni
}  // namespace vrtc

#endif  // JNI_PC_PEER_CONNECTION_OBSERVER_H_
