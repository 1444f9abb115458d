// The peer connection's SDP callbacks for a Java SdpObserver, and session
// descriptions between Java (type text and SDP) and native.
//
//   rtc::scoped_refptr<vrtc::jni::CreateSdpObserverJni> observer(
//       new rtc::RefCountedObject<vrtc::jni::CreateSdpObserverJni>(env, j_observer,
//                                                                 std::move(constraints)));
//   pc->CreateOffer(observer.get(), options);
//   // Later, on the signalling thread: onCreateSuccess(SessionDescription).
#ifndef JNI_PC_SDP_OBSERVER_H_
#define JNI_PC_SDP_OBSERVER_H_

#include <jni.h>

#include <memory>

#include "api/jsep.h"
#include "jni/pc/media_constraints.h"
#include "jni/scoped_java_ref.h"

namespace vrtc {
namespace jni {

// Reports a created offer or answer to Java; keeps the call's constraints.
class CreateSdpObserverJni : public CreateSessionDescriptionObserver {
 public:
  CreateSdpObserverJni(JNIEnv* env, const JavaRef<jobject>& j_observer,
                       std::unique_ptr<MediaConstraints> constraints);
  ~CreateSdpObserverJni() override;

  MediaConstraints* constraints() { return constraints_.get(); }

  // Takes `desc`.
  void OnSuccess(SessionDescriptionInterface* desc) override;
  void OnFailure(RTCError error) override;
  using CreateSessionDescriptionObserver::OnFailure;

 private:
  const ScopedJavaGlobalRef<jobject> j_observer_;
  std::unique_ptr<MediaConstraints> constraints_;
};

// Reports the outcome of setting a local or remote description to Java.
class SetSdpObserverJni : public SetSessionDescriptionObserver {
 public:
  SetSdpObserverJni(JNIEnv* env, const JavaRef<jobject>& j_observer,
                    std::unique_ptr<MediaConstraints> constraints);
  ~SetSdpObserverJni() override;

  MediaConstraints* constraints() { return constraints_.get(); }

  void OnSuccess() override;
  void OnFailure(RTCError error) override;
  using SetSessionDescriptionObserver::OnFailure;

 private:
  const ScopedJavaGlobalRef<jobject> j_observer_;
  std::unique_ptr<MediaConstraints> constraints_;
};

// Null, after the error line "Unexpected SDP type: <text>", for a type text
// that names no SDP type; null too when the SDP does not parse.
std::unique_ptr<SessionDescriptionInterface> JavaToNativeSessionDescription(
    JNIEnv* env, const JavaRef<jobject>& j_description);

ScopedJavaLocalRef<jobject> NativeToJavaSessionDescription(
    JNIEnv* env, const SessionDescriptionInterface* description);

}  // namespace jni
}  // namespace vrtc

#endif  // JNI_PC_SDP_OBSERVER_H_
