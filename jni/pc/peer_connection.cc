// Natives of the Java PeerConnection and the factory's
// nativeCreatePeerConnection.
#include "jni/pc/peer_connection.h"

#include <stdio.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/jsep.h"
#include "api/rtc_event_log_output_file.h"
#include "jni/generated/services_class_slots.h"
#include "jni/java_types.h"
#include "jni/jni_generator_helper.h"
#include "jni/pc/data_channel.h"
#include "jni/pc/ice_candidate.h"
#include "jni/pc/internal/java_class.h"
#include "jni/pc/media_stream.h"
#include "jni/pc/peer_connection_factory.h"
#include "jni/pc/peer_connection_observer.h"
#include "jni/pc/rtc_certificate.h"
#include "jni/pc/rtc_configuration.h"
#include "jni/pc/rtp_objects.h"
#include "jni/pc/sdp_observer.h"
#include "jni/pc/ssl_certificate_verifier_wrapper.h"
#include "jni/pc/stats_observer.h"
#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/rtc_certificate_generator.h"

namespace vrtc {
namespace jni {
namespace {

// Java keeps the address of an OwnedPeerConnection, not of the connection itself. This asks Java
// for it and unwraps the connection, so each native below makes one Java call before its real
// work.
PeerConnectionInterface* ExtractNativePC(JNIEnv* env, jobject j_pc) {
  static JavaMethodSlot id(nullptr);
  const jlong owned = CallInstanceMethod<jlong>(
      env,
      LazyGetClass(env, kClassPath_com_norvane_vexo_core_PeerConnection,
                   &g_com_norvane_vexo_core_PeerConnection_clazz),
      j_pc, "getNativeOwnedPeerConnection", "()J", &id);
  return OwnedPeerConnection::FromJava(owned)->pc();
}

OwnedPeerConnection* GetOwnedPeerConnection(JNIEnv* env, jobject j_pc) {
  static JavaMethodSlot id(nullptr);
  // Same Java call as ExtractNativePC, but returns the wrapper itself for callers that also need
  // the constraints stored at creation.
  return OwnedPeerConnection::FromJava(CallInstanceMethod<jlong>(
      env,
      LazyGetClass(env, kClassPath_com_norvane_vexo_core_PeerConnection,
                   &g_com_norvane_vexo_core_PeerConnection_clazz),
      j_pc, "getNativeOwnedPeerConnection", "()J", &id));
}

// The values offers and answers start from before the constraints apply.
PeerConnectionInterface::RTCOfferAnswerOptions DefaultOfferAnswerOptions() {
  // Constraints override only the keys they name. With no constraints an offer keeps use_rtp_mux
  // true and one simulcast layer. "vrtcNumSimulcastLayers" = "3" raises it to 3.
  PeerConnectionInterface::RTCOfferAnswerOptions options;
  options.offer_to_receive_video = -1;
  options.offer_to_receive_audio = -1;
  options.voice_activity_detection = true;
  options.ice_restart = false;
  options.use_rtp_mux = true;
  options.raw_packetization_for_video = false;
  options.num_simulcast_layers = 1;
  options.use_obsolete_sctp_sdp = false;
  return options;
}

ScopedJavaLocalRef<jobject> NativeToJavaDescriptionOrNull(
    JNIEnv* env, const SessionDescriptionInterface* description) {
  // A null description becomes a null Java reference instead of an object.
  if (description == nullptr) return ScopedJavaLocalRef<jobject>(env, nullptr);
  return NativeToJavaSessionDescription(env, description);
}

template <typename T, typename Convert>
ScopedJavaLocalRef<jobject> NativeToJavaList(JNIEnv* env, std::vector<T> items, Convert convert) {
  JavaListBuilder list(env);
  for (T& item : items) {
    ScopedJavaLocalRef<jobject> j_item = convert(env, std::move(item));
    list.add(j_item.obj());
  }
  return list.java_list();
}

void CreateSdp(JNIEnv* env, jobject j_pc, jobject j_observer, jobject j_constraints, bool offer) {
  // Null Java constraints are handed to the converter as they are; the result goes straight into
  // the observer.
  std::unique_ptr<MediaConstraints> constraints =
      JavaToNativeMediaConstraints(env, JavaParamRef<jobject>(env, j_constraints));
  // The constraints are moved into the observer, so the options below read them back through
  // observer->constraints().
  rtc::scoped_refptr<CreateSdpObserverJni> observer(new rtc::RefCountedObject<CreateSdpObserverJni>(
      env, JavaParamRef<jobject>(env, j_observer), std::move(constraints)));
  PeerConnectionInterface::RTCOfferAnswerOptions options = DefaultOfferAnswerOptions();
  // The answer is ignored: an unknown mandatory key does not stop the offer or answer.
  CopyConstraintsIntoOfferAnswerOptions(observer->constraints(), &options);
  PeerConnectionInterface* pc = ExtractNativePC(env, j_pc);
  if (offer) {
    pc->CreateOffer(observer.get(), options);
  } else {
    pc->CreateAnswer(observer.get(), options);
  }
}

}  // namespace

OwnedPeerConnection::OwnedPeerConnection(
    rtc::scoped_refptr<PeerConnectionInterface> peer_connection,
    std::unique_ptr<PeerConnectionObserver> observer, std::unique_ptr<MediaConstraints> constraints)
    : peer_connection_(std::move(peer_connection)),
      observer_(std::move(observer)),
      constraints_(std::move(constraints)) {}

OwnedPeerConnection::~OwnedPeerConnection() {
  // The connection reference goes first. If it was the last one, the connection is destroyed while
  // its observer still exists, and the observer is freed last.
  peer_connection_ = nullptr;
  constraints_.reset();
  observer_.reset();
}

}  // namespace jni
}  // namespace vrtc

using vrtc::JavaParamRef;
using vrtc::jni::ExtractNativePC;
using vrtc::jni::JavaToNativePointer;
using vrtc::jni::NativeToJavaPointer;

extern "C" JNIEXPORT jlong JNICALL
Java_com_norvane_vexo_core_PeerConnectionFactory_nativeCreatePeerConnection(
    JNIEnv* env, jclass, jlong native_factory, jobject j_rtc_config, jobject j_constraints,
    jlong native_observer, jobject j_ssl_certificate_verifier) {
  // Owned from here on: every way out that makes no record deletes it.
  std::unique_ptr<vrtc::PeerConnectionObserver> observer(
      JavaToNativePointer<vrtc::PeerConnectionObserver>(native_observer));
  const JavaParamRef<jobject> j_config(env, j_rtc_config);
  vrtc::PeerConnectionInterface::RTCConfiguration config(
      vrtc::PeerConnectionInterface::RTCConfigurationType::kAggressive);
  // A malformed Java certificate is the caller's mistake, not the process's.
  if (!vrtc::jni::JavaToNativeRTCConfiguration(env, j_config, &config)) return 0;

  // A certificate is made here only when Java gave none and the key type is not ECDSA. An ECDSA
  // connection keeps an empty list.
  if (config.certificates.empty()) {
    const rtc::KeyType key_type = vrtc::jni::GetRtcConfigKeyType(env, j_config);
    if (key_type != rtc::KT_ECDSA) {
      rtc::scoped_refptr<rtc::RTCCertificate> certificate =
          rtc::RTCCertificateGenerator::GenerateCertificate(
              rtc::KeyParams::RSA(1024, 65537), absl::nullopt);
      // On failure the call returns 0; the observer's unique_ptr frees it.
      if (!certificate) {
        RTC_LOG(LS_ERROR) << "Failed to generate certificate. KeyType: "
                          << static_cast<int>(key_type);
        return 0;
      }
      config.certificates.push_back(certificate);
    }
  }

  std::unique_ptr<vrtc::MediaConstraints> constraints;
  if (j_constraints != nullptr) {
    // Constraints stay null when Java passes none. nativeSetConfiguration checks for that before
    // reapplying them.
    constraints =
        vrtc::jni::JavaToNativeMediaConstraints(env, JavaParamRef<jobject>(env, j_constraints));
    // Applied after the Java config, so a constraint wins over the same field. Java DSCP off with
    // "vrtcDscp" = "true" ends with enable_dscp true.
    vrtc::CopyConstraintsIntoRtcConfiguration(constraints.get(), &config);
  }

  // Dependencies get only the raw observer. Ownership stays with the unique_ptr and then moves
  // into the record, so the observer lives as long as it.
  vrtc::PeerConnectionDependencies dependencies(observer.get());
  if (j_ssl_certificate_verifier != nullptr) {
    // The wrapper is owned by the dependencies, which are moved into CreatePeerConnection.
    dependencies.tls_cert_verifier = std::make_unique<vrtc::jni::SSLCertificateVerifierWrapper>(
        env, JavaParamRef<jobject>(env, j_ssl_certificate_verifier));
  }
  rtc::scoped_refptr<vrtc::PeerConnectionInterface> pc =
      vrtc::jni::OwnedFactoryAndThreads::FromJava(native_factory)
          ->factory()
          ->CreatePeerConnection(config, std::move(dependencies));
  // A failed creation returns 0, and the observer and constraints are freed by their unique_ptrs.
  if (!pc) return 0;
  // Java keeps this wrapper's address; ExtractNativePC and nativeFreeOwnedPeerConnection read it
  // back with FromJava.
  return NativeToJavaPointer(new vrtc::jni::OwnedPeerConnection(pc, std::move(observer),
                                                                std::move(constraints)));
}

extern "C" JNIEXPORT jlong JNICALL
Java_com_norvane_vexo_core_PeerConnection_nativeGetNativePeerConnection(JNIEnv* env,
                                                                          jobject j_pc) {
  // Returns the connection's own address, not the wrapper's.
  return NativeToJavaPointer(ExtractNativePC(env, j_pc));
}

extern "C" JNIEXPORT jobject JNICALL
Java_com_norvane_vexo_core_PeerConnection_nativeGetLocalDescription(JNIEnv* env, jobject j_pc) {
  return vrtc::jni::NativeToJavaDescriptionOrNull(env, ExtractNativePC(env, j_pc)->local_description())
      .Release();
}

extern "C" JNIEXPORT jobject JNICALL
Java_com_norvane_vexo_core_PeerConnection_nativeGetRemoteDescription(JNIEnv* env, jobject j_pc) {
  return vrtc::jni::NativeToJavaDescriptionOrNull(env,
                                                  ExtractNativePC(env, j_pc)->remote_description())
      .Release();
}

extern "C" JNIEXPORT jobject JNICALL
Java_com_norvane_vexo_core_PeerConnection_nativeGetCertificate(JNIEnv* env, jobject j_pc) {
  // GetConfiguration returns a copy, so reading it changes nothing on the connection.
  const vrtc::PeerConnectionInterface::RTCConfiguration config =
      ExtractNativePC(env, j_pc)->GetConfiguration();
  // ECDSA connections made without a certificate have none to show.
  if (config.certificates.empty()) return nullptr;
  // Only the first certificate is shown, as PEM text.
  return vrtc::jni::NativeToJavaRTCCertificatePEM(env, config.certificates[0]->ToPEM()).Release();
}

extern "C" JNIEXPORT jobject JNICALL Java_com_norvane_vexo_core_PeerConnection_nativeCreateDataChannel(
    JNIEnv* env, jobject j_pc, jstring j_label, jobject j_init) {
  // Without an init there are no options to read: Java gets the exception a
  // Java method would have thrown, and no channel.
  if (j_init == nullptr) {
    vrtc::ThrowNullPointerException(env, "createDataChannel: DataChannel.Init is null");
    return nullptr;
  }
  // The options are read into a local struct whose address is passed to CreateDataChannel.
  const vrtc::DataChannelInit init =
      vrtc::jni::JavaToNativeDataChannelInit(env, JavaParamRef<jobject>(env, j_init));
  return vrtc::jni::WrapNativeDataChannel(
             env, ExtractNativePC(env, j_pc)->CreateDataChannel(vrtc::JavaToStdString(env, j_label),
                                                                &init))
      .Release();
}

extern "C" JNIEXPORT void JNICALL Java_com_norvane_vexo_core_PeerConnection_nativeCreateOffer(
    JNIEnv* env, jobject j_pc, jobject j_observer, jobject j_constraints) {
  // Offer and answer share CreateSdp and differ only in the final call.
  vrtc::jni::CreateSdp(env, j_pc, j_observer, j_constraints, /*offer=*/true);
}

extern "C" JNIEXPORT void JNICALL Java_com_norvane_vexo_core_PeerConnection_nativeCreateAnswer(
    JNIEnv* env, jobject j_pc, jobject j_observer, jobject j_constraints) {
  vrtc::jni::CreateSdp(env, j_pc, j_observer, j_constraints, /*offer=*/false);
}

extern "C" JNIEXPORT void JNICALL
Java_com_norvane_vexo_core_PeerConnection_nativeSetLocalDescription(JNIEnv* env, jobject j_pc,
                                                                     jobject j_observer,
                                                                     jobject j_description) {
  // The set observers get null constraints.
  rtc::scoped_refptr<vrtc::jni::SetSdpObserverJni> observer(
      new rtc::RefCountedObject<vrtc::jni::SetSdpObserverJni>(
          env, JavaParamRef<jobject>(env, j_observer), nullptr));
  // release() hands ownership of the parsed description to SetLocalDescription.
  ExtractNativePC(env, j_pc)->SetLocalDescription(
      observer.get(),
      vrtc::jni::JavaToNativeSessionDescription(env, JavaParamRef<jobject>(env, j_description))
          .release());
}

extern "C" JNIEXPORT void JNICALL
Java_com_norvane_vexo_core_PeerConnection_nativeSetRemoteDescription(JNIEnv* env, jobject j_pc,
                                                                      jobject j_observer,
                                                                      jobject j_description) {
  rtc::scoped_refptr<vrtc::jni::SetSdpObserverJni> observer(
      new rtc::RefCountedObject<vrtc::jni::SetSdpObserverJni>(
          env, JavaParamRef<jobject>(env, j_observer), nullptr));
  // Same hand-over as for the local description.
  ExtractNativePC(env, j_pc)->SetRemoteDescription(
      observer.get(),
      vrtc::jni::JavaToNativeSessionDescription(env, JavaParamRef<jobject>(env, j_description))
          .release());
}

extern "C" JNIEXPORT void JNICALL Java_com_norvane_vexo_core_PeerConnection_nativeSetAudioPlayout(
    JNIEnv* env, jobject j_pc, jboolean playout) {
  ExtractNativePC(env, j_pc)->SetAudioPlayout(playout);
}

extern "C" JNIEXPORT void JNICALL
Java_com_norvane_vexo_core_PeerConnection_nativeSetAudioRecording(JNIEnv* env, jobject j_pc,
                                                                   jboolean recording) {
  ExtractNativePC(env, j_pc)->SetAudioRecording(recording);
}

extern "C" JNIEXPORT jboolean JNICALL Java_com_norvane_vexo_core_PeerConnection_nativeSetBitrate(
    JNIEnv* env, jobject j_pc, jobject j_min, jobject j_current, jobject j_max) {
  vrtc::PeerConnectionInterface::BitrateParameters parameters;
  // Each bound is converted on its own, so Java can give any subset of the three.
  parameters.min_bitrate_bps = vrtc::JavaToNativeOptionalInt(env, j_min);
  parameters.current_bitrate_bps = vrtc::JavaToNativeOptionalInt(env, j_current);
  parameters.max_bitrate_bps = vrtc::JavaToNativeOptionalInt(env, j_max);
  // ok() turns the returned error into a bool; its message is dropped.
  return ExtractNativePC(env, j_pc)->SetBitrate(parameters).ok();
}

extern "C" JNIEXPORT jobject JNICALL
Java_com_norvane_vexo_core_PeerConnection_nativeSignalingState(JNIEnv* env, jobject j_pc) {
  return vrtc::jni::NativeToJavaSignalingState(env, ExtractNativePC(env, j_pc)->signaling_state())
      .Release();
}

extern "C" JNIEXPORT jobject JNICALL
Java_com_norvane_vexo_core_PeerConnection_nativeIceConnectionState(JNIEnv* env, jobject j_pc) {
  return vrtc::jni::NativeToJavaIceConnectionState(env,
                                                   ExtractNativePC(env, j_pc)->ice_connection_state())
      .Release();
}

extern "C" JNIEXPORT jobject JNICALL
Java_com_norvane_vexo_core_PeerConnection_nativeConnectionState(JNIEnv* env, jobject j_pc) {
  // The connection state is passed to the converter as its integer value.
  return vrtc::jni::NativeToJavaPeerConnectionState(
             env, static_cast<int>(ExtractNativePC(env, j_pc)->peer_connection_state()))
      .Release();
}

extern "C" JNIEXPORT jobject JNICALL
Java_com_norvane_vexo_core_PeerConnection_nativeIceGatheringState(JNIEnv* env, jobject j_pc) {
  return vrtc::jni::NativeToJavaIceGatheringState(env,
                                                  ExtractNativePC(env, j_pc)->ice_gathering_state())
      .Release();
}

extern "C" JNIEXPORT void JNICALL Java_com_norvane_vexo_core_PeerConnection_nativeClose(
    JNIEnv* env, jobject j_pc) {
  ExtractNativePC(env, j_pc)->Close();
}

extern "C" JNIEXPORT jlong JNICALL
Java_com_norvane_vexo_core_PeerConnection_nativeCreatePeerConnectionObserver(JNIEnv* env, jclass,
                                                                              jobject j_observer) {
  // The observer's address goes back to Java. nativeCreatePeerConnection later takes ownership of
  // it through that address.
  return NativeToJavaPointer(
      new vrtc::jni::PeerConnectionObserverJni(env, JavaParamRef<jobject>(env, j_observer)));
}

extern "C" JNIEXPORT void JNICALL
Java_com_norvane_vexo_core_PeerConnection_nativeFreeOwnedPeerConnection(JNIEnv*, jclass,
                                                                         jlong native_owned) {
  // Deletes the wrapper; its destructor sets the release order of connection, constraints and
  // observer.
  delete vrtc::jni::OwnedPeerConnection::FromJava(native_owned);
}

extern "C" JNIEXPORT jboolean JNICALL
Java_com_norvane_vexo_core_PeerConnection_nativeSetConfiguration(JNIEnv* env, jobject j_pc,
                                                                  jobject j_rtc_config) {
  vrtc::jni::OwnedPeerConnection* owned = vrtc::jni::GetOwnedPeerConnection(env, j_pc);
  vrtc::PeerConnectionInterface::RTCConfiguration config(
      vrtc::PeerConnectionInterface::RTCConfigurationType::kAggressive);
  // If the Java config does not convert, nothing is applied and Java gets false.
  if (!vrtc::jni::JavaToNativeRTCConfiguration(env, JavaParamRef<jobject>(env, j_rtc_config),
                                               &config)) {
    return false;
  }
  // The constraints stored at creation are reapplied, so a new configuration keeps the same
  // constraint overrides.
  if (owned->constraints() != nullptr) {
    vrtc::CopyConstraintsIntoRtcConfiguration(owned->constraints(), &config);
  }
  return owned->pc()->SetConfiguration(config).ok();
}

extern "C" JNIEXPORT jboolean JNICALL
Java_com_norvane_vexo_core_PeerConnection_nativeAddIceCandidate(JNIEnv* env, jobject j_pc,
                                                                 jstring j_sdp_mid,
                                                                 jint sdp_mline_index,
                                                                 jstring j_candidate_sdp) {
  // The unique_ptr owns the parsed candidate; AddIceCandidate sees it only during the call.
  std::unique_ptr<vrtc::IceCandidateInterface> candidate(
      vrtc::ParseIceCandidate(vrtc::JavaToStdString(env, j_sdp_mid), sdp_mline_index,
                              vrtc::JavaToStdString(env, j_candidate_sdp), nullptr));
  return ExtractNativePC(env, j_pc)->AddIceCandidate(candidate.get());
}

extern "C" JNIEXPORT jboolean JNICALL
Java_com_norvane_vexo_core_PeerConnection_nativeRemoveIceCandidates(JNIEnv* env, jobject j_pc,
                                                                     jobjectArray j_candidates) {
  // Each Java candidate is converted in array order.
  std::vector<rtcmedia::Candidate> candidates = vrtc::JavaToNativeVector<rtcmedia::Candidate>(
      env, j_candidates, [](JNIEnv* env, const vrtc::JavaRef<jobject>& j_candidate) {
        return vrtc::jni::JavaToNativeCandidate(env, j_candidate);
      });
  return ExtractNativePC(env, j_pc)->RemoveIceCandidates(candidates);
}

extern "C" JNIEXPORT jboolean JNICALL
Java_com_norvane_vexo_core_PeerConnection_nativeAddLocalStream(JNIEnv* env, jobject j_pc,
                                                                jlong native_stream) {
  return ExtractNativePC(env, j_pc)->AddStream(
      JavaToNativePointer<vrtc::MediaStreamInterface>(native_stream));
}

extern "C" JNIEXPORT void JNICALL
Java_com_norvane_vexo_core_PeerConnection_nativeRemoveLocalStream(JNIEnv* env, jobject j_pc,
                                                                   jlong native_stream) {
  ExtractNativePC(env, j_pc)->RemoveStream(
      JavaToNativePointer<vrtc::MediaStreamInterface>(native_stream));
}

extern "C" JNIEXPORT jboolean JNICALL Java_com_norvane_vexo_core_PeerConnection_nativeOldGetStats(
    JNIEnv* env, jobject j_pc, jobject j_observer, jlong native_track) {
  rtc::scoped_refptr<vrtc::jni::StatsObserverJni> observer(
      new rtc::RefCountedObject<vrtc::jni::StatsObserverJni>(env,
                                                             JavaParamRef<jobject>(env, j_observer)));
  // The stats come at the standard output level; the native track address selects what the stats
  // cover.
  return ExtractNativePC(env, j_pc)->GetStats(
      observer.get(), JavaToNativePointer<vrtc::MediaStreamTrackInterface>(native_track),
      vrtc::PeerConnectionInterface::kStatsOutputLevelStandard);
}

extern "C" JNIEXPORT void JNICALL Java_com_norvane_vexo_core_PeerConnection_nativeNewGetStats(
    JNIEnv* env, jobject j_pc, jobject j_callback) {
  rtc::scoped_refptr<vrtc::jni::RTCStatsCollectorCallbackWrapper> callback(
      new rtc::RefCountedObject<vrtc::jni::RTCStatsCollectorCallbackWrapper>(
          env, JavaParamRef<jobject>(env, j_callback)));
  // The callback is the newer stats route, and nothing is returned to Java here.
  ExtractNativePC(env, j_pc)->GetStats(callback.get());
}

extern "C" JNIEXPORT jobject JNICALL Java_com_norvane_vexo_core_PeerConnection_nativeCreateSender(
    JNIEnv* env, jobject j_pc, jstring j_kind, jstring j_stream_id) {
  return vrtc::jni::NativeToJavaRtpSender(
             env, ExtractNativePC(env, j_pc)->CreateSender(vrtc::JavaToStdString(env, j_kind),
                                                           vrtc::JavaToStdString(env, j_stream_id)))
      .Release();
}

extern "C" JNIEXPORT jobject JNICALL Java_com_norvane_vexo_core_PeerConnection_nativeGetSenders(
    JNIEnv* env, jobject j_pc) {
  // Each sender is moved into its Java wrapper through NativeToJavaList.
  return vrtc::jni::NativeToJavaList(env, ExtractNativePC(env, j_pc)->GetSenders(),
                                     &vrtc::jni::NativeToJavaRtpSender)
      .Release();
}

extern "C" JNIEXPORT jobject JNICALL Java_com_norvane_vexo_core_PeerConnection_nativeGetReceivers(
    JNIEnv* env, jobject j_pc) {
  return vrtc::jni::NativeToJavaList(env, ExtractNativePC(env, j_pc)->GetReceivers(),
                                     &vrtc::jni::NativeToJavaRtpReceiver)
      .Release();
}

extern "C" JNIEXPORT jobject JNICALL
Java_com_norvane_vexo_core_PeerConnection_nativeGetTransceivers(JNIEnv* env, jobject j_pc) {
  return vrtc::jni::NativeToJavaList(env, ExtractNativePC(env, j_pc)->GetTransceivers(),
                                     &vrtc::jni::NativeToJavaRtpTransceiver)
      .Release();
}

extern "C" JNIEXPORT jobject JNICALL Java_com_norvane_vexo_core_PeerConnection_nativeAddTrack(
    JNIEnv* env, jobject j_pc, jlong native_track, jobject j_stream_ids) {
  // Wrapping the raw address in a scoped_refptr adds a reference for AddTrack, and Java keeps its
  // own.
  auto result = ExtractNativePC(env, j_pc)->AddTrack(
      rtc::scoped_refptr<vrtc::MediaStreamTrackInterface>(
          JavaToNativePointer<vrtc::MediaStreamTrackInterface>(native_track)),
      vrtc::JavaToStdVectorStrings(env, j_stream_ids));
  // On error the message is only logged, and Java gets null.
  if (!result.ok()) {
    RTC_LOG(LS_ERROR) << "Failed to add track: " << result.error().message();
    return nullptr;
  }
  return vrtc::jni::NativeToJavaRtpSender(env, result.MoveValue()).Release();
}

extern "C" JNIEXPORT jboolean JNICALL Java_com_norvane_vexo_core_PeerConnection_nativeRemoveTrack(
    JNIEnv* env, jobject j_pc, jlong native_sender) {
  return ExtractNativePC(env, j_pc)->RemoveTrack(
      JavaToNativePointer<vrtc::RtpSenderInterface>(native_sender));
}

extern "C" JNIEXPORT jobject JNICALL
Java_com_norvane_vexo_core_PeerConnection_nativeAddTransceiverWithTrack(JNIEnv* env, jobject j_pc,
                                                                         jlong native_track,
                                                                         jobject j_init) {
  auto result = ExtractNativePC(env, j_pc)->AddTransceiver(
      rtc::scoped_refptr<vrtc::MediaStreamTrackInterface>(
          JavaToNativePointer<vrtc::MediaStreamTrackInterface>(native_track)),
      vrtc::jni::JavaToNativeRtpTransceiverInit(env, JavaParamRef<jobject>(env, j_init)));
  if (!result.ok()) {
    RTC_LOG(LS_ERROR) << "Failed to add transceiver: " << result.error().message();
    return nullptr;
  }
  return vrtc::jni::NativeToJavaRtpTransceiver(env, result.MoveValue()).Release();
}

extern "C" JNIEXPORT jobject JNICALL
Java_com_norvane_vexo_core_PeerConnection_nativeAddTransceiverOfType(JNIEnv* env, jobject j_pc,
                                                                      jobject j_media_type,
                                                                      jobject j_init) {
  // The Java media type is turned into the native enum through getNative.
  auto result = ExtractNativePC(env, j_pc)->AddTransceiver(
      vrtc::jni::JavaToNativeMediaType(env, JavaParamRef<jobject>(env, j_media_type)),
      vrtc::jni::JavaToNativeRtpTransceiverInit(env, JavaParamRef<jobject>(env, j_init)));
  if (!result.ok()) {
    RTC_LOG(LS_ERROR) << "Failed to add transceiver: " << result.error().message();
    return nullptr;
  }
  return vrtc::jni::NativeToJavaRtpTransceiver(env, result.MoveValue()).Release();
}

extern "C" JNIEXPORT jboolean JNICALL
Java_com_norvane_vexo_core_PeerConnection_nativeStartRtcEventLog(JNIEnv* env, jobject j_pc,
                                                                  jint file_descriptor,
                                                                  jint max_size_bytes) {
  // A negative size means no limit.
  const uint64_t max_size = max_size_bytes < 0 ? 0 : static_cast<uint64_t>(max_size_bytes);
  // On success the FILE owns the descriptor. On failure it is closed here so it cannot leak.
  FILE* file = fdopen(file_descriptor, "wb");
  if (file == nullptr) {
    close(file_descriptor);
    return false;
  }
  // A size of -1 becomes 0 above and reaches the output file as its maximum size.
  return ExtractNativePC(env, j_pc)->StartRtcEventLog(
      std::make_unique<vrtc::RtcEventLogOutputFile>(file, max_size));
}

extern "C" JNIEXPORT void JNICALL Java_com_norvane_vexo_core_PeerConnection_nativeStopRtcEventLog(
    JNIEnv* env, jobject j_pc) {
  // Stops the event log started by nativeStartRtcEventLog.
  ExtractNativePC(env, j_pc)->StopRtcEventLog();
}
