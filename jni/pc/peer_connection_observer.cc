/*
 * Forwards each native peer connection event to a Java PeerConnection$Observer held as a global
 * reference, converting the event's arguments to Java objects first. Every callback gets a JNIEnv
 * for the calling thread, converts its arguments, and invokes the Java method through a
 * function-local static slot that all observers share. Remote streams are kept in a map keyed by
 * the native stream pointer, so OnAddStream and OnAddTrack give Java the same object for the same
 * stream, and OnRemoveStream finds it again. Receivers and transceivers given to Java are kept in
 * owners whose destructors call dispose() when the observer is destroyed.
 */
#include "jni/pc/peer_connection_observer.h"

#include <string>
#include <utility>

#include "jni/java_types.h"
#include "jni/jvm.h"
#include "jni/pc/data_channel.h"
#include "jni/pc/ice_candidate.h"
#include "jni/pc/internal/java_class.h"
#include "jni/pc/rtp_objects.h"
#include "p2p/base/ice_transport_internal.h"
#include "rtc_base/checks.h"

namespace vrtc {
namespace jni {
namespace {

// The Java PeerConnection$Observer class, which is the target class of every callback below.
jclass ObserverClass(JNIEnv* env) {
  return NORVANE_PC_CLASS(env, com_norvane_vexo_core_PeerConnection_00024Observer);
}

}  // namespace

// Takes a global reference to the Java object so that it outlives the local reference of the JNI
// call that produced it.
JavaRtpObjectOwner::JavaRtpObjectOwner(JNIEnv* env, const JavaRef<jobject>& j_object, jclass clazz)
    : j_object_(env, j_object), clazz_(clazz) {}

JavaRtpObjectOwner::~JavaRtpObjectOwner() {
  // A null reference means no Java object was wrapped, so there is nothing to dispose.
  if (j_object_.is_null()) return;
  // The destructor can run on any thread that releases the observer, so a JNIEnv is obtained for
  // the current thread.
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  // One slot per class: receivers and transceivers each have their own.
  static JavaMethodSlot receiver_dispose(nullptr);
  static JavaMethodSlot transceiver_dispose(nullptr);
  // Only an owner whose class is RtpReceiver uses the receiver slot; every other class, such as
  // the RtpTransceiver owners made in OnTrack, uses the transceiver slot.
  JavaMethodSlot* slot =
      clazz_ == NORVANE_PC_CLASS(env, com_norvane_vexo_core_RtpReceiver) ? &receiver_dispose
                                                                          : &transceiver_dispose;
  CallInstanceMethod<void>(env, clazz_, j_object_.obj(), "dispose", "()V", slot);
}

// The global reference lets callbacks reach the Java observer after the constructing JNI call has
// returned.
PeerConnectionObserverJni::PeerConnectionObserverJni(JNIEnv* env,
                                                     const JavaRef<jobject>& j_observer)
    : j_observer_(env, j_observer) {}

// Each pop_back destroys one owner, and that owner's destructor calls dispose() on its Java object
// before the next owner is popped; the stream wrappers are cleared only after every receiver and
// transceiver has been disposed.
PeerConnectionObserverJni::~PeerConnectionObserverJni() {
  while (!transceivers_.empty()) transceivers_.pop_back();
  while (!receivers_.empty()) receivers_.pop_back();
  remote_streams_.clear();
}

void PeerConnectionObserverJni::OnSignalingChange(
    PeerConnectionInterface::SignalingState new_state) {
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  // The native state is mapped to its Java enum constant, and the local reference is freed when
  // j_state leaves scope.
  ScopedJavaLocalRef<jobject> j_state = NativeToJavaSignalingState(env, new_state);
  // The slot is static, so it is set up once and then reused by every later signalling callback
  // from any observer.
  static JavaMethodSlot id(nullptr);
  CallInstanceMethod<void>(env, ObserverClass(env), j_observer_.obj(), "onSignalingChange",
                           "(Lcom/norvane/vexo/core/PeerConnection$SignalingState;)V", &id,
                           j_state.obj());
}

const ScopedJavaGlobalRef<jobject>& PeerConnectionObserverJni::GetOrCreateJavaStream(
    JNIEnv* env, const rtc::scoped_refptr<MediaStreamInterface>& stream) {
  // The map is keyed by the raw native pointer, so the same stream reported again finds its
  // existing wrapper.
  auto it = remote_streams_.find(stream.get());
  if (it == remote_streams_.end()) {
    // On a miss, the stream is wrapped once and the wrapper is stored. A stream seen first in
    // OnAddTrack and later in OnAddStream therefore maps to one Java object.
    it = remote_streams_
             .emplace(stream.get(), std::make_unique<JavaMediaStream>(env, stream))
             .first;
  }
  // The returned reference points into the map entry and stays valid until OnRemoveStream erases
  // that entry or the observer is destroyed.
  return it->second->j_media_stream();
}

void PeerConnectionObserverJni::OnAddStream(rtc::scoped_refptr<MediaStreamInterface> stream) {
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  // Uses the cached wrapper, so a stream that OnAddTrack has already reported is not wrapped a
  // second time.
  const ScopedJavaGlobalRef<jobject>& j_stream = GetOrCreateJavaStream(env, stream);
  static JavaMethodSlot id(nullptr);
  CallInstanceMethod<void>(env, ObserverClass(env), j_observer_.obj(), "onAddStream",
                           "(Lcom/norvane/vexo/core/MediaStream;)V", &id, j_stream.obj());
}

void PeerConnectionObserverJni::OnRemoveStream(rtc::scoped_refptr<MediaStreamInterface> stream) {
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  auto it = remote_streams_.find(stream.get());
  // A stream never seen through OnAddStream or OnAddTrack stops the process here, rather than
  // sending Java an object it never received.
  RTC_CHECK(it != remote_streams_.end()) << "unexpected stream: " << stream.get();
  static JavaMethodSlot id(nullptr);
  CallInstanceMethod<void>(env, ObserverClass(env), j_observer_.obj(), "onRemoveStream",
                           "(Lcom/norvane/vexo/core/MediaStream;)V", &id,
                           it->second->j_media_stream().obj());
  // The entry is erased only after the Java callback returns, so the Java stream object is still
  // held while Java handles its removal.
  remote_streams_.erase(it);
}

void PeerConnectionObserverJni::OnDataChannel(rtc::scoped_refptr<DataChannelInterface> channel) {
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  // The channel is moved into its Java wrapper; the observer keeps no record of data channels.
  ScopedJavaLocalRef<jobject> j_channel = WrapNativeDataChannel(env, std::move(channel));
  static JavaMethodSlot id(nullptr);
  CallInstanceMethod<void>(env, ObserverClass(env), j_observer_.obj(), "onDataChannel",
                           "(Lcom/norvane/vexo/core/DataChannel;)V", &id, j_channel.obj());
}

void PeerConnectionObserverJni::OnRenegotiationNeeded() {
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  static JavaMethodSlot id(nullptr);
  CallInstanceMethod<void>(env, ObserverClass(env), j_observer_.obj(), "onRenegotiationNeeded",
                           "()V", &id);
}

void PeerConnectionObserverJni::OnIceConnectionChange(
    PeerConnectionInterface::IceConnectionState new_state) {
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  ScopedJavaLocalRef<jobject> j_state = NativeToJavaIceConnectionState(env, new_state);
  static JavaMethodSlot id(nullptr);
  CallInstanceMethod<void>(env, ObserverClass(env), j_observer_.obj(), "onIceConnectionChange",
                           "(Lcom/norvane/vexo/core/PeerConnection$IceConnectionState;)V", &id,
                           j_state.obj());
}

void PeerConnectionObserverJni::OnStandardizedIceConnectionChange(
    PeerConnectionInterface::IceConnectionState new_state) {
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  // Uses the same enum conversion as OnIceConnectionChange but is delivered to a separate Java
  // method.
  ScopedJavaLocalRef<jobject> j_state = NativeToJavaIceConnectionState(env, new_state);
  static JavaMethodSlot id(nullptr);
  CallInstanceMethod<void>(env, ObserverClass(env), j_observer_.obj(),
                           "onStandardizedIceConnectionChange",
                           "(Lcom/norvane/vexo/core/PeerConnection$IceConnectionState;)V", &id,
                           j_state.obj());
}

void PeerConnectionObserverJni::OnConnectionChange(
    PeerConnectionInterface::PeerConnectionState new_state) {
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  // The state is passed to the converter as its integer value, not as the native enum type.
  ScopedJavaLocalRef<jobject> j_state =
      NativeToJavaPeerConnectionState(env, static_cast<int>(new_state));
  static JavaMethodSlot id(nullptr);
  CallInstanceMethod<void>(env, ObserverClass(env), j_observer_.obj(), "onConnectionChange",
                           "(Lcom/norvane/vexo/core/PeerConnection$PeerConnectionState;)V", &id,
                           j_state.obj());
}

void PeerConnectionObserverJni::OnIceGatheringChange(
    PeerConnectionInterface::IceGatheringState new_state) {
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  ScopedJavaLocalRef<jobject> j_state = NativeToJavaIceGatheringState(env, new_state);
  static JavaMethodSlot id(nullptr);
  CallInstanceMethod<void>(env, ObserverClass(env), j_observer_.obj(), "onIceGatheringChange",
                           "(Lcom/norvane/vexo/core/PeerConnection$IceGatheringState;)V", &id,
                           j_state.obj());
}

void PeerConnectionObserverJni::OnIceCandidate(const IceCandidateInterface* candidate) {
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  // The candidate pointer is dereferenced, so callers must pass a non-null candidate.
  ScopedJavaLocalRef<jobject> j_candidate = NativeToJavaIceCandidate(env, *candidate);
  static JavaMethodSlot id(nullptr);
  CallInstanceMethod<void>(env, ObserverClass(env), j_observer_.obj(), "onIceCandidate",
                           "(Lcom/norvane/vexo/core/IceCandidate;)V", &id, j_candidate.obj());
}

void PeerConnectionObserverJni::OnIceCandidatesRemoved(
    const std::vector<rtcmedia::Candidate>& candidates) {
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  // The whole list becomes one Java IceCandidate array, delivered in a single call.
  ScopedJavaLocalRef<jobjectArray> j_candidates = NativeToJavaCandidateArray(env, candidates);
  static JavaMethodSlot id(nullptr);
  CallInstanceMethod<void>(env, ObserverClass(env), j_observer_.obj(), "onIceCandidatesRemoved",
                           "([Lcom/norvane/vexo/core/IceCandidate;)V", &id, j_candidates.obj());
}

void PeerConnectionObserverJni::OnIceConnectionReceivingChange(bool receiving) {
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  static JavaMethodSlot id(nullptr);
  // The bool is narrowed to jboolean to match the Z in the method signature.
  CallInstanceMethod<void>(env, ObserverClass(env), j_observer_.obj(),
                           "onIceConnectionReceivingChange", "(Z)V", &id,
                           static_cast<jboolean>(receiving));
}

void PeerConnectionObserverJni::OnSelectedCandidatePairChanged(
    const rtcmedia::CandidatePairChangeEvent& event) {
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  // Both candidates of the selected pair and the reason string are converted before the Java event
  // object is built from them.
  ScopedJavaLocalRef<jobject> j_local =
      NativeToJavaCandidate(env, event.selected_candidate_pair.local_candidate());
  ScopedJavaLocalRef<jobject> j_remote =
      NativeToJavaCandidate(env, event.selected_candidate_pair.remote_candidate());
  ScopedJavaLocalRef<jstring> j_reason = NativeToJavaString(env, event.reason);
  static JavaMethodSlot init(nullptr);
  // last_data_received_ms is cast to jint because the constructor signature takes an int as its
  // third argument.
  ScopedJavaLocalRef<jobject> j_event = NewJavaObject<jobject>(
      env, NORVANE_PC_CLASS(env, com_norvane_vexo_core_CandidatePairChangeEvent),
      "(Lcom/norvane/vexo/core/IceCandidate;Lcom/norvane/vexo/core/IceCandidate;"
      "ILjava/lang/String;)V",
      &init, j_local.obj(), j_remote.obj(), static_cast<jint>(event.last_data_received_ms),
      j_reason.obj());
  static JavaMethodSlot id(nullptr);
  CallInstanceMethod<void>(env, ObserverClass(env), j_observer_.obj(),
                           "onSelectedCandidatePairChanged",
                           "(Lcom/norvane/vexo/core/CandidatePairChangeEvent;)V", &id,
                           j_event.obj());
}

void PeerConnectionObserverJni::OnAddTrack(
    rtc::scoped_refptr<RtpReceiverInterface> receiver,
    const std::vector<rtc::scoped_refptr<MediaStreamInterface>>& streams) {
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  ScopedJavaLocalRef<jobject> j_receiver = NativeToJavaRtpReceiver(env, std::move(receiver));
  // The receiver's owner is stored before Java sees the receiver, so its dispose() runs when this
  // observer is destroyed.
  receivers_.push_back(std::make_unique<JavaRtpReceiverOwner>(
      env, j_receiver, NORVANE_PC_CLASS(env, com_norvane_vexo_core_RtpReceiver)));
  // The array is sized to the stream count and filled from the shared stream map. Each element is
  // therefore the Java object OnAddStream would use for that stream; for example, two streams give
  // a two-element array of cached objects.
  ScopedJavaLocalRef<jobjectArray> j_streams(
      env, env->NewObjectArray(static_cast<jsize>(streams.size()),
                               NORVANE_PC_CLASS(env, com_norvane_vexo_core_MediaStream), nullptr));
  for (size_t i = 0; i < streams.size(); ++i) {
    env->SetObjectArrayElement(j_streams.obj(), static_cast<jsize>(i),
                               GetOrCreateJavaStream(env, streams[i]).obj());
  }
  static JavaMethodSlot id(nullptr);
  CallInstanceMethod<void>(
      env, ObserverClass(env), j_observer_.obj(), "onAddTrack",
      "(Lcom/norvane/vexo/core/RtpReceiver;[Lcom/norvane/vexo/core/MediaStream;)V", &id,
      j_receiver.obj(), j_streams.obj());
}

void PeerConnectionObserverJni::OnTrack(rtc::scoped_refptr<RtpTransceiverInterface> transceiver) {
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  ScopedJavaLocalRef<jobject> j_transceiver =
      NativeToJavaRtpTransceiver(env, std::move(transceiver));
  // The transceiver is kept like a receiver so that it is disposed at observer destruction, where
  // transceivers are disposed before receivers.
  transceivers_.push_back(std::make_unique<JavaRtpTransceiverOwner>(
      env, j_transceiver, NORVANE_PC_CLASS(env, com_norvane_vexo_core_RtpTransceiver)));
  static JavaMethodSlot id(nullptr);
  CallInstanceMethod<void>(env, ObserverClass(env), j_observer_.obj(), "onTrack",
                           "(Lcom/norvane/vexo/core/RtpTransceiver;)V", &id, j_transceiver.obj());
}

void PeerConnectionObserverJni::OnRtpReceiveTimeOut() {
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  static JavaMethodSlot id(nullptr);
  CallInstanceMethod<void>(env, ObserverClass(env), j_observer_.obj(), "onRtpReceiveTimeOut",
                           "()V", &id);
}

}  // namespace jni
}  // namespace vrtc
