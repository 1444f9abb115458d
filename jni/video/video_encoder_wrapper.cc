/*
 * Adapts a Java VideoEncoder object to the native encoder interface, turning most native calls
 * into JNI calls on the held Java object and each Java status into a native code. InitEncode
 * stores the codec settings. InitEncodeInternal then builds the Java Settings with one LayerConfig
 * per simulcast layer, gives Java a callback that carries this wrapper's registry id, and
 * refreshes the cached EncoderInfo. Encoded images come back through nativeOnEncodedFrame, which
 * finds the wrapper by that id, derives fragments, QP and VP8/VP9 payload info under the mutex,
 * and calls the registered callback after unlocking. Negative statuses from encode and
 * setRateAllocation go through HandleReturnCode, which either asks for software fallback or
 * releases and re-initialises the Java encoder once. Java method ids are cached in function-local
 * static slots and classes in generated globals, both filled on first use.
 */
#include "jni/video/video_encoder_wrapper.h"

#include <algorithm>
#include <string>
#include <utility>

#include "api/video/encoded_image.h"
#include "api/video/rtp_fragmentation_header.h"
#include "api/video/video_codec_constants.h"
#include "jni/generated/video_class_slots.h"
#include "jni/internal/live_wrappers.h"
#include "jni/java_types.h"
#include "jni/jni_generator_helper.h"
#include "jni/jvm.h"
#include "jni/video/codec_values.h"
#include "jni/video/video_frame.h"
#include "modules/video_coding/codecs/vp8/include/vp8_globals.h"
#include "modules/video_coding/include/video_codec_interface.h"
#include "modules/video_coding/utility/simulcast_utility.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace vrtc {
namespace jni {
namespace {

// Status codes of the encoder interface.
constexpr int32_t kEncoderOk = 0;
constexpr int32_t kEncoderError = -1;
// HandleReturnCode maps a Java status of this value or the next one to software fallback. Encode
// also returns the fallback code before any init has succeeded.
constexpr int32_t kEncoderUninitialized = -7;
constexpr int32_t kEncoderFallbackSoftware = -13;

// Fixed by the Java LayerConfig class: its fifth and tenth arguments.
constexpr bool kLayerConfigFifthArgument = false;
constexpr jint kLayerConfigTenthArgument = 5;

// QP thresholds the quality scaler uses when Java gives none (or, for VP9,
// whatever Java gives).
constexpr int kLowVp8QpThreshold = 29;
constexpr int kHighVp8QpThreshold = 95;
constexpr int kLowVp9QpThreshold = 96;
constexpr int kHighVp9QpThreshold = 185;
constexpr int kLowH264QpThreshold = 24;
constexpr int kHighH264QpThreshold = 37;
// Passed as the minimum pixels per frame in every ScalingSettings this file builds, the disabled
// one included.
constexpr int kMinPixelsPerFrame = 14400;

// Each class getter resolves its class on the first call and keeps it in the generated global
// slot, so later calls skip the lookup.
jclass EncoderClass(JNIEnv* env) {
  return LazyGetClass(env, kClassPath_com_norvane_vexo_core_VideoEncoder,
                      &g_com_norvane_vexo_core_VideoEncoder_clazz);
}

jclass EncoderWrapperClass(JNIEnv* env) {
  return LazyGetClass(env, kClassPath_com_norvane_vexo_core_VideoEncoderWrapper,
                      &g_com_norvane_vexo_core_VideoEncoderWrapper_clazz);
}

jclass LimitsClass(JNIEnv* env) {
  return LazyGetClass(env, kClassPath_com_norvane_vexo_core_VideoEncoder_00024ResolutionBitrateLimits,
                      &g_com_norvane_vexo_core_VideoEncoder_00024ResolutionBitrateLimits_clazz);
}

// Runs once per wrapper, from the constructor. The constructor holds the result as the global
// int_array_class_, so SetRates can build int[] rows without looking the class up again.
ScopedJavaLocalRef<jclass> FindIntArrayClass(JNIEnv* env) {
  ScopedJavaLocalRef<jclass> j_class(env, env->FindClass("[I"));
  CheckNoJavaException(env, "FindClass([I)");
  return j_class;
}

// Calls one int getter on a ResolutionBitrateLimits object. The caller passes a static slot per
// getter, so each method id is looked up only once.
jint LimitValue(JNIEnv* env, jobject j_limits, const char* getter, JavaMethodSlot* slot) {
  return CallInstanceMethod<jint>(env, LimitsClass(env), j_limits, getter, "()I", slot);
}

std::vector<VideoEncoder::ResolutionBitrateLimits> GetResolutionBitrateLimits(
    JNIEnv* env, const JavaRef<jobject>& j_encoder) {
  // The static slot keeps the method id for all wrappers after the first lookup.
  static JavaMethodSlot method(nullptr);
  ScopedJavaLocalRef<jobjectArray> j_limits = CallInstanceMethod<jobjectArray>(
      env, EncoderClass(env), j_encoder.obj(), "getResolutionBitrateLimits",
      "()[Lcom/norvane/vexo/core/VideoEncoder$ResolutionBitrateLimits;", &method);
  // An encoder that knows no limits may answer null as well as an empty array.
  if (j_limits.is_null()) return {};
  // Each array entry becomes one native limit, built from its four getters in the native
  // constructor's argument order: pixels, minimum start bitrate, minimum bitrate, maximum bitrate.
  return JavaToNativeVector<VideoEncoder::ResolutionBitrateLimits>(
      env, j_limits.obj(), [](JNIEnv* env, const JavaRef<jobject>& j_entry) {
        static JavaMethodSlot pixels(nullptr), start(nullptr), min(nullptr), max(nullptr);
        return VideoEncoder::ResolutionBitrateLimits(
            LimitValue(env, j_entry.obj(), "getFrameSizePixels", &pixels),
            LimitValue(env, j_entry.obj(), "getMinStartBitrateBps", &start),
            LimitValue(env, j_entry.obj(), "getMinBitrateBps", &min),
            LimitValue(env, j_entry.obj(), "getMaxBitrateBps", &max));
      });
}

// Chooses the frame-dropping flag sent with every LayerConfig. Generic codecs always drop, the
// named codecs use their own setting, and any other type reports no dropping.
bool FrameDroppingEnabled(const VideoCodec& codec) {
  switch (codec.codecType) {
    case kVideoCodecGeneric:
      return true;
    case kVideoCodecVP8:
      return codec.VP8().frameDroppingOn;
    case kVideoCodecVP9:
      return codec.VP9().frameDroppingOn;
    case kVideoCodecH264:
      return codec.H264().frameDroppingOn;
    case kVideoCodecH265:
      // H.265 keeps its switch where H.264 does: the first field of the
      // shared settings block.
      return codec.H265().frameDroppingOn;
    default:
      return false;
  }
}

}  // namespace

// Members are initialised in declaration order, so j_encoder_ and int_array_class_ are set before
// the body reads the limits from Java.
VideoEncoderWrapper::VideoEncoderWrapper(JNIEnv* env, const JavaRef<jobject>& j_encoder)
    : j_encoder_(env, j_encoder), int_array_class_(env, FindIntArrayClass(env)) {
  // Limits are read only here; a later InitEncodeInternal rewrites other EncoderInfo fields and
  // leaves these alone.
  encoder_info_.resolution_bitrate_limits = GetResolutionBitrateLimits(env, j_encoder);
  // Registered last, so an encoded frame can only reach a wrapper whose construction has finished;
  // live_id_ stays 0 until this point.
  live_id_ = internal::LiveWrappers<VideoEncoderWrapper>::Get().Add(this);
}

VideoEncoderWrapper::~VideoEncoderWrapper() {
  // Once the id is removed, later OnEncodedFrameIfAlive calls with it find no wrapper, and their
  // frames are dropped with a warning.
  internal::LiveWrappers<VideoEncoderWrapper>::Get().Remove(live_id_);
}

void VideoEncoderWrapper::OnEncodedFrameIfAlive(JNIEnv* env, jlong j_wrapper,
                                                const JavaRef<jobject>& j_image) {
  // RunIfAlive reports whether the id named a registered wrapper, and the lambda runs only in that
  // case.
  const bool delivered = internal::LiveWrappers<VideoEncoderWrapper>::Get().RunIfAlive(
      static_cast<int64_t>(j_wrapper),
      [&](VideoEncoderWrapper* live) { live->OnEncodedFrame(env, j_image); });
  if (!delivered) {
    RTC_LOG(LS_WARNING) << "Encoded frame for a released encoder wrapper dropped";
  }
}

int VideoEncoderWrapper::InitEncode(const VideoCodec* codec_settings, const Settings& settings) {
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Stored under the mutex because OnEncodedFrame reads the codec type on Java's output thread.
    // A reset in HandleReturnCode re-initialises from this copy.
    codec_settings_ = *codec_settings;
  }
  // Both must be set before InitEncodeInternal, because NewJavaSettings reads them when it builds
  // the Java Settings.
  capabilities_ = settings.capabilities;
  number_of_cores_ = settings.number_of_cores;
  return InitEncodeInternal(env);
}

ScopedJavaLocalRef<jobject> VideoEncoderWrapper::NewJavaSettings(JNIEnv* env,
                                                                 const VideoCodec& codec,
                                                                 int layers,
                                                                 bool automatic_resize) {
  // If InitEncode gave no capabilities, Java is told that loss notification is off.
  static JavaMethodSlot capabilities_constructor(nullptr);
  ScopedJavaLocalRef<jobject> j_capabilities = NewJavaObject<jobject>(
      env,
      LazyGetClass(env, kClassPath_com_norvane_vexo_core_VideoEncoder_00024Capabilities,
                   &g_com_norvane_vexo_core_VideoEncoder_00024Capabilities_clazz),
      "(Z)V", &capabilities_constructor,
      static_cast<jboolean>(capabilities_.value_or(Capabilities(false)).loss_notification));

  jclass layer_class =
      LazyGetClass(env, kClassPath_com_norvane_vexo_core_VideoEncoder_00024LayerConfig,
                   &g_com_norvane_vexo_core_VideoEncoder_00024LayerConfig_clazz);
  // The array has exactly `layers` slots and the loop fills slot i with layer i, so the loop's
  // direction does not change the array's contents.
  ScopedJavaLocalRef<jobjectArray> j_layers(env, env->NewObjectArray(layers, layer_class, nullptr));
  CheckNoJavaException(env, "NewObjectArray(LayerConfig)");
  // Computed once, so every layer gets the same frame-dropping flag.
  const bool frame_dropping = FrameDroppingEnabled(codec);
  for (int i = layers - 1; i >= 0; --i) {
    const SimulcastStream& stream = codec.simulcastStream[i];
    static JavaMethodSlot layer_constructor(nullptr);
    // Arguments follow the descriptor: index, width, height, active, the fixed fifth flag, max
    // frame rate, target bitrate, max bitrate, frame dropping, the fixed tenth value, temporal
    // layer count.
    ScopedJavaLocalRef<jobject> j_layer = NewJavaObject<jobject>(
        env, layer_class, "(IIIZZFIIZII)V", &layer_constructor, static_cast<jint>(i),
        static_cast<jint>(stream.width), static_cast<jint>(stream.height),
        static_cast<jboolean>(stream.active), static_cast<jboolean>(kLayerConfigFifthArgument),
        static_cast<jfloat>(stream.maxFramerate), static_cast<jint>(stream.targetBitrate),
        static_cast<jint>(stream.maxBitrate), static_cast<jboolean>(frame_dropping),
        kLayerConfigTenthArgument, static_cast<jint>(stream.numberOfTemporalLayers));
    env->SetObjectArrayElement(j_layers.obj(), i, j_layer.obj());
  }

  jclass settings_class =
      LazyGetClass(env, kClassPath_com_norvane_vexo_core_VideoEncoder_00024Settings,
                   &g_com_norvane_vexo_core_VideoEncoder_00024Settings_clazz);
  static JavaMethodSlot settings_constructor(nullptr);
  // Settings carries the codec-wide values; the per-layer array is attached afterwards through
  // setLayerConfigs, not through the constructor.
  ScopedJavaLocalRef<jobject> j_settings = NewJavaObject<jobject>(
      env, settings_class, "(IIIIIIZLcom/norvane/vexo/core/VideoEncoder$Capabilities;)V",
      &settings_constructor, static_cast<jint>(number_of_cores_), static_cast<jint>(codec.width),
      static_cast<jint>(codec.height), static_cast<jint>(codec.startBitrate),
      static_cast<jint>(codec.maxFramerate), static_cast<jint>(codec.numberOfSimulcastStreams),
      static_cast<jboolean>(automatic_resize), j_capabilities.obj());
  static JavaMethodSlot set_layer_configs(nullptr);
  CallInstanceMethod<void>(env, settings_class, j_settings.obj(), "setLayerConfigs",
                           "([Lcom/norvane/vexo/core/VideoEncoder$LayerConfig;)V",
                           &set_layer_configs, j_layers.obj());
  return j_settings;
}

int32_t VideoEncoderWrapper::InitEncodeInternal(JNIEnv* env) {
  VideoCodec codec;
  // These defaults stay in force for codecs other than VP8 and VP9: resizing on and one layer.
  bool automatic_resize = true;
  int layers = 1;
  {
    std::lock_guard<std::mutex> lock(lock_);
    switch (codec_settings_.codecType) {
      case kVideoCodecVP8:
        automatic_resize = codec_settings_.VP8()->automaticResizeOn;
        break;
      case kVideoCodecVP9:
        automatic_resize = codec_settings_.VP9()->automaticResizeOn;
        // Each VP9 init restarts the group of frames at index 0, so OnEncodedFrame counts from the
        // start of the new structure.
        gof_.SetGofInfoVP9(kTemporalStructureMode1);
        gof_idx_ = 0;
        break;
      default:
        break;
    }
    // A codec without simulcast is one layer at the codec's size.
    if (codec_settings_.numberOfSimulcastStreams == 0) {
      codec_settings_.simulcastStream[0].width = codec_settings_.width;
      codec_settings_.simulcastStream[0].height = codec_settings_.height;
    }
    // More layers than the settings can hold would read past them.
    layers = std::min<int>(SimulcastUtility::NumberOfSimulcastStreams(codec_settings_),
                           static_cast<int>(kMaxSimulcastStreams));
    // Copied so that the Java calls below run without holding the mutex, which OnEncodedFrame also
    // takes.
    codec = codec_settings_;
  }

  ScopedJavaLocalRef<jobject> j_settings = NewJavaSettings(env, codec, layers, automatic_resize);
  static JavaMethodSlot create_callback(nullptr);
  // The callback carries live_id_ rather than an address, so Java's encoded frames are routed back
  // through the registry to OnEncodedFrameIfAlive.
  ScopedJavaLocalRef<jobject> j_callback = CallStaticMethod<jobject>(
      env, EncoderWrapperClass(env), "createEncoderCallback",
      "(J)Lcom/norvane/vexo/core/VideoEncoder$Callback;", &create_callback,
      static_cast<jlong>(live_id_));
  static JavaMethodSlot init_encode(nullptr);
  ScopedJavaLocalRef<jobject> j_status = CallInstanceMethod<jobject>(
      env, EncoderClass(env), j_encoder_.obj(), "initEncode",
      "(Lcom/norvane/vexo/core/VideoEncoder$Settings;Lcom/norvane/vexo/core/"
      "VideoEncoder$Callback;)Lcom/norvane/vexo/core/VideoCodecStatus;",
      &init_encode, j_settings.obj(), j_callback.obj());
  // The status decides initialized_ below, but the encoder info is refreshed whatever Java
  // answered.
  const int32_t status = JavaToNativeVideoCodecStatus(env, j_status);
  RTC_LOG(LS_INFO) << "initEncode: " << status;

  static JavaMethodSlot get_name(nullptr), is_hardware_encoder(nullptr);
  ScopedJavaLocalRef<jstring> j_name = CallInstanceMethod<jstring>(
      env, EncoderClass(env), j_encoder_.obj(), "getImplementationName", "()Ljava/lang/String;",
      &get_name);
  const std::string implementation_name = JavaToStdString(env, j_name);
  const ScalingSettings scaling_settings = GetScalingSettingsInternal(env, codec.codecType);
  const bool is_hardware = CallInstanceMethod<jboolean>(
      env, EncoderClass(env), j_encoder_.obj(), "isHardwareEncoder", "()Z", &is_hardware_encoder);
  {
    std::lock_guard<std::mutex> lock(lock_);
    encoder_info_.supports_native_handle = true;
    encoder_info_.implementation_name = implementation_name;
    encoder_info_.scaling_settings = scaling_settings;
    encoder_info_.is_hardware_accelerated = is_hardware;
    encoder_info_.has_internal_source = false;
    // Parser state is reset for the layer count computed above, under the same lock OnEncodedFrame
    // takes before it parses.
    qp_parser_.ResetLayers(static_cast<size_t>(layers));
  }
  // Only kEncoderOk sets the flag; while it is unset, Encode answers with the fallback code.
  if (status == kEncoderOk) initialized_ = true;
  return status;
}

VideoEncoder::ScalingSettings VideoEncoderWrapper::GetScalingSettingsInternal(
    JNIEnv* env, VideoCodecType codec_type) const {
  static JavaMethodSlot get_scaling(nullptr), get_on(nullptr), get_low(nullptr),
      get_high(nullptr);
  // Java's ScalingSettings is read through static helpers on the wrapper class, which return the
  // on flag and the two optional thresholds.
  ScopedJavaLocalRef<jobject> j_scaling = CallInstanceMethod<jobject>(
      env, EncoderClass(env), j_encoder_.obj(), "getScalingSettings",
      "()Lcom/norvane/vexo/core/VideoEncoder$ScalingSettings;", &get_scaling);
  const bool on = CallStaticMethod<jboolean>(
      env, EncoderWrapperClass(env), "getScalingSettingsOn",
      "(Lcom/norvane/vexo/core/VideoEncoder$ScalingSettings;)Z", &get_on, j_scaling.obj());
  // Returned when scaling is off, or when the codec type has no defaults: the thresholds are unset
  // and only the minimum frame size is given.
  ScalingSettings off;
  off.min_pixels_per_frame = kMinPixelsPerFrame;
  if (!on) return off;

  ScopedJavaLocalRef<jobject> j_low = CallStaticMethod<jobject>(
      env, EncoderWrapperClass(env), "getScalingSettingsLow",
      "(Lcom/norvane/vexo/core/VideoEncoder$ScalingSettings;)Ljava/lang/Integer;", &get_low,
      j_scaling.obj());
  ScopedJavaLocalRef<jobject> j_high = CallStaticMethod<jobject>(
      env, EncoderWrapperClass(env), "getScalingSettingsHigh",
      "(Lcom/norvane/vexo/core/VideoEncoder$ScalingSettings;)Ljava/lang/Integer;", &get_high,
      j_scaling.obj());
  const absl::optional<int32_t> low = JavaToNativeOptionalInt(env, j_low.obj());
  const absl::optional<int32_t> high = JavaToNativeOptionalInt(env, j_high.obj());
  // Two thresholds from Java win for every codec, VP9 included; only a partial answer falls
  // through to the defaults below. For VP8 with low 30 and no high, the result is (30, 95).
  if (low && high) return ScalingSettings(*low, *high, kMinPixelsPerFrame);
  switch (codec_type) {
    case kVideoCodecVP8:
      return ScalingSettings(low.value_or(kLowVp8QpThreshold), high.value_or(kHighVp8QpThreshold),
                             kMinPixelsPerFrame);
    case kVideoCodecVP9:
      // VP9's thresholds are fixed: a partial answer from Java does not move them.
      return ScalingSettings(kLowVp9QpThreshold, kHighVp9QpThreshold, kMinPixelsPerFrame);
    case kVideoCodecH264:
      return ScalingSettings(low.value_or(kLowH264QpThreshold),
                             high.value_or(kHighH264QpThreshold), kMinPixelsPerFrame);
    // Any other codec type with a partial answer gets scaling off.
    default:
      return off;
  }
}

int32_t VideoEncoderWrapper::RegisterEncodeCompleteCallback(EncodedImageCallback* callback) {
  std::lock_guard<std::mutex> lock(lock_);
  // Guarded because OnEncodedFrame copies it on Java's output thread. A null callback makes
  // encoded frames be dropped silently.
  callback_ = callback;
  return kEncoderOk;
}

int32_t VideoEncoderWrapper::Release() {
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  static JavaMethodSlot release(nullptr);
  ScopedJavaLocalRef<jobject> j_status =
      CallInstanceMethod<jobject>(env, EncoderClass(env), j_encoder_.obj(), "release",
                                  "()Lcom/norvane/vexo/core/VideoCodecStatus;", &release);
  const int32_t status = JavaToNativeVideoCodecStatus(env, j_status);
  RTC_LOG(LS_INFO) << "release: " << status;
  // Cleared whatever Java answered, so Encode asks for fallback until a later init succeeds.
  initialized_ = false;
  return status;
}

int32_t VideoEncoderWrapper::Encode(const VideoFrame& frame,
                                    const std::vector<VideoFrameType>* frame_types) {
  // Before a successful init, or after Release, frames are refused with the fallback code and Java
  // is not called.
  if (!initialized_) return kEncoderFallbackSoftware;
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  // A null frame_types becomes an empty Java array, not a null one.
  ScopedJavaLocalRef<jobjectArray> j_frame_types = NativeToJavaFrameTypeArray(
      env, frame_types != nullptr ? *frame_types : std::vector<VideoFrameType>());
  static JavaMethodSlot encode_info_constructor(nullptr);
  ScopedJavaLocalRef<jobject> j_encode_info = NewJavaObject<jobject>(
      env,
      LazyGetClass(env, kClassPath_com_norvane_vexo_core_VideoEncoder_00024EncodeInfo,
                   &g_com_norvane_vexo_core_VideoEncoder_00024EncodeInfo_clazz),
      "([Lcom/norvane/vexo/core/EncodedImage$FrameType;)V", &encode_info_constructor,
      j_frame_types.obj());
  ScopedJavaLocalRef<jobject> j_frame = NativeToJavaVideoFrame(env, frame);
  static JavaMethodSlot encode(nullptr);
  ScopedJavaLocalRef<jobject> j_status = CallInstanceMethod<jobject>(
      env, EncoderClass(env), j_encoder_.obj(), "encode",
      "(Lcom/norvane/vexo/core/VideoFrame;Lcom/norvane/vexo/core/VideoEncoder$EncodeInfo;)"
      "Lcom/norvane/vexo/core/VideoCodecStatus;",
      &encode, j_frame.obj(), j_encode_info.obj());
  // The Java frame made for this call is released once encode returns, whatever its status.
  ReleaseJavaVideoFrame(env, j_frame);
  // A negative status may reset the Java encoder before this call returns.
  return HandleReturnCode(env, j_status, "encode");
}

void VideoEncoderWrapper::SetRates(const RateControlParameters& parameters) {
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  // A full kMaxSpatialLayers by kMaxTemporalStreams int matrix is sent, one row per spatial layer,
  // however many layers are actually in use.
  ScopedJavaLocalRef<jobjectArray> j_bitrates(
      env, env->NewObjectArray(static_cast<jsize>(kMaxSpatialLayers), int_array_class_.obj(),
                               nullptr));
  CheckNoJavaException(env, "NewObjectArray([I)");
  for (size_t spatial = 0; spatial < kMaxSpatialLayers; ++spatial) {
    int32_t row[kMaxTemporalStreams];
    for (size_t temporal = 0; temporal < kMaxTemporalStreams; ++temporal) {
      row[temporal] = static_cast<int32_t>(parameters.bitrate.GetBitrate(spatial, temporal));
    }
    ScopedJavaLocalRef<jintArray> j_row = NativeToJavaIntArray(env, row, kMaxTemporalStreams);
    env->SetObjectArrayElement(j_bitrates.obj(), static_cast<jsize>(spatial), j_row.obj());
  }
  static JavaMethodSlot allocation_constructor(nullptr);
  ScopedJavaLocalRef<jobject> j_allocation = NewJavaObject<jobject>(
      env,
      LazyGetClass(env, kClassPath_com_norvane_vexo_core_VideoEncoder_00024BitrateAllocation,
                   &g_com_norvane_vexo_core_VideoEncoder_00024BitrateAllocation_clazz),
      "([[I)V", &allocation_constructor, j_bitrates.obj());
  // Rounds to the nearest whole frame rate: 29.97 becomes 30 and 29.4 becomes 29.
  const jint framerate = static_cast<jint>(parameters.framerate_fps + 0.5);
  static JavaMethodSlot set_rate_allocation(nullptr);
  ScopedJavaLocalRef<jobject> j_status = CallInstanceMethod<jobject>(
      env, EncoderClass(env), j_encoder_.obj(), "setRateAllocation",
      "(Lcom/norvane/vexo/core/VideoEncoder$BitrateAllocation;I)"
      "Lcom/norvane/vexo/core/VideoCodecStatus;",
      &set_rate_allocation, j_allocation.obj(), framerate);
  // SetRates cannot report a status, but a negative one still goes through fallback or reset
  // handling.
  HandleReturnCode(env, j_status, "setRateAllocation");
}

void VideoEncoderWrapper::OnActiveSimulcastUpdate(const std::vector<bool>& active_streams) {
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  ScopedJavaLocalRef<jbooleanArray> j_active =
      NativeToJavaPrimitiveBooleanArray(env, active_streams);
  static JavaMethodSlot method(nullptr);
  // Sent to Java directly; it takes neither the mutex nor a prior init.
  CallInstanceMethod<void>(env, EncoderClass(env), j_encoder_.obj(), "OnActiveSimulcastUpdate",
                           "([Z)V", &method, j_active.obj());
}

VideoEncoder::EncoderInfo VideoEncoderWrapper::GetEncoderInfo() const {
  std::lock_guard<std::mutex> lock(lock_);
  // Returned by copy under the lock, since InitEncodeInternal rewrites it.
  return encoder_info_;
}

bool VideoEncoderWrapper::isSupportVQC() {
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  static JavaMethodSlot method(nullptr);
  // Java is asked on every call; the answer is not cached.
  return CallInstanceMethod<jboolean>(env, EncoderClass(env), j_encoder_.obj(), "isSupportVQC",
                                      "()Z", &method);
}

int32_t VideoEncoderWrapper::HandleReturnCode(JNIEnv* env, const JavaRef<jobject>& j_status,
                                              const char* method) {
  const int32_t value = JavaToNativeVideoCodecStatus(env, j_status);
  // Non-negative statuses pass through unchanged.
  if (value >= 0) return value;
  RTC_LOG(LS_WARNING) << method << ": " << value;
  if (value == kEncoderUninitialized || value == kEncoderFallbackSoftware) {
    RTC_LOG(LS_WARNING) << "Java encoder requested software fallback.";
    return kEncoderFallbackSoftware;
  }
  // Any other negative status triggers one reset with the stored codec settings. On success it
  // returns kEncoderError, so this call counts as failed while the encoder keeps running. Release
  // clears initialized_ and a good reinit sets it again.
  if (Release() == kEncoderOk && InitEncodeInternal(env) == kEncoderOk) {
    RTC_LOG(LS_WARNING) << "Reset Java encoder.";
    return kEncoderError;
  }
  RTC_LOG(LS_WARNING) << "Unable to reset Java encoder.";
  return kEncoderFallbackSoftware;
}

void VideoEncoderWrapper::OnEncodedFrame(JNIEnv* env, const JavaRef<jobject>& j_image) {
  // The image is converted from Java before the lock is taken, so the mutex is not held across a
  // Java call.
  EncodedImage image = JavaToNativeEncodedImage(env, j_image);
  const int64_t capture_time_ns = GetJavaEncodedImageCaptureTimeNs(env, j_image);
  image.SetTimestamp(static_cast<uint32_t>(GetJavaEncodedImageTimestamp(env, j_image)));
  // Nanoseconds become milliseconds by integer division: 1,234,567,890 ns becomes 1234 ms.
  image.capture_time_ms_ = capture_time_ns / rtc::kNumNanosecsPerMillisec;

  CodecSpecificInfo info;
  RTPFragmentationHeader fragments;
  EncodedImageCallback* callback = nullptr;
  {
    std::lock_guard<std::mutex> lock(lock_);
    const VideoCodecType codec_type = codec_settings_.codecType;
    // Fragments and QP depend on the codec type, so they are derived under the same lock that
    // guards codec_settings_ and the per-layer parsers.
    fragments = FragmentEncodedFrame(codec_type, image.data(), image.size());
    // -1 is "not reported"; any other negative value is Java's and stays.
    if (image.qp_ == -1) {
      image.qp_ = qp_parser_.ParseQp(codec_type, image.SpatialIndex(), image.data(), image.size());
    }
    info.codecType = codec_type;
    // VP8 frames are marked as reference frames with no temporal layer and no key index.
    if (codec_type == kVideoCodecVP8) {
      info.codecSpecific.VP8.nonReference = false;
      info.codecSpecific.VP8.temporalIdx = kNoTemporalIdx;
      info.codecSpecific.VP8.layerSync = false;
      info.codecSpecific.VP8.keyIdx = -1;
    } else if (codec_type == kVideoCodecVP9) {
      CodecSpecificInfoVP9& vp9 = info.codecSpecific.VP9;
      const bool key = image._frameType == VideoFrameType::kVideoFrameKey;
      // A key frame restarts the group. With a group of four frames, the images key, delta, delta,
      // delta, delta get indices 0, 1, 2, 3, 0.
      if (key) gof_idx_ = 0;
      // A group of frames is set up at every VP9 init; an image before any
      // init has none and stays at index 0.
      vp9.gof_idx = static_cast<uint8_t>(
          gof_.num_frames_in_gof > 0 ? gof_idx_++ % gof_.num_frames_in_gof : 0);
      vp9.inter_pic_predicted = !key;
      vp9.flexible_mode = false;
      // Only key frames carry scalability data and the first layer's resolution, which is taken
      // from the encoded size and cast to 16 bits.
      vp9.ss_data_available = key;
      vp9.temporal_idx = kNoTemporalIdx;
      vp9.temporal_up_switch = true;
      vp9.inter_layer_predicted = false;
      vp9.num_spatial_layers = 1;
      vp9.first_frame_in_picture = true;
      vp9.end_of_picture = true;
      vp9.spatial_layer_resolution_present = key;
      if (key) {
        vp9.width[0] = static_cast<uint16_t>(image._encodedWidth);
        vp9.height[0] = static_cast<uint16_t>(image._encodedHeight);
        vp9.gof.CopyGofInfoVP9(gof_);
      }
    }
    // The callback is copied out and run after unlocking, so the mutex is not held while
    // downstream code handles the image.
    callback = callback_;
  }
  if (callback != nullptr) callback->OnEncodedImage(image, &info, &fragments);
}

}  // namespace jni
}  // namespace vrtc

// The JNI entry for the Java class. j_wrapper is the registry id given to createEncoderCallback,
// not a pointer.
extern "C" JNIEXPORT void JNICALL Java_com_norvane_vexo_core_VideoEncoderWrapper_nativeOnEncodedFrame(
    JNIEnv* env, jclass, jlong j_wrapper, jobject j_image) {
  vrtc::jni::VideoEncoderWrapper::OnEncodedFrameIfAlive(env, j_wrapper,
                                                        vrtc::JavaParamRef<jobject>(env, j_image));
}
