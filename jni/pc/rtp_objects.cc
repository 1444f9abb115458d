/*
 * Bridges native RTP senders, receivers and transceivers to their Java wrappers and converts
 * RtpParameters, encodings, codecs and transceiver init data between the two languages. Native
 * objects reach Java as jlong addresses made by ReleaseRefToJava, and the Sender, Receiver and
 * Transceiver helpers turn those addresses back into interface pointers for the JNI entry points.
 * Parameters cross by value: the JavaToNative functions call each Java getter and fill a native
 * struct, and the NativeToJava functions build Java objects through constructors whose JNI
 * signatures must match the argument order. Method lookups go through function-local static
 * JavaMethodSlot objects, so every call of a function, on any thread, shares the same slots. A
 * receiver observer is heap-allocated in nativeSetObserver and lives until Java passes its address
 * to nativeUnsetObserver.
 */
#include "jni/pc/rtp_objects.h"

#include <string>
#include <utility>
#include <vector>

#include "api/crypto/frame_encryptor_interface.h"
#include "jni/generated/services_class_slots.h"
#include "jni/java_types.h"
#include "jni/jvm.h"
#include "jni/pc/ice_candidate.h"
#include "jni/pc/internal/java_class.h"
#include "jni/pc/media_stream.h"

namespace vrtc {
namespace jni {
namespace {

// Each helper resolves one Java class for the calls below; in the class names "_00024" is the JNI
// mangling of "$", so these are the nested classes such as RtpParameters$Rtcp.
jclass ParametersClass(JNIEnv* env) {
  return NORVANE_PC_CLASS(env, com_norvane_vexo_core_RtpParameters);
}
jclass RtcpClass(JNIEnv* env) {
  return NORVANE_PC_CLASS(env, com_norvane_vexo_core_RtpParameters_00024Rtcp);
}
jclass HeaderExtensionClass(JNIEnv* env) {
  return NORVANE_PC_CLASS(env, com_norvane_vexo_core_RtpParameters_00024HeaderExtension);
}
jclass EncodingClass(JNIEnv* env) {
  return NORVANE_PC_CLASS(env, com_norvane_vexo_core_RtpParameters_00024Encoding);
}
jclass CodecClass(JNIEnv* env) {
  return NORVANE_PC_CLASS(env, com_norvane_vexo_core_RtpParameters_00024Codec);
}

// Calls a getter answering an object.
ScopedJavaLocalRef<jobject> GetObject(JNIEnv* env, jclass clazz, const JavaRef<jobject>& j_object,
                                      const char* name, const char* signature,
                                      JavaMethodSlot* slot) {
  return CallInstanceMethod<jobject>(env, clazz, j_object.obj(), name, signature, slot);
}

// Calls a getter with signature "()Ljava/lang/String;" and copies the resulting Java string into a
// std::string.
std::string GetString(JNIEnv* env, jclass clazz, const JavaRef<jobject>& j_object,
                      const char* name, JavaMethodSlot* slot) {
  return JavaToStdString(env, CallInstanceMethod<jstring>(env, clazz, j_object.obj(), name,
                                                          "()Ljava/lang/String;", slot));
}

// Reads a getter that returns a boxed java.lang.Integer and turns it into an absl::optional
// through JavaToNativeOptionalInt, so optional native fields map onto nullable Java fields.
absl::optional<int32_t> GetOptionalInt(JNIEnv* env, jclass clazz,
                                       const JavaRef<jobject>& j_object, const char* name,
                                       JavaMethodSlot* slot) {
  ScopedJavaLocalRef<jobject> j_value =
      GetObject(env, clazz, j_object, name, "()Ljava/lang/Integer;", slot);
  return JavaToNativeOptionalInt(env, j_value.obj());
}

// Boxes each optional field of the encoding and passes them to the Encoding constructor; the
// argument list must follow the signature exactly: rid, active, max bitrate, min bitrate, max
// framerate, temporal layers, scale, ssrc.
ScopedJavaLocalRef<jobject> NativeToJavaEncoding(JNIEnv* env,
                                                 const RtpEncodingParameters& encoding) {
  ScopedJavaLocalRef<jstring> j_rid = NativeToJavaString(env, encoding.rid);
  ScopedJavaLocalRef<jobject> j_max_bitrate = NativeToJavaInteger(env, encoding.max_bitrate_bps);
  ScopedJavaLocalRef<jobject> j_min_bitrate = NativeToJavaInteger(env, encoding.min_bitrate_bps);
  ScopedJavaLocalRef<jobject> j_max_framerate = NativeToJavaInteger(env, encoding.max_framerate);
  ScopedJavaLocalRef<jobject> j_layers = NativeToJavaInteger(env, encoding.num_temporal_layers);
  ScopedJavaLocalRef<jobject> j_scale = NativeToJavaDouble(env, encoding.scale_resolution_down_by);
  // The ssrc is a uint32 while Java has no unsigned int, so it is widened to int64 and boxed as a
  // Long; for example 4000000000 would be negative as a jint but stays 4000000000 as a jlong.
  // Without an ssrc a null reference is passed instead.
  ScopedJavaLocalRef<jobject> j_ssrc =
      encoding.ssrc ? NativeToJavaLong(env, static_cast<int64_t>(*encoding.ssrc))
                    : ScopedJavaLocalRef<jobject>(env, nullptr);
  static JavaMethodSlot init(nullptr);
  return NewJavaObject<jobject>(
      env, EncodingClass(env),
      "(Ljava/lang/String;ZLjava/lang/Integer;Ljava/lang/Integer;Ljava/lang/Integer;"
      "Ljava/lang/Integer;Ljava/lang/Double;Ljava/lang/Long;)V",
      &init, j_rid.obj(), static_cast<jboolean>(encoding.active), j_max_bitrate.obj(),
      j_min_bitrate.obj(), j_max_framerate.obj(), j_layers.obj(), j_scale.obj(), j_ssrc.obj());
}

// Builds a Java Codec with the payload type as a plain int, the optional clock rate and channel
// count boxed as Integers, and the codec's string parameters copied into a new Java Map.
ScopedJavaLocalRef<jobject> NativeToJavaCodec(JNIEnv* env, const RtpCodecParameters& codec) {
  ScopedJavaLocalRef<jstring> j_name = NativeToJavaString(env, codec.name);
  ScopedJavaLocalRef<jobject> j_kind = NativeToJavaMediaType(env, codec.kind);
  ScopedJavaLocalRef<jobject> j_clock_rate = NativeToJavaInteger(env, codec.clock_rate);
  ScopedJavaLocalRef<jobject> j_channels = NativeToJavaInteger(env, codec.num_channels);
  JavaMapBuilder parameters(env);
  // Each key and value becomes a fresh Java string; the local refs are dropped at the end of each
  // iteration, so a large map does not pile up local references.
  for (const auto& entry : codec.parameters) {
    ScopedJavaLocalRef<jstring> j_key = NativeToJavaString(env, entry.first);
    ScopedJavaLocalRef<jstring> j_value = NativeToJavaString(env, entry.second);
    parameters.put(j_key.obj(), j_value.obj());
  }
  ScopedJavaLocalRef<jobject> j_parameters = parameters.GetJavaMap();
  static JavaMethodSlot init(nullptr);
  return NewJavaObject<jobject>(
      env, CodecClass(env),
      "(ILjava/lang/String;Lcom/norvane/vexo/core/MediaStreamTrack$MediaType;"
      "Ljava/lang/Integer;Ljava/lang/Integer;Ljava/util/Map;)V",
      &init, static_cast<jint>(codec.payload_type), j_name.obj(), j_kind.obj(),
      j_clock_rate.obj(), j_channels.obj(), j_parameters.obj());
}

// The three helpers reinterpret a jlong held by the Java wrapper as a native interface pointer;
// nothing here checks the address, so it must be one handed out by ReleaseRefToJava for an object
// of that kind.
RtpSenderInterface* Sender(jlong address) {
  return JavaToNativePointer<RtpSenderInterface>(address);
}
RtpReceiverInterface* Receiver(jlong address) {
  return JavaToNativePointer<RtpReceiverInterface>(address);
}
RtpTransceiverInterface* Transceiver(jlong address) {
  return JavaToNativePointer<RtpTransceiverInterface>(address);
}

// Reports the receiver's first packet to a Java RtpReceiver$Observer.
class RtpReceiverObserverJni : public RtpReceiverObserverInterface {
 public:
  // The Java observer is promoted to a global reference because the callback arrives after this
  // JNI call has returned, when the caller's local reference is no longer valid.
  RtpReceiverObserverJni(JNIEnv* env, const JavaRef<jobject>& j_observer)
      : j_observer_(env, j_observer) {}

  void OnFirstPacketReceived(rtcmedia::MediaType media_type) override {
    // The callback may run on a native thread with no JNIEnv, so the thread is attached to the JVM
    // first.
    JNIEnv* env = AttachCurrentThreadIfNeeded();
    ScopedJavaLocalRef<jobject> j_media_type = NativeToJavaMediaType(env, media_type);
    static JavaMethodSlot id(nullptr);
    CallInstanceMethod<void>(
        env, NORVANE_PC_CLASS(env, com_norvane_vexo_core_RtpReceiver_00024Observer),
        j_observer_.obj(), "onFirstPacketReceived",
        "(Lcom/norvane/vexo/core/MediaStreamTrack$MediaType;)V", &id, j_media_type.obj());
  }

 private:
  const ScopedJavaGlobalRef<jobject> j_observer_;
};

}  // namespace

// A null sender becomes a null Java object; otherwise the reference moves into the new RtpSender
// through its "(J)V" constructor, which takes the address as a long.
ScopedJavaLocalRef<jobject> NativeToJavaRtpSender(JNIEnv* env,
                                                  rtc::scoped_refptr<RtpSenderInterface> sender) {
  if (!sender) return ScopedJavaLocalRef<jobject>(env, nullptr);
  static JavaMethodSlot init(nullptr);
  return NewJavaObject<jobject>(env, NORVANE_PC_CLASS(env, com_norvane_vexo_core_RtpSender),
                                "(J)V", &init, ReleaseRefToJava(std::move(sender)));
}

// Same wrapping as for the sender, taking the reference through ReleaseRefToJava into an
// RtpReceiver built with the "(J)V" constructor.
ScopedJavaLocalRef<jobject> NativeToJavaRtpReceiver(
    JNIEnv* env, rtc::scoped_refptr<RtpReceiverInterface> receiver) {
  static JavaMethodSlot init(nullptr);
  return NewJavaObject<jobject>(env, NORVANE_PC_CLASS(env, com_norvane_vexo_core_RtpReceiver),
                                "(J)V", &init, ReleaseRefToJava(std::move(receiver)));
}

ScopedJavaLocalRef<jobject> NativeToJavaRtpTransceiver(
    JNIEnv* env, rtc::scoped_refptr<RtpTransceiverInterface> transceiver) {
  // A null transceiver yields a null Java object instead of a wrapper around address zero.
  if (!transceiver) return ScopedJavaLocalRef<jobject>(env, nullptr);
  static JavaMethodSlot init(nullptr);
  return NewJavaObject<jobject>(env, NORVANE_PC_CLASS(env, com_norvane_vexo_core_RtpTransceiver),
                                "(J)V", &init, ReleaseRefToJava(std::move(transceiver)));
}

// Reads one Java Encoding into a native RtpEncodingParameters by calling each getter in turn;
// fields whose Java value is null keep the defaults of the freshly built struct.
RtpEncodingParameters JavaToNativeRtpEncodingParameters(JNIEnv* env,
                                                        const JavaRef<jobject>& j_encoding) {
  jclass clazz = EncodingClass(env);
  // The slots are static, so they are shared by every call of this function, including the calls
  // made for each encoding of a parameters object.
  static JavaMethodSlot get_rid(nullptr), get_active(nullptr), get_max_bitrate(nullptr),
      get_min_bitrate(nullptr), get_max_framerate(nullptr), get_layers(nullptr),
      get_scale(nullptr), get_ssrc(nullptr);
  RtpEncodingParameters encoding;
  ScopedJavaLocalRef<jstring> j_rid = CallInstanceMethod<jstring>(
      env, clazz, j_encoding.obj(), "getRid", "()Ljava/lang/String;", &get_rid);
  // A null rid leaves the default rid in place rather than converting a null string.
  if (!j_rid.is_null()) encoding.rid = JavaToStdString(env, j_rid);
  encoding.active =
      CallInstanceMethod<jboolean>(env, clazz, j_encoding.obj(), "getActive", "()Z", &get_active);
  encoding.max_bitrate_bps =
      GetOptionalInt(env, clazz, j_encoding, "getMaxBitrateBps", &get_max_bitrate);
  encoding.min_bitrate_bps =
      GetOptionalInt(env, clazz, j_encoding, "getMinBitrateBps", &get_min_bitrate);
  encoding.max_framerate = GetOptionalInt(env, clazz, j_encoding, "getMaxFramerate",
                                          &get_max_framerate);
  encoding.num_temporal_layers =
      GetOptionalInt(env, clazz, j_encoding, "getNumTemporalLayers", &get_layers);
  ScopedJavaLocalRef<jobject> j_scale = GetObject(env, clazz, j_encoding,
                                                  "getScaleResolutionDownBy",
                                                  "()Ljava/lang/Double;", &get_scale);
  encoding.scale_resolution_down_by = JavaToNativeOptionalDouble(env, j_scale.obj());
  ScopedJavaLocalRef<jobject> j_ssrc =
      GetObject(env, clazz, j_encoding, "getSsrc", "()Ljava/lang/Long;", &get_ssrc);
  // The Java Long is narrowed to 32 bits, keeping only the low bits; for example 4294967301 (2^32
  // + 5) would become 5, while 4000000000 passes unchanged.
  if (!j_ssrc.is_null()) encoding.ssrc = static_cast<uint32_t>(JavaToNativeLong(env, j_ssrc.obj()));
  return encoding;
}

// Converts a complete Java RtpParameters: transaction id, then the Rtcp sub-object, then the
// header extension, encoding and codec lists, each list read in Java iteration order so indices
// match on both sides.
RtpParameters JavaToNativeRtpParameters(JNIEnv* env, const JavaRef<jobject>& j_parameters) {
  jclass clazz = ParametersClass(env);
  // The slots for the nested Rtcp, HeaderExtension and Codec getters also live here, because those
  // getters are only called from this function.
  static JavaMethodSlot get_transaction_id(nullptr), get_rtcp(nullptr), get_extensions(nullptr),
      get_encodings(nullptr), get_codecs(nullptr), get_cname(nullptr), get_reduced(nullptr),
      get_uri(nullptr), get_extension_id(nullptr), get_encrypted(nullptr),
      get_payload_type(nullptr), get_name(nullptr), get_kind(nullptr), get_clock_rate(nullptr),
      get_channels(nullptr), get_codec_parameters(nullptr);
  RtpParameters parameters;
  parameters.transaction_id =
      GetString(env, clazz, j_parameters, "getTransactionId", &get_transaction_id);

  ScopedJavaLocalRef<jobject> j_rtcp = GetObject(
      env, clazz, j_parameters, "getRtcp", "()Lcom/norvane/vexo/core/RtpParameters$Rtcp;",
      &get_rtcp);
  // The cname and reduced-size flag are read from the Rtcp object returned by getRtcp, so
  // RtcpClass is used as the class for these calls rather than the RtpParameters class.
  parameters.rtcp.cname = GetString(env, RtcpClass(env), j_rtcp, "getCname", &get_cname);
  parameters.rtcp.reduced_size = CallInstanceMethod<jboolean>(
      env, RtcpClass(env), j_rtcp.obj(), "getReducedSize", "()Z", &get_reduced);

  ScopedJavaLocalRef<jobject> j_extensions = GetObject(
      env, clazz, j_parameters, "getHeaderExtensions", "()Ljava/util/List;", &get_extensions);
  // Iterable walks the Java list and yields one reference per element; each extension is copied
  // field by field and appended, so duplicates in the Java list stay duplicated.
  for (const JavaRef<jobject>& j_extension : Iterable(env, j_extensions.obj())) {
    RtpExtension extension;
    extension.uri = GetString(env, HeaderExtensionClass(env), j_extension, "getUri", &get_uri);
    extension.id = CallInstanceMethod<jint>(env, HeaderExtensionClass(env), j_extension.obj(),
                                            "getId", "()I", &get_extension_id);
    extension.encrypt = CallInstanceMethod<jboolean>(
        env, HeaderExtensionClass(env), j_extension.obj(), "getEncrypted", "()Z", &get_encrypted);
    parameters.header_extensions.push_back(std::move(extension));
  }

  ScopedJavaLocalRef<jobject> j_encodings = GetObject(
      env, clazz, j_parameters, "getEncodings", "()Ljava/util/List;", &get_encodings);
  // Each encoding goes through JavaToNativeRtpEncodingParameters, so the rules for null rid, null
  // ssrc and ssrc narrowing hold here too.
  for (const JavaRef<jobject>& j_encoding : Iterable(env, j_encodings.obj())) {
    parameters.encodings.push_back(JavaToNativeRtpEncodingParameters(env, j_encoding));
  }

  ScopedJavaLocalRef<jobject> j_codecs =
      GetObject(env, clazz, j_parameters, "getCodecs", "()Ljava/util/List;", &get_codecs);
  for (const JavaRef<jobject>& j_codec : Iterable(env, j_codecs.obj())) {
    // The class is looked up once per codec; the loop body reads payload type, name, kind, clock
    // rate, channel count and the string map in that order.
    jclass codec_class = CodecClass(env);
    RtpCodecParameters codec;
    codec.payload_type = CallInstanceMethod<jint>(env, codec_class, j_codec.obj(),
                                                  "getPayloadType", "()I", &get_payload_type);
    codec.name = GetString(env, codec_class, j_codec, "getName", &get_name);
    ScopedJavaLocalRef<jobject> j_kind =
        GetObject(env, codec_class, j_codec, "getKind",
                  "()Lcom/norvane/vexo/core/MediaStreamTrack$MediaType;", &get_kind);
    // The Java MediaType enum object is mapped to the native media type by JavaToNativeMediaType.
    codec.kind = JavaToNativeMediaType(env, j_kind);
    codec.clock_rate = GetOptionalInt(env, codec_class, j_codec, "getClockRate", &get_clock_rate);
    codec.num_channels =
        GetOptionalInt(env, codec_class, j_codec, "getNumChannels", &get_channels);
    ScopedJavaLocalRef<jobject> j_codec_parameters = GetObject(
        env, codec_class, j_codec, "getParameters", "()Ljava/util/Map;", &get_codec_parameters);
    codec.parameters = JavaToStdMapStrings(env, j_codec_parameters.obj());
    parameters.codecs.push_back(std::move(codec));
  }
  return parameters;
}

// Builds the Java RtpParameters bottom-up: first the Rtcp object, then the three Java lists filled
// in native order, and finally the outer constructor, whose signature fixes the argument order.
ScopedJavaLocalRef<jobject> NativeToJavaRtpParameters(JNIEnv* env,
                                                      const RtpParameters& parameters) {
  ScopedJavaLocalRef<jstring> j_transaction_id = NativeToJavaString(env, parameters.transaction_id);
  ScopedJavaLocalRef<jstring> j_cname = NativeToJavaString(env, parameters.rtcp.cname);
  static JavaMethodSlot rtcp_init(nullptr), extension_init(nullptr), parameters_init(nullptr);
  ScopedJavaLocalRef<jobject> j_rtcp =
      NewJavaObject<jobject>(env, RtcpClass(env), "(Ljava/lang/String;Z)V", &rtcp_init,
                             j_cname.obj(), static_cast<jboolean>(parameters.rtcp.reduced_size));

  // Every extension is built with the "(Ljava/lang/String;IZ)V" constructor, i.e. uri, id as int
  // and encrypt flag, and then added to the list.
  JavaListBuilder extensions(env);
  for (const RtpExtension& extension : parameters.header_extensions) {
    ScopedJavaLocalRef<jstring> j_uri = NativeToJavaString(env, extension.uri);
    ScopedJavaLocalRef<jobject> j_extension = NewJavaObject<jobject>(
        env, HeaderExtensionClass(env), "(Ljava/lang/String;IZ)V", &extension_init, j_uri.obj(),
        static_cast<jint>(extension.id), static_cast<jboolean>(extension.encrypt));
    extensions.add(j_extension.obj());
  }
  JavaListBuilder encodings(env);
  for (const RtpEncodingParameters& encoding : parameters.encodings) {
    ScopedJavaLocalRef<jobject> j_encoding = NativeToJavaEncoding(env, encoding);
    encodings.add(j_encoding.obj());
  }
  JavaListBuilder codecs(env);
  for (const RtpCodecParameters& codec : parameters.codecs) {
    ScopedJavaLocalRef<jobject> j_codec = NativeToJavaCodec(env, codec);
    codecs.add(j_codec.obj());
  }
  // The lists are turned into Java objects only after all three loops have run, once every element
  // has been added.
  ScopedJavaLocalRef<jobject> j_extensions = extensions.java_list();
  ScopedJavaLocalRef<jobject> j_encodings = encodings.java_list();
  ScopedJavaLocalRef<jobject> j_codecs = codecs.java_list();
  return NewJavaObject<jobject>(
      env, ParametersClass(env),
      "(Ljava/lang/String;Lcom/norvane/vexo/core/RtpParameters$Rtcp;Ljava/util/List;"
      "Ljava/util/List;Ljava/util/List;)V",
      &parameters_init, j_transaction_id.obj(), j_rtcp.obj(), j_extensions.obj(),
      j_encodings.obj(), j_codecs.obj());
}

// Direction crosses as an integer from getDirectionNativeIndex and is cast straight to
// RtpTransceiverDirection, so the Java index must follow the native enum order. Stream ids and
// send encodings are copied in list order.
RtpTransceiverInit JavaToNativeRtpTransceiverInit(JNIEnv* env, const JavaRef<jobject>& j_init) {
  jclass clazz = NORVANE_PC_CLASS(env, com_norvane_vexo_core_RtpTransceiver_00024RtpTransceiverInit);
  static JavaMethodSlot get_direction(nullptr), get_stream_ids(nullptr), get_encodings(nullptr);
  RtpTransceiverInit init;
  init.direction = static_cast<RtpTransceiverDirection>(CallInstanceMethod<jint>(
      env, clazz, j_init.obj(), "getDirectionNativeIndex", "()I", &get_direction));
  ScopedJavaLocalRef<jobject> j_stream_ids =
      GetObject(env, clazz, j_init, "getStreamIds", "()Ljava/util/List;", &get_stream_ids);
  init.stream_ids = JavaToStdVectorStrings(env, j_stream_ids.obj());
  ScopedJavaLocalRef<jobject> j_encodings =
      GetObject(env, clazz, j_init, "getSendEncodings", "()Ljava/util/List;", &get_encodings);
  for (const JavaRef<jobject>& j_encoding : Iterable(env, j_encodings.obj())) {
    init.send_encodings.push_back(JavaToNativeRtpEncodingParameters(env, j_encoding));
  }
  return init;
}

}  // namespace jni
}  // namespace vrtc

using vrtc::jni::JavaToNativePointer;
using vrtc::jni::NativeToJavaPointer;

// ---- RtpSender ---------------------------------------------------------------

extern "C" JNIEXPORT jboolean JNICALL Java_com_norvane_vexo_core_RtpSender_nativeSetTrack(
    JNIEnv*, jclass, jlong sender, jlong track) {
  // The track address is turned into a raw pointer and passed to SetTrack; the sender's boolean
  // result goes back to Java unchanged.
  return vrtc::jni::Sender(sender)->SetTrack(
      JavaToNativePointer<vrtc::MediaStreamTrackInterface>(track));
}

extern "C" JNIEXPORT jlong JNICALL Java_com_norvane_vexo_core_RtpSender_nativeGetTrack(
    JNIEnv*, jclass, jlong sender) {
  // The sender's current track reference is handed to Java as a jlong for the Java side to wrap.
  return vrtc::jni::ReleaseRefToJava(vrtc::jni::Sender(sender)->track());
}

extern "C" JNIEXPORT void JNICALL Java_com_norvane_vexo_core_RtpSender_nativeSetStreams(
    JNIEnv* env, jclass, jlong sender, jobject j_stream_ids) {
  vrtc::jni::Sender(sender)->SetStreams(vrtc::JavaToStdVectorStrings(env, j_stream_ids));
}

// Copies the sender's stream ids into a new Java list, one Java string per id.
extern "C" JNIEXPORT jobject JNICALL Java_com_norvane_vexo_core_RtpSender_nativeGetStreams(
    JNIEnv* env, jclass, jlong sender) {
  vrtc::JavaListBuilder ids(env);
  for (const std::string& id : vrtc::jni::Sender(sender)->stream_ids()) {
    vrtc::ScopedJavaLocalRef<jstring> j_id = vrtc::NativeToJavaString(env, id);
    ids.add(j_id.obj());
  }
  // Release gives up the local ref so that it becomes the return value of the native method.
  return ids.java_list().Release();
}

extern "C" JNIEXPORT jlong JNICALL Java_com_norvane_vexo_core_RtpSender_nativeGetDtmfSender(
    JNIEnv*, jclass, jlong sender) {
  // The DTMF sender reference is passed to Java as an address, in the same way as the track.
  return vrtc::jni::ReleaseRefToJava(vrtc::jni::Sender(sender)->GetDtmfSender());
}

extern "C" JNIEXPORT jboolean JNICALL Java_com_norvane_vexo_core_RtpSender_nativeSetParameters(
    JNIEnv* env, jclass, jlong sender, jobject j_parameters) {
  // A null Java parameters object makes the call fail with false before any conversion or call on
  // the sender.
  if (j_parameters == nullptr) return false;
  const vrtc::RtpParameters parameters =
      vrtc::jni::JavaToNativeRtpParameters(env, vrtc::JavaParamRef<jobject>(env, j_parameters));
  // Only ok() of the returned error is reported, so Java learns that setting failed but not why.
  return vrtc::jni::Sender(sender)->SetParameters(parameters).ok();
}

extern "C" JNIEXPORT jobject JNICALL Java_com_norvane_vexo_core_RtpSender_nativeGetParameters(
    JNIEnv* env, jclass, jlong sender) {
  // Reads the sender's current parameters and converts them into a new Java RtpParameters.
  return vrtc::jni::NativeToJavaRtpParameters(env, vrtc::jni::Sender(sender)->GetParameters())
      .Release();
}

extern "C" JNIEXPORT jstring JNICALL Java_com_norvane_vexo_core_RtpSender_nativeGetId(
    JNIEnv* env, jclass, jlong sender) {
  return vrtc::NativeToJavaString(env, vrtc::jni::Sender(sender)->id()).Release();
}

extern "C" JNIEXPORT void JNICALL Java_com_norvane_vexo_core_RtpSender_nativeSetFrameEncryptor(
    JNIEnv*, jclass, jlong sender, jlong encryptor) {
  // The raw encryptor pointer is wrapped in a scoped_refptr, which takes its own reference for the
  // sender.
  vrtc::jni::Sender(sender)->SetFrameEncryptor(rtc::scoped_refptr<vrtc::FrameEncryptorInterface>(
      JavaToNativePointer<vrtc::FrameEncryptorInterface>(encryptor)));
}

// ---- RtpReceiver -------------------------------------------------------------

extern "C" JNIEXPORT jlong JNICALL Java_com_norvane_vexo_core_RtpReceiver_nativeGetTrack(
    JNIEnv*, jclass, jlong receiver) {
  // Hands the receiver's track reference to Java as a jlong address.
  return vrtc::jni::ReleaseRefToJava(vrtc::jni::Receiver(receiver)->track());
}

extern "C" JNIEXPORT jboolean JNICALL Java_com_norvane_vexo_core_RtpReceiver_nativeSetParameters(
    JNIEnv* env, jclass, jlong receiver, jobject j_parameters) {
  // The Java parameters are converted with the same routine as for senders, and the receiver's
  // boolean result is returned directly.
  const vrtc::RtpParameters parameters =
      vrtc::jni::JavaToNativeRtpParameters(env, vrtc::JavaParamRef<jobject>(env, j_parameters));
  return vrtc::jni::Receiver(receiver)->SetParameters(parameters);
}

extern "C" JNIEXPORT jobject JNICALL Java_com_norvane_vexo_core_RtpReceiver_nativeGetParameters(
    JNIEnv* env, jclass, jlong receiver) {
  return vrtc::jni::NativeToJavaRtpParameters(env, vrtc::jni::Receiver(receiver)->GetParameters())
      .Release();
}

extern "C" JNIEXPORT jstring JNICALL Java_com_norvane_vexo_core_RtpReceiver_nativeGetId(
    JNIEnv* env, jclass, jlong receiver) {
  // Copies the receiver id into a new Java string.
  return vrtc::NativeToJavaString(env, vrtc::jni::Receiver(receiver)->id()).Release();
}

extern "C" JNIEXPORT jlong JNICALL Java_com_norvane_vexo_core_RtpReceiver_nativeSetObserver(
    JNIEnv* env, jclass, jlong receiver, jobject j_observer) {
  // The observer is created on the heap and the receiver keeps only a raw pointer; the address
  // returned to Java is the only way to free it, through nativeUnsetObserver.
  auto* observer =
      new vrtc::jni::RtpReceiverObserverJni(env, vrtc::JavaParamRef<jobject>(env, j_observer));
  vrtc::jni::Receiver(receiver)->SetObserver(observer);
  return NativeToJavaPointer(observer);
}

extern "C" JNIEXPORT void JNICALL Java_com_norvane_vexo_core_RtpReceiver_nativeUnsetObserver(
    JNIEnv*, jclass, jlong receiver, jlong observer) {
  // The receiver drops the observer before it is deleted, so no callback can reach freed memory;
  // reversing these two steps would leave a dangling pointer in the receiver.
  vrtc::jni::Receiver(receiver)->SetObserver(nullptr);
  delete JavaToNativePointer<vrtc::jni::RtpReceiverObserverJni>(observer);
}

extern "C" JNIEXPORT void JNICALL Java_com_norvane_vexo_core_RtpReceiver_nativeSetFrameDecryptor(
    JNIEnv*, jclass, jlong receiver, jlong decryptor) {
  // As for the encryptor, the scoped_refptr built from the raw decryptor pointer takes its own
  // reference for the receiver.
  vrtc::jni::Receiver(receiver)->SetFrameDecryptor(
      rtc::scoped_refptr<vrtc::FrameDecryptorInterface>(
          JavaToNativePointer<vrtc::FrameDecryptorInterface>(decryptor)));
}

// ---- RtpTransceiver ----------------------------------------------------------

extern "C" JNIEXPORT jobject JNICALL Java_com_norvane_vexo_core_RtpTransceiver_nativeGetMediaType(
    JNIEnv* env, jclass, jlong transceiver) {
  // Maps the transceiver's native media type to the Java MediaType enum.
  return vrtc::jni::NativeToJavaMediaType(env, vrtc::jni::Transceiver(transceiver)->media_type())
      .Release();
}

extern "C" JNIEXPORT jstring JNICALL Java_com_norvane_vexo_core_RtpTransceiver_nativeGetMid(
    JNIEnv* env, jclass, jlong transceiver) {
  // An empty mid optional becomes a Java null instead of an empty string.
  const absl::optional<std::string> mid = vrtc::jni::Transceiver(transceiver)->mid();
  return mid ? vrtc::NativeToJavaString(env, *mid).Release() : nullptr;
}

extern "C" JNIEXPORT jobject JNICALL Java_com_norvane_vexo_core_RtpTransceiver_nativeGetSender(
    JNIEnv* env, jclass, jlong transceiver) {
  // Wraps the transceiver's sender in a new Java RtpSender; a null sender gives a null object.
  return vrtc::jni::NativeToJavaRtpSender(env, vrtc::jni::Transceiver(transceiver)->sender())
      .Release();
}

extern "C" JNIEXPORT jobject JNICALL Java_com_norvane_vexo_core_RtpTransceiver_nativeGetReceiver(
    JNIEnv* env, jclass, jlong transceiver) {
  // Wraps the transceiver's receiver in a new Java RtpReceiver object.
  return vrtc::jni::NativeToJavaRtpReceiver(env, vrtc::jni::Transceiver(transceiver)->receiver())
      .Release();
}

extern "C" JNIEXPORT jboolean JNICALL Java_com_norvane_vexo_core_RtpTransceiver_nativeStopped(
    JNIEnv*, jclass, jlong transceiver) {
  return vrtc::jni::Transceiver(transceiver)->stopped();
}

extern "C" JNIEXPORT jobject JNICALL Java_com_norvane_vexo_core_RtpTransceiver_nativeDirection(
    JNIEnv* env, jclass, jlong transceiver) {
  // The direction enum is passed as its integer value, and NativeToJavaRtpTransceiverDirection
  // picks the matching Java constant, so both enums must keep the same order.
  return vrtc::jni::NativeToJavaRtpTransceiverDirection(
             env, static_cast<int>(vrtc::jni::Transceiver(transceiver)->direction()))
      .Release();
}

extern "C" JNIEXPORT jobject JNICALL
Java_com_norvane_vexo_core_RtpTransceiver_nativeCurrentDirection(JNIEnv* env, jclass,
                                                                  jlong transceiver) {
  // An empty current direction is returned to Java as null; otherwise it is converted by the same
  // index mapping as direction().
  const absl::optional<vrtc::RtpTransceiverDirection> direction =
      vrtc::jni::Transceiver(transceiver)->current_direction();
  if (!direction) return nullptr;
  return vrtc::jni::NativeToJavaRtpTransceiverDirection(env, static_cast<int>(*direction))
      .Release();
}

extern "C" JNIEXPORT void JNICALL Java_com_norvane_vexo_core_RtpTransceiver_nativeStop(
    JNIEnv*, jclass, jlong transceiver) {
  vrtc::jni::Transceiver(transceiver)->Stop();
}

extern "C" JNIEXPORT void JNICALL Java_com_norvane_vexo_core_RtpTransceiver_nativeSetDirection(
    JNIEnv* env, jclass, jlong transceiver, jobject j_direction) {
  // A null Java direction leaves the transceiver unchanged.
  if (j_direction == nullptr) return;
  static vrtc::JavaMethodSlot id(nullptr);
  // The Java enum reports its native index through getNativeIndex; the class is resolved with
  // LazyGetClass, which stores it in the global slot passed in, and the index is then cast to
  // RtpTransceiverDirection.
  const jint index = vrtc::CallInstanceMethod<jint>(
      env,
      vrtc::LazyGetClass(env,
                         kClassPath_com_norvane_vexo_core_RtpTransceiver_00024RtpTransceiverDirection,
                         &g_com_norvane_vexo_core_RtpTransceiver_00024RtpTransceiverDirection_clazz),
      j_direction, "getNativeIndex", "()I", &id);
  vrtc::jni::Transceiver(transceiver)
      ->SetDirection(static_cast<vrtc::RtpTransceiverDirection>(index));
}
