/*
 * Converts values between the Java peer-connection API and native peer-connection types. Java
 * objects are read by calling their getters by name and signature. Each method ID is cached in a
 * function-local static slot, and each class in a global slot resolved on first use. Candidates go
 * from Java to native by parsing their SDP line, and from native to Java by serializing to SDP and
 * calling the IceCandidate constructor through CreateJavaIceCandidate. Configuration enums are
 * matched by constant name against static tables in EnumFromName, where an unmatched name is
 * fatal. Native states go the other way through each Java enum's static fromNativeIndex.
 */
#include "jni/pc/ice_candidate.h"

#include <utility>

#include "api/jsep_ice_candidate.h"
#include "jni/generated/services_class_slots.h"
#include "jni/java_types.h"
#include "jni/jni_generator_helper.h"
#include "pc/sdp_serializer.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace jni {
namespace {

// One enum constant name and its native value.
template <typename T>
struct EnumName {
  // Compared exactly, case included, against the name that GetJavaEnumName returns.
  const char* name;
  T value;
};

// The value of `j_enum`'s name in `table`; any other name is fatal with
// `unexpected` followed by the name.
template <typename T, size_t N>
T EnumFromName(JNIEnv* env, const JavaRef<jobject>& j_enum, const EnumName<T> (&table)[N],
               const char* unexpected) {
  const std::string name = GetJavaEnumName(env, j_enum.obj());
  // Matching by name, not ordinal, means a table's order need not follow the Java declaration
  // order; the scan is linear, which is enough for these tables of two to six entries.
  for (const EnumName<T>& entry : table) {
    if (name == entry.name) return entry.value;
  }
  // Fatal: for example, a BundlePolicy constant named "UNIFIED" ends the process with the message
  // "Unexpected BundlePolicy enum_name UNIFIED".
  RTC_CHECK(false) << unexpected << name;
  // Never reached after the fatal check; it only gives the template a return value on every path.
  return table[0].value;
}

// The class is cached in the global slot, so only the first call looks it up.
jclass IceCandidateClass(JNIEnv* env) {
  return LazyGetClass(env, kClassPath_com_norvane_vexo_core_IceCandidate,
                      &g_com_norvane_vexo_core_IceCandidate_clazz);
}

// The static fromNativeIndex of a Java enum class.
ScopedJavaLocalRef<jobject> FromNativeIndex(JNIEnv* env, const char* class_path,
                                            JavaClassSlot* class_slot, const char* signature,
                                            JavaMethodSlot* method_slot, int index) {
  // The method ID is cached in the slot the caller passes, so each enum class keeps its own; the
  // int goes over unchanged and the Java method decides which constant it names.
  jclass clazz = LazyGetClass(env, class_path, class_slot);
  return CallStaticMethod<jobject>(env, clazz, "fromNativeIndex", signature, method_slot,
                                   static_cast<jint>(index));
}

std::vector<MediaConstraints::Constraint> JavaToNativeKeyValuePairs(
    JNIEnv* env, const JavaRef<jobject>& j_list) {
  std::vector<MediaConstraints::Constraint> constraints;
  jclass clazz =
      LazyGetClass(env, kClassPath_com_norvane_vexo_core_MediaConstraints_00024KeyValuePair,
                   &g_com_norvane_vexo_core_MediaConstraints_00024KeyValuePair_clazz);
  // Static slots: the getKey and getValue IDs are found on the first pair ever seen and reused for
  // every later list and call.
  static JavaMethodSlot get_key(nullptr);
  static JavaMethodSlot get_value(nullptr);
  // Walks the Java list in order, so the native vector keeps the Java order, duplicate keys
  // included.
  for (const JavaRef<jobject>& j_pair : Iterable(env, j_list.obj())) {
    ScopedJavaLocalRef<jstring> j_key = CallInstanceMethod<jstring>(
        env, clazz, j_pair.obj(), "getKey", "()Ljava/lang/String;", &get_key);
    ScopedJavaLocalRef<jstring> j_value = CallInstanceMethod<jstring>(
        env, clazz, j_pair.obj(), "getValue", "()Ljava/lang/String;", &get_value);
    constraints.emplace_back(JavaToStdString(env, j_key), JavaToStdString(env, j_value));
  }
  return constraints;
}

}  // namespace

rtcmedia::Candidate JavaToNativeCandidate(JNIEnv* env, const JavaRef<jobject>& j_candidate) {
  static JavaMethodSlot get_sdp_mid(nullptr);
  static JavaMethodSlot get_sdp(nullptr);
  jclass clazz = IceCandidateClass(env);
  ScopedJavaLocalRef<jstring> j_sdp_mid = CallInstanceMethod<jstring>(
      env, clazz, j_candidate.obj(), "getSdpMid", "()Ljava/lang/String;", &get_sdp_mid);
  ScopedJavaLocalRef<jstring> j_sdp = CallInstanceMethod<jstring>(
      env, clazz, j_candidate.obj(), "getSdp", "()Ljava/lang/String;", &get_sdp);
  const std::string sdp_mid = JavaToStdString(env, j_sdp_mid);
  const std::string sdp = JavaToStdString(env, j_sdp);
  rtcmedia::Candidate candidate;
  // The last argument is nullptr, so no parse error detail comes back; the log line carries the
  // SDP text instead.
  if (!SdpToCandidate(sdp_mid, sdp, &candidate, nullptr)) {
    RTC_LOG(LS_ERROR) << "SdpDescrializeCandidate failed with sdp " << sdp;
  }
  // On a parse failure this is whatever the parser left in the default-constructed candidate, not
  // an error value.
  return candidate;
}

ScopedJavaLocalRef<jobject> CreateJavaIceCandidate(JNIEnv* env, const std::string& sdp_mid,
                                                   int sdp_mline_index, const std::string& sdp,
                                                   const std::string& server_url,
                                                   int adapter_type) {
  // Each local reference lives until the function returns, which keeps every argument reachable
  // through the constructor call.
  ScopedJavaLocalRef<jstring> j_sdp_mid = NativeToJavaString(env, sdp_mid);
  ScopedJavaLocalRef<jstring> j_sdp = NativeToJavaString(env, sdp);
  ScopedJavaLocalRef<jstring> j_server_url = NativeToJavaString(env, server_url);
  // The int becomes a PeerConnection$AdapterType constant through that enum's fromNativeIndex.
  ScopedJavaLocalRef<jobject> j_adapter_type = NativeToJavaAdapterType(env, adapter_type);
  static JavaMethodSlot init(nullptr);
  // The constructor signature's order is mid, m-line index, SDP, server URL, adapter type, and the
  // arguments below must follow it.
  return NewJavaObject<jobject>(env, IceCandidateClass(env),
                                "(Ljava/lang/String;ILjava/lang/String;Ljava/lang/String;"
                                "Lcom/norvane/vexo/core/PeerConnection$AdapterType;)V",
                                &init, j_sdp_mid.obj(), static_cast<jint>(sdp_mline_index),
                                j_sdp.obj(), j_server_url.obj(), j_adapter_type.obj());
}

ScopedJavaLocalRef<jobject> NativeToJavaCandidate(JNIEnv* env,
                                                  const rtcmedia::Candidate& candidate) {
  // The candidate is wrapped with its transport name as mid and m-line index -1, only so that
  // CandidateToSdp can serialize it.
  const JsepIceCandidate wrapped(candidate.transport_name(), -1, candidate);
  const std::string sdp = CandidateToSdp(wrapped);
  // A candidate that serializes to nothing is fatal rather than producing a Java candidate without
  // SDP.
  RTC_CHECK(!sdp.empty()) << "got an empty ICE candidate";
  // The same mid and -1 are passed on; the server URL is empty and the candidate's network type is
  // given as the adapter-type index.
  return CreateJavaIceCandidate(env, candidate.transport_name(), -1, sdp, "",
                                candidate.network_type());
}

ScopedJavaLocalRef<jobject> NativeToJavaIceCandidate(JNIEnv* env,
                                                     const IceCandidateInterface& candidate) {
  std::string sdp;
  // If ToString fails, the process ends and the message shows the partial SDP written so far.
  RTC_CHECK(candidate.ToString(&sdp)) << "got so far: " << sdp;
  return CreateJavaIceCandidate(env, candidate.sdp_mid(), candidate.sdp_mline_index(), sdp,
                                candidate.candidate().url(), rtc::ADAPTER_TYPE_UNKNOWN);
}

ScopedJavaLocalRef<jobjectArray> NativeToJavaCandidateArray(
    JNIEnv* env, const std::vector<rtcmedia::Candidate>& candidates) {
  // The array length equals the vector's size and every slot starts as null; the size_t count is
  // narrowed to jsize.
  ScopedJavaLocalRef<jobjectArray> j_array(
      env,
      env->NewObjectArray(static_cast<jsize>(candidates.size()), IceCandidateClass(env), nullptr));
  // Checked right after the allocation, before any element is stored into the array.
  CheckNoJavaException(env, "NativeToJavaCandidateArray");
  for (size_t i = 0; i < candidates.size(); ++i) {
    // j_candidate goes out of scope each iteration, so local references do not pile up as the
    // array grows.
    ScopedJavaLocalRef<jobject> j_candidate = NativeToJavaCandidate(env, candidates[i]);
    env->SetObjectArrayElement(j_array.obj(), static_cast<jsize>(i), j_candidate.obj());
  }
  return j_array;
}

PeerConnectionInterface::IceTransportsType JavaToNativeIceTransportsType(
    JNIEnv* env, const JavaRef<jobject>& j_ice_transports_type) {
  // The table is static const, so it is built once; EnumFromName searches it by the Java
  // constant's name.
  static const EnumName<PeerConnectionInterface::IceTransportsType> kNames[] = {
      {"ALL", PeerConnectionInterface::kAll},
      {"RELAY", PeerConnectionInterface::kRelay},
      {"NOHOST", PeerConnectionInterface::kNoHost},
      {"NONE", PeerConnectionInterface::kNone},
  };
  return EnumFromName(env, j_ice_transports_type, kNames,
                      "Unexpected IceTransportsType enum_name ");
}

PeerConnectionInterface::BundlePolicy JavaToNativeBundlePolicy(
    JNIEnv* env, const JavaRef<jobject>& j_bundle_policy) {
  static const EnumName<PeerConnectionInterface::BundlePolicy> kNames[] = {
      {"BALANCED", PeerConnectionInterface::kBundlePolicyBalanced},
      {"MAXBUNDLE", PeerConnectionInterface::kBundlePolicyMaxBundle},
      {"MAXCOMPAT", PeerConnectionInterface::kBundlePolicyMaxCompat},
  };
  return EnumFromName(env, j_bundle_policy, kNames, "Unexpected BundlePolicy enum_name ");
}

PeerConnectionInterface::RtcpMuxPolicy JavaToNativeRtcpMuxPolicy(
    JNIEnv* env, const JavaRef<jobject>& j_rtcp_mux_policy) {
  static const EnumName<PeerConnectionInterface::RtcpMuxPolicy> kNames[] = {
      {"NEGOTIATE", PeerConnectionInterface::kRtcpMuxPolicyNegotiate},
      {"REQUIRE", PeerConnectionInterface::kRtcpMuxPolicyRequire},
  };
  return EnumFromName(env, j_rtcp_mux_policy, kNames, "Unexpected RtcpMuxPolicy enum_name ");
}

PeerConnectionInterface::TcpCandidatePolicy JavaToNativeTcpCandidatePolicy(
    JNIEnv* env, const JavaRef<jobject>& j_tcp_candidate_policy) {
  static const EnumName<PeerConnectionInterface::TcpCandidatePolicy> kNames[] = {
      {"ENABLED", PeerConnectionInterface::kTcpCandidatePolicyEnabled},
      {"DISABLED", PeerConnectionInterface::kTcpCandidatePolicyDisabled},
  };
  return EnumFromName(env, j_tcp_candidate_policy, kNames,
                      "Unexpected TcpCandidatePolicy enum_name ");
}

PeerConnectionInterface::CandidateNetworkPolicy JavaToNativeCandidateNetworkPolicy(
    JNIEnv* env, const JavaRef<jobject>& j_candidate_network_policy) {
  static const EnumName<PeerConnectionInterface::CandidateNetworkPolicy> kNames[] = {
      {"ALL", PeerConnectionInterface::kCandidateNetworkPolicyAll},
      {"LOW_COST", PeerConnectionInterface::kCandidateNetworkPolicyLowCost},
  };
  return EnumFromName(env, j_candidate_network_policy, kNames,
                      "Unexpected CandidateNetworkPolicy enum_name ");
}

rtc::KeyType JavaToNativeKeyType(JNIEnv* env, const JavaRef<jobject>& j_key_type) {
  static const EnumName<rtc::KeyType> kNames[] = {
      {"RSA", rtc::KT_RSA},
      {"ECDSA", rtc::KT_ECDSA},
  };
  return EnumFromName(env, j_key_type, kNames, "Unexpected KeyType enum_name ");
}

PeerConnectionInterface::ContinualGatheringPolicy JavaToNativeContinualGatheringPolicy(
    JNIEnv* env, const JavaRef<jobject>& j_gathering_policy) {
  static const EnumName<PeerConnectionInterface::ContinualGatheringPolicy> kNames[] = {
      {"GATHER_ONCE", PeerConnectionInterface::GATHER_ONCE},
      {"GATHER_CONTINUALLY", PeerConnectionInterface::GATHER_CONTINUALLY},
  };
  return EnumFromName(env, j_gathering_policy, kNames,
                      "Unexpected ContinualGatheringPolicy enum name ");
}

PeerConnectionInterface::PortPrunePolicy JavaToNativePortPrunePolicy(
    JNIEnv* env, const JavaRef<jobject>& j_port_prune_policy) {
  static const EnumName<PeerConnectionInterface::PortPrunePolicy> kNames[] = {
      {"NO_PRUNE", PeerConnectionInterface::NO_PRUNE},
      {"PRUNE_BASED_ON_PRIORITY", PeerConnectionInterface::PRUNE_BASED_ON_PRIORITY},
      {"KEEP_FIRST_READY", PeerConnectionInterface::KEEP_FIRST_READY},
  };
  return EnumFromName(env, j_port_prune_policy, kNames, " Unexpected PortPrunePolicy enum name ");
}

int32_t JavaToNativeTlsCertPolicy(JNIEnv* env, const JavaRef<jobject>& j_tls_cert_policy) {
  // "TLS_CERT_POLICY_SECURE" maps to 0 and "TLS_CERT_POLICY_INSECURE_NO_CHECK" to 1; any other
  // name is fatal.
  static const EnumName<int32_t> kNames[] = {
      {"TLS_CERT_POLICY_SECURE", 0},
      {"TLS_CERT_POLICY_INSECURE_NO_CHECK", 1},
  };
  return EnumFromName(env, j_tls_cert_policy, kNames, "Unexpected TlsCertPolicy enum_name ");
}

absl::optional<rtc::AdapterType> JavaToNativeNetworkPreference(
    JNIEnv* env, const JavaRef<jobject>& j_network_preference) {
  // "WIFI" gives ADAPTER_TYPE_WIFI, while "UNKNOWN" gives an empty optional, which stands for no
  // preference.
  static const EnumName<absl::optional<rtc::AdapterType>> kNames[] = {
      {"UNKNOWN", absl::nullopt},       {"ETHERNET", rtc::ADAPTER_TYPE_ETHERNET},
      {"WIFI", rtc::ADAPTER_TYPE_WIFI}, {"CELLULAR", rtc::ADAPTER_TYPE_CELLULAR},
      {"VPN", rtc::ADAPTER_TYPE_VPN},   {"LOOPBACK", rtc::ADAPTER_TYPE_LOOPBACK},
  };
  return EnumFromName(env, j_network_preference, kNames, "Unexpected NetworkPreference enum_name ");
}

absl::optional<CryptoOptions> JavaToNativeOptionalCryptoOptions(
    JNIEnv* env, const JavaRef<jobject>& j_crypto_options) {
  // A null Java object gives no value, so callers can tell options that are unset from options
  // left at their defaults.
  if (j_crypto_options.is_null()) return absl::nullopt;
  static JavaMethodSlot get_srtp(nullptr);
  static JavaMethodSlot get_sframe(nullptr);
  static JavaMethodSlot get_gcm(nullptr);
  static JavaMethodSlot get_sha1_32(nullptr);
  static JavaMethodSlot get_encrypted_extensions(nullptr);
  static JavaMethodSlot get_require_frame_encryption(nullptr);
  // Three classes are needed because the getters are called on CryptoOptions and on its Srtp and
  // SFrame nested objects.
  jclass options_class = LazyGetClass(env, kClassPath_com_norvane_vexo_core_CryptoOptions,
                                      &g_com_norvane_vexo_core_CryptoOptions_clazz);
  jclass srtp_class = LazyGetClass(env, kClassPath_com_norvane_vexo_core_CryptoOptions_00024Srtp,
                                   &g_com_norvane_vexo_core_CryptoOptions_00024Srtp_clazz);
  jclass sframe_class =
      LazyGetClass(env, kClassPath_com_norvane_vexo_core_CryptoOptions_00024SFrame,
                   &g_com_norvane_vexo_core_CryptoOptions_00024SFrame_clazz);
  // The Srtp and SFrame sub-objects are fetched once, and the boolean getters below are then
  // called on them.
  ScopedJavaLocalRef<jobject> j_srtp =
      CallInstanceMethod<jobject>(env, options_class, j_crypto_options.obj(), "getSrtp",
                                  "()Lcom/norvane/vexo/core/CryptoOptions$Srtp;", &get_srtp);
  ScopedJavaLocalRef<jobject> j_sframe =
      CallInstanceMethod<jobject>(env, options_class, j_crypto_options.obj(), "getSFrame",
                                  "()Lcom/norvane/vexo/core/CryptoOptions$SFrame;", &get_sframe);
  // The SM4 suite's switch is not in the Java options: it keeps its default.
  CryptoOptions options;
  // Each jboolean becomes a bool field; fields with no Java getter keep CryptoOptions' defaults.
  options.srtp.enable_gcm_crypto_suites = CallInstanceMethod<jboolean>(
      env, srtp_class, j_srtp.obj(), "getEnableGcmCryptoSuites", "()Z", &get_gcm);
  options.srtp.enable_aes128_sha1_32_crypto_cipher = CallInstanceMethod<jboolean>(
      env, srtp_class, j_srtp.obj(), "getEnableAes128Sha1_32CryptoCipher", "()Z", &get_sha1_32);
  options.srtp.enable_encrypted_rtp_header_extensions = CallInstanceMethod<jboolean>(
      env, srtp_class, j_srtp.obj(), "getEnableEncryptedRtpHeaderExtensions", "()Z",
      &get_encrypted_extensions);
  options.sframe.require_frame_encryption =
      CallInstanceMethod<jboolean>(env, sframe_class, j_sframe.obj(), "getRequireFrameEncryption",
                                   "()Z", &get_require_frame_encryption);
  return options;
}

std::unique_ptr<MediaConstraints> JavaToNativeMediaConstraints(
    JNIEnv* env, const JavaRef<jobject>& j_constraints) {
  static JavaMethodSlot get_mandatory(nullptr);
  static JavaMethodSlot get_optional(nullptr);
  jclass clazz = LazyGetClass(env, kClassPath_com_norvane_vexo_core_MediaConstraints,
                              &g_com_norvane_vexo_core_MediaConstraints_clazz);
  // Both lists are fetched first, then converted pair by pair into the two vectors that
  // MediaConstraints is built from.
  ScopedJavaLocalRef<jobject> j_mandatory = CallInstanceMethod<jobject>(
      env, clazz, j_constraints.obj(), "getMandatory", "()Ljava/util/List;", &get_mandatory);
  ScopedJavaLocalRef<jobject> j_optional = CallInstanceMethod<jobject>(
      env, clazz, j_constraints.obj(), "getOptional", "()Ljava/util/List;", &get_optional);
  return std::make_unique<MediaConstraints>(JavaToNativeKeyValuePairs(env, j_mandatory),
                                            JavaToNativeKeyValuePairs(env, j_optional));
}

// Defines a function with its own static method slot, taking the class path and class slot from
// the mangled name by token pasting. For example, java_name "PeerConnection$AdapterType" gives the
// signature "(I)Lcom/norvane/vexo/core/PeerConnection$AdapterType;".
#define NORVANE_FROM_NATIVE_INDEX(function, mangled, java_name)                     \
  ScopedJavaLocalRef<jobject> function(JNIEnv* env, int index) {                    \
    static JavaMethodSlot id(nullptr);                                              \
    return FromNativeIndex(env, kClassPath_##mangled, &g_##mangled##_clazz,         \
                           "(I)Lcom/norvane/vexo/core/" java_name ";", &id, index); \
  }

// Six conversions, each calling its enum class's static fromNativeIndex with the native int.
NORVANE_FROM_NATIVE_INDEX(NativeToJavaSignalingState,
                          com_norvane_vexo_core_PeerConnection_00024SignalingState,
                          "PeerConnection$SignalingState")
NORVANE_FROM_NATIVE_INDEX(NativeToJavaIceConnectionState,
                          com_norvane_vexo_core_PeerConnection_00024IceConnectionState,
                          "PeerConnection$IceConnectionState")
NORVANE_FROM_NATIVE_INDEX(NativeToJavaPeerConnectionState,
                          com_norvane_vexo_core_PeerConnection_00024PeerConnectionState,
                          "PeerConnection$PeerConnectionState")
NORVANE_FROM_NATIVE_INDEX(NativeToJavaIceGatheringState,
                          com_norvane_vexo_core_PeerConnection_00024IceGatheringState,
                          "PeerConnection$IceGatheringState")
NORVANE_FROM_NATIVE_INDEX(NativeToJavaAdapterType,
                          com_norvane_vexo_core_PeerConnection_00024AdapterType,
                          "PeerConnection$AdapterType")
NORVANE_FROM_NATIVE_INDEX(NativeToJavaRtpTransceiverDirection,
                          com_norvane_vexo_core_RtpTransceiver_00024RtpTransceiverDirection,
                          "RtpTransceiver$RtpTransceiverDirection")

#undef NORVANE_FROM_NATIVE_INDEX

}  // namespace jni
}  // namespace vrtc
