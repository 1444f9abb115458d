/*
 * Wraps a Java hardware decoder object as a native video decoder and runs every Java call on one
 * dedicated codec thread. The public calls (InitDecode, Decode, Release) check their input on the
 * caller's thread and then block in Invoke on the matching *OnCodecThread method. A self-reposting
 * 10 ms message drives OnMessage, which pulls finished frames between inputs. Each input raises
 * frames_received_ and queues its parsed QP; each output raises frames_decoded_ and pops one QP,
 * and the gap between the two counters decides when Decode must drain before queuing more. Outputs
 * arrive as textures, or as byte buffers converted into pooled I420 frames, and go to the
 * registered callback.
 */
#include "jni/mediacodec/media_codec_video_decoder.h"

#include <algorithm>
#include <utility>

#include "api/video/i420_buffer.h"
#include "api/video/video_frame.h"
#include "api/video_codecs/video_error_codes.h"
#include "common_video/vp8/vp8_header_parser.h"
#include "jni/generated/mediacodec_class_slots.h"
#include "jni/java_types.h"
#include "jni/jni_generator_helper.h"
#include "jni/jvm.h"
#include "jni/mediacodec/internal/java_calls.h"
#include "jni/mediacodec/output_conversion.h"
#include "jni/video/video_frame.h"
#include "rtc_base/logging.h"
#include "rtc_base/message_queue.h"
#include "rtc_base/time_utils.h"

namespace vrtc {
namespace jni {
namespace {

using mediacodec_internal::CallTolerant;
using mediacodec_internal::CheckException;

// OnMessage and the soft and full init paths all use this delay between polls.
constexpr int kDecoderPollIntervalMs = 10;
// The drain loop in DecodeOnCodecThread gives up after this many milliseconds in total, with each
// dequeue attempt inside it waiting up to kDecoderDrainDequeueMs.
constexpr int kDecoderDrainTimeoutMs = 1000;
constexpr int kDecoderDrainDequeueMs = 10;
// ResetVariables uses this value so that the first 10 frames in and out of each codec session are
// logged.
constexpr int kDecoderFramesLogged = 10;
constexpr int kDecoderStatisticsPeriodMs = 3000;
// Used when the settings carry a zero maxFramerate, because the presentation timestamp divides by
// it.
constexpr uint32_t kDecoderDefaultFps = 30;

// Sets how many frames may sit in the codec without an output before Decode drains. H.264 allows 4
// and VP8 and VP9 allow 1; any other type gets 0, so any frame still outstanding forces a drain.
int MaxPendingFrames(VideoCodecType type) {
  switch (type) {
    case kVideoCodecVP8:
    case kVideoCodecVP9:
      return 1;
    case kVideoCodecH264:
      return 4;
    default:
      return 0;
  }
}

// Looks up the Java output wrapper class through LazyGetClass, which caches it in a global slot.
jclass DecodedOutputBufferClass(JNIEnv* env) {
  return LazyGetClass(
      env, kClassPath_com_norvane_vexo_core_MediaCodecVideoDecoder_00024DecodedOutputBuffer,
      &g_com_norvane_vexo_core_MediaCodecVideoDecoder_00024DecodedOutputBuffer_clazz);
}

jclass DecodedTextureBufferClass(JNIEnv* env) {
  return LazyGetClass(
      env, kClassPath_com_norvane_vexo_core_MediaCodecVideoDecoder_00024DecodedTextureBuffer,
      &g_com_norvane_vexo_core_MediaCodecVideoDecoder_00024DecodedTextureBuffer_clazz);
}

// A strict getter of the output objects and the decoder.
template <typename R>
R GetValue(JNIEnv* env, jclass clazz, jobject object, const char* name, const char* signature,
           JavaMethodSlot* slot) {
  return CallInstanceMethod<R>(env, clazz, object, name, signature, slot);
}

}  // namespace

MediaCodecVideoDecoder::MediaCodecVideoDecoder(JNIEnv* env, VideoCodecType codec_type,
                                               bool use_surface)
    : codec_type_(codec_type),
      use_surface_(use_surface),
      decoded_frame_pool_(/*zero_initialize=*/false) {
  ScopedLocalRefFrame local_ref_frame(env);
  codec_thread_ = rtc::Thread::Create();
  // The slot is a function-local static, so every decoder instance shares it.
  static JavaMethodSlot constructor(nullptr);
  // The Java decoder is built with its no-argument constructor and held as a global reference,
  // because local references end with local_ref_frame. It stays unconfigured until initDecode.
  j_media_codec_video_decoder_ = ScopedJavaGlobalRef<jobject>(
      env, NewJavaObject<jobject>(env, DecoderClass(env), "()V", &constructor));
  codec_thread_->SetName("MediaCodecVideoDecoder", nullptr);
  // A thread that fails to start aborts the process, because every later operation Invokes onto
  // it.
  RTC_CHECK(codec_thread_->Start()) << "Failed to start MediaCodecVideoDecoder";
  RTC_LOG(LS_INFO) << "MediaCodecVideoDecoder ctor. Use surface: " << use_surface_;
  std::lock_guard<std::mutex> lock(codec_lock_);
  // The settings start at their defaults. inited_ stays false, so Decode refuses input until
  // InitDecode stores real settings.
  codec_ = VideoCodec();
}

MediaCodecVideoDecoder::~MediaCodecVideoDecoder() {
  // Release runs first, while the codec thread still exists to carry out its Invoke.
  Release();
  // The thread goes before the Java objects it may still be calling.
  codec_thread_.reset();
  input_buffers_.clear();
}

jclass MediaCodecVideoDecoder::DecoderClass(JNIEnv* env) const {
  return LazyGetClass(env, kClassPath_com_norvane_vexo_core_MediaCodecVideoDecoder,
                      &g_com_norvane_vexo_core_MediaCodecVideoDecoder_clazz);
}

VideoCodec MediaCodecVideoDecoder::codec() const {
  // Returns a copy under codec_lock_, so either thread sees a consistent width, height and frame
  // rate even while Decode rewrites them.
  std::lock_guard<std::mutex> lock(codec_lock_);
  return codec_;
}

void MediaCodecVideoDecoder::CheckOnCodecThread() {
  // Aborts on any other thread. The codec-thread methods begin with this check because their
  // counters and Java buffers have no lock.
  RTC_CHECK(codec_thread_.get() == rtc::ThreadManager::Instance()->CurrentThread())
      << "Running on wrong thread!";
}

int32_t MediaCodecVideoDecoder::InitDecode(const VideoCodec* inst, int32_t /*number_of_cores*/) {
  RTC_LOG(LS_INFO) << "InitDecode.";
  if (inst == nullptr) {
    RTC_LOG(LS_ERROR) << "NULL VideoCodec instance";
    return VRTC_VIDEO_CODEC_ERR_PARAMETER;
  }
  // A settings object for another codec type aborts the process, since the Java side is set up for
  // codec_type_ alone.
  RTC_CHECK(inst->codecType == codec_type_)
      << "Unsupported codec " << inst->codecType << " for " << codec_type_;
  // Once fallback is latched, InitDecode reports success without touching the hardware, and the
  // next Decode returns VRTC_VIDEO_CODEC_FALLBACK_SOFTWARE.
  if (sw_fallback_required_) {
    RTC_LOG(LS_ERROR) << "InitDecode() - fallback to SW decoder";
    return VRTC_VIDEO_CODEC_OK;
  }
  {
    std::lock_guard<std::mutex> lock(codec_lock_);
    // Skips the copy when the caller passes the decoder's own settings object.
    if (&codec_ != inst) codec_ = *inst;
    // Without this, a zero rate would divide by zero when timestamps are derived. At the 30 fps
    // default, frame 3 gets 3 * 1000000 / 30 = 100000 us.
    if (codec_.maxFramerate == 0) codec_.maxFramerate = kDecoderDefaultFps;
  }
  return codec_thread_->Invoke<int32_t>(RTC_FROM_HERE_WITH_FUNCTION("InitDecode"),
                                        [this] { return InitDecodeOnCodecThread(); });
}

int32_t MediaCodecVideoDecoder::InitDecodeOnCodecThread() {
  CheckOnCodecThread();
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  ScopedLocalRefFrame local_ref_frame(env);
  const VideoCodec settings = codec();
  RTC_LOG(LS_INFO) << "InitDecodeOnCodecThread Type: " << codec_type_ << ". " << settings.width
                   << " x " << settings.height << ". Fps: " << settings.maxFramerate;
  // Any previous codec is released first, so InitDecode can be repeated, for example after a
  // resolution change. A failed release latches software fallback.
  const int32_t released = ReleaseOnCodecThread();
  if (released < 0) {
    RTC_LOG(LS_ERROR) << "Release failure: " << released << " - fallback to SW codec";
    sw_fallback_required_ = true;
    return VRTC_VIDEO_CODEC_ERROR;
  }
  // Restarts the counters and statistics and makes the next accepted frame a key frame.
  ResetVariables();

  static JavaMethodSlot from_native_index(nullptr);
  // Maps the native codec type to the Java enum through its fromNativeIndex factory.
  ScopedJavaLocalRef<jobject> j_type = CallStaticMethod<jobject>(
      env,
      LazyGetClass(env, kClassPath_com_norvane_vexo_core_MediaCodecVideoDecoder_00024VideoCodecType,
                   &g_com_norvane_vexo_core_MediaCodecVideoDecoder_00024VideoCodecType_clazz),
      "fromNativeIndex", "(I)Lcom/norvane/vexo/core/MediaCodecVideoDecoder$VideoCodecType;",
      &from_native_index, static_cast<jint>(codec_type_));
  static JavaMethodSlot init_decode(nullptr);
  const jboolean configured = CallTolerant<jboolean>(
      env, DecoderClass(env), j_media_codec_video_decoder_.obj(), "initDecode",
      "(Lcom/norvane/vexo/core/MediaCodecVideoDecoder$VideoCodecType;II)Z", &init_decode,
      j_type.obj(), static_cast<jint>(settings.width), static_cast<jint>(settings.height));
  // A thrown exception and a false result both mean the hardware could not be set up for this type
  // and size.
  if (CheckException(env) || !configured) {
    RTC_LOG(LS_ERROR) << "Codec initialization error - fallback to SW codec.";
    sw_fallback_required_ = true;
    return VRTC_VIDEO_CODEC_ERROR;
  }
  // inited_ is set before the input buffers are fetched. If that fetch fails, ReleaseOnCodecThread
  // then really releases the codec instead of returning early.
  inited_ = true;
  max_pending_frames_ = MaxPendingFrames(codec_type_);
  RTC_LOG(LS_INFO) << "Maximum amount of pending frames: " << max_pending_frames_;

  // The Java side promises not to throw here; a device that does anyway is
  // a codec failure, not a reason to end the process.
  static JavaMethodSlot get_input_buffers(nullptr);
  ScopedJavaLocalRef<jobjectArray> j_input_buffers = CallTolerant<jobjectArray>(
      env, DecoderClass(env), j_media_codec_video_decoder_.obj(), "getInputBuffers",
      "()[Ljava/nio/ByteBuffer;", &get_input_buffers);
  if (CheckException(env) || j_input_buffers.is_null()) {
    RTC_LOG(LS_ERROR) << "Exception in get input buffers.";
    return ProcessHWErrorOnCodecThread();
  }
  // Each Java ByteBuffer is pinned with a global reference, so DecodeOnCodecThread can index it by
  // the number dequeueInputBuffer returns, across calls.
  input_buffers_ = JavaToNativeVector<ScopedJavaGlobalRef<jobject>>(
      env, j_input_buffers.obj(), [](JNIEnv* env, const JavaRef<jobject>& j_buffer) {
        return ScopedJavaGlobalRef<jobject>(env, j_buffer);
      });
  // Starts the polling loop. OnMessage runs after 10 ms and reposts itself for as long as inited_
  // holds.
  codec_thread_->PostDelayed(RTC_FROM_HERE_WITH_FUNCTION("InitDecodeOnCodecThread"), kDecoderPollIntervalMs,
                             this);
  return VRTC_VIDEO_CODEC_OK;
}

void MediaCodecVideoDecoder::ResetVariables() {
  CheckOnCodecThread();
  // Called on every full init and soft reset, so each codec session starts by waiting for a key
  // frame.
  key_frame_required_ = true;
  frames_received_ = 0;
  frames_decoded_ = 0;
  frames_decoded_logged_ = kDecoderFramesLogged;
  // Opens a new 3000 ms statistics window.
  start_time_ms_ = rtc::MonotonicMillis();
  current_frames_ = 0;
  current_bytes_ = 0;
  current_decoding_time_ms_ = 0;
  current_delay_time_ms_ = 0;
  // Dropping the queued QPs keeps the queue paired with frames sent to the new codec, not with
  // frames the old codec will never return.
  pending_frame_qps_.clear();
}

void MediaCodecVideoDecoder::EnableFrameLogOnWarning() {
  // Extends logging so that at least the next two decoded frames are logged. With 100 decoded and
  // the limit at 10, the limit becomes 102, which logs frames 100 and 101.
  frames_decoded_logged_ = std::max(frames_decoded_logged_, frames_decoded_ + 2);
}

int32_t MediaCodecVideoDecoder::Release() {
  RTC_LOG(LS_INFO) << "DecoderRelease request";
  return codec_thread_->Invoke<int32_t>(RTC_FROM_HERE_WITH_FUNCTION("Release"),
                                        [this] { return ReleaseOnCodecThread(); });
}

int32_t MediaCodecVideoDecoder::ReleaseOnCodecThread() {
  // An uninited decoder has nothing to release and reports success, so the destructor, InitDecode
  // and the error path can call this unconditionally.
  if (!inited_) return VRTC_VIDEO_CODEC_OK;
  CheckOnCodecThread();
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  RTC_LOG(LS_INFO) << "DecoderReleaseOnCodecThread: Frames received: " << frames_received_
                   << ". Frames decoded: " << frames_decoded_;
  ScopedLocalRefFrame local_ref_frame(env);
  // The input buffer references belong to the codec about to be released, so they are dropped
  // before the Java release.
  input_buffers_.clear();
  static JavaMethodSlot release(nullptr);
  CallTolerant<void>(env, DecoderClass(env), j_media_codec_video_decoder_.obj(), "release", "()V",
                     &release);
  // Clearing inited_ and the handler's queued messages stops the polling loop, so OnMessage no
  // longer reaches a released codec. This state change happens even when release throws.
  inited_ = false;
  rtc::MessageQueueRegistry::ClearHandler(this);
  if (CheckException(env)) {
    RTC_LOG(LS_ERROR) << "Decoder release exception";
    return VRTC_VIDEO_CODEC_ERROR;
  }
  RTC_LOG(LS_INFO) << "DecoderReleaseOnCodecThread done";
  return VRTC_VIDEO_CODEC_OK;
}

int32_t MediaCodecVideoDecoder::ResetDecodeOnCodecThread() {
  CheckOnCodecThread();
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  ScopedLocalRefFrame local_ref_frame(env);
  const VideoCodec settings = codec();
  RTC_LOG(LS_INFO) << "ResetDecodeOnCodecThread Type: " << codec_type_ << ". " << settings.width
                   << " x " << settings.height;
  RTC_LOG(LS_INFO) << "  Frames received: " << frames_received_
                   << ". Frames decoded: " << frames_decoded_;
  // Stops the poll loop and resets the counters before the Java reset, so no stale poll runs
  // during the switch and a key frame is required afterward.
  inited_ = false;
  rtc::MessageQueueRegistry::ClearHandler(this);
  ResetVariables();
  static JavaMethodSlot reset(nullptr);
  // Reconfigures the existing Java decoder to the new size instead of doing a full release and
  // initDecode.
  CallTolerant<void>(env, DecoderClass(env), j_media_codec_video_decoder_.obj(), "reset", "(II)V",
                     &reset, static_cast<jint>(settings.width),
                     static_cast<jint>(settings.height));
  if (CheckException(env)) {
    RTC_LOG(LS_ERROR) << "Soft reset error - fallback to SW codec.";
    sw_fallback_required_ = true;
    return VRTC_VIDEO_CODEC_ERROR;
  }
  inited_ = true;
  // The poll loop resumes only after a successful reset.
  codec_thread_->PostDelayed(RTC_FROM_HERE_WITH_FUNCTION("ResetDecodeOnCodecThread"), kDecoderPollIntervalMs,
                             this);
  return VRTC_VIDEO_CODEC_OK;
}

int32_t MediaCodecVideoDecoder::ProcessHWErrorOnCodecThread() {
  CheckOnCodecThread();
  // A release failure is only logged, and recovery continues anyway.
  if (ReleaseOnCodecThread() < 0) RTC_LOG(LS_ERROR) << "ProcessHWError: Release failure";
  // H.264 is restarted in place. A successful restart returns VRTC_VIDEO_CODEC_ERROR, so the
  // current frame is lost but the decoder stays usable and waits for a key frame. Only a failed
  // restart asks for software fallback.
  if (codec_type_ == kVideoCodecH264) {
    const int32_t restarted = InitDecodeOnCodecThread();
    RTC_LOG(LS_ERROR) << "Reset H.264 codec done. Status: " << restarted;
    return restarted == VRTC_VIDEO_CODEC_OK ? VRTC_VIDEO_CODEC_ERROR
                                            : VRTC_VIDEO_CODEC_FALLBACK_SOFTWARE;
  }
  // Every other codec type latches fallback, and all later Decode calls refuse input.
  sw_fallback_required_ = true;
  RTC_LOG(LS_ERROR) << "Return VRTC_VIDEO_CODEC_FALLBACK_SOFTWARE";
  return VRTC_VIDEO_CODEC_FALLBACK_SOFTWARE;
}

void MediaCodecVideoDecoder::OnMessage(rtc::Message* msg) {
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  ScopedLocalRefFrame local_ref_frame(env);
  // A poll still queued after release finds inited_ false and stops without reposting.
  if (!inited_) return;
  // Polls are always posted with id 0 and no data, so any other message means a misrouted post.
  RTC_CHECK(!msg->message_id) << "Unexpected message!";
  RTC_CHECK(!msg->pdata) << "Unexpected message!";
  CheckOnCodecThread();
  // A timeout of 0 makes each poll a non-blocking check for one finished frame.
  if (!DeliverPendingOutputs(env, 0)) {
    RTC_LOG(LS_ERROR) << "OnMessage: DeliverPendingOutputs error";
    // The error path releases or restarts the decoder, and no further poll is posted from here.
    ProcessHWErrorOnCodecThread();
    return;
  }
  codec_thread_->PostDelayed(RTC_FROM_HERE_WITH_FUNCTION("OnMessage"), kDecoderPollIntervalMs, this);
}

int32_t MediaCodecVideoDecoder::RegisterDecodeCompleteCallback(DecodedImageCallback* callback) {
  // The callback is stored atomically because DeliverPendingOutputs reads it on the codec thread
  // while registration happens on the caller's thread.
  callback_ = callback;
  return VRTC_VIDEO_CODEC_OK;
}

MediaCodecVideoDecoder::Counters MediaCodecVideoDecoder::CountersForTesting() {
  // All fields are read inside Invoke, so they come from one moment on the codec thread.
  return codec_thread_->Invoke<Counters>(RTC_FROM_HERE_WITH_FUNCTION("CountersForTesting"), [this] {
    Counters counters;
    counters.frames_received = frames_received_;
    counters.frames_decoded = frames_decoded_;
    counters.pending_frame_qps = pending_frame_qps_.size();
    counters.max_pending_frames = max_pending_frames_;
    counters.inited = inited_;
    counters.key_frame_required = key_frame_required_;
    counters.sw_fallback_required = sw_fallback_required_;
    return counters;
  });
}

// ---- the frame path ----------------------------------------------------------

int32_t MediaCodecVideoDecoder::Decode(const EncodedImage& input_image, bool /*missing_frames*/,
                                       int64_t /*render_time_ms*/) {
  if (sw_fallback_required_) {
    RTC_LOG(LS_ERROR) << "Decode() - fallback to SW codec";
    return VRTC_VIDEO_CODEC_FALLBACK_SOFTWARE;
  }
  if (callback_ == nullptr) {
    RTC_LOG(LS_ERROR) << "Decode() - callback_ is NULL";
    return VRTC_VIDEO_CODEC_UNINITIALIZED;
  }
  // A null buffer is accepted here only when its size is 0. That case is rejected further down,
  // after the key-frame checks.
  if (input_image.data() == nullptr && input_image.size() > 0) {
    RTC_LOG(LS_ERROR) << "Decode() - inputImage is incorrect";
    return VRTC_VIDEO_CODEC_ERR_PARAMETER;
  }
  if (!inited_) {
    RTC_LOG(LS_ERROR) << "Decode() - decoder is not initialized";
    return VRTC_VIDEO_CODEC_UNINITIALIZED;
  }

  const VideoCodec settings = codec();
  // A nonzero encoded size that differs from the settings counts as a resolution change. A zero
  // width or height keeps the current settings.
  if (input_image._encodedWidth * input_image._encodedHeight > 0 &&
      (input_image._encodedWidth != settings.width ||
       input_image._encodedHeight != settings.height)) {
    RTC_LOG(LS_WARNING) << "Input resolution changed from " << settings.width << " x "
                        << settings.height << " to " << input_image._encodedWidth << " x "
                        << input_image._encodedHeight;
    VideoCodec resized;
    {
      // The new size is written under the lock and copied, so the reinit below works from the
      // updated settings.
      std::lock_guard<std::mutex> lock(codec_lock_);
      codec_.width = static_cast<uint16_t>(input_image._encodedWidth);
      codec_.height = static_cast<uint16_t>(input_image._encodedHeight);
      resized = codec_;
    }
    int32_t result;
    // Surface decoders for H.264 and VP8 get the soft reset. All others rerun InitDecode, which
    // releases and recreates the codec.
    if (use_surface_ && (codec_type_ == kVideoCodecH264 || codec_type_ == kVideoCodecVP8)) {
      result = codec_thread_->Invoke<int32_t>(RTC_FROM_HERE_WITH_FUNCTION("Decode"),
                                              [this] { return ResetDecodeOnCodecThread(); });
    } else {
      result = InitDecode(&resized, 1);
    }
    // Both paths run ResetVariables, so key_frame_required_ is true again and the resized stream
    // must restart with a complete key frame.
    if (result < 0) {
      RTC_LOG(LS_ERROR) << "InitDecode failure: " << result << " - fallback to SW codec";
      sw_fallback_required_ = true;
      return VRTC_VIDEO_CODEC_FALLBACK_SOFTWARE;
    }
  }

  // After init or reset, delta frames and incomplete key frames are rejected until a complete key
  // frame arrives.
  if (key_frame_required_) {
    if (input_image._frameType != VideoFrameType::kVideoFrameKey) {
      RTC_LOG(LS_ERROR) << "Decode() - key frame is required";
      return VRTC_VIDEO_CODEC_ERROR;
    }
    if (!input_image._completeFrame) {
      RTC_LOG(LS_ERROR) << "Decode() - complete frame is required";
      return VRTC_VIDEO_CODEC_ERROR;
    }
    key_frame_required_ = false;
  }
  if (input_image.size() == 0) return VRTC_VIDEO_CODEC_ERROR;

  // The image is captured by reference, which stays valid because Invoke waits for
  // DecodeOnCodecThread to return.
  return codec_thread_->Invoke<int32_t>(RTC_FROM_HERE_WITH_FUNCTION("Decode"),
                                        [this, &input_image] {
                                          return DecodeOnCodecThread(input_image);
                                        });
}

int32_t MediaCodecVideoDecoder::DecodeOnCodecThread(const EncodedImage& input_image) {
  CheckOnCodecThread();
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  ScopedLocalRefFrame local_ref_frame(env);

  // For H.264 a backlog also turns on extra logging. The drain below applies to every type.
  if (codec_type_ == kVideoCodecH264 &&
      frames_received_ > frames_decoded_ + max_pending_frames_) {
    RTC_LOG(LS_WARNING) << "Decoder is too far behind. Try to drain. Received: "
                        << frames_received_ << ". Decoded: " << frames_decoded_;
    EnableFrameLogOnWarning();
  }
  const int64_t drain_start_ms = rtc::MonotonicMillis();
  // Drains while more than max_pending_frames_ frames are outstanding. With H.264, 9 received and
  // 4 decoded gives 9 > 4 + 4, so draining continues until 5 are decoded.
  while (frames_received_ > frames_decoded_ + max_pending_frames_ &&
         rtc::MonotonicMillis() - drain_start_ms < kDecoderDrainTimeoutMs) {
    if (!DeliverPendingOutputs(env, kDecoderDrainDequeueMs)) {
      RTC_LOG(LS_ERROR) << "DeliverPendingOutputs error. Frames received: " << frames_received_
                        << ". Frames decoded: " << frames_decoded_;
      return ProcessHWErrorOnCodecThread();
    }
  }
  // A backlog that survives 1000 ms of draining is treated as a stalled codec.
  if (frames_received_ > frames_decoded_ + max_pending_frames_) {
    RTC_LOG(LS_ERROR) << "Output buffer dequeue timeout. Frames received: " << frames_received_
                      << ". Frames decoded: " << frames_decoded_;
    return ProcessHWErrorOnCodecThread();
  }

  static JavaMethodSlot dequeue_input_buffer(nullptr);
  jint index = CallTolerant<jint>(env, DecoderClass(env), j_media_codec_video_decoder_.obj(),
                                  "dequeueInputBuffer", "()I", &dequeue_input_buffer);
  // A negative index or an exception gets one retry after pulling one output, which may free an
  // input buffer. A second failure is a hardware error.
  if (CheckException(env) || index < 0) {
    RTC_LOG(LS_ERROR) << "dequeueInputBuffer error: " << index
                      << ". Retry DeliverPendingOutputs.";
    EnableFrameLogOnWarning();
    if (!DeliverPendingOutputs(env, kDecoderDrainDequeueMs)) {
      RTC_LOG(LS_ERROR) << "DeliverPendingOutputs error. Frames received: " << frames_received_
                        << ". Frames decoded: " << frames_decoded_;
      return ProcessHWErrorOnCodecThread();
    }
    index = CallTolerant<jint>(env, DecoderClass(env), j_media_codec_video_decoder_.obj(),
                               "dequeueInputBuffer", "()I", &dequeue_input_buffer);
    if (CheckException(env) || index < 0) {
      RTC_LOG(LS_ERROR) << "dequeueInputBuffer critical error: " << index;
      return ProcessHWErrorOnCodecThread();
    }
  }
  // An index past the buffers the codec handed out addresses nothing.
  if (static_cast<size_t>(index) >= input_buffers_.size()) {
    RTC_LOG(LS_ERROR) << "dequeueInputBuffer index " << index << " of "
                      << input_buffers_.size() << " buffers";
    return ProcessHWErrorOnCodecThread();
  }

  // Input buffers must be direct buffers, because the frame is copied to their native address.
  jobject j_input_buffer = input_buffers_[index].obj();
  auto* buffer = static_cast<uint8_t*>(env->GetDirectBufferAddress(j_input_buffer));
  const int64_t capacity = env->GetDirectBufferCapacity(j_input_buffer);
  // One exception check covers both buffer queries.
  const bool failed = CheckException(env);
  // A heap buffer (no address) cannot be filled: a codec failure.
  if (!failed && buffer == nullptr) {
    RTC_LOG(LS_ERROR) << "Indirect buffer??";
    return ProcessHWErrorOnCodecThread();
  }
  // A frame larger than the buffer cannot be copied in, so the codec is treated as failed.
  if (failed || capacity < static_cast<int64_t>(input_image.size())) {
    RTC_LOG(LS_ERROR) << "Input frame size " << input_image.size()
                      << " is bigger than buffer size " << capacity;
    return ProcessHWErrorOnCodecThread();
  }
  memcpy(buffer, input_image.data(), input_image.size());
  const VideoCodec settings = codec();
  // Timestamps are built from the input count at the configured rate, in 64 bits. At 30 fps, frame
  // 45 gets 45 * 1000000 / 30 = 1500000 us.
  const int64_t presentation_timestamp_us =
      static_cast<int64_t>(frames_received_) * rtc::kNumMicrosecsPerSec / settings.maxFramerate;
  if (frames_decoded_ < frames_decoded_logged_) {
    RTC_LOG(LS_INFO) << "Decoder frame in # " << frames_received_
                     << ". Type: " << static_cast<int>(input_image._frameType) << ". Buffer # "
                     << index << ". TS: " << presentation_timestamp_us / 1000
                     << ". Size: " << input_image.size();
  }
  // The count rises before queueing, so the drain check and DeliverPendingOutputs already expect
  // an output for this frame.
  ++frames_received_;
  current_bytes_ += static_cast<int>(input_image.size());

  // The QP is parsed on this side. H.264 uses the parser over each input and VP8 reads its frame
  // header; other types and failed parses push an empty value.
  absl::optional<uint8_t> qp;
  if (codec_type_ == kVideoCodecH264) {
    h264_bitstream_parser_.ParseBitstream(input_image.data(), input_image.size());
    if (absl::optional<int32_t> parsed = h264_bitstream_parser_.GetLastSliceQp()) {
      qp = static_cast<uint8_t>(*parsed);
    }
  } else if (codec_type_ == kVideoCodecVP8) {
    int parsed = 0;
    if (vp8::GetQp(input_image.data(), input_image.size(), &parsed)) {
      qp = static_cast<uint8_t>(parsed);
    }
  }
  // One entry per input keeps the queue in step with frames_received_. DeliverPendingOutputs pops
  // one entry per delivered frame, pairing QPs with outputs in order.
  pending_frame_qps_.push_back(qp);

  static JavaMethodSlot queue_input_buffer(nullptr);
  // Queues the buffer with its size, the synthesized presentation time, the RTP timestamp and the
  // NTP time. The output objects later report timestamp and NTP values, which
  // DeliverPendingOutputs sets on the frame.
  const jboolean queued = CallTolerant<jboolean>(
      env, DecoderClass(env), j_media_codec_video_decoder_.obj(), "queueInputBuffer",
      "(IIJJJ)Z", &queue_input_buffer, index, static_cast<jint>(input_image.size()),
      static_cast<jlong>(presentation_timestamp_us), static_cast<jlong>(input_image.Timestamp()),
      static_cast<jlong>(input_image.ntp_time_ms_));
  if (CheckException(env) || !queued) {
    RTC_LOG(LS_ERROR) << "queueInputBuffer error";
    return ProcessHWErrorOnCodecThread();
  }
  // A non-blocking check delivers a frame that is already finished.
  if (!DeliverPendingOutputs(env, 0)) {
    RTC_LOG(LS_ERROR) << "DeliverPendingOutputs error";
    return ProcessHWErrorOnCodecThread();
  }
  return VRTC_VIDEO_CODEC_OK;
}

bool MediaCodecVideoDecoder::DeliverPendingOutputs(JNIEnv* env, int dequeue_timeout_ms) {
  CheckOnCodecThread();
  // With nothing outstanding, no output can be expected, so the codec is not polled.
  if (frames_received_ <= frames_decoded_) return true;
  ScopedLocalRefFrame local_ref_frame(env);
  jclass decoder_class = DecoderClass(env);
  jobject j_decoder = j_media_codec_video_decoder_.obj();

  static JavaMethodSlot dequeue_texture_buffer(nullptr);
  static JavaMethodSlot dequeue_output_buffer(nullptr);
  // Surface decoders hand out textures and others hand out byte buffers. The wait is
  // dequeue_timeout_ms: 0 for polls and 10 ms during drains.
  ScopedJavaLocalRef<jobject> j_output =
      use_surface_
          ? CallTolerant<jobject>(
                env, decoder_class, j_decoder, "dequeueTextureBuffer",
                "(I)Lcom/norvane/vexo/core/MediaCodecVideoDecoder$DecodedTextureBuffer;",
                &dequeue_texture_buffer, static_cast<jint>(dequeue_timeout_ms))
          : CallTolerant<jobject>(
                env, decoder_class, j_decoder, "dequeueOutputBuffer",
                "(I)Lcom/norvane/vexo/core/MediaCodecVideoDecoder$DecodedOutputBuffer;",
                &dequeue_output_buffer, static_cast<jint>(dequeue_timeout_ms));
  if (CheckException(env)) {
    RTC_LOG(LS_ERROR) << "dequeueOutputBuffer() error";
    return false;
  }
  // A null result means no frame was ready within the timeout, which is not an error.
  if (j_output.is_null()) return true;

  static JavaMethodSlot get_color_format(nullptr), get_width(nullptr), get_height(nullptr);
  // Colour format and size come from the decoder object, not the output, so they describe the
  // codec's current output format.
  const int color_format =
      GetValue<jint>(env, decoder_class, j_decoder, "getColorFormat", "()I", &get_color_format);
  const int width = GetValue<jint>(env, decoder_class, j_decoder, "getWidth", "()I", &get_width);
  const int height =
      GetValue<jint>(env, decoder_class, j_decoder, "getHeight", "()I", &get_height);

  rtc::scoped_refptr<VideoFrameBuffer> frame_buffer;
  int64_t presentation_timestamp_ms = 0;
  int64_t output_timestamp = 0;
  int64_t output_ntp_timestamp_ms = 0;
  int64_t decode_time_ms = 0;
  int64_t frame_delay_ms = 0;
  if (use_surface_) {
    jclass texture_class = DecodedTextureBufferClass(env);
    static JavaMethodSlot presentation(nullptr), timestamp(nullptr), ntp(nullptr),
        decode_time(nullptr), video_frame_buffer(nullptr), frame_delay(nullptr);
    presentation_timestamp_ms = GetValue<jlong>(env, texture_class, j_output.obj(),
                                                "getPresentationTimestampMs", "()J",
                                                &presentation);
    output_timestamp =
        GetValue<jlong>(env, texture_class, j_output.obj(), "getTimeStampMs", "()J", &timestamp);
    output_ntp_timestamp_ms =
        GetValue<jlong>(env, texture_class, j_output.obj(), "getNtpTimestampMs", "()J", &ntp);
    decode_time_ms = GetValue<jlong>(env, texture_class, j_output.obj(), "getDecodeTimeMs", "()J",
                                     &decode_time);
    ScopedJavaLocalRef<jobject> j_frame_buffer = CallInstanceMethod<jobject>(
        env, texture_class, j_output.obj(), "getVideoFrameBuffer",
        "()Lcom/norvane/vexo/core/VideoFrame$Buffer;", &video_frame_buffer);
    if (j_frame_buffer.is_null()) {
      // The Java side dropped the frame.
      EnableFrameLogOnWarning();
    } else {
      // The delay is read only for delivered frames, so a dropped frame adds 0 to the delay
      // statistics.
      frame_delay_ms = GetValue<jlong>(env, texture_class, j_output.obj(), "getFrameDelayMs",
                                       "()J", &frame_delay);
      frame_buffer = AndroidVideoBuffer::Adopt(env, j_frame_buffer);
    }
  } else {
    jclass output_class = DecodedOutputBufferClass(env);
    static JavaMethodSlot get_stride(nullptr), get_slice_height(nullptr), get_index(nullptr),
        get_offset(nullptr), get_size(nullptr), presentation(nullptr), timestamp(nullptr),
        ntp(nullptr), decode_time(nullptr), get_output_buffers(nullptr),
        return_output_buffer(nullptr);
    // The layout combines the decoder-wide stride and slice height with the output's own offset
    // and size, for CheckMediaCodecOutput to test against the capacity.
    MediaCodecOutputLayout layout;
    layout.color_format = color_format;
    layout.width = width;
    layout.height = height;
    layout.stride = GetValue<jint>(env, decoder_class, j_decoder, "getStride", "()I", &get_stride);
    layout.slice_height = GetValue<jint>(env, decoder_class, j_decoder, "getSliceHeight", "()I",
                                         &get_slice_height);
    const int index =
        GetValue<jint>(env, output_class, j_output.obj(), "getIndex", "()I", &get_index);
    layout.offset =
        GetValue<jint>(env, output_class, j_output.obj(), "getOffset", "()I", &get_offset);
    layout.size = GetValue<jint>(env, output_class, j_output.obj(), "getSize", "()I", &get_size);
    presentation_timestamp_ms = GetValue<jlong>(env, output_class, j_output.obj(),
                                                "getPresentationTimestampMs", "()J",
                                                &presentation);
    output_timestamp =
        GetValue<jlong>(env, output_class, j_output.obj(), "getTimestampMs", "()J", &timestamp);
    output_ntp_timestamp_ms =
        GetValue<jlong>(env, output_class, j_output.obj(), "getNtpTimestampMs", "()J", &ntp);
    decode_time_ms = GetValue<jlong>(env, output_class, j_output.obj(), "getDecodeTimeMs", "()J",
                                     &decode_time);

    // The buffer array is the Java side's promise; a device that breaks it
    // (an exception, a missing index, a heap buffer) is a codec failure.
    ScopedJavaLocalRef<jobjectArray> j_output_buffers = CallTolerant<jobjectArray>(
        env, decoder_class, j_decoder, "getOutputBuffers", "()[Ljava/nio/ByteBuffer;",
        &get_output_buffers);
    // Every false return here sends the caller to ProcessHWErrorOnCodecThread.
    if (CheckException(env) || j_output_buffers.is_null()) return false;
    // The reported index must address an element of the array before the element is read.
    if (index < 0 || index >= env->GetArrayLength(j_output_buffers.obj())) {
      RTC_LOG(LS_ERROR) << "Output buffer index " << index << " out of range";
      return false;
    }
    ScopedJavaLocalRef<jobject> j_output_buffer(
        env, env->GetObjectArrayElement(j_output_buffers.obj(), index));
    if (CheckException(env) || j_output_buffer.is_null()) return false;
    const auto* output = static_cast<const uint8_t*>(
        env->GetDirectBufferAddress(j_output_buffer.obj()));
    layout.capacity = env->GetDirectBufferCapacity(j_output_buffer.obj());
    if (CheckException(env) || output == nullptr) {
      RTC_LOG(LS_ERROR) << "Output buffer is not a direct buffer.";
      return false;
    }

    // Every reported value is checked against the buffer before a byte is
    // read; a layout that cannot be read as described is a hardware error.
    const MediaCodecOutputCheck check = CheckMediaCodecOutput(layout);
    if (check.error != MediaCodecOutputError::kNone) {
      if (check.error == MediaCodecOutputError::kInsufficientSize) {
        RTC_LOG(LS_ERROR) << "Insufficient output buffer size: " << layout.size;
      } else {
        RTC_LOG(LS_ERROR) << "Unreadable decoder output: colour format " << color_format << ", "
                          << width << " x " << height << ", stride " << layout.stride
                          << ", slice height " << layout.slice_height << ", offset "
                          << layout.offset << ", size " << layout.size << ", capacity "
                          << layout.capacity << " (error " << static_cast<int>(check.error)
                          << ")";
      }
      return false;
    }
    // The I420 target comes from the pool at the decoder's reported size.
    rtc::scoped_refptr<I420Buffer> i420 = decoded_frame_pool_.CreateBuffer(width, height);
    ConvertMediaCodecOutputToI420(output, layout, check, i420->MutableDataY(), i420->StrideY(),
                                  i420->MutableDataU(), i420->StrideU(), i420->MutableDataV(),
                                  i420->StrideV());
    frame_buffer = i420;

    // The buffer is handed back by index only after conversion, because
    // ConvertMediaCodecOutputToI420 reads from it.
    CallTolerant<void>(env, decoder_class, j_decoder, "returnDecodedOutputBuffer", "(I)V",
                       &return_output_buffer, static_cast<jint>(index));
    if (CheckException(env)) {
      RTC_LOG(LS_ERROR) << "returnDecodedOutputBuffer error";
      return false;
    }
  }

  if (frames_decoded_ < frames_decoded_logged_) {
    RTC_LOG(LS_INFO) << "Decoder frame out # " << frames_decoded_ << ". " << width << " x "
                     << height << ". Color: " << color_format
                     << ". TS: " << presentation_timestamp_ms << ". DecTime: " << decode_time_ms
                     << ". DelayTime: " << frame_delay_ms;
  }
  // Every dequeued output counts, including texture frames the Java side dropped, so the backlog
  // that DecodeOnCodecThread measures still shrinks.
  ++frames_decoded_;
  ++current_frames_;
  current_decoding_time_ms_ += static_cast<int>(decode_time_ms);
  current_delay_time_ms_ += static_cast<int>(frame_delay_ms);

  const int64_t now_ms = rtc::MonotonicMillis();
  const int t = static_cast<int>(now_ms - start_time_ms_);
  // Bitrate is bytes * 8 / t, since bits per millisecond equal kbps: 375000 bytes over 3000 ms
  // give 1000 kbps. Fps is rounded: 89 frames give (89000 + 1500) / 3000 = 30.
  if (t >= kDecoderStatisticsPeriodMs && current_frames_ > 0) {
    RTC_LOG(LS_INFO) << "Frames decoded: " << frames_decoded_ << ". Received: " << frames_received_
                     << ". Bitrate: " << (static_cast<int64_t>(current_bytes_) * 8 / t) << " kbps"
                     << ". Fps: " << ((current_frames_ * 1000 + t / 2) / t)
                     << ". DecTime: " << (current_decoding_time_ms_ / current_frames_)
                     << ". DelayTime: " << (current_delay_time_ms_ / current_frames_)
                     << " for last " << t << " ms.";
    start_time_ms_ = now_ms;
    current_frames_ = 0;
    current_bytes_ = 0;
    current_decoding_time_ms_ = 0;
    current_delay_time_ms_ = 0;
  }

  // A dropped texture frame has no buffer, so nothing is delivered for it.
  if (frame_buffer) {
    // The builder's millisecond timestamp is left at 0. The RTP and NTP values from the output
    // object are set on the next lines.
    VideoFrame frame = VideoFrame::Builder()
                           .set_video_frame_buffer(frame_buffer)
                           .set_timestamp_ms(0)
                           .set_rotation(kVideoRotation_0)
                           .Build();
    frame.set_timestamp(static_cast<uint32_t>(output_timestamp));
    frame.set_ntp_time_ms(output_ntp_timestamp_ms);
    absl::optional<uint8_t> qp;
    // QPs are popped first in, first out. An empty queue leaves the frame without a QP.
    if (!pending_frame_qps_.empty()) {
      qp = pending_frame_qps_.front();
      pending_frame_qps_.pop_front();
    }
    absl::optional<int32_t> decode_time = static_cast<int32_t>(decode_time_ms);
    // The callback is loaded once. With none registered, the frame is counted but discarded.
    if (DecodedImageCallback* callback = callback_.load()) {
      callback->Decoded(frame, decode_time, qp);
    }
  }
  return true;
}

}  // namespace jni
}  // namespace vrtc

// Maps the codec name through CodecTypeFromName and returns the new decoder's address as a jlong.
// The object lives until the holder of that address deletes it.
extern "C" JNIEXPORT jlong JNICALL Java_com_norvane_vexo_core_MediaCodecVideoDecoder_nativeCreateDecoder(
    JNIEnv* env, jclass, jstring j_codec, jboolean use_surface) {
  vrtc::ScopedLocalRefFrame local_ref_frame(env);
  const std::string codec = vrtc::JavaToStdString(env, j_codec);
  return reinterpret_cast<jlong>(new vrtc::jni::MediaCodecVideoDecoder(
      env, vrtc::CodecTypeFromName(codec), use_surface));
}
