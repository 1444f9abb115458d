// Value conversions between the Java peer-connection API and the native
// peer-connection core: ICE candidates both ways, the enumerations of
// PeerConnection$RTCConfiguration (by constant name), crypto options, media
// constraints, and native states as Java enum constants.
//
//   rtcmedia::Candidate candidate = vrtc::jni::JavaToNativeCandidate(env, j_candidate);
//   vrtc::ScopedJavaLocalRef<jobject> j_back =
//       vrtc::jni::NativeToJavaCandidate(env, candidate);
//   auto policy = vrtc::jni::JavaToNativeBundlePolicy(env, j_bundle_policy);
//
// An unknown enum name ends the process (the Java and native enums must
// match); an unparsable candidate from Java only logs.
#ifndef JNI_PC_ICE_CANDIDATE_H_
#define JNI_PC_ICE_CANDIDATE_H_

#include <jni.h>

#include <memory>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/candidate.h"
#include "api/crypto/crypto_options.h"
#include "api/jsep.h"
#include "api/peer_connection_interface.h"
#include "jni/pc/media_constraints.h"
#include "jni/scoped_java_ref.h"
#include "rtc_base/network_constants.h"
#include "rtc_base/ssl_identity.h"

namespace vrtc {
namespace jni {

// ---- candidates ---------------------------------------------------------

// Parses the Java candidate's SDP line for its mid; on failure logs the line
// and answers what the parser left (an empty candidate).
rtcmedia::Candidate JavaToNativeCandidate(JNIEnv* env, const JavaRef<jobject>& j_candidate);
// m-line index -1, server URL "", the candidate's network type as adapter
// type. A candidate SDP cannot write is fatal.
ScopedJavaLocalRef<jobject> NativeToJavaCandidate(JNIEnv* env,
                                                  const rtcmedia::Candidate& candidate);
// The interface's mid, index and URL; adapter type unknown.
ScopedJavaLocalRef<jobject> NativeToJavaIceCandidate(JNIEnv* env,
                                                     const IceCandidateInterface& candidate);
ScopedJavaLocalRef<jobjectArray> NativeToJavaCandidateArray(
    JNIEnv* env, const std::vector<rtcmedia::Candidate>& candidates);
ScopedJavaLocalRef<jobject> CreateJavaIceCandidate(JNIEnv* env, const std::string& sdp_mid,
                                                   int sdp_mline_index, const std::string& sdp,
                                                   const std::string& server_url, int adapter_type);

// ---- configuration enums, by constant name --------------------------------

PeerConnectionInterface::IceTransportsType JavaToNativeIceTransportsType(
    JNIEnv* env, const JavaRef<jobject>& j_ice_transports_type);
PeerConnectionInterface::BundlePolicy JavaToNativeBundlePolicy(
    JNIEnv* env, const JavaRef<jobject>& j_bundle_policy);
PeerConnectionInterface::RtcpMuxPolicy JavaToNativeRtcpMuxPolicy(
    JNIEnv* env, const JavaRef<jobject>& j_rtcp_mux_policy);
PeerConnectionInterface::TcpCandidatePolicy JavaToNativeTcpCandidatePolicy(
    JNIEnv* env, const JavaRef<jobject>& j_tcp_candidate_policy);
PeerConnectionInterface::CandidateNetworkPolicy JavaToNativeCandidateNetworkPolicy(
    JNIEnv* env, const JavaRef<jobject>& j_candidate_network_policy);
rtc::KeyType JavaToNativeKeyType(JNIEnv* env, const JavaRef<jobject>& j_key_type);
PeerConnectionInterface::ContinualGatheringPolicy JavaToNativeContinualGatheringPolicy(
    JNIEnv* env, const JavaRef<jobject>& j_gathering_policy);
PeerConnectionInterface::PortPrunePolicy JavaToNativePortPrunePolicy(
    JNIEnv* env, const JavaRef<jobject>& j_port_prune_policy);
// The ICE server's TLS certificate policy: 0 secure, 1 insecure (no check).
int32_t JavaToNativeTlsCertPolicy(JNIEnv* env, const JavaRef<jobject>& j_tls_cert_policy);
// "UNKNOWN" is no preference.
absl::optional<rtc::AdapterType> JavaToNativeNetworkPreference(
    JNIEnv* env, const JavaRef<jobject>& j_network_preference);

// ---- crypto options and media constraints -------------------------------

// No value for a null Java object.
absl::optional<CryptoOptions> JavaToNativeOptionalCryptoOptions(
    JNIEnv* env, const JavaRef<jobject>& j_crypto_options);
// Both lists in Java order.
std::unique_ptr<MediaConstraints> JavaToNativeMediaConstraints(
    JNIEnv* env, const JavaRef<jobject>& j_constraints);

// ---- native values as Java enum constants (fromNativeIndex) -------------

ScopedJavaLocalRef<jobject> NativeToJavaSignalingState(JNIEnv* env, int state);
ScopedJavaLocalRef<jobject> NativeToJavaIceConnectionState(JNIEnv* env, int state);
ScopedJavaLocalRef<jobject> NativeToJavaPeerConnectionState(JNIEnv* env, int state);
ScopedJavaLocalRef<jobject> NativeToJavaIceGatheringState(JNIEnv* env, int state);
ScopedJavaLocalRef<jobject> NativeToJavaAdapterType(JNIEnv* env, int adapter_type);
ScopedJavaLocalRef<jobject> NativeToJavaRtpTransceiverDirection(JNIEnv* env, int direction);

}  // namespace jni
}  // namespace vrtc

#endif  // JNI_PC_ICE_CANDIDATE_H_
