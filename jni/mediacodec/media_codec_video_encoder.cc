/*
 * Wraps a Java-side platform hardware video encoder behind the native VideoEncoder interface and
 * drives it over JNI. InitEncode picks the profile and quality-scaler thresholds.
 * InitEncodeInternal then configures the Java codec; for byte-buffer input it also takes global
 * references to the codec's input buffers and chooses a pixel layout. Encode decides key frames
 * and drops, hands each frame to Java as a frame or as converted I420 bytes, queues the frame's
 * metadata, and drains outputs, while a delayed EncodeTask keeps draining between frames. Hardware
 * errors switch to software fallback when the built-in software factory supports the format, and
 * otherwise reset the codec.
 */
#include "jni/mediacodec/media_codec_video_encoder.h"

#include <stdio.h>

#include <algorithm>
#include <string>
#include <utility>

#include "api/task_queue/task_queue_base.h"
#include "api/video/encoded_image.h"
#include "api/video/i420_buffer.h"
#include "api/video/rtp_fragmentation_header.h"
#include "api/video_codecs/video_error_codes.h"
#include "jni/generated/mediacodec_class_slots.h"
#include "jni/java_types.h"
#include "jni/jni_generator_helper.h"
#include "jni/jvm.h"
#include "jni/mediacodec/encoded_output.h"
#include "jni/mediacodec/internal/java_calls.h"
#include "jni/video/codec_values.h"
#include "jni/video/video_frame.h"
#include "libyuv/convert_from.h"
#include "libyuv/video_common.h"
#include "media/base/codec.h"
#include "media/base/h264_profile_level_id.h"
#include "media/engine/internal_encoder_factory.h"
#include "modules/video_coding/codecs/vp8/include/vp8_globals.h"
#include "modules/video_coding/include/video_codec_interface.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace jni {
namespace {

using mediacodec_internal::CallTolerant;
using mediacodec_internal::CheckException;

// Colour formats the platform codec may ask its byte-buffer input in.
constexpr int kEncoderColorFormatYuv420Planar = 19;
constexpr int kEncoderColorFormatYuv420SemiPlanar = 21;
// The two vendor-specific values are mapped to NV12 input in InitEncodeInternal, the same as the
// standard semi-planar value.
constexpr int kEncoderColorFormatVendorSemiPlanarA = 0x7FA30C04;
constexpr int kEncoderColorFormatVendorSemiPlanarB = 0x7FA30C00;

// Frames in the codec before input is dropped, and drops in a row that mean
// the codec is stuck.
constexpr size_t kMaxEncoderFramesInFlight = 3;
// With three frames in flight, sixty drops in a row make Encode report the encoder as stuck and
// take the hardware error path.
constexpr int kMaxConsecutiveFullQueueDrops = 60;
// A pause after which a key frame is forced, and the frames that must have
// arrived since the last forced one.
constexpr int64_t kEncoderKeyFramePauseMs = 350;
constexpr int kEncoderKeyFrameMinFrames = 6;
// Only the first ten input and output frames of each set-up are logged, counted by
// frames_encoded_, which InitEncodeInternal resets.
constexpr int kEncoderFramesLogged = 10;
// LogStatistics prints and resets its window counters at most once per this period unless forced.
constexpr int kEncoderStatisticsPeriodMs = 3000;
// Start frame rate used when none is given, and the cap on any frame rate passed at set-up.
constexpr int kEncoderMaxInitFps = 30;
// Cap on the rounded frame rate that SetRates sends to Java.
constexpr uint32_t kEncoderMaxFps = 60;
// Reported to the quality scaler as the smallest picture it may scale down to, e.g. 160 x 90.
constexpr int kEncoderMinPixelsPerFrame = 14400;
// Delay before the next output poll while frames are in the codec; the next constant is the delay
// while none are.
constexpr int kEncoderPollWithFramesMs = 10;
constexpr int kEncoderPollIdleMs = 100;

// Looks up the Java output-info class and caches it in its generated slot.
jclass OutputBufferInfoClass(JNIEnv* env) {
  return LazyGetClass(
      env, kClassPath_com_norvane_vexo_core_MediaCodecVideoEncoder_00024OutputBufferInfo,
      &g_com_norvane_vexo_core_MediaCodecVideoEncoder_00024OutputBufferInfo_clazz);
}

}  // namespace

// Creates the Java encoder through its no-argument constructor and holds it by a global reference,
// so it outlives this JNI call. No codec is configured until InitEncode.
MediaCodecVideoEncoder::MediaCodecVideoEncoder(JNIEnv* env, const SdpVideoFormat& format,
                                               bool has_egl_context,
                                               const rtc::MonotonicClock* clock)
    : format_(format), clock_(clock), has_egl_context_(has_egl_context) {
  // Static, so the method ID is resolved once and shared by every instance; the other static slots
  // below work the same way.
  static JavaMethodSlot constructor(nullptr);
  j_media_codec_video_encoder_ = ScopedJavaGlobalRef<jobject>(
      env, NewJavaObject<jobject>(env, EncoderClass(env), "()V", &constructor));
}

// Releases the codec if it is still set up, then drops the weak-pointer factory so a queued or
// parked EncodeTask finds no encoder.
MediaCodecVideoEncoder::~MediaCodecVideoEncoder() {
  if (inited_) Release();
  weak_factory_.reset();
}

jclass MediaCodecVideoEncoder::EncoderClass(JNIEnv* env) const {
  return LazyGetClass(env, kClassPath_com_norvane_vexo_core_MediaCodecVideoEncoder,
                      &g_com_norvane_vexo_core_MediaCodecVideoEncoder_clazz);
}

// Derived from the SDP format name on every call, so it cannot change after construction.
VideoCodecType MediaCodecVideoEncoder::codec_type() const {
  return CodecTypeFromName(format_.name);
}

// Checks the settings, picks the quality-scaler thresholds and H.264 profile, fills encoder_info_,
// and hands the size, start bitrate and frame rate to InitEncodeInternal. Once software fallback
// has been decided it returns OK without doing anything. Two or more simulcast streams make it ask
// for software fallback instead.
int MediaCodecVideoEncoder::InitEncode(const VideoCodec* codec_settings,
                                       const Settings& /*settings*/) {
  if (codec_settings == nullptr) {
    RTC_LOG(LS_ERROR) << "NULL VideoCodec instance";
    return VRTC_VIDEO_CODEC_ERR_PARAMETER;
  }
  const VideoCodecType type = codec_type();
  // A mismatched codec type ends the process rather than returning an error.
  RTC_CHECK(codec_settings->codecType == type)
      << "Unsupported codec " << codec_settings->codecType << " for " << type;
  if (sw_fallback_required_) return VRTC_VIDEO_CODEC_OK;

  codec_mode_ = codec_settings->mode;
  const int width = codec_settings->width;
  const int height = codec_settings->height;
  // Only VP8 and VP9 settings carry a resize switch; every other codec type is always scaled.
  if (type == kVideoCodecVP9) {
    scale_ = codec_settings->VP9().automaticResizeOn;
  } else if (type == kVideoCodecVP8) {
    scale_ = codec_settings->VP8().automaticResizeOn;
  } else {
    scale_ = true;
  }
  RTC_LOG(LS_INFO) << "InitEncode request: " << width << " x " << height;
  RTC_LOG(LS_INFO) << "Encoder automatic resize " << (scale_ ? "enabled" : "disabled");

  if (codec_settings->numberOfSimulcastStreams >= 2) {
    RTC_LOG(LS_INFO) << "Number of simulcast layers requested: "
                     << static_cast<int>(codec_settings->numberOfSimulcastStreams)
                     << ". Requesting software fallback.";
    return VRTC_VIDEO_CODEC_FALLBACK_SOFTWARE;
  }

  // Every codec passes a profile to Java, and non-H.264 codecs send baseline. For H.264, SDP
  // parameters that yield no profile give constrained baseline.
  profile_ = kProfileBaseline;
  if (type == kVideoCodecH264) {
    absl::optional<H264ProfileLevelId> id = ParseSdpForH264ProfileLevelId(format_.parameters);
    profile_ = id ? id->profile : kProfileConstrainedBaseline;
    RTC_LOG(LS_INFO) << "H.264 profile: " << profile_;
  }

  encoder_info_.supports_native_handle = has_egl_context_;
  encoder_info_.implementation_name = "MediaCodec";

  absl::optional<QpThresholds> thresholds;
  if (scale_) {
    // The trial string must read Enabled-lowVP8,highVP8,lowH264,highH264; e.g. Enabled-30,90,25,38
    // gives VP8 (30, 90) and H.264 (25, 38). If any pair fails high > low > 0, neither pair is
    // used and the defaults below apply. VP9 never takes custom values.
    if (IsFieldTrialEnabled("VRTC-CustomQPThresholds")) {
      const std::string value = FindFieldTrial("VRTC-CustomQPThresholds");
      RTC_LOG(LS_INFO) << "QP custom thresholds: " << value << " for codec " << type;
      unsigned low_vp8 = 0, high_vp8 = 0, low_h264 = 0, high_h264 = 0;
      if (sscanf(value.c_str(), "Enabled-%u,%u,%u,%u", &low_vp8, &high_vp8, &low_h264,
                 &high_h264) == 4 &&
          high_vp8 > low_vp8 && low_vp8 > 0 && high_h264 > low_h264 && low_h264 > 0) {
        if (type == kVideoCodecH264) thresholds = QpThresholds(low_h264, high_h264);
        if (type == kVideoCodecVP8) thresholds = QpThresholds(low_vp8, high_vp8);
      }
    }
    if (!thresholds) {
      switch (type) {
        case kVideoCodecVP8: thresholds = QpThresholds(29, 95); break;
        case kVideoCodecVP9: thresholds = QpThresholds(96, 185); break;
        case kVideoCodecH264: thresholds = QpThresholds(24, 37); break;
        default: break;
      }
    }
  }
  // When scale_ is false, or the codec type has no default, thresholds stays empty in the reported
  // scaling settings.
  encoder_info_.scaling_settings = ScalingSettings();
  encoder_info_.scaling_settings.thresholds = thresholds;
  encoder_info_.scaling_settings.min_pixels_per_frame = kEncoderMinPixelsPerFrame;
  encoder_info_.is_hardware_accelerated = true;
  encoder_info_.has_internal_source = false;

  // A second set-up without Release gives the first codec back instead of
  // leaking it (and its input buffers) in the Java side.
  if (inited_) Release();

  // Texture input is asked for only when the caller expects textures and a graphics context
  // exists.
  return InitEncodeInternal(width, height, codec_settings->startBitrate,
                            codec_settings->maxFramerate,
                            codec_settings->expect_encode_from_texture && has_egl_context_);
}

// Resets every per-session counter and queue, configures the Java codec, and for byte-buffer input
// fetches and checks the input buffers and the pixel layout. Zero kbps reuses the last set bitrate
// and zero fps uses kEncoderMaxInitFps; resets and reconfigurations rely on both. Any failure runs
// ProcessHWErrorOnCodecThread without a reset, which may set sw_fallback_required_, and returns an
// error with inited_ still false.
int32_t MediaCodecVideoEncoder::InitEncodeInternal(int width, int height, int kbps, int fps,
                                                   bool use_surface) {
  if (sw_fallback_required_) return VRTC_VIDEO_CODEC_OK;
  // Texture input needs a graphics context to hand the texture over; without
  // one the Java side takes the picture through toI420() into byte buffers.
  if (!has_egl_context_) use_surface = false;

  JNIEnv* env = AttachCurrentThreadIfNeeded();
  ScopedLocalRefFrame local_ref_frame(env);
  const VideoCodecType type = codec_type();
  RTC_LOG(LS_INFO) << "InitEncodeInternal Type: " << type << ", " << width << " x " << height
                   << ". Bitrate: " << kbps << " kbps. Fps: " << fps << ". Profile: " << profile_
                   << ".";
  // E.g. a reset after SetRates asked for 800 kbps restarts at 800 kbps rather than at zero.
  if (kbps == 0) kbps = static_cast<int>(last_set_bitrate_kbps_);
  if (fps == 0) fps = kEncoderMaxInitFps;

  width_ = width;
  height_ = height;
  current_timestamp_us_ = 0;
  frames_received_ = 0;
  frames_encoded_ = 0;
  frames_dropped_media_encoder_ = 0;
  consecutive_full_queue_frame_drops_ = 0;
  last_set_bitrate_kbps_ = static_cast<uint32_t>(kbps);
  // The frame rate kept here is capped at 30, though SetRates may later raise it up to 60.
  last_set_fps_ = static_cast<uint32_t>(std::min(fps, kEncoderMaxInitFps));
  // Bytes in one 4:2:0 picture: e.g. 640 x 480 gives 460800, the size every byte input buffer must
  // hold.
  yuv_size_ = width_ * height_ * 3 / 2;
  stat_start_time_ms_ = clock_->NowMillis();
  current_frames_ = 0;
  current_bytes_ = 0;
  current_acc_qp_ = 0;
  current_encoding_time_ms_ = 0;
  output_timestamp_ = 0;
  output_render_time_ms_ = 0;
  // -1 marks that no input or output has been seen yet, for the latency log.
  last_input_timestamp_ms_ = -1;
  last_output_timestamp_ms_ = -1;
  input_frame_infos_.clear();
  drop_next_input_frame_ = false;
  // VP9 outputs cycle through this single-layer group of frames, and gof_idx_ restarts at every
  // key frame.
  gof_.SetGofInfoVP9(kTemporalStructureMode1);
  gof_idx_ = 0;
  use_surface_ = use_surface;
  last_frame_received_ms_ = -1;
  // Starting at the minimum means the first long pause after set-up forces a key frame without
  // first waiting for six more frames.
  frames_received_since_last_key_ = kEncoderKeyFrameMinFrames;

  static JavaMethodSlot from_native_index(nullptr);
  // The Java enum value is looked up by the native codec type's integer index.
  ScopedJavaLocalRef<jobject> j_type = CallStaticMethod<jobject>(
      env,
      LazyGetClass(env, kClassPath_com_norvane_vexo_core_MediaCodecVideoEncoder_00024VideoCodecType,
                   &g_com_norvane_vexo_core_MediaCodecVideoEncoder_00024VideoCodecType_clazz),
      "fromNativeIndex", "(I)Lcom/norvane/vexo/core/MediaCodecVideoEncoder$VideoCodecType;",
      &from_native_index, static_cast<jint>(type));
  static JavaMethodSlot init_encode(nullptr);
  // Passes codec type, profile, width, height, kbps, fps and whether to take input from a surface.
  // A false result means the Java codec could not be configured.
  const jboolean configured = CallTolerant<jboolean>(
      env, EncoderClass(env), j_media_codec_video_encoder_.obj(), "initEncode",
      "(Lcom/norvane/vexo/core/MediaCodecVideoEncoder$VideoCodecType;IIIIIZ)Z", &init_encode,
      j_type.obj(), static_cast<jint>(profile_), static_cast<jint>(width),
      static_cast<jint>(height), static_cast<jint>(kbps), static_cast<jint>(fps),
      static_cast<jboolean>(use_surface));
  if (!configured || CheckException(env)) {
    // A false answer with an exception pending still needs it cleared.
    if (!configured) {
      CheckException(env);
      RTC_LOG(LS_ERROR) << "Failed to configure encoder.";
    } else {
      RTC_LOG(LS_ERROR) << "Exception in init encode.";
    }
    // No reset here: a reset would call this method again.
    ProcessHWErrorOnCodecThread(false);
    return VRTC_VIDEO_CODEC_ERROR;
  }

  // Surface input needs neither byte buffers nor a pixel layout.
  if (!use_surface) {
    static JavaMethodSlot get_input_buffers(nullptr);
    ScopedJavaLocalRef<jobjectArray> j_input_buffers = CallTolerant<jobjectArray>(
        env, EncoderClass(env), j_media_codec_video_encoder_.obj(), "getInputBuffers",
        "()[Ljava/nio/ByteBuffer;", &get_input_buffers);
    if (CheckException(env)) {
      RTC_LOG(LS_ERROR) << "Exception in get input buffers.";
      ProcessHWErrorOnCodecThread(false);
      return VRTC_VIDEO_CODEC_ERROR;
    }
    if (j_input_buffers.is_null()) {
      ProcessHWErrorOnCodecThread(false);
      return VRTC_VIDEO_CODEC_ERROR;
    }

    static JavaMethodSlot get_color_format(nullptr);
    const jint color_format = CallInstanceMethod<jint>(
        env, EncoderClass(env), j_media_codec_video_encoder_.obj(), "getColorFormat", "()I",
        &get_color_format);
    // The reported colour format picks the layout ConvertFromI420 writes; any value not listed is
    // treated as a codec failure.
    switch (color_format) {
      case kEncoderColorFormatYuv420Planar:
        encoder_fourcc_ = libyuv::FOURCC_YU12;
        break;
      case kEncoderColorFormatYuv420SemiPlanar:
      case kEncoderColorFormatVendorSemiPlanarA:
      case kEncoderColorFormatVendorSemiPlanarB:
        encoder_fourcc_ = libyuv::FOURCC_NV12;
        break;
      default:
        RTC_LOG(LS_ERROR) << "Wrong color format.";
        ProcessHWErrorOnCodecThread(false);
        return VRTC_VIDEO_CODEC_ERROR;
    }

    // InitEncode releases before a second set-up, so none are held here.
    input_buffers_.clear();
    // Global references keep the buffers usable across later JNI calls and threads until Release
    // clears them.
    input_buffers_ = JavaToNativeVector<ScopedJavaGlobalRef<jobject>>(
        env, j_input_buffers.obj(), [](JNIEnv* env, const JavaRef<jobject>& j_buffer) {
          return ScopedJavaGlobalRef<jobject>(env, j_buffer);
        });
    for (const ScopedJavaGlobalRef<jobject>& j_buffer : input_buffers_) {
      const int64_t capacity = env->GetDirectBufferCapacity(j_buffer.obj());
      if (CheckException(env)) {
        RTC_LOG(LS_ERROR) << "Exception in get direct buffer capacity.";
        ProcessHWErrorOnCodecThread(false);
        return VRTC_VIDEO_CODEC_ERROR;
      }
      // A device buffer that cannot hold one picture (or is not direct, which
      // reads as -1) would be written past its end: a codec failure, not a
      // reason to end the process.
      if (capacity < yuv_size_) {
        RTC_LOG(LS_ERROR) << "Insufficient capacity: input buffer of " << capacity
                          << " bytes for " << yuv_size_;
        input_buffers_.clear();
        ProcessHWErrorOnCodecThread(false);
        return VRTC_VIDEO_CODEC_ERROR;
      }
    }
  }

  // A fresh weak-pointer factory invalidates any task left from an earlier session, and a new
  // EncodeTask is made ready for Encode to post.
  inited_ = true;
  weak_factory_.reset();
  weak_factory_ = std::make_unique<rtc::WeakPointerFactory<MediaCodecVideoEncoder>>(this);
  encode_task_ = std::make_unique<EncodeTask>(weak_factory_->GetWeakPointer());
  return VRTC_VIDEO_CODEC_OK;
}

// Only stores the pointer. Outputs drained while no callback is set are returned to the codec
// without being passed on.
int32_t MediaCodecVideoEncoder::RegisterEncodeCompleteCallback(EncodedImageCallback* callback) {
  AttachCurrentThreadIfNeeded();
  callback_ = callback;
  return VRTC_VIDEO_CODEC_OK;
}

// Drops the polling task and its weak pointers first, so no queued task drains a codec that is
// being released. It then frees the global buffer references and releases the Java codec. On a
// Java exception it returns an error with inited_ still true, so the destructor or the next
// InitEncode calls Release again.
int32_t MediaCodecVideoEncoder::Release() {
  if (!inited_) return VRTC_VIDEO_CODEC_OK;
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  RTC_LOG(LS_INFO) << "EncoderRelease: Frames received: " << frames_received_
                   << ". Encoded: " << frames_encoded_
                   << ". Dropped: " << frames_dropped_media_encoder_;
  encode_task_.reset();
  weak_factory_.reset();
  ScopedLocalRefFrame local_ref_frame(env);
  input_buffers_.clear();
  static JavaMethodSlot release(nullptr);
  CallTolerant<void>(env, EncoderClass(env), j_media_codec_video_encoder_.obj(), "release", "()V",
                     &release);
  if (CheckException(env)) {
    RTC_LOG(LS_ERROR) << "Exception in release.";
    ProcessHWErrorOnCodecThread(false);
    return VRTC_VIDEO_CODEC_ERROR;
  }
  inited_ = false;
  use_surface_ = false;
  RTC_LOG(LS_INFO) << "EncoderRelease done.";
  return VRTC_VIDEO_CODEC_OK;
}

// Rounds the frame rate to the nearest integer and caps it at 60, and converts the summed bitrate
// to kbps. Java is called only when either value changed. E.g. 29.6 fps and 1234567 bps become 30
// fps and 1234 kbps.
void MediaCodecVideoEncoder::SetRates(const RateControlParameters& parameters) {
  if (sw_fallback_required_) return;
  const uint32_t frame_rate =
      std::min(static_cast<uint32_t>(parameters.framerate_fps + 0.5), kEncoderMaxFps);
  const uint32_t total_bps = parameters.bitrate.get_sum_bps();
  const uint32_t new_kbps = total_bps / 1000;
  if (new_kbps == last_set_bitrate_kbps_ && frame_rate == last_set_fps_) return;

  JNIEnv* env = AttachCurrentThreadIfNeeded();
  ScopedLocalRefFrame local_ref_frame(env);
  // A bitrate under 1 kbps or a zero frame rate keeps the previous value, so Java never receives
  // zero from here.
  if (total_bps >= 1000) last_set_bitrate_kbps_ = new_kbps;
  if (frame_rate != 0) last_set_fps_ = frame_rate;
  static JavaMethodSlot set_rates(nullptr);
  const jboolean accepted = CallTolerant<jboolean>(
      env, EncoderClass(env), j_media_codec_video_encoder_.obj(), "setRates", "(II)Z", &set_rates,
      static_cast<jint>(last_set_bitrate_kbps_), static_cast<jint>(last_set_fps_));
  // A rejection or an exception switches to software fallback when possible; otherwise the codec
  // is reset.
  if (CheckException(env) || !accepted) ProcessHWErrorOnCodecThread(true);
}

VideoEncoder::EncoderInfo MediaCodecVideoEncoder::GetEncoderInfo() const { return encoder_info_; }

// Asks the Java encoder on each call; nothing is cached.
bool MediaCodecVideoEncoder::isSupportVQC() {
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  static JavaMethodSlot is_support_vqc(nullptr);
  return CallInstanceMethod<jboolean>(env, EncoderClass(env), j_media_codec_video_encoder_.obj(),
                                      "isSupportVQC", "()Z", &is_support_vqc);
}

// Decides what a hardware failure leads to. If the built-in software factory supports the same
// codec and parameters, it sets sw_fallback_required_ and returns false; after that, InitEncode
// and SetRates do nothing and Encode returns FALLBACK_SOFTWARE. Otherwise it resets the codec when
// asked and returns whether the reset worked. Without that flag it returns false.
bool MediaCodecVideoEncoder::ProcessHWErrorOnCodecThread(bool reset_if_fallback_unavailable) {
  RTC_LOG(LS_ERROR) << "ProcessHWError";
  InternalEncoderFactory software_factory;
  for (const SdpVideoFormat& supported : software_factory.GetSupportedFormats()) {
    if (rtcmedia::IsSameCodec(format_.name, format_.parameters, supported.name,
                              supported.parameters)) {
      RTC_LOG(LS_ERROR) << "Fallback to SW encoder.";
      sw_fallback_required_ = true;
      return false;
    }
  }
  if (reset_if_fallback_unavailable) {
    RTC_LOG(LS_ERROR) << "Reset encoder.";
    return ResetCodec();
  }
  return false;
}

// The common error exit for Encode. It runs the error path with a reset allowed, then asks for
// software fallback if that was decided; otherwise it reports an error even when the reset worked.
int32_t MediaCodecVideoEncoder::ProcessHWErrorOnEncode() {
  ProcessHWErrorOnCodecThread(true);
  return sw_fallback_required_ ? VRTC_VIDEO_CODEC_FALLBACK_SOFTWARE : VRTC_VIDEO_CODEC_ERROR;
}

// Releases the codec and sets it up again at the current size, with the last bitrate and the
// initial frame rate, always on byte-buffer input. A later texture frame makes
// MaybeReconfigureEncoder switch it back to surface input.
bool MediaCodecVideoEncoder::ResetCodec() {
  RTC_LOG(LS_ERROR) << "Reset";
  if (Release() != VRTC_VIDEO_CODEC_OK) {
    RTC_LOG(LS_ERROR) << "Releasing codec failed during reset.";
    return false;
  }
  if (InitEncodeInternal(width_, height_, 0, 0, false) != VRTC_VIDEO_CODEC_OK) {
    RTC_LOG(LS_ERROR) << "Initializing encoder failed during reset.";
    return false;
  }
  return true;
}

// ---- the frame path ----------------------------------------------------------

int32_t MediaCodecVideoEncoder::Encode(const VideoFrame& frame,
                                       const std::vector<VideoFrameType>* frame_types) {
  // Once fallback is decided, every frame is sent back for software encoding. Otherwise the
  // key-frame decision, drop checks, optional reconfiguration and input-buffer dequeue all happen
  // before the frame reaches Java. Only a frame Java accepts gets an entry in input_frame_infos_,
  // and DeliverOneOutput pairs those entries with outputs in order.
  if (sw_fallback_required_) return VRTC_VIDEO_CODEC_FALLBACK_SOFTWARE;
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  ScopedLocalRefFrame local_ref_frame(env);
  // Taken before any work, so the encode time logged later also covers reconfiguration and
  // conversion.
  const int64_t frame_input_time_ms = clock_->NowMillis();
  if (!inited_) return VRTC_VIDEO_CODEC_UNINITIALIZED;

  bool send_key_frame = false;
  // In realtime mode, a gap of more than 350 ms between frames forces a key frame if more than six
  // frames arrived since the last long gap. The counter restarts at zero at every long gap, forced
  // or not; screen sharing skips this.
  if (codec_mode_ == VideoCodecMode::kRealtimeVideo) {
    ++frames_received_since_last_key_;
    const int64_t now_ms = clock_->NowMillis();
    if (last_frame_received_ms_ != -1 &&
        now_ms - last_frame_received_ms_ > kEncoderKeyFramePauseMs) {
      if (frames_received_since_last_key_ > kEncoderKeyFrameMinFrames) {
        RTC_LOG(LS_INFO) << "Send key, frame diff: " << now_ms - last_frame_received_ms_;
        send_key_frame = true;
      }
      frames_received_since_last_key_ = 0;
    }
    last_frame_received_ms_ = now_ms;
  }

  ++frames_received_;
  // Outputs are drained first, so the in-flight count below leaves out frames the codec has
  // finished. If draining failed and no working reset followed, Encode stops here.
  if (!DeliverPendingOutputs(env)) {
    if (!ProcessHWErrorOnCodecThread(true)) {
      return sw_fallback_required_ ? VRTC_VIDEO_CODEC_FALLBACK_SOFTWARE : VRTC_VIDEO_CODEC_ERROR;
    }
  }
  if (frames_encoded_ < kEncoderFramesLogged) {
    RTC_LOG(LS_INFO) << "Encoder frame in # " << (frames_received_ - 1)
                     << ". TS: " << (current_timestamp_us_ / 1000)
                     << ". Q: " << input_frame_infos_.size() << ". Fps: " << last_set_fps_
                     << ". Kbps: " << last_set_bitrate_kbps_;
  }

  // Set when the callback asked to drop the next frame. The presentation time still advances one
  // frame period, e.g. 33333 us at 30 fps, so output timing stays even.
  if (drop_next_input_frame_) {
    RTC_LOG(LS_WARNING) << "Encoder drop frame - failed callback.";
    drop_next_input_frame_ = false;
    current_timestamp_us_ += rtc::kNumMicrosecsPerSec / last_set_fps_;
    ++frames_dropped_media_encoder_;
    return VRTC_VIDEO_CODEC_OK;
  }

  // One stream only; no list means the encoder chooses, which is a delta.
  if (frame_types != nullptr && frame_types->size() != 1) {
    RTC_LOG(LS_ERROR) << "Unexpected stream count: " << frame_types->size();
    return VRTC_VIDEO_CODEC_ERR_PARAMETER;
  }
  const VideoFrameType frame_type =
      frame_types != nullptr ? frame_types->front() : VideoFrameType::kVideoFrameDelta;

  // Three frames already in the codec means it is behind, so this frame is dropped; sixty such
  // drops in a row take the error path instead.
  if (input_frame_infos_.size() >= kMaxEncoderFramesInFlight) {
    RTC_LOG(LS_INFO) << "Already " << input_frame_infos_.size()
                     << " frames in the queue, dropping"
                     << ". TS: " << (current_timestamp_us_ / 1000) << ". Fps: " << last_set_fps_
                     << ". Consecutive drops: " << consecutive_full_queue_frame_drops_;
    current_timestamp_us_ += rtc::kNumMicrosecsPerSec / last_set_fps_;
    ++consecutive_full_queue_frame_drops_;
    if (consecutive_full_queue_frame_drops_ >= kMaxConsecutiveFullQueueDrops) {
      RTC_LOG(LS_ERROR) << "Encoder got stuck.";
      return ProcessHWErrorOnEncode();
    }
    ++frames_dropped_media_encoder_;
    return VRTC_VIDEO_CODEC_OK;
  }
  consecutive_full_queue_frame_drops_ = 0;

  const uint32_t input_rtp_timestamp = frame.timestamp();
  const int64_t input_render_time_ms = frame.render_time_ms();
  const VideoRotation input_rotation = frame.rotation();

  // A texture can be handed over only with a graphics context; without one
  // it is taken as bytes, so it never asks for surface input.
  const bool texture = IsTextureFrame(env, frame) && has_egl_context_;
  // A change of size, or between texture and byte input, releases and re-creates the codec before
  // this frame is encoded.
  const int32_t reconfigured = MaybeReconfigureEncoder(env, frame, texture);
  if (reconfigured != VRTC_VIDEO_CODEC_OK) return reconfigured;

  // Any requested type other than delta, or a key frame forced by a pause, asks Java for a key
  // frame.
  const bool key_frame = frame_type != VideoFrameType::kVideoFrameDelta || send_key_frame;

  int input_buffer = -1;
  // Surface input has no buffer to dequeue, so input_buffer stays -1 and is passed on as is.
  if (!use_surface_) {
    static JavaMethodSlot dequeue_input_buffer(nullptr);
    input_buffer = CallTolerant<jint>(env, EncoderClass(env), j_media_codec_video_encoder_.obj(),
                                      "dequeueInputBuffer", "()I", &dequeue_input_buffer);
    if (CheckException(env)) {
      RTC_LOG(LS_ERROR) << "Exception in dequeu input buffer.";
      return ProcessHWErrorOnEncode();
    }
    if (input_buffer == -1) {
      RTC_LOG(LS_WARNING) << "Encoder drop frame - no input buffers available";
      // A drop on the very first frame resets frames_received_, so the next frame is again treated
      // as the first and does not count as dropped.
      if (frames_received_ > 1) {
        current_timestamp_us_ += rtc::kNumMicrosecsPerSec / last_set_fps_;
        ++frames_dropped_media_encoder_;
      } else {
        // The codec may not be ready for the first frames after a set-up.
        frames_received_ = 0;
      }
      return VRTC_VIDEO_CODEC_OK;
    }
    // -2 is the codec's error; no other negative index is defined, and none
    // can address a buffer.
    if (input_buffer < 0 || static_cast<size_t>(input_buffer) >= input_buffers_.size()) {
      RTC_LOG(LS_ERROR) << "Bad input buffer index " << input_buffer;
      return ProcessHWErrorOnEncode();
    }
  }

  // Native buffers go to Java as frames together with the dequeued index; all other buffers are
  // converted to I420 and copied into the dequeued input buffer here.
  const bool encoded = frame.video_frame_buffer()->type() == VideoFrameBuffer::Type::kNative
                           ? EncodeJavaFrame(env, key_frame, frame, input_buffer)
                           : EncodeByteBuffer(env, key_frame, frame, input_buffer);
  if (!encoded) {
    RTC_LOG(LS_ERROR) << "Failed encode frame with timestamp: " << input_rtp_timestamp;
    return ProcessHWErrorOnEncode();
  }

  // Queued only after Java accepted the frame, so each entry matches one expected output, oldest
  // first.
  input_frame_infos_.push_back(
      {frame_input_time_ms, input_rtp_timestamp, input_render_time_ms, input_rotation});
  // The presentation time sent to Java advances by one frame period per frame, whether the frame
  // is encoded or dropped.
  last_input_timestamp_ms_ = current_timestamp_us_ / 1000;
  current_timestamp_us_ += rtc::kNumMicrosecsPerSec / last_set_fps_;

  // With no task queue to post to, the task stays parked until an Encode
  // runs on one; the outputs are still collected at every Encode.
  if (encode_task_ != nullptr) {
    if (TaskQueueBase* queue = TaskQueueBase::Current()) {
      // Posting hands ownership of the task to the queue, leaving encode_task_ null until Run
      // parks the task back.
      queue->PostDelayedTask(std::move(encode_task_), kEncoderPollWithFramesMs);
    }
  }
  // A second drain picks up any output that became ready right after this input.
  if (!DeliverPendingOutputs(env)) return ProcessHWErrorOnEncode();
  return VRTC_VIDEO_CODEC_OK;
}

// Only native buffers can be textures. The native buffer is read as an AndroidVideoBuffer, and the
// Java side is asked whether its wrapped buffer is a texture.
bool MediaCodecVideoEncoder::IsTextureFrame(JNIEnv* env, const VideoFrame& frame) {
  if (frame.video_frame_buffer()->type() != VideoFrameBuffer::Type::kNative) return false;
  auto* android_buffer = static_cast<AndroidVideoBuffer*>(frame.video_frame_buffer().get());
  static JavaMethodSlot is_texture_buffer(nullptr);
  return CallStaticMethod<jboolean>(env, EncoderClass(env), "isTextureBuffer",
                                    "(Lcom/norvane/vexo/core/VideoFrame$Buffer;)Z",
                                    &is_texture_buffer,
                                    android_buffer->video_frame_buffer().obj());
}

// Flushes statistics and takes the new size, then releases the codec and re-creates it with the
// last bitrate, the initial frame rate and the new input mode. E.g. a 1280 x 720 texture frame
// arriving after 640 x 480 byte frames changes both, yet re-creates the codec only once, with
// surface input.
int32_t MediaCodecVideoEncoder::MaybeReconfigureEncoder(JNIEnv* /*env*/, const VideoFrame& frame,
                                                        bool texture) {
  const int width = frame.video_frame_buffer()->width();
  const int height = frame.video_frame_buffer()->height();
  const bool format_changed = texture != use_surface_;
  const bool size_changed = width != width_ || height != height_;
  if (!format_changed && !size_changed) return VRTC_VIDEO_CODEC_OK;
  if (format_changed) {
    RTC_LOG(LS_INFO) << "Reconfigure encoder due to format change. "
                     << (use_surface_ ? "Reconfiguring to encode from byte buffer."
                                      : "Reconfiguring to encode from texture.");
    LogStatistics(true);
  }
  if (size_changed) {
    RTC_LOG(LS_WARNING) << "Reconfigure encoder due to frame resolution change from " << width_
                        << " x " << height_ << " to " << width << " x " << height;
    LogStatistics(true);
    width_ = width;
    height_ = height;
  }
  Release();
  if (InitEncodeInternal(width_, height_, 0, 0, texture) != VRTC_VIDEO_CODEC_OK) {
    RTC_LOG(LS_ERROR) << "Failed to reconfigure encoder.";
    return VRTC_VIDEO_CODEC_ERROR;
  }
  return VRTC_VIDEO_CODEC_OK;
}

// Wraps the frame as a Java VideoFrame and passes this object's address, the key-frame flag, the
// input buffer index and the current presentation time. The address is the same kind of handle
// that nativeFillInputBuffer takes.
bool MediaCodecVideoEncoder::EncodeJavaFrame(JNIEnv* env, bool key_frame, const VideoFrame& frame,
                                             int input_buffer) {
  ScopedJavaLocalRef<jobject> j_frame = NativeToJavaVideoFrame(env, frame);
  static JavaMethodSlot encode_frame(nullptr);
  const jboolean accepted = CallTolerant<jboolean>(
      env, EncoderClass(env), j_media_codec_video_encoder_.obj(), "encodeFrame",
      "(JZLcom/norvane/vexo/core/VideoFrame;IJ)Z", &encode_frame, reinterpret_cast<jlong>(this),
      static_cast<jboolean>(key_frame), j_frame.obj(), static_cast<jint>(input_buffer),
      static_cast<jlong>(current_timestamp_us_));
  bool status = accepted;
  if (CheckException(env)) {
    RTC_LOG(LS_ERROR) << "Exception in encode frame.";
    ProcessHWErrorOnCodecThread(true);
    status = false;
  }
  // The Java frame is released whether or not encoding succeeded.
  ReleaseJavaVideoFrame(env, j_frame);
  return status;
}

// Converts the frame to I420, writes it into the dequeued buffer in the codec's layout, and queues
// yuv_size_ bytes at the current presentation time. Reaching here in a surface session ends the
// process.
bool MediaCodecVideoEncoder::EncodeByteBuffer(JNIEnv* env, bool key_frame, const VideoFrame& frame,
                                              int input_buffer) {
  RTC_CHECK(!use_surface_);
  rtc::scoped_refptr<I420BufferInterface> i420 = frame.video_frame_buffer()->ToI420();
  if (!i420) return false;
  if (!FillInputBuffer(env, input_buffer, i420->DataY(), i420->StrideY(), i420->DataU(),
                       i420->StrideU(), i420->DataV(), i420->StrideV())) {
    return false;
  }
  static JavaMethodSlot encode_buffer(nullptr);
  const jboolean accepted = CallTolerant<jboolean>(
      env, EncoderClass(env), j_media_codec_video_encoder_.obj(), "encodeBuffer", "(ZIIJ)Z",
      &encode_buffer, static_cast<jboolean>(key_frame), static_cast<jint>(input_buffer),
      static_cast<jint>(yuv_size_), static_cast<jlong>(current_timestamp_us_));
  if (CheckException(env)) {
    RTC_LOG(LS_ERROR) << "Exception in encode buffer.";
    ProcessHWErrorOnCodecThread(true);
    return false;
  }
  return accepted;
}

bool MediaCodecVideoEncoder::FillInputBuffer(JNIEnv* env, int input_buffer,
                                             const uint8_t* buffer_y, int stride_y,
                                             const uint8_t* buffer_u, int stride_u,
                                             const uint8_t* buffer_v, int stride_v) {
  // The index comes back from Java: only one of this codec's buffers, which
  // InitEncodeInternal checked hold a whole picture, may be written.
  if (input_buffer < 0 || static_cast<size_t>(input_buffer) >= input_buffers_.size()) {
    RTC_LOG(LS_ERROR) << "Input buffer index " << input_buffer << " out of range";
    return false;
  }
  auto* yuv_buffer =
      static_cast<uint8_t*>(env->GetDirectBufferAddress(input_buffers_[input_buffer].obj()));
  if (CheckException(env)) {
    RTC_LOG(LS_ERROR) << "Exception in get direct buffer address.";
    ProcessHWErrorOnCodecThread(true);
    return false;
  }
  if (yuv_buffer == nullptr) {
    RTC_LOG(LS_ERROR) << "Indirect buffer??";
    ProcessHWErrorOnCodecThread(true);
    return false;
  }
  // The destination stride equals width_, so the written picture is packed into the yuv_size_
  // bytes checked at set-up. A conversion failure ends the process.
  RTC_CHECK(!libyuv::ConvertFromI420(buffer_y, stride_y, buffer_u, stride_u, buffer_v, stride_v,
                                     yuv_buffer, width_, width_, height_, encoder_fourcc_))
      << "ConvertFromI420 failed";
  return true;
}

bool MediaCodecVideoEncoder::FillInputBufferFromJava(JNIEnv* env, int input_buffer,
                                                     jobject j_buffer_y, int stride_y,
                                                     jobject j_buffer_u, int stride_u,
                                                     jobject j_buffer_v, int stride_v) {
  // The planes come from a Java buffer: each must be direct and hold the
  // rows the conversion reads at its stride, or nothing is read.
  const int chroma_width = (width_ + 1) / 2;
  const int chroma_height = (height_ + 1) / 2;
  struct Plane {
    jobject j_buffer;
    int stride;
    int width;
    int height;
    const uint8_t* data;
  } planes[3] = {{j_buffer_y, stride_y, width_, height_, nullptr},
                 {j_buffer_u, stride_u, chroma_width, chroma_height, nullptr},
                 {j_buffer_v, stride_v, chroma_width, chroma_height, nullptr}};
  for (Plane& plane : planes) {
    // A stride narrower than the plane would make rows overlap.
    if (plane.j_buffer == nullptr || plane.stride < plane.width) return false;
    const int64_t capacity = env->GetDirectBufferCapacity(plane.j_buffer);
    plane.data = static_cast<const uint8_t*>(env->GetDirectBufferAddress(plane.j_buffer));
    // The last row needs only its width, not a full stride: e.g. a 641 x 481 luma plane at stride
    // 704 needs 704 * 480 + 641 = 338561 bytes.
    const int64_t needed = plane.height == 0 ? 0
                                             : static_cast<int64_t>(plane.stride) *
                                                       (plane.height - 1) + plane.width;
    if (plane.data == nullptr || capacity < needed) {
      RTC_LOG(LS_ERROR) << "Java input plane of " << capacity << " bytes, " << needed
                        << " needed";
      return false;
    }
  }
  return FillInputBuffer(env, input_buffer, planes[0].data, stride_y, planes[1].data, stride_u,
                         planes[2].data, stride_v);
}

// ---- output polling --------------------------------------------------------

MediaCodecVideoEncoder::EncodeTask::EncodeTask(rtc::WeakPointer<MediaCodecVideoEncoder> encoder)
    : encoder_(std::move(encoder)) {}

// Drains outputs and logs statistics between frames, then reposts itself: every 10 ms while frames
// are in the codec, otherwise every 100 ms. Returning false keeps the queue from deleting the
// task, because ownership either goes back to the queue with the repost or is parked in
// encode_task_ until Encode posts it again. Returning true once the encoder is gone lets the queue
// delete it.
bool MediaCodecVideoEncoder::EncodeTask::Run() {
  MediaCodecVideoEncoder* encoder = encoder_.Get();
  if (encoder == nullptr) return true;
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  ScopedLocalRefFrame local_ref_frame(env);
  // While the codec is released, the task is parked instead of polling a codec that is not there.
  if (!encoder->inited_) {
    encoder->encode_task_.reset(this);
    return false;
  }
  encoder->DeliverPendingOutputs(env);
  // The error processing above may have released the encoder.
  encoder = encoder_.Get();
  if (encoder == nullptr) return true;
  encoder->LogStatistics(false);
  TaskQueueBase* queue = TaskQueueBase::Current();
  if (queue == nullptr) {
    encoder->encode_task_.reset(this);
    return false;
  }
  queue->PostDelayedTask(std::unique_ptr<QueuedTask>(this),
                         encoder->input_frame_infos_.empty() ? kEncoderPollIdleMs
                                                             : kEncoderPollWithFramesMs);
  return false;
}

// Sets up a local reference frame, as EncodeTask::Run does, and drains once.
bool MediaCodecVideoEncoder::DeliverPendingOutputsForTesting() {
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  ScopedLocalRefFrame local_ref_frame(env);
  return DeliverPendingOutputs(env);
}

// Drains every ready output. It returns false only when a step reports kStopError; other failures
// end the loop with true after running the error path.
bool MediaCodecVideoEncoder::DeliverPendingOutputs(JNIEnv* env) {
  while (true) {
    // Each pass drops its local references before the next.
    ScopedLocalRefFrame pass_frame(env);
    switch (DeliverOneOutput(env)) {
      case OutputStep::kDelivered: continue;
      case OutputStep::kStopOk: return true;
      case OutputStep::kStopError: return false;
    }
  }
}

// Dequeues one output from Java, pairs it with the oldest input metadata, builds the EncodedImage
// and codec-specific info, passes them to the callback, and returns the buffer to the codec. A
// null result from Java means nothing is ready.
MediaCodecVideoEncoder::OutputStep MediaCodecVideoEncoder::DeliverOneOutput(JNIEnv* env) {
  static JavaMethodSlot dequeue_output_buffer(nullptr);
  ScopedJavaLocalRef<jobject> j_output = CallTolerant<jobject>(
      env, EncoderClass(env), j_media_codec_video_encoder_.obj(), "dequeueOutputBuffer",
      "()Lcom/norvane/vexo/core/MediaCodecVideoEncoder$OutputBufferInfo;", &dequeue_output_buffer);
  if (CheckException(env)) {
    RTC_LOG(LS_ERROR) << "Exception in set dequeue output buffer.";
    ProcessHWErrorOnCodecThread(true);
    return OutputStep::kStopOk;
  }
  if (j_output.is_null()) return OutputStep::kStopOk;

  jclass info_class = OutputBufferInfoClass(env);
  static JavaMethodSlot get_index(nullptr);
  const jint index =
      CallInstanceMethod<jint>(env, info_class, j_output.obj(), "getIndex", "()I", &get_index);
  // An index of -1 is treated as a codec error.
  if (index == -1) {
    ProcessHWErrorOnCodecThread(true);
    return OutputStep::kStopError;
  }
  static JavaMethodSlot get_buffer(nullptr);
  ScopedJavaLocalRef<jobject> j_buffer = CallInstanceMethod<jobject>(
      env, info_class, j_output.obj(), "getBuffer", "()Ljava/nio/ByteBuffer;", &get_buffer);
  static JavaMethodSlot is_key_frame(nullptr);
  const bool key_frame =
      CallInstanceMethod<jboolean>(env, info_class, j_output.obj(), "isKeyFrame", "()Z",
                                   &is_key_frame);
  static JavaMethodSlot get_presentation_timestamp_us(nullptr);
  const jlong presentation_timestamp_us = CallInstanceMethod<jlong>(
      env, info_class, j_output.obj(), "getPresentationTimestampUs", "()J",
      &get_presentation_timestamp_us);
  // Kept only for the latency log.
  last_output_timestamp_ms_ = presentation_timestamp_us / 1000;

  int64_t encode_start_ms = 0;
  // Outputs are matched to inputs strictly in order. With no queued entry, the previous output's
  // timestamp, render time and rotation are reused and the encode time is 0.
  if (!input_frame_infos_.empty()) {
    const InputFrameInfo& info = input_frame_infos_.front();
    output_timestamp_ = info.frame_timestamp;
    output_render_time_ms_ = info.frame_render_time_ms;
    output_rotation_ = info.rotation;
    encode_start_ms = info.encode_start_time;
    input_frame_infos_.pop_front();
  }

  const jlong capacity = j_buffer.is_null() ? -1 : env->GetDirectBufferCapacity(j_buffer.obj());
  auto* payload = j_buffer.is_null()
                      ? nullptr
                      : static_cast<const uint8_t*>(env->GetDirectBufferAddress(j_buffer.obj()));
  if (CheckException(env)) {
    RTC_LOG(LS_ERROR) << "Exception in get direct buffer address.";
    ProcessHWErrorOnCodecThread(true);
    return OutputStep::kStopOk;
  }
  // A buffer that is null or not direct has no bytes to read: the device
  // broke its promise, which is a codec error rather than a crash.
  if (payload == nullptr || capacity < 0) {
    RTC_LOG(LS_ERROR) << "Output buffer is not a direct buffer.";
    ProcessHWErrorOnCodecThread(true);
    return OutputStep::kStopError;
  }
  // The whole buffer capacity is taken as the payload size.
  const size_t payload_size = static_cast<size_t>(capacity);

  bool drop_next = false;
  if (callback_ != nullptr) {
    const VideoCodecType type = codec_type();
    EncodedImage image;
    // The bytes are copied into the image's own buffer, so the codec buffer can be returned after
    // the callback.
    image.SetEncodedData(EncodedImageBuffer::Create(payload, payload_size));
    image.set_size(payload_size);
    image._encodedWidth = width_;
    image._encodedHeight = height_;
    image.capture_time_ms_ = output_render_time_ms_;
    image.SetTimestamp(output_timestamp_);
    image._frameType = key_frame ? VideoFrameType::kVideoFrameKey : VideoFrameType::kVideoFrameDelta;
    image.rotation_ = output_rotation_;
    image.content_type_ = codec_mode_ == VideoCodecMode::kScreensharing
                              ? VideoContentType::SCREENSHARE
                              : VideoContentType::UNSPECIFIED;
    image._completeFrame = true;
    image.timing_.flags = VideoTimingFlags::kInvalid;

    CodecSpecificInfo info;  // its union starts zeroed
    info.codecType = type;
    if (type == kVideoCodecVP8) {
      info.codecSpecific.VP8.temporalIdx = kNoTemporalIdx;
      info.codecSpecific.VP8.keyIdx = kNoKeyIdx;
    } else if (type == kVideoCodecVP9) {
      // gof_idx_ counts outputs since the last key frame, and the index sent is that count modulo
      // num_frames_in_gof. Key frames also carry the resolution and the group description.
      if (key_frame) gof_idx_ = 0;
      CodecSpecificInfoVP9& vp9 = info.codecSpecific.VP9;
      vp9.gof_idx = static_cast<uint8_t>(gof_idx_++ % gof_.num_frames_in_gof);
      vp9.first_frame_in_picture = true;
      vp9.inter_pic_predicted = !key_frame;
      vp9.flexible_mode = false;
      vp9.ss_data_available = key_frame;
      vp9.temporal_idx = kNoTemporalIdx;
      vp9.temporal_up_switch = true;
      vp9.inter_layer_predicted = false;
      vp9.num_spatial_layers = 1;
      vp9.end_of_picture = true;
      if (key_frame) {
        vp9.spatial_layer_resolution_present = true;
        vp9.width[0] = static_cast<uint16_t>(width_);
        vp9.height[0] = static_cast<uint16_t>(height_);
        vp9.gof.CopyGofInfoVP9(gof_);
      }
    }

    // Finds start codes, splits the payload into fragments and may read a QP; for H.264 it uses
    // h264_bitstream_parser_, which lives as long as this encoder.
    const MediaCodecEncodedOutput parsed =
        ParseMediaCodecEncodedOutput(type, payload, payload_size, &h264_bitstream_parser_);
    if (!parsed.start_code_found) {
      RTC_LOG(LS_ERROR) << "Start code is not found!";
      RTC_LOG(LS_ERROR) << "Data:" << parsed.leading_bytes;
      ProcessHWErrorOnCodecThread(true);
      return OutputStep::kStopError;
    }
    if (parsed.qp) {
      image.qp_ = *parsed.qp;
      current_acc_qp_ += *parsed.qp;
    }
    RTPFragmentationHeader fragmentation;
    // Each fragment is an offset and length into the payload.
    fragmentation.Resize(parsed.fragments.size());
    for (size_t i = 0; i < parsed.fragments.size(); ++i) {
      fragmentation.fragmentationOffset[i] = parsed.fragments[i].first;
      fragmentation.fragmentationLength[i] = parsed.fragments[i].second;
    }
    const EncodedImageCallback::Result result =
        callback_->OnEncodedImage(image, &info, &fragmentation);
    // The callback's request to drop the next frame takes effect only after the buffer is returned
    // successfully.
    drop_next = result.drop_next_frame;
  }

  static JavaMethodSlot release_output_buffer(nullptr);
  // The buffer goes back to the codec even when there is no callback, so the codec can reuse it.
  const jboolean released = CallTolerant<jboolean>(
      env, EncoderClass(env), j_media_codec_video_encoder_.obj(), "releaseOutputBuffer", "(I)Z",
      &release_output_buffer, index);
  if (CheckException(env) || !released) {
    ProcessHWErrorOnCodecThread(true);
    return OutputStep::kStopError;
  }

  // Zero when no input entry was matched.
  const int64_t encoding_time_ms = encode_start_ms >= 1 ? clock_->NowMillis() - encode_start_ms : 0;
  if (frames_encoded_ < kEncoderFramesLogged) {
    RTC_LOG(LS_INFO) << "Encoder frame out # " << frames_encoded_ << ". Key: " << key_frame
                     << ". Size: " << payload_size
                     << ". TS: " << static_cast<int>(last_output_timestamp_ms_)
                     << ". Latency: "
                     << static_cast<int>(last_input_timestamp_ms_ - last_output_timestamp_ms_)
                     << ". EncTime: " << encoding_time_ms;
  }
  ++frames_encoded_;
  ++current_frames_;
  current_bytes_ += static_cast<int>(payload_size);
  current_encoding_time_ms_ += static_cast<int>(encoding_time_ms);
  LogStatistics(false);
  if (drop_next) drop_next_input_frame_ = true;
  return OutputStep::kDelivered;
}

// Prints the window's bitrate in kbps, frame rate, mean encode time and mean QP, then starts a new
// window. E.g. 90 frames and 375000 bytes over 3000 ms give 375000 * 8 / 3000 = 1000 kbps and (90
// * 1000 + 1500) / 3000 = 30 fps. Unforced calls wait for 3000 ms, and a zero or negative window
// is never printed, even when forced.
void MediaCodecVideoEncoder::LogStatistics(bool force) {
  const int64_t now_ms = clock_->NowMillis();
  const int t = static_cast<int>(now_ms - stat_start_time_ms_);
  if (t <= 0 || (!force && t < kEncoderStatisticsPeriodMs)) return;
  // Dividing by at least one keeps an empty window from dividing by zero.
  const int d = current_frames_ == 0 ? 1 : current_frames_;
  RTC_LOG(LS_INFO) << "Encoded frames: " << frames_encoded_
                   << ". Bitrate: " << (static_cast<int64_t>(current_bytes_) * 8 / t)
                   << ", target: " << last_set_bitrate_kbps_ << " kbps"
                   << ", fps: " << ((current_frames_ * 1000 + t / 2) / t)
                   << ", encTime: " << (current_encoding_time_ms_ / d)
                   << ". QP: " << (current_acc_qp_ / d) << " for last " << t << " ms.";
  stat_start_time_ms_ = now_ms;
  current_frames_ = 0;
  current_bytes_ = 0;
  current_acc_qp_ = 0;
  current_encoding_time_ms_ = 0;
}

}  // namespace jni
}  // namespace vrtc

// Builds the SDP format from the Java codec info and returns the new encoder's address as the
// handle the Java side keeps.
extern "C" JNIEXPORT jlong JNICALL Java_com_norvane_vexo_core_MediaCodecVideoEncoder_nativeCreateEncoder(
    JNIEnv* env, jclass, jobject j_info, jboolean has_egl_context) {
  vrtc::ScopedLocalRefFrame local_ref_frame(env);
  vrtc::SdpVideoFormat format =
      vrtc::jni::VideoCodecInfoToSdpVideoFormat(env, vrtc::JavaParamRef<jobject>(env, j_info));
  return reinterpret_cast<jlong>(
      new vrtc::jni::MediaCodecVideoEncoder(env, format, has_egl_context));
}

// Called from Java with the handle from nativeCreateEncoder, to copy three Java planes into the
// codec input buffer numbered input_buffer after FillInputBufferFromJava checks their sizes.
extern "C" JNIEXPORT jboolean JNICALL
Java_com_norvane_vexo_core_MediaCodecVideoEncoder_nativeFillInputBuffer(
    JNIEnv* env, jclass, jlong j_encoder, jint input_buffer, jobject j_buffer_y, jint stride_y,
    jobject j_buffer_u, jint stride_u, jobject j_buffer_v, jint stride_v) {
  auto* encoder = reinterpret_cast<vrtc::jni::MediaCodecVideoEncoder*>(j_encoder);
  return encoder->FillInputBufferFromJava(env, input_buffer, j_buffer_y, stride_y, j_buffer_u,
                                          stride_u, j_buffer_v, stride_v);
}
