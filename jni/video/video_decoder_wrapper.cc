/*
 * Runs a Java video decoder behind the native decoder interface. Decode copies each encoded image
 * and queues a record of its timestamps, its QP and any H.264 SEI under a mutex, then passes the
 * image to Java. Java later calls nativeOnDecodedFrame. That call reaches the wrapper through a
 * registry of live wrappers keyed by id, and pairs the frame with its record by nanosecond
 * timestamp. InitDecode must succeed before Decode does any work. A negative Java status leads to
 * one release-and-reinit attempt, and Decode then asks for software fallback.
 */
#include "jni/video/video_decoder_wrapper.h"

#include <utility>

#include "api/video/encoded_image.h"
#include "common_video/vp8/vp8_header_parser.h"
#include "common_video/vp9/vp9_header_parser.h"
#include "jni/generated/video_class_slots.h"
#include "jni/internal/live_wrappers.h"
#include "jni/java_types.h"
#include "jni/jni_generator_helper.h"
#include "jni/jvm.h"
#include "jni/video/codec_values.h"
#include "jni/video/video_frame.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace vrtc {
namespace jni {
namespace {

// RTP video timestamps tick at 90 kHz.
constexpr uint32_t kRtpTicksPerMs = 90;

// Status codes of the decoder interface.
constexpr int32_t kVideoCodecOk = 0;
constexpr int32_t kVideoCodecFallbackSoftware = -13;
constexpr int32_t kVideoCodecUninitialized = -7;

jclass DecoderClass(JNIEnv* env) {
  return LazyGetClass(env, kClassPath_com_norvane_vexo_core_VideoDecoder,
                      &g_com_norvane_vexo_core_VideoDecoder_clazz);
}

std::string GetImplementationName(JNIEnv* env, const JavaRef<jobject>& j_decoder) {
  static JavaMethodSlot method(nullptr);
  ScopedJavaLocalRef<jstring> j_name = CallInstanceMethod<jstring>(
      env, DecoderClass(env), j_decoder.obj(), "getImplementationName", "()Ljava/lang/String;",
      &method);
  return JavaToStdString(env, j_name);
}

}  // namespace

VideoDecoderWrapper::VideoDecoderWrapper(JNIEnv* env, const JavaRef<jobject>& j_decoder)
    : j_decoder_(env, j_decoder), implementation_name_(GetImplementationName(env, j_decoder)) {
  // Registered in the constructor, before InitDecodeInternal can hand the id to Java.
  live_id_ = internal::LiveWrappers<VideoDecoderWrapper>::Get().Add(this);
}

VideoDecoderWrapper::~VideoDecoderWrapper() {
  // Once removed, the id no longer names this wrapper, so OnDecodedFrameIfAlive drops frames sent
  // to it.
  internal::LiveWrappers<VideoDecoderWrapper>::Get().Remove(live_id_);
}

void VideoDecoderWrapper::OnDecodedFrameIfAlive(JNIEnv* env, jlong j_wrapper,
                                                const JavaRef<jobject>& j_frame,
                                                const JavaRef<jobject>& j_decode_time_ms,
                                                const JavaRef<jobject>& j_qp) {
  // The lambda runs only while the registry still holds this id. The return value says whether the
  // frame was delivered.
  const bool delivered = internal::LiveWrappers<VideoDecoderWrapper>::Get().RunIfAlive(
      static_cast<int64_t>(j_wrapper), [&](VideoDecoderWrapper* live) {
        live->OnDecodedFrame(env, j_frame, j_decode_time_ms, j_qp);
      });
  if (!delivered) {
    RTC_LOG(LS_WARNING) << "Decoded frame for a released decoder wrapper dropped";
  }
}

int32_t VideoDecoderWrapper::InitDecode(const VideoCodec* codec_settings,
                                        int32_t number_of_cores) {
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  // Settings and core count are kept so that InitDecodeInternal can rebuild the Java decoder when
  // HandleReturnCode resets it.
  codec_settings_ = *codec_settings;
  number_of_cores_ = number_of_cores;
  return InitDecodeInternal(env);
}

int32_t VideoDecoderWrapper::InitDecodeInternal(JNIEnv* env) {
  static JavaMethodSlot settings_constructor(nullptr);
  // The constructor takes cores, width and height in that order, matching the (III)V signature.
  ScopedJavaLocalRef<jobject> j_settings = NewJavaObject<jobject>(
      env,
      LazyGetClass(env, kClassPath_com_norvane_vexo_core_VideoDecoder_00024Settings,
                   &g_com_norvane_vexo_core_VideoDecoder_00024Settings_clazz),
      "(III)V", &settings_constructor, static_cast<jint>(number_of_cores_),
      static_cast<jint>(codec_settings_.width), static_cast<jint>(codec_settings_.height));
  static JavaMethodSlot create_callback(nullptr);
  // The Java callback is made from live_id_. That id is the value that comes back later as
  // j_wrapper.
  ScopedJavaLocalRef<jobject> j_callback = CallStaticMethod<jobject>(
      env,
      LazyGetClass(env, kClassPath_com_norvane_vexo_core_VideoDecoderWrapper,
                   &g_com_norvane_vexo_core_VideoDecoderWrapper_clazz),
      "createDecoderCallback", "(J)Lcom/norvane/vexo/core/VideoDecoder$Callback;",
      &create_callback, static_cast<jlong>(live_id_));
  static JavaMethodSlot init_decode(nullptr);
  ScopedJavaLocalRef<jobject> j_status = CallInstanceMethod<jobject>(
      env, DecoderClass(env), j_decoder_.obj(), "initDecode",
      "(Lcom/norvane/vexo/core/VideoDecoder$Settings;Lcom/norvane/vexo/core/"
      "VideoDecoder$Callback;)Lcom/norvane/vexo/core/VideoCodecStatus;",
      &init_decode, j_settings.obj(), j_callback.obj());
  const int32_t status = JavaToNativeVideoCodecStatus(env, j_status);
  RTC_LOG(LS_INFO) << "initDecode: " << status;
  // A failed init does not set initialized_. After Release has cleared it, Decode keeps asking for
  // fallback until an init succeeds.
  if (status == kVideoCodecOk) initialized_ = true;
  // A fresh decoder may report QP itself again, or not: start from parsing.
  qp_parsing_enabled_.store(true, std::memory_order_release);
  return status;
}

int32_t VideoDecoderWrapper::Decode(const EncodedImage& image_param, bool /*missing_frames*/,
                                    int64_t /*render_time_ms*/) {
  // With no successful init, the image is not sent to Java and software fallback is requested.
  if (!initialized_) return kVideoCodecFallbackSoftware;

  EncodedImage input_image(image_param);
  // Capture time comes from the 90 kHz RTP timestamp. For example, 900000 / 90 gives 10000 ms,
  // which becomes 10,000,000,000 ns below. Integer division drops the leftover ticks, so 90000 and
  // 90089 both give 1000 ms.
  input_image.capture_time_ms_ = input_image.Timestamp() / kRtpTicksPerMs;

  FrameExtraInfo frame_extra_info;
  frame_extra_info.timestamp_ns = input_image.capture_time_ms_ * rtc::kNumNanosecsPerMillisec;
  frame_extra_info.timestamp_rtp = input_image.Timestamp();
  frame_extra_info.timestamp_ntp = input_image.ntp_time_ms_;
  // A qp_ already set (not -1) is used as it is. Otherwise the bitstream is parsed, and for H.264
  // that also fills the parser with the SEI taken below.
  if (qp_parsing_enabled_.load(std::memory_order_acquire)) {
    frame_extra_info.qp = input_image.qp_ != -1
                              ? absl::optional<uint8_t>(static_cast<uint8_t>(input_image.qp_))
                              : ParseQp(input_image);
  }
  if (codec_settings_.codecType == kVideoCodecH264) {
    // The parser saw this frame's data only if its QP was parsed above.
    frame_extra_info.sei = h264_parser_.TakeLastSei();
    if (frame_extra_info.sei) {
      RTC_LOG(LS_WARNING) << "Android VideoDecoderH264 receive SEI " << *frame_extra_info.sei;
    }
  }
  {
    std::lock_guard<std::mutex> lock(frame_extra_infos_lock_);
    // The record is queued before the call into Java. The lock is needed because OnDecodedFrame
    // pops records on Java's output thread.
    frame_extra_infos_.push_back(std::move(frame_extra_info));
  }

  JNIEnv* env = AttachCurrentThreadIfNeeded();
  ScopedJavaLocalRef<jobject> j_image = NativeToJavaEncodedImage(env, input_image);
  static JavaMethodSlot decode(nullptr);
  ScopedJavaLocalRef<jobject> j_status = CallInstanceMethod<jobject>(
      env, DecoderClass(env), j_decoder_.obj(), "decode",
      "(Lcom/norvane/vexo/core/EncodedImage;Lcom/norvane/vexo/core/VideoDecoder$DecodeInfo;)"
      "Lcom/norvane/vexo/core/VideoCodecStatus;",
      &decode, j_image.obj(), static_cast<jobject>(nullptr));
  // A negative status goes through HandleReturnCode, which may reset the decoder and then asks for
  // fallback.
  return HandleReturnCode(env, j_status, "decode");
}

int32_t VideoDecoderWrapper::RegisterDecodeCompleteCallback(DecodedImageCallback* callback) {
  // Stored without a lock. OnDecodedFrame reads it on Java's output thread and skips delivery
  // while it is null.
  callback_ = callback;
  return kVideoCodecOk;
}

int32_t VideoDecoderWrapper::Release() {
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  static JavaMethodSlot release(nullptr);
  ScopedJavaLocalRef<jobject> j_status =
      CallInstanceMethod<jobject>(env, DecoderClass(env), j_decoder_.obj(), "release",
                                  "()Lcom/norvane/vexo/core/VideoCodecStatus;", &release);
  const int32_t status = JavaToNativeVideoCodecStatus(env, j_status);
  RTC_LOG(LS_INFO) << "release: " << status;
  {
    std::lock_guard<std::mutex> lock(frame_extra_infos_lock_);
    // Records of frames Java never returned are dropped, so frames from a reinitialized decoder
    // cannot match stale entries.
    frame_extra_infos_.clear();
  }
  // From here on, Decode asks for fallback until InitDecode succeeds again.
  initialized_ = false;
  return status;
}

bool VideoDecoderWrapper::PrefersLateDecoding() const {
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  static JavaMethodSlot method(nullptr);
  return CallInstanceMethod<jboolean>(env, DecoderClass(env), j_decoder_.obj(),
                                      "getPrefersLateDecoding", "()Z", &method);
}

const char* VideoDecoderWrapper::ImplementationName() const {
  // The name was read once in the constructor, so this pointer stays valid for as long as the
  // wrapper lives.
  return implementation_name_.c_str();
}

void VideoDecoderWrapper::OnDecodedFrame(JNIEnv* env, const JavaRef<jobject>& j_frame,
                                         const JavaRef<jobject>& j_decode_time_ms,
                                         const JavaRef<jobject>& j_qp) {
  const int64_t timestamp_ns = GetJavaVideoFrameTimestampNs(env, j_frame);
  FrameExtraInfo frame_extra_info;
  {
    std::lock_guard<std::mutex> lock(frame_extra_infos_lock_);
    // Frames the decoder dropped leave their records ahead of this one.
    for (;;) {
      // An empty queue means no record matched. The frame is dropped, and every record popped on
      // the way stays discarded.
      if (frame_extra_infos_.empty()) {
        RTC_LOG(LS_WARNING) << "Java decoder produced an unexpected frame: " << timestamp_ns;
        return;
      }
      frame_extra_info = std::move(frame_extra_infos_.front());
      frame_extra_infos_.pop_front();
      // Records are taken in Decode order. For example, if the queue holds the 10, 20 and 30 ms
      // records and Java returns the 20 ms frame, the 10 ms record is discarded and the 30 ms one
      // stays queued.
      if (frame_extra_info.timestamp_ns == timestamp_ns) break;
    }
  }

  // The RTP and NTP times come from the record, not from Java's frame.
  VideoFrame frame = JavaToNativeFrame(env, j_frame, frame_extra_info.timestamp_rtp);
  frame.set_ntp_time_ms(frame_extra_info.timestamp_ntp);
  frame.set_sei_message(std::move(frame_extra_info.sei));

  const absl::optional<int32_t> decoding_time_ms = JavaToNativeOptionalInt(env, j_decode_time_ms.obj());
  const absl::optional<int32_t> java_qp = JavaToNativeOptionalInt(env, j_qp.obj());
  // A decoder that reports QP itself makes parsing the bitstream needless.
  qp_parsing_enabled_.store(!java_qp.has_value(), std::memory_order_release);
  const absl::optional<uint8_t> qp =
      java_qp ? absl::optional<uint8_t>(static_cast<uint8_t>(*java_qp)) : frame_extra_info.qp;
  // With no registered callback, the decoded frame is discarded.
  if (callback_ != nullptr) callback_->Decoded(frame, decoding_time_ms, qp);
}

int32_t VideoDecoderWrapper::HandleReturnCode(JNIEnv* env, const JavaRef<jobject>& j_status,
                                              const char* method) {
  const int32_t value = JavaToNativeVideoCodecStatus(env, j_status);
  // Non-negative statuses pass through unchanged.
  if (value >= 0) return value;
  RTC_LOG(LS_WARNING) << method << ": " << value;
  // These two codes already mean that Java wants fallback, so no reset is tried.
  if (value == kVideoCodecUninitialized || value == kVideoCodecFallbackSoftware) {
    RTC_LOG(LS_WARNING) << "Java decoder requested software fallback.";
  } else if (Release() == kVideoCodecOk && InitDecodeInternal(env) == kVideoCodecOk) {
    RTC_LOG(LS_WARNING) << "Reset Java decoder.";
  } else {
    RTC_LOG(LS_WARNING) << "Unable to reset Java decoder.";
  }
  // Even after a good reset: this frame is lost and the stream wants a
  // decoder it can trust.
  return kVideoCodecFallbackSoftware;
}

absl::optional<uint8_t> VideoDecoderWrapper::ParseQp(const EncodedImage& image) {
  int qp = 0;
  bool success = false;
  switch (codec_settings_.codecType) {
    case kVideoCodecVP8:
      success = vp8::GetQp(image.data(), image.size(), &qp);
      break;
    case kVideoCodecVP9:
      success = vp9::GetQp(image.data(), image.size(), &qp);
      break;
    case kVideoCodecH264:
      // h264_parser_ is a member, so what ParseBitstream keeps (the last slice QP and the SEI)
      // carries over to the calls that follow.
      h264_parser_.ParseBitstream(image.data(), image.size());
      success = h264_parser_.GetLastSliceQp(&qp);
      break;
    case kVideoCodecH265:
      h265_parser_.ParseBitstream(image.data(), image.size());
      success = h265_parser_.GetLastSliceQp(&qp);
      break;
    default:
      break;
  }
  // An unhandled codec type or a failed parse gives no QP rather than zero.
  if (!success) return absl::nullopt;
  return static_cast<uint8_t>(qp);
}

}  // namespace jni
}  // namespace vrtc

// JNI entry for Java's decoder callback. It wraps the raw references and leaves the lookup and the
// dead-wrapper case to OnDecodedFrameIfAlive.
extern "C" JNIEXPORT void JNICALL Java_com_norvane_vexo_core_VideoDecoderWrapper_nativeOnDecodedFrame(
    JNIEnv* env, jclass, jlong j_wrapper, jobject j_frame, jobject j_decode_time_ms,
    jobject j_qp) {
  vrtc::jni::VideoDecoderWrapper::OnDecodedFrameIfAlive(
      env, j_wrapper, vrtc::JavaParamRef<jobject>(env, j_frame),
      vrtc::JavaParamRef<jobject>(env, j_decode_time_ms), vrtc::JavaParamRef<jobject>(env, j_qp));
}
