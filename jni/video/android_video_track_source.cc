/*
 * Bridges a Java capture pipeline to a native adapted video source. Java first calls AdaptFrame to
 * learn how to crop, scale and time a frame, then hands the buffer to OnFrameCaptured, which
 * converts it to I420 and passes it to the sinks of the AdaptedVideoTrackSource base. SetState
 * keeps an atomic live/ended value and notifies observers on the signalling thread.
 * AdaptOutputFormat forwards resolution and frame-rate limits to the base class's video adapter.
 * The extern "C" functions turn Java calls that carry the source's address into these methods, and
 * also expose a standalone timestamp aligner that Java creates and releases itself.
 */
#include "jni/video/android_video_track_source.h"

#include <utility>

#include "api/video/video_frame.h"
#include "jni/generated/video_class_slots.h"
#include "jni/java_types.h"
#include "jni/jni_generator_helper.h"
#include "jni/video/video_frame.h"
#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/time_utils.h"

namespace vrtc {
namespace jni {
namespace {

// Sizes come out even, as the encoders want.
constexpr int kRequiredResolutionAlignment = 2;

// A size with a zero or negative side gives nullopt instead of a pair: (0, 720) becomes nullopt,
// while (1280, 720) stays (1280, 720).
absl::optional<std::pair<int, int>> AspectRatio(int width, int height) {
  if (width > 0 && height > 0) return std::make_pair(width, height);
  return absl::nullopt;
}

// Only exactly 90, 180 and 270 map to a rotation; any other value, such as -90 or 360, becomes 0.
VideoRotation ToRotation(int degrees) {
  switch (degrees) {
    case 90: return kVideoRotation_90;
    case 180: return kVideoRotation_180;
    case 270: return kVideoRotation_270;
    default: return kVideoRotation_0;
  }
}

}  // namespace

// The base class gets alignment 2, and env is unused. The signalling thread may be null, and
// SetState handles that case.
AndroidVideoTrackSource::AndroidVideoTrackSource(rtc::Thread* signaling_thread, JNIEnv* /*env*/,
                                                 bool is_screencast, bool align_timestamps)
    : AdaptedVideoTrackSource(kRequiredResolutionAlignment),
      signaling_thread_(signaling_thread),
      is_screencast_(is_screencast),
      align_timestamps_(align_timestamps) {
  RTC_LOG(LS_INFO) << "AndroidVideoTrackSource ctor";
}

AndroidVideoTrackSource::~AndroidVideoTrackSource() = default;

// state_ holds kLive or kEnded as an integer, so reads and swaps need no lock.
MediaSourceInterface::SourceState AndroidVideoTrackSource::state() const {
  return static_cast<SourceState>(state_.load());
}

void AndroidVideoTrackSource::SetState(bool is_live) {
  const int32_t state = is_live ? kLive : kEnded;
  // exchange returns the previous state, so repeating the current one notifies nobody: calling
  // SetState(true) twice fires OnChanged once.
  if (state_.exchange(state) == state) return;
  // A source made on a thread without an rtc::Thread has nowhere to post to:
  // its observers hear of the change on the caller's thread.
  if (signaling_thread_ == nullptr || signaling_thread_->IsCurrent()) {
    FireOnChanged();
    return;
  }
  // This reference keeps the source alive until the posted notification runs, even if every other
  // holder lets go first.
  rtc::scoped_refptr<AndroidVideoTrackSource> self(this);
  signaling_thread_->PostTask(RTC_FROM_HERE, [self] { self->FireOnChanged(); });
}

void AndroidVideoTrackSource::AdaptOutputFormat(
    int landscape_width, int landscape_height,
    const absl::optional<int>& max_landscape_pixel_count, int portrait_width,
    int portrait_height, const absl::optional<int>& max_portrait_pixel_count,
    const absl::optional<int>& max_fps) {
  // Each orientation's target size passes through AspectRatio; the pixel counts and fps go to the
  // adapter as given.
  video_adapter()->OnOutputFormatRequest(AspectRatio(landscape_width, landscape_height),
                                         max_landscape_pixel_count,
                                         AspectRatio(portrait_width, portrait_height),
                                         max_portrait_pixel_count, max_fps);
}

ScopedJavaLocalRef<jobject> AndroidVideoTrackSource::AdaptFrame(JNIEnv* env, int width,
                                                               int height, int rotation,
                                                               int64_t timestamp_ns) {
  // Converts to microseconds by truncation, so 33,333,999 ns becomes 33,333 us; the adapter and
  // the aligner both work in microseconds.
  const int64_t camera_time_us = timestamp_ns / rtc::kNumNanosecsPerMicrosec;
  // Without alignment the caller's nanoseconds are returned untouched. With alignment, the aligner
  // maps camera time onto the monotonic clock, and its whole-microsecond result is scaled back to
  // nanoseconds.
  const int64_t aligned_timestamp_ns =
      align_timestamps_ ? rtc::kNumNanosecsPerMicrosec *
                              timestamp_aligner_.TranslateTimestamp(camera_time_us,
                                                                    rtc::MonotonicMicros())
                        : timestamp_ns;
  // These start at zero so defined values cross into Java even if the adapter leaves an output
  // unwritten.
  int crop_x = 0, crop_y = 0, crop_width = 0, crop_height = 0;
  int adapted_width = 0, adapted_height = 0;
  bool drop;
  // The adapter thinks in the upright picture; the answer goes back in the
  // frame's own (unrotated) orientation.
  if (rotation % 180 == 0) {
    drop = !rtc::AdaptedVideoTrackSource::AdaptFrame(width, height, camera_time_us,
                                                     &adapted_width, &adapted_height, &crop_width,
                                                     &crop_height, &crop_x, &crop_y);
  } else {
    drop = !rtc::AdaptedVideoTrackSource::AdaptFrame(height, width, camera_time_us,
                                                     &adapted_height, &adapted_width, &crop_height,
                                                     &crop_width, &crop_y, &crop_x);
  }
  // This function-local static is one slot shared by every call and every source.
  static JavaMethodSlot create_parameters(nullptr);
  // The signature's six ints, long and boolean take, in order: crop x, y, width and height,
  // adapted width and height, the timestamp and drop. Java builds the FrameAdaptationParameters,
  // which come back as a local reference.
  return CallStaticMethod<jobject>(
      env,
      LazyGetClass(env, kClassPath_com_norvane_vexo_core_NativeAndroidVideoTrackSource,
                   &g_com_norvane_vexo_core_NativeAndroidVideoTrackSource_clazz),
      "createFrameAdaptationParameters",
      "(IIIIIIJZ)Lcom/norvane/vexo/core/VideoProcessor$FrameAdaptationParameters;",
      &create_parameters, static_cast<jint>(crop_x), static_cast<jint>(crop_y),
      static_cast<jint>(crop_width), static_cast<jint>(crop_height),
      static_cast<jint>(adapted_width), static_cast<jint>(adapted_height),
      static_cast<jlong>(aligned_timestamp_ns), static_cast<jboolean>(drop));
}

void AndroidVideoTrackSource::OnFrameCaptured(JNIEnv* env, int rotation, int64_t timestamp_ns,
                                              const JavaRef<jobject>& j_video_frame_buffer) {
  // Every frame leaves as native I420, whatever the rotation, so no sink or
  // encoder ever holds a Java buffer.
  rtc::scoped_refptr<I420BufferInterface> i420 =
      AndroidVideoBuffer::Create(env, j_video_frame_buffer)->ToI420();
  // A null conversion result drops the frame, so no sink sees it.
  if (!i420) return;  // ToI420 said why
  // Rotation travels as frame metadata and the pixels are not turned here. The timestamp is the
  // caller's, truncated to microseconds, and is not passed through the aligner.
  OnFrame(VideoFrame::Builder()
              .set_video_frame_buffer(i420)
              .set_rotation(ToRotation(rotation))
              .set_timestamp_us(timestamp_ns / rtc::kNumNanosecsPerMicrosec)
              .Build());
}

rtc::scoped_refptr<AndroidVideoTrackSource> CreateAndroidVideoTrackSource(
    rtc::Thread* signaling_thread, JNIEnv* env, bool is_screencast, bool align_timestamps) {
  // The returned pointer holds the first reference. The source lives until every holder releases
  // it, including any task SetState posted.
  return rtc::make_ref_counted<AndroidVideoTrackSource>(signaling_thread, env, is_screencast,
                                                        align_timestamps);
}

// The Java observer receives the source's raw address and no reference is taken here, so the
// source must stay alive as long as that observer can call into it.
ScopedJavaLocalRef<jobject> CreateJavaNativeCapturerObserver(JNIEnv* env,
                                                             AndroidVideoTrackSource* source) {
  static JavaMethodSlot constructor(nullptr);
  return NewJavaObject<jobject>(
      env,
      LazyGetClass(env, kClassPath_com_norvane_vexo_core_NativeCapturerObserver,
                   &g_com_norvane_vexo_core_NativeCapturerObserver_clazz),
      "(J)V", &constructor, reinterpret_cast<jlong>(source));
}

}  // namespace jni
}  // namespace vrtc

// ---- NativeAndroidVideoTrackSource -------------------------------------------

namespace {

// j_source must be the address of a live AndroidVideoTrackSource; no reference count changes.
vrtc::jni::AndroidVideoTrackSource* Source(jlong j_source) {
  return reinterpret_cast<vrtc::jni::AndroidVideoTrackSource*>(j_source);
}

}  // namespace

extern "C" JNIEXPORT void JNICALL Java_com_norvane_vexo_core_NativeAndroidVideoTrackSource_nativeSetState(
    JNIEnv*, jclass, jlong j_source, jboolean is_live) {
  Source(j_source)->SetState(is_live);
}

extern "C" JNIEXPORT void JNICALL
Java_com_norvane_vexo_core_NativeAndroidVideoTrackSource_nativeAdaptOutputFormat(
    JNIEnv* env, jclass, jlong j_source, jint landscape_width, jint landscape_height,
    jobject j_max_landscape_pixel_count, jint portrait_width, jint portrait_height,
    jobject j_max_portrait_pixel_count, jobject j_max_fps) {
  Source(j_source)->AdaptOutputFormat(
      landscape_width, landscape_height,
      vrtc::JavaToNativeOptionalInt(env, j_max_landscape_pixel_count), portrait_width,
      portrait_height, vrtc::JavaToNativeOptionalInt(env, j_max_portrait_pixel_count),
      vrtc::JavaToNativeOptionalInt(env, j_max_fps));
}

extern "C" JNIEXPORT jobject JNICALL
Java_com_norvane_vexo_core_NativeAndroidVideoTrackSource_nativeAdaptFrame(
    JNIEnv* env, jclass, jlong j_source, jint width, jint height, jint rotation,
    jlong timestamp_ns) {
  // Release hands the local reference to the JVM as the return value.
  return Source(j_source)->AdaptFrame(env, width, height, rotation, timestamp_ns).Release();
}

extern "C" JNIEXPORT void JNICALL
Java_com_norvane_vexo_core_NativeAndroidVideoTrackSource_nativeOnFrameCaptured(
    JNIEnv* env, jclass, jlong j_source, jint rotation, jlong timestamp_ns, jobject j_buffer) {
  Source(j_source)->OnFrameCaptured(env, rotation, timestamp_ns,
                                    vrtc::JavaParamRef<jobject>(env, j_buffer));
}

// ---- TimestampAligner ----------------------------------------------------------

extern "C" JNIEXPORT jlong JNICALL Java_com_norvane_vexo_core_TimestampAligner_nativeRtcTimeNanos(
    JNIEnv*, jclass) {
  // This is the same monotonic clock the aligner uses as system time, given here in nanoseconds.
  return rtc::MonotonicNanos();
}

extern "C" JNIEXPORT jlong JNICALL
Java_com_norvane_vexo_core_TimestampAligner_nativeCreateTimestampAligner(JNIEnv*, jclass) {
  // Java owns this aligner until nativeReleaseTimestampAligner deletes it. Its state is separate
  // from the aligner inside any source.
  return reinterpret_cast<jlong>(new rtc::TimestampAligner());
}

extern "C" JNIEXPORT void JNICALL
Java_com_norvane_vexo_core_TimestampAligner_nativeReleaseTimestampAligner(JNIEnv*, jclass,
                                                                          jlong j_aligner) {
  delete reinterpret_cast<rtc::TimestampAligner*>(j_aligner);
}

extern "C" JNIEXPORT jlong JNICALL
Java_com_norvane_vexo_core_TimestampAligner_nativeTranslateTimestamp(JNIEnv*, jclass,
                                                                     jlong j_aligner,
                                                                     jlong camera_time_ns) {
  // Nanoseconds go in and come out, but the aligner works in microseconds, so the sub-microsecond
  // part is dropped: 1,000,999 ns is translated as 1,000 us.
  return rtc::kNumNanosecsPerMicrosec *
         reinterpret_cast<rtc::TimestampAligner*>(j_aligner)->TranslateTimestamp(
             camera_time_ns / rtc::kNumNanosecsPerMicrosec, rtc::MonotonicMicros());
}
