/*
 * Carries video frames across the JNI boundary in both directions and keeps Java's buffer
 * reference counts balanced. A Java VideoFrame becomes a native frame whose buffer is an
 * AndroidVideoBuffer, which wraps the Java buffer with one retain(). That buffer's ToI420() asks
 * Java for I420 planes and wraps them in an AndroidVideoI420Buffer, which checks their sizes
 * before anything reads them. Going the other way, a wrapped Java buffer is handed back as itself,
 * and any other buffer becomes a WrappedNativeI420Buffer that reads the native planes in place
 * while holding a native reference. Each wrapper's destructor attaches the current thread and
 * calls release(), because the last reference may drop on any thread.
 */
#include "jni/video/video_frame.h"

#include "api/video/video_rotation.h"
#include "jni/generated/video_class_slots.h"
#include "jni/java_types.h"
#include "jni/jni_generator_helper.h"
#include "jni/jvm.h"
#include "jni/video/yuv_planes.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"

namespace vrtc {
namespace jni {
namespace {

// Resolved through LazyGetClass with the generated global passed by address, like the two class
// lookups below.
jclass FrameClass(JNIEnv* env) {
  return LazyGetClass(env, kClassPath_com_norvane_vexo_core_VideoFrame,
                      &g_com_norvane_vexo_core_VideoFrame_clazz);
}

jclass BufferClass(JNIEnv* env) {
  return LazyGetClass(env, kClassPath_com_norvane_vexo_core_VideoFrame_00024Buffer,
                      &g_com_norvane_vexo_core_VideoFrame_00024Buffer_clazz);
}

jclass I420BufferClass(JNIEnv* env) {
  return LazyGetClass(env, kClassPath_com_norvane_vexo_core_VideoFrame_00024I420Buffer,
                      &g_com_norvane_vexo_core_VideoFrame_00024I420Buffer_clazz);
}

void RetainBuffer(JNIEnv* env, jobject j_buffer) {
  // Static, so every call through this function shares one method slot; the same pattern recurs at
  // each call site in this file.
  static JavaMethodSlot retain(nullptr);
  // Adds one to the Java buffer's reference count. Each call is balanced by a release() from
  // whoever ends up holding the native wrapper or the new Java frame.
  CallInstanceMethod<void>(env, BufferClass(env), j_buffer, "retain", "()V", &retain);
}

void ReleaseBuffer(JNIEnv* env, jobject j_buffer) {
  static JavaMethodSlot release(nullptr);
  CallInstanceMethod<void>(env, BufferClass(env), j_buffer, "release", "()V", &release);
}

jint BufferInt(JNIEnv* env, jclass clazz, jobject j_buffer, const char* name,
               JavaMethodSlot* slot) {
  return CallInstanceMethod<jint>(env, clazz, j_buffer, name, "()I", slot);
}

// Only the exact values 90, 180 and 270 map to a turn; anything else, such as 45 or -90, becomes
// no rotation.
VideoRotation ToRotation(jint degrees) {
  switch (degrees) {
    case 90: return kVideoRotation_90;
    case 180: return kVideoRotation_180;
    case 270: return kVideoRotation_270;
    default: return kVideoRotation_0;
  }
}

// The planes of a Java VideoFrame.I420Buffer, read in place through their
// direct buffers; holds the one reference count toI420() handed over.
class AndroidVideoI420Buffer : public I420BufferInterface {
 public:
  // Reads the three plane addresses and strides once, here, and the accessors below return these
  // copies. Nothing is checked yet, so callers must run CheckPlanes() before reading a plane, as
  // ToI420() does.
  AndroidVideoI420Buffer(JNIEnv* env, int width, int height,
                         const JavaRef<jobject>& j_video_frame_buffer)
      : width_(width), height_(height), j_video_frame_buffer_(env, j_video_frame_buffer) {
    jclass clazz = I420BufferClass(env);
    static JavaMethodSlot get_data_y(nullptr), get_data_u(nullptr), get_data_v(nullptr);
    static JavaMethodSlot get_stride_y(nullptr), get_stride_u(nullptr), get_stride_v(nullptr);
    const jobject j_buffer = j_video_frame_buffer.obj();
    y_ = Plane(env, clazz, j_buffer, "getDataY", &get_data_y);
    u_ = Plane(env, clazz, j_buffer, "getDataU", &get_data_u);
    v_ = Plane(env, clazz, j_buffer, "getDataV", &get_data_v);
    y_.stride = BufferInt(env, clazz, j_buffer, "getStrideY", &get_stride_y);
    u_.stride = BufferInt(env, clazz, j_buffer, "getStrideU", &get_stride_u);
    v_.stride = BufferInt(env, clazz, j_buffer, "getStrideV", &get_stride_v);
  }

  // Empty when every plane holds the rows the picture's size asks for.
  std::string CheckPlanes() const { return CheckI420Planes(y_, u_, v_, width_, height_); }

  int width() const override { return width_; }
  int height() const override { return height_; }
  const uint8_t* DataY() const override { return y_.data; }
  const uint8_t* DataU() const override { return u_.data; }
  const uint8_t* DataV() const override { return v_.data; }
  int StrideY() const override { return y_.stride; }
  int StrideU() const override { return u_.stride; }
  int StrideV() const override { return v_.stride; }

 protected:
  // Attaches the thread because the last native reference can be dropped anywhere. This also runs
  // when ToI420() refuses the planes, so the count Java handed over is given back either way.
  ~AndroidVideoI420Buffer() override {
    ReleaseBuffer(AttachCurrentThreadIfNeeded(), j_video_frame_buffer_.obj());
  }

 private:
  // A plane without a direct buffer (null, or a heap buffer) has no data.
  static ConstPlane Plane(JNIEnv* env, jclass clazz, jobject j_buffer, const char* name,
                          JavaMethodSlot* slot) {
    ScopedJavaLocalRef<jobject> plane =
        CallInstanceMethod<jobject>(env, clazz, j_buffer, name, "()Ljava/nio/ByteBuffer;", slot);
    ConstPlane result;
    // A null plane keeps a null pointer and zero capacity, which the plane check reports as not a
    // direct buffer.
    if (plane.is_null()) return result;
    result.data = static_cast<const uint8_t*>(env->GetDirectBufferAddress(plane.obj()));
    // A heap buffer yields a null address, and its capacity is then left at zero rather than
    // queried.
    result.capacity = result.data != nullptr ? env->GetDirectBufferCapacity(plane.obj()) : 0;
    return result;
  }

  const int width_;
  const int height_;
  const ScopedJavaGlobalRef<jobject> j_video_frame_buffer_;
  ConstPlane y_;
  ConstPlane u_;
  ConstPlane v_;
};

}  // namespace

rtc::scoped_refptr<AndroidVideoBuffer> AndroidVideoBuffer::Create(
    JNIEnv* env, const JavaRef<jobject>& j_video_frame_buffer) {
  // Create takes its own count first and then shares Adopt's path, so the destructor's single
  // release() balances exactly one count in both cases.
  RetainBuffer(env, j_video_frame_buffer.obj());
  return Adopt(env, j_video_frame_buffer);
}

rtc::scoped_refptr<AndroidVideoBuffer> AndroidVideoBuffer::Adopt(
    JNIEnv* env, const JavaRef<jobject>& j_video_frame_buffer) {
  return rtc::make_ref_counted<AndroidVideoBuffer>(env, j_video_frame_buffer);
}

AndroidVideoBuffer::AndroidVideoBuffer(JNIEnv* env, const JavaRef<jobject>& j_video_frame_buffer)
    : width_([&] {
        static JavaMethodSlot get_width(nullptr);
        return BufferInt(env, BufferClass(env), j_video_frame_buffer.obj(), "getWidth",
                         &get_width);
      }()),
      height_([&] {
        static JavaMethodSlot get_height(nullptr);
        return BufferInt(env, BufferClass(env), j_video_frame_buffer.obj(), "getHeight",
                         &get_height);
      }()),
      j_video_frame_buffer_(env, j_video_frame_buffer) {}

AndroidVideoBuffer::~AndroidVideoBuffer() {
  ReleaseBuffer(AttachCurrentThreadIfNeeded(), j_video_frame_buffer_.obj());
}

rtc::scoped_refptr<I420BufferInterface> AndroidVideoBuffer::ToI420() {
  // This can run on any thread that wants pixels, so it attaches first. Each call makes a fresh
  // Java I420 buffer through toI420().
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  static JavaMethodSlot to_i420(nullptr);
  ScopedJavaLocalRef<jobject> j_i420 =
      CallInstanceMethod<jobject>(env, BufferClass(env), j_video_frame_buffer_.obj(), "toI420",
                                  "()Lcom/norvane/vexo/core/VideoFrame$I420Buffer;", &to_i420);
  // Whatever Java hands back is checked before a plane is read: no buffer, a
  // heap buffer or one shorter than its rows drops the frame.
  if (j_i420.is_null()) {
    RTC_LOG(LS_WARNING) << "Java buffer's toI420() returned null; frame dropped";
    return nullptr;
  }
  // Wrapped before the check so that, on refusal, dropping this last reference releases the Java
  // buffer.
  auto i420 = rtc::make_ref_counted<AndroidVideoI420Buffer>(env, width_, height_, j_i420);
  const std::string error = i420->CheckPlanes();
  if (!error.empty()) {
    RTC_LOG(LS_WARNING) << "Java I420 buffer of " << width_ << "x" << height_ << " refused ("
                        << error << "); frame dropped";
    return nullptr;
  }
  return i420;
}

VideoFrame JavaToNativeFrame(JNIEnv* env, const JavaRef<jobject>& j_video_frame,
                             uint32_t timestamp_rtp) {
  jclass clazz = FrameClass(env);
  static JavaMethodSlot get_buffer(nullptr), get_rotation(nullptr), get_timestamp(nullptr);
  // The native frame takes its own retain on this buffer through Create, so it stays valid after
  // the caller releases the Java frame.
  ScopedJavaLocalRef<jobject> j_buffer =
      CallInstanceMethod<jobject>(env, clazz, j_video_frame.obj(), "getBuffer",
                                  "()Lcom/norvane/vexo/core/VideoFrame$Buffer;", &get_buffer);
  const jint rotation =
      CallInstanceMethod<jint>(env, clazz, j_video_frame.obj(), "getRotation", "()I", &get_rotation);
  const int64_t timestamp_ns = GetJavaVideoFrameTimestampNs(env, j_video_frame);
  const jlong ntp_time_ms = CallInstanceMethod<jlong>(env, clazz, j_video_frame.obj(),
                                                      "getTimestamp", "()J", &get_timestamp);
  return VideoFrame::Builder()
      .set_video_frame_buffer(AndroidVideoBuffer::Create(env, j_buffer))
      .set_timestamp_us(timestamp_ns / 1000000 * 1000)
      .set_timestamp_rtp(timestamp_rtp)
      .set_ntp_time_ms(ntp_time_ms)
      .set_rotation(ToRotation(rotation))
      .Build();
}

ScopedJavaLocalRef<jobject> NativeToJavaVideoFrame(JNIEnv* env, const VideoFrame& frame) {
  rtc::scoped_refptr<VideoFrameBuffer> buffer = frame.video_frame_buffer();
  ScopedJavaLocalRef<jobject> j_buffer;
  if (buffer->type() == VideoFrameBuffer::Type::kNative) {
    // Only Java-backed buffers are native here; they go back as themselves.
    const auto* android_buffer = static_cast<const AndroidVideoBuffer*>(buffer.get());
    // ResetCopy makes a new local reference from the wrapper's global one. The retain gives the
    // Java frame its own count, which its release() gives back, while the native wrapper keeps its
    // own count.
    j_buffer.ResetCopy(env, android_buffer->video_frame_buffer());
    RetainBuffer(env, j_buffer.obj());
  } else {
    // The I420 planes are then exposed to Java in place rather than copied.
    j_buffer = NativeToJavaI420Buffer(env, buffer->ToI420());
  }
  static JavaMethodSlot constructor(nullptr), set_timestamp(nullptr);
  jclass clazz = FrameClass(env);
  // The constructor takes the rotation as an int and the time in nanoseconds, so 1234000 µs
  // becomes 1234000000 ns.
  ScopedJavaLocalRef<jobject> j_frame = NewJavaObject<jobject>(
      env, clazz, "(Lcom/norvane/vexo/core/VideoFrame$Buffer;IJ)V", &constructor, j_buffer.obj(),
      static_cast<jint>(frame.rotation()), static_cast<jlong>(frame.timestamp_us() * 1000));
  // The RTP timestamp is set by a separate call after construction, because the constructor
  // signature has no place for it.
  CallInstanceMethod<void>(env, clazz, j_frame.obj(), "setTimetamp", "(J)V", &set_timestamp,
                           static_cast<jlong>(frame.timestamp()));
  return j_frame;
}

void ReleaseJavaVideoFrame(JNIEnv* env, const JavaRef<jobject>& j_video_frame) {
  static JavaMethodSlot release(nullptr);
  // Gives back the Java frame's count. A frame from NativeToJavaVideoFrame is released this way
  // once Java is done with it.
  CallInstanceMethod<void>(env, FrameClass(env), j_video_frame.obj(), "release", "()V", &release);
}

ScopedJavaLocalRef<jobject> NativeToJavaI420Buffer(
    JNIEnv* env, const rtc::scoped_refptr<I420BufferInterface>& buffer) {
  // Each Java ByteBuffer points straight at native memory of stride × rows bytes, so a 640-byte
  // stride over 480 rows gives 307200. The multiply is done in jlong so that large planes cannot
  // overflow int.
  auto plane = [&](const uint8_t* data, int stride, int rows) {
    return NewDirectByteBuffer(env, const_cast<uint8_t*>(data),
                               static_cast<jlong>(stride) * rows);
  };
  ScopedJavaLocalRef<jobject> y = plane(buffer->DataY(), buffer->StrideY(), buffer->height());
  ScopedJavaLocalRef<jobject> u = plane(buffer->DataU(), buffer->StrideU(), buffer->ChromaHeight());
  ScopedJavaLocalRef<jobject> v = plane(buffer->DataV(), buffer->StrideV(), buffer->ChromaHeight());
  // The Java object's release() gives this reference back (JniCommon.nativeReleaseRef).
  rtc::RefCountInterface* reference = buffer.get();
  // AddRef runs before the pointer leaves as a jlong, so the planes stay alive as long as Java
  // holds the wrapper, whatever happens to the caller's scoped_refptr.
  reference->AddRef();
  static JavaMethodSlot constructor(nullptr);
  return NewJavaObject<jobject>(
      env,
      LazyGetClass(env, kClassPath_com_norvane_vexo_core_WrappedNativeI420Buffer,
                   &g_com_norvane_vexo_core_WrappedNativeI420Buffer_clazz),
      "(IILjava/nio/ByteBuffer;ILjava/nio/ByteBuffer;ILjava/nio/ByteBuffer;IJ)V", &constructor,
      static_cast<jint>(buffer->width()), static_cast<jint>(buffer->height()), y.obj(),
      static_cast<jint>(buffer->StrideY()), u.obj(), static_cast<jint>(buffer->StrideU()), v.obj(),
      static_cast<jint>(buffer->StrideV()), reinterpret_cast<jlong>(reference));
}

int64_t GetJavaVideoFrameTimestampNs(JNIEnv* env, const JavaRef<jobject>& j_video_frame) {
  static JavaMethodSlot get_timestamp_ns(nullptr);
  // JavaToNativeFrame uses this value for the native frame's capture time.
  return CallInstanceMethod<jlong>(env, FrameClass(env), j_video_frame.obj(), "getTimestampNs",
                                   "()J", &get_timestamp_ns);
}

}  // namespace jni
}  // namespace vrtc
