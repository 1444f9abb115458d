/*
 * Carries codec values across JNI by calling Java getters and constructors by name and signature,
 * with each call site caching its method lookup in a function-local static JavaMethodSlot and each
 * class lookup going through LazyGetClass into a shared global slot. Outgoing encoded images wrap
 * the native bytes in a direct ByteBuffer. Incoming images have their bytes located through the
 * direct buffer's address and capacity, and then either wrapped in place by JavaEncodedImageBuffer
 * or taken into a native buffer, as maybeRetain() decides. The remaining image fields are filled
 * one getter call at a time.
 */
#include "jni/video/codec_values.h"

#include "jni/generated/video_class_slots.h"
#include "jni/java_types.h"
#include "jni/jni_generator_helper.h"
#include "jni/jvm.h"
#include "rtc_base/checks.h"
#include "rtc_base/ref_counted_object.h"

namespace vrtc {
namespace jni {
namespace {

// Every EncodedImage getter and constructor here goes through this, so the class is resolved once
// into the shared global slot.
jclass EncodedImageClass(JNIEnv* env) {
  return LazyGetClass(env, kClassPath_com_norvane_vexo_core_EncodedImage,
                      &g_com_norvane_vexo_core_EncodedImage_clazz);
}

// Only the release() call in JavaEncodedImageBuffer's destructor looks the method up on
// RefCounted, so the Java image passed in must implement it.
jclass RefCountedClass(JNIEnv* env) {
  return LazyGetClass(env, kClassPath_com_norvane_vexo_core_RefCounted,
                      &g_com_norvane_vexo_core_RefCounted_clazz);
}

// The bytes of a retained Java EncodedImage, read in place. The Java image
// is released when this buffer dies: until then a hardware codec cannot
// reuse its output buffer.
class JavaEncodedImageBuffer : public EncodedImageBufferInterface {
 public:
  // `data` and `size` come from the caller's direct-buffer lookup. The global reference keeps the
  // Java image, and with it the memory behind `data`, reachable after the current JNI call
  // returns.
  JavaEncodedImageBuffer(JNIEnv* env, const JavaRef<jobject>& j_encoded_image, uint8_t* data,
                         size_t size)
      : j_encoded_image_(env, j_encoded_image), data_(data), size_(size) {}

  const uint8_t* data() const override { return data_; }
  uint8_t* data() override { return data_; }
  size_t size() const override { return size_; }
  // The Java bytes cannot grow; shrinking keeps the prefix.
  void Realloc(size_t new_size) override {
    // Shrinking only lowers size_, so the bytes stay where they are. Growing would need memory
    // beyond the Java buffer's capacity, so it fails the check.
    RTC_CHECK_LE(new_size, size_) << "a Java encoded image cannot grow";
    size_ = new_size;
  }

 protected:
  // The last reference can be dropped on any thread, so that thread is attached to the JVM before
  // release() is called. Until release() runs, the Java side keeps the bytes.
  ~JavaEncodedImageBuffer() override {
    JNIEnv* env = AttachCurrentThreadIfNeeded();
    static JavaMethodSlot release(nullptr);
    CallInstanceMethod<void>(env, RefCountedClass(env), j_encoded_image_.obj(), "release", "()V",
                             &release);
  }

 private:
  const ScopedJavaGlobalRef<jobject> j_encoded_image_;
  uint8_t* const data_;
  // Not const because Realloc may lower it.
  size_t size_;
};

// Shared by EncodedImage's int getters, which all have signature "()I". Each caller passes its own
// slot, so a cached lookup for one getter is never used for another.
jint ImageInt(JNIEnv* env, jobject j_image, const char* name, JavaMethodSlot* slot) {
  return CallInstanceMethod<jint>(env, EncodedImageClass(env), j_image, name, "()I", slot);
}

}  // namespace

// The name and parameter map are read through two getters. JavaToStdMapStrings then turns the map
// into the SdpVideoFormat's parameters.
SdpVideoFormat VideoCodecInfoToSdpVideoFormat(JNIEnv* env, const JavaRef<jobject>& j_info) {
  jclass clazz = LazyGetClass(env, kClassPath_com_norvane_vexo_core_VideoCodecInfo,
                              &g_com_norvane_vexo_core_VideoCodecInfo_clazz);
  // Function-local statics: each slot is filled on the first call and reused by every later call.
  static JavaMethodSlot get_name(nullptr), get_params(nullptr);
  ScopedJavaLocalRef<jstring> j_name = CallInstanceMethod<jstring>(
      env, clazz, j_info.obj(), "getName", "()Ljava/lang/String;", &get_name);
  ScopedJavaLocalRef<jobject> j_params = CallInstanceMethod<jobject>(
      env, clazz, j_info.obj(), "getParams", "()Ljava/util/Map;", &get_params);
  return SdpVideoFormat(JavaToStdString(env, j_name), JavaToStdMapStrings(env, j_params.obj()));
}

// Each parameter pair is converted to two Java strings and put into a Java map one entry at a
// time. The map and name then go to the (String, Map) constructor.
ScopedJavaLocalRef<jobject> SdpVideoFormatToVideoCodecInfo(JNIEnv* env,
                                                           const SdpVideoFormat& format) {
  JavaMapBuilder params(env);
  for (const auto& [key, value] : format.parameters) {
    ScopedJavaLocalRef<jstring> j_key = NativeToJavaString(env, key);
    ScopedJavaLocalRef<jstring> j_value = NativeToJavaString(env, value);
    params.put(j_key.obj(), j_value.obj());
  }
  ScopedJavaLocalRef<jstring> j_name = NativeToJavaString(env, format.name);
  ScopedJavaLocalRef<jobject> j_params = params.GetJavaMap();
  static JavaMethodSlot constructor(nullptr);
  return NewJavaObject<jobject>(
      env,
      LazyGetClass(env, kClassPath_com_norvane_vexo_core_VideoCodecInfo,
                   &g_com_norvane_vexo_core_VideoCodecInfo_clazz),
      "(Ljava/lang/String;Ljava/util/Map;)V", &constructor, j_name.obj(), j_params.obj());
}

// The number is passed through unchanged; there is no mapping between Java and native codes.
int32_t JavaToNativeVideoCodecStatus(JNIEnv* env, const JavaRef<jobject>& j_status) {
  static JavaMethodSlot get_number(nullptr);
  return CallInstanceMethod<jint>(
      env,
      LazyGetClass(env, kClassPath_com_norvane_vexo_core_VideoCodecStatus,
                   &g_com_norvane_vexo_core_VideoCodecStatus_clazz),
      j_status.obj(), "getNumber", "()I", &get_number);
}

// The native enum's integer value is handed to the Java static fromNativeIndex, which picks the
// Java FrameType.
ScopedJavaLocalRef<jobject> NativeToJavaFrameType(JNIEnv* env, VideoFrameType frame_type) {
  static JavaMethodSlot from_native_index(nullptr);
  return CallStaticMethod<jobject>(
      env,
      LazyGetClass(env, kClassPath_com_norvane_vexo_core_EncodedImage_00024FrameType,
                   &g_com_norvane_vexo_core_EncodedImage_00024FrameType_clazz),
      "fromNativeIndex", "(I)Lcom/norvane/vexo/core/EncodedImage$FrameType;", &from_native_index,
      static_cast<jint>(frame_type));
}

ScopedJavaLocalRef<jobjectArray> NativeToJavaFrameTypeArray(
    JNIEnv* env, const std::vector<VideoFrameType>& frame_types) {
  jclass clazz = LazyGetClass(env, kClassPath_com_norvane_vexo_core_EncodedImage_00024FrameType,
                              &g_com_norvane_vexo_core_EncodedImage_00024FrameType_clazz);
  // Elements start as null and are filled in order. The exception check runs before the array is
  // used.
  ScopedJavaLocalRef<jobjectArray> j_array(
      env, env->NewObjectArray(static_cast<jsize>(frame_types.size()), clazz, nullptr));
  CheckNoJavaException(env, "NativeToJavaFrameTypeArray");
  for (size_t i = 0; i < frame_types.size(); ++i) {
    // Each element's local reference ends with its loop iteration, so a long list does not pile up
    // local references.
    ScopedJavaLocalRef<jobject> j_type = NativeToJavaFrameType(env, frame_types[i]);
    env->SetObjectArrayElement(j_array.obj(), static_cast<jsize>(i), j_type.obj());
  }
  return j_array;
}

ScopedJavaLocalRef<jobject> NativeToJavaEncodedImage(JNIEnv* env, const EncodedImage& image) {
  // The Java buffer points at the image's own bytes with no copy. const_cast is needed because
  // NewDirectByteBuffer takes a non-const pointer.
  ScopedJavaLocalRef<jobject> j_buffer =
      NewDirectByteBuffer(env, const_cast<uint8_t*>(image.data()), image.size());
  ScopedJavaLocalRef<jobject> j_frame_type = NativeToJavaFrameType(env, image._frameType);
  ScopedJavaLocalRef<jobject> j_qp;
  // A QP of -1 leaves j_qp null, so Java receives a null Integer. Any other value is boxed.
  if (image.qp_ != -1) j_qp = NativeToJavaInteger(env, image.qp_);
  static JavaMethodSlot constructor(nullptr);
  // Capture time goes from milliseconds to nanoseconds by multiplying by 1000000; for example, 33
  // ms becomes 33000000 ns.
  return NewJavaObject<jobject>(
      env, EncodedImageClass(env),
      "(Ljava/nio/ByteBuffer;ZLjava/lang/Runnable;IIJLcom/norvane/vexo/core/"
      "EncodedImage$FrameType;IZLjava/lang/Integer;)V",
      &constructor, j_buffer.obj(), static_cast<jboolean>(true), static_cast<jobject>(nullptr),
      static_cast<jint>(image._encodedWidth), static_cast<jint>(image._encodedHeight),
      static_cast<jlong>(image.capture_time_ms_ * 1000000), j_frame_type.obj(),
      static_cast<jint>(image.rotation_), static_cast<jboolean>(image._completeFrame), j_qp.obj());
}

EncodedImage JavaToNativeEncodedImage(JNIEnv* env, const JavaRef<jobject>& j_image) {
  jclass clazz = EncodedImageClass(env);
  static JavaMethodSlot get_buffer(nullptr), maybe_retain(nullptr), get_spatial_index(nullptr),
      get_width(nullptr), get_height(nullptr), get_rotation(nullptr), get_complete(nullptr),
      get_qp(nullptr), get_frame_type(nullptr);
  ScopedJavaLocalRef<jobject> j_buffer = CallInstanceMethod<jobject>(
      env, clazz, j_image.obj(), "getBuffer", "()Ljava/nio/ByteBuffer;", &get_buffer);
  // A null buffer gives a null address. JNI also reports a null address for a buffer that is not
  // direct.
  uint8_t* data =
      j_buffer.is_null() ? nullptr : static_cast<uint8_t*>(env->GetDirectBufferAddress(j_buffer.obj()));
  // -1 marks a missing buffer. For a non-direct buffer, JNI's capacity call also returns -1, so
  // either case gives size 0 below.
  const jlong capacity = j_buffer.is_null() ? -1 : env->GetDirectBufferCapacity(j_buffer.obj());
  // A heap or missing buffer has no address to read: the image is empty
  // rather than a read through a null pointer.
  const size_t size = data != nullptr && capacity > 0 ? static_cast<size_t>(capacity) : 0;

  EncodedImage image;
  // maybeRetain() decides how the bytes are held. On true, they are read in place and released
  // later; on false, they go into a native EncodedImageBuffer built from the same pointer and
  // size.
  const bool retained = CallInstanceMethod<jboolean>(env, clazz, j_image.obj(), "maybeRetain",
                                                     "()Z", &maybe_retain);
  if (retained) {
    // The image holds the first reference. Copies of the EncodedImage share it, and the Java
    // release() happens only when the last one is gone.
    image.SetEncodedData(rtc::make_ref_counted<JavaEncodedImageBuffer>(env, j_image, data, size));
  } else {
    image.SetEncodedData(EncodedImageBuffer::Create(data, size));
  }
  image.SetSpatialIndex(ImageInt(env, j_image.obj(), "getSpatialIndex", &get_spatial_index));
  image._encodedWidth = ImageInt(env, j_image.obj(), "getEncodedWidth", &get_width);
  image._encodedHeight = ImageInt(env, j_image.obj(), "getEncodedHeight", &get_height);
  const jint rotation = ImageInt(env, j_image.obj(), "getRotation", &get_rotation);
  // Only 90, 180 and 270 are kept. 0 and any other number, such as 45 or -90, become
  // kVideoRotation_0.
  image.rotation_ = rotation == 90 || rotation == 180 || rotation == 270
                        ? static_cast<VideoRotation>(rotation)
                        : kVideoRotation_0;
  image._completeFrame = CallInstanceMethod<jboolean>(env, clazz, j_image.obj(),
                                                      "getCompleteFrame", "()Z", &get_complete);
  ScopedJavaLocalRef<jobject> j_qp = CallInstanceMethod<jobject>(
      env, clazz, j_image.obj(), "getQp", "()Ljava/lang/Integer;", &get_qp);
  // A null Integer gives an empty optional, which becomes -1, matching the convention
  // NativeToJavaEncodedImage uses in the other direction.
  image.qp_ = JavaToNativeOptionalInt(env, j_qp.obj()).value_or(-1);
  image._frameType =
      static_cast<VideoFrameType>(ImageInt(env, j_image.obj(), "getFrameType", &get_frame_type));
  return image;
}

// Not part of JavaToNativeEncodedImage; the caller reads this and the RTP timestamp separately.
int64_t GetJavaEncodedImageCaptureTimeNs(JNIEnv* env, const JavaRef<jobject>& j_image) {
  static JavaMethodSlot get_capture_time_ns(nullptr);
  return CallInstanceMethod<jlong>(env, EncodedImageClass(env), j_image.obj(), "getCaptureTimeNs",
                                   "()J", &get_capture_time_ns);
}

int64_t GetJavaEncodedImageTimestamp(JNIEnv* env, const JavaRef<jobject>& j_image) {
  static JavaMethodSlot get_timestamp(nullptr);
  return CallInstanceMethod<jlong>(env, EncodedImageClass(env), j_image.obj(), "getTimestamp",
                                   "()J", &get_timestamp);
}

}  // namespace jni
}  // namespace vrtc
