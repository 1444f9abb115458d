/*
 * Fills a native RTCConfiguration from a Java PeerConnection$RTCConfiguration by calling its
 * getters, including the nested ICE server list and an optional PEM certificate. Each getter call
 * goes through ConfigReader via the NORVANE_GET macro, which gives every call site its own static
 * method slot. All object-valued getters are called first, and their results are converted by
 * per-type helpers interleaved with the primitive and boxed getters. Conversion reports failure
 * only when a supplied certificate cannot be parsed. GetRtcConfigKeyType reads the key type
 * separately.
 */
#include "jni/pc/rtc_configuration.h"

#include <string>
#include <utility>
#include <vector>

#include "jni/generated/services_class_slots.h"
#include "jni/java_types.h"
#include "jni/jni_generator_helper.h"
#include "jni/pc/ice_candidate.h"
#include "jni/pc/rtc_certificate.h"
#include "jni/pc/turn_customizer.h"
#include "rtc_base/logging.h"
#include "rtc_base/rtc_certificate.h"

namespace vrtc {
namespace jni {
namespace {

using Config = PeerConnectionInterface::RTCConfiguration;

// Prefix for the object signatures ObjectSignature builds, for example
// "()Lcom/norvane/vexo/core/RtcCertificatePem;".
constexpr char kPackage[] = "Lcom/norvane/vexo/core/";

jclass RtcConfigClass(JNIEnv* env) {
  return LazyGetClass(env, kClassPath_com_norvane_vexo_core_PeerConnection_00024RTCConfiguration,
                      &g_com_norvane_vexo_core_PeerConnection_00024RTCConfiguration_clazz);
}

// A getter of the Java configuration; one id slot per getter name.
class ConfigReader {
 public:
  // The class is resolved once per reader. j_config_ is kept by reference, so a reader must not
  // outlive the JavaRef it was built from.
  ConfigReader(JNIEnv* env, const JavaRef<jobject>& j_config)
      : env_(env), clazz_(RtcConfigClass(env)), j_config_(j_config) {}

  template <typename R>
  jni_internal::LocalResult<R> Get(const char* name, const char* signature, JavaMethodSlot* id) {
    // Forwards to CallInstanceMethod with the caller's slot, so the slot identity comes from the
    // call site and not from the reader.
    return CallInstanceMethod<R>(env_, clazz_, j_config_.obj(), name, signature, id);
  }

 private:
  JNIEnv* const env_;
  const jclass clazz_;
  const JavaRef<jobject>& j_config_;
};

// "()L<package><type>;" for an object getter of a PeerConnection type.
std::string ObjectSignature(const char* type) { return std::string("()") + kPackage + type + ";"; }

// The immediately invoked lambda is a distinct type at each expansion, so its static slot belongs
// to that one getter call site. For example, getBundlePolicy and getRtcpMuxPolicy each get their
// own slot even though both go through the same reader.
#define NORVANE_GET(R, reader, name, signature)   \
  [&]() {                                         \
    static JavaMethodSlot id(nullptr);            \
    return (reader).Get<R>(name, signature, &id); \
  }()

std::vector<std::string> JavaToNativeStringList(JNIEnv* env, const JavaRef<jobject>& j_list) {
  std::vector<std::string> result;
  // Each element is treated as a jstring, so the list is expected to hold Strings.
  for (const JavaRef<jobject>& j_item : Iterable(env, j_list.obj())) {
    result.push_back(JavaToStdString(env, static_cast<jstring>(j_item.obj())));
  }
  // Checked once after the loop: any Java exception raised while iterating or converting is
  // printed and cleared, and then the process is stopped.
  if (env->ExceptionCheck()) {
    env->ExceptionDescribe();
    env->ExceptionClear();
    JNI_FATAL_CHECK_FAILED("!env->ExceptionCheck()") << "Error during JavaListToNativeVector";
  }
  return result;
}

// Builds one IceServer: the TLS certificate policy through its enum converter, three string lists,
// and three single strings, each read through its own static slot.
PeerConnectionInterface::IceServer JavaToNativeIceServer(JNIEnv* env,
                                                         const JavaRef<jobject>& j_server) {
  jclass clazz = LazyGetClass(env, kClassPath_com_norvane_vexo_core_PeerConnection_00024IceServer,
                              &g_com_norvane_vexo_core_PeerConnection_00024IceServer_clazz);
  static JavaMethodSlot get_tls_cert_policy(nullptr);
  static JavaMethodSlot get_urls(nullptr);
  static JavaMethodSlot get_username(nullptr);
  static JavaMethodSlot get_password(nullptr);
  static JavaMethodSlot get_hostname(nullptr);
  static JavaMethodSlot get_alpn(nullptr);
  static JavaMethodSlot get_curves(nullptr);
  // The two lambdas capture clazz and j_server so each field needs only a getter name and its
  // slot.
  auto get_string = [&](const char* name, JavaMethodSlot* id) {
    ScopedJavaLocalRef<jstring> j_text =
        CallInstanceMethod<jstring>(env, clazz, j_server.obj(), name, "()Ljava/lang/String;", id);
    return JavaToStdString(env, j_text);
  };
  auto get_list = [&](const char* name, JavaMethodSlot* id) {
    ScopedJavaLocalRef<jobject> j_list =
        CallInstanceMethod<jobject>(env, clazz, j_server.obj(), name, "()Ljava/util/List;", id);
    return JavaToNativeStringList(env, j_list);
  };
  PeerConnectionInterface::IceServer server;
  // ObjectSignature("PeerConnection$TlsCertPolicy") yields
  // "()Lcom/norvane/vexo/core/PeerConnection$TlsCertPolicy;". The temporary string lives until the
  // end of this full expression, so c_str() stays valid during the call.
  ScopedJavaLocalRef<jobject> j_tls_cert_policy = CallInstanceMethod<jobject>(
      env, clazz, j_server.obj(), "getTlsCertPolicy",
      ObjectSignature("PeerConnection$TlsCertPolicy").c_str(), &get_tls_cert_policy);
  server.tls_cert_policy = JavaToNativeTlsCertPolicy(env, j_tls_cert_policy);
  server.urls = get_list("getUrls", &get_urls);
  server.username = get_string("getUsername", &get_username);
  server.password = get_string("getPassword", &get_password);
  server.hostname = get_string("getHostname", &get_hostname);
  server.tls_alpn_protocols = get_list("getTlsAlpnProtocols", &get_alpn);
  server.tls_elliptic_curves = get_list("getTlsEllipticCurves", &get_curves);
  return server;
}

}  // namespace

// Returns false only from the certificate branch. In that case ice_transports_type, bundle_policy
// and rtcp_mux_policy have already been written, and the fields after them are left as they were.
bool JavaToNativeRTCConfiguration(JNIEnv* env, const JavaRef<jobject>& j_rtc_config,
                                  Config* configuration) {
  ConfigReader reader(env, j_rtc_config);
  // Signatures are held in locals because NORVANE_GET receives only c_str() pointers, which must
  // stay valid for each call.
  const std::string ice_transports_signature = ObjectSignature("PeerConnection$IceTransportsType");
  const std::string bundle_signature = ObjectSignature("PeerConnection$BundlePolicy");
  const std::string rtcp_mux_signature = ObjectSignature("PeerConnection$RtcpMuxPolicy");
  const std::string certificate_signature = ObjectSignature("RtcCertificatePem");
  const std::string tcp_signature = ObjectSignature("PeerConnection$TcpCandidatePolicy");
  const std::string network_policy_signature =
      ObjectSignature("PeerConnection$CandidateNetworkPolicy");
  const std::string gathering_signature =
      ObjectSignature("PeerConnection$ContinualGatheringPolicy");
  const std::string prune_signature = ObjectSignature("PeerConnection$PortPrunePolicy");
  const std::string customizer_signature = ObjectSignature("TurnCustomizer");
  const std::string preference_signature = ObjectSignature("PeerConnection$AdapterType");
  const std::string semantics_signature = ObjectSignature("PeerConnection$SdpSemantics");
  const std::string crypto_signature = ObjectSignature("CryptoOptions");
  const std::string range_signature = ObjectSignature("PeerConnection$IntervalRange");

  // The object-valued getters first, in this order.
  ScopedJavaLocalRef<jobject> j_ice_transports_type =
      NORVANE_GET(jobject, reader, "getIceTransportsType", ice_transports_signature.c_str());
  ScopedJavaLocalRef<jobject> j_bundle_policy =
      NORVANE_GET(jobject, reader, "getBundlePolicy", bundle_signature.c_str());
  ScopedJavaLocalRef<jobject> j_rtcp_mux_policy =
      NORVANE_GET(jobject, reader, "getRtcpMuxPolicy", rtcp_mux_signature.c_str());
  ScopedJavaLocalRef<jobject> j_certificate =
      NORVANE_GET(jobject, reader, "getCertificate", certificate_signature.c_str());
  ScopedJavaLocalRef<jobject> j_tcp_candidate_policy =
      NORVANE_GET(jobject, reader, "getTcpCandidatePolicy", tcp_signature.c_str());
  ScopedJavaLocalRef<jobject> j_candidate_network_policy =
      NORVANE_GET(jobject, reader, "getCandidateNetworkPolicy", network_policy_signature.c_str());
  ScopedJavaLocalRef<jobject> j_ice_servers =
      NORVANE_GET(jobject, reader, "getIceServers", "()Ljava/util/List;");
  ScopedJavaLocalRef<jobject> j_continual_gathering_policy =
      NORVANE_GET(jobject, reader, "getContinualGatheringPolicy", gathering_signature.c_str());
  ScopedJavaLocalRef<jobject> j_turn_port_prune_policy =
      NORVANE_GET(jobject, reader, "getTurnPortPrunePolicy", prune_signature.c_str());
  ScopedJavaLocalRef<jobject> j_turn_customizer =
      NORVANE_GET(jobject, reader, "getTurnCustomizer", customizer_signature.c_str());
  ScopedJavaLocalRef<jobject> j_network_preference =
      NORVANE_GET(jobject, reader, "getNetworkPreference", preference_signature.c_str());
  ScopedJavaLocalRef<jobject> j_sdp_semantics =
      NORVANE_GET(jobject, reader, "getSdpSemantics", semantics_signature.c_str());
  ScopedJavaLocalRef<jobject> j_crypto_options =
      NORVANE_GET(jobject, reader, "getCryptoOptions", crypto_signature.c_str());

  // The enum conversions run only after every object getter has returned.
  configuration->ice_transports_type = JavaToNativeIceTransportsType(env, j_ice_transports_type);
  configuration->bundle_policy = JavaToNativeBundlePolicy(env, j_bundle_policy);
  configuration->rtcp_mux_policy = JavaToNativeRtcpMuxPolicy(env, j_rtcp_mux_policy);
  // A null certificate leaves the configuration's certificate list untouched.
  if (!j_certificate.is_null()) {
    const rtc::RTCCertificatePEM pem = JavaToNativeRTCCertificatePEM(env, j_certificate);
    rtc::scoped_refptr<rtc::RTCCertificate> certificate = rtc::RTCCertificate::FromPEM(pem);
    // A bad certificate from the application is its error, not a reason to
    // end the process: the caller reports the failure to Java.
    if (!certificate) {
      RTC_LOG(LS_ERROR) << "supplied certificate is malformed.";
      return false;
    }
    // The parsed certificate is appended to the list, not assigned over it.
    configuration->certificates.push_back(certificate);
  }
  configuration->tcp_candidate_policy = JavaToNativeTcpCandidatePolicy(env, j_tcp_candidate_policy);
  configuration->candidate_network_policy =
      JavaToNativeCandidateNetworkPolicy(env, j_candidate_network_policy);
  // The server list is built locally and then moved in, replacing whatever ice_servers held
  // before.
  PeerConnectionInterface::IceServers ice_servers;
  for (const JavaRef<jobject>& j_server : Iterable(env, j_ice_servers.obj())) {
    ice_servers.push_back(JavaToNativeIceServer(env, j_server));
  }
  configuration->ice_servers = std::move(ice_servers);
  configuration->audio_jitter_buffer_max_packets =
      NORVANE_GET(jint, reader, "getAudioJitterBufferMaxPackets", "()I");
  configuration->audio_jitter_buffer_fast_accelerate =
      NORVANE_GET(jboolean, reader, "getAudioJitterBufferFastAccelerate", "()Z");
  configuration->ice_connection_receiving_timeout =
      NORVANE_GET(jint, reader, "getIceConnectionReceivingTimeout", "()I");
  configuration->ice_backup_candidate_pair_ping_interval =
      NORVANE_GET(jint, reader, "getIceBackupCandidatePairPingInterval", "()I");
  configuration->continual_gathering_policy =
      JavaToNativeContinualGatheringPolicy(env, j_continual_gathering_policy);
  configuration->ice_candidate_pool_size =
      NORVANE_GET(jint, reader, "getIceCandidatePoolSize", "()I");
  configuration->prune_turn_ports = NORVANE_GET(jboolean, reader, "getPruneTurnPorts", "()Z");
  configuration->turn_port_prune_policy =
      JavaToNativePortPrunePolicy(env, j_turn_port_prune_policy);
  configuration->presume_writable_when_fully_relayed =
      NORVANE_GET(jboolean, reader, "getPresumeWritableWhenFullyRelayed", "()Z");
  configuration->surface_ice_candidates_on_ice_transport_type_changed =
      NORVANE_GET(jboolean, reader, "getSurfaceIceCandidatesOnIceTransportTypeChanged", "()Z");
  // The parameter is a local reference by value, so each boxed Integer's reference is released as
  // soon as it has been converted to the field's optional form.
  auto optional_int = [&](ScopedJavaLocalRef<jobject> j_integer) {
    return JavaToNativeOptionalInt(env, j_integer.obj());
  };
  configuration->ice_check_interval_strong_connectivity = optional_int(NORVANE_GET(
      jobject, reader, "getIceCheckIntervalStrongConnectivity", "()Ljava/lang/Integer;"));
  configuration->ice_check_interval_weak_connectivity = optional_int(
      NORVANE_GET(jobject, reader, "getIceCheckIntervalWeakConnectivity", "()Ljava/lang/Integer;"));
  configuration->ice_check_min_interval =
      optional_int(NORVANE_GET(jobject, reader, "getIceCheckMinInterval", "()Ljava/lang/Integer;"));
  configuration->ice_unwritable_timeout = optional_int(
      NORVANE_GET(jobject, reader, "getIceUnwritableTimeout", "()Ljava/lang/Integer;"));
  configuration->ice_unwritable_min_checks = optional_int(
      NORVANE_GET(jobject, reader, "getIceUnwritableMinChecks", "()Ljava/lang/Integer;"));
  configuration->stun_candidate_keepalive_interval = optional_int(
      NORVANE_GET(jobject, reader, "getStunCandidateKeepaliveInterval", "()Ljava/lang/Integer;"));
  configuration->disable_ipv6_on_wifi =
      NORVANE_GET(jboolean, reader, "getDisableIPv6OnWifi", "()Z");
  configuration->max_ipv6_networks = NORVANE_GET(jint, reader, "getMaxIPv6Networks", "()I");
  ScopedJavaLocalRef<jobject> j_regather_range =
      NORVANE_GET(jobject, reader, "getIceRegatherIntervalRange", range_signature.c_str());
  // Without a Java range, ice_regather_interval_range keeps its prior value.
  if (!j_regather_range.is_null()) {
    jclass range_class =
        LazyGetClass(env, kClassPath_com_norvane_vexo_core_PeerConnection_00024IntervalRange,
                     &g_com_norvane_vexo_core_PeerConnection_00024IntervalRange_clazz);
    static JavaMethodSlot get_min(nullptr);
    static JavaMethodSlot get_max(nullptr);
    PeerConnectionInterface::IntervalRange range;
    // getMin and getMax each have their own static slot, shared by every call of this function.
    range.min = CallInstanceMethod<jint>(env, range_class, j_regather_range.obj(), "getMin", "()I",
                                         &get_min);
    range.max = CallInstanceMethod<jint>(env, range_class, j_regather_range.obj(), "getMax", "()I",
                                         &get_max);
    configuration->ice_regather_interval_range = range;
  }
  // The Java TurnCustomizer is resolved to its native counterpart.
  configuration->turn_customizer = GetNativeTurnCustomizer(env, j_turn_customizer);
  configuration->disable_ipv6 = NORVANE_GET(jboolean, reader, "getDisableIpv6", "()Z");
  configuration->media_config.enable_dscp = NORVANE_GET(jboolean, reader, "getEnableDscp", "()Z");
  configuration->media_config.enable_cpu_adaptation =
      NORVANE_GET(jboolean, reader, "getEnableCpuOveruseDetection", "()Z");
  configuration->enable_rtp_data_channel =
      NORVANE_GET(jboolean, reader, "getEnableRtpDataChannel", "()Z");
  configuration->media_config.suspend_below_min_bitrate =
      NORVANE_GET(jboolean, reader, "getSuspendBelowMinBitrate", "()Z");
  configuration->screencast_min_bitrate = optional_int(
      NORVANE_GET(jobject, reader, "getScreencastMinBitrate", "()Ljava/lang/Integer;"));
  {
    // The braces limit the boxed Boolean's local reference to its own conversion.
    ScopedJavaLocalRef<jobject> j_combined =
        NORVANE_GET(jobject, reader, "getCombinedAudioVideoBwe", "()Ljava/lang/Boolean;");
    configuration->combined_audio_video_bwe = JavaToNativeOptionalBool(env, j_combined.obj());
  }
  {
    ScopedJavaLocalRef<jobject> j_dtls_srtp =
        NORVANE_GET(jobject, reader, "getEnableDtlsSrtp", "()Ljava/lang/Boolean;");
    configuration->enable_dtls_srtp = JavaToNativeOptionalBool(env, j_dtls_srtp.obj());
  }
  configuration->network_preference = JavaToNativeNetworkPreference(env, j_network_preference);
  // Only the exact enum name "UNIFIED_PLAN" selects unified plan. Any other constant name, for
  // example "PLAN_B", selects Plan B.
  configuration->sdp_semantics = GetJavaEnumName(env, j_sdp_semantics.obj()) == "UNIFIED_PLAN"
                                     ? PeerConnectionInterface::SdpSemantics::kUnifiedPlan
                                     : PeerConnectionInterface::SdpSemantics::kPlanB;
  configuration->active_reset_srtp_params =
      NORVANE_GET(jboolean, reader, "getActiveResetSrtpParams", "()Z");
  configuration->use_media_transport = NORVANE_GET(jboolean, reader, "getUseMediaTransport", "()Z");
  configuration->use_media_transport_for_data_channels =
      NORVANE_GET(jboolean, reader, "getUseMediaTransportForDataChannels", "()Z");
  // Crypto options go through an optional converter, so the Java object may be absent.
  configuration->crypto_options = JavaToNativeOptionalCryptoOptions(env, j_crypto_options);
  ScopedJavaLocalRef<jstring> j_turn_logging_id =
      NORVANE_GET(jstring, reader, "getTurnLoggingId", "()Ljava/lang/String;");
  // A null logging id leaves turn_logging_id unchanged instead of clearing it.
  if (!j_turn_logging_id.is_null()) {
    configuration->turn_logging_id = JavaToStdString(env, j_turn_logging_id);
  }
  return true;
}

#undef NORVANE_GET

// Reads getKeyType through a slot separate from the configuration getters above, so the key type
// can be read without converting the whole configuration.
rtc::KeyType GetRtcConfigKeyType(JNIEnv* env, const JavaRef<jobject>& j_rtc_config) {
  static JavaMethodSlot id(nullptr);
  ScopedJavaLocalRef<jobject> j_key_type =
      CallInstanceMethod<jobject>(env, RtcConfigClass(env), j_rtc_config.obj(), "getKeyType",
                                  "()Lcom/norvane/vexo/core/PeerConnection$KeyType;", &id);
  return JavaToNativeKeyType(env, j_key_type);
}

}  // namespace jni
}  // namespace vrtc
