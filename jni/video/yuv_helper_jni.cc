// The natives of the Java buffer classes JavaI420Buffer, NV12Buffer,
// NV21Buffer and YuvHelper. Each hands its direct buffers (address and
// capacity) to the checked plane work of yuv_planes.h; refused arguments
// throw IllegalArgumentException and write nothing, since a Java caller's
// wrong size would otherwise become a native overrun.
#include <jni.h>
#include <stdint.h>

#include <string>

#include "jni/video/yuv_planes.h"

namespace vrtc {
namespace jni {
namespace {

// A null buffer gives no data and zero capacity. The checks in yuv_planes.cc refuse a null address
// first, as not a direct buffer, so capacity never matters for it.
ConstPlane SourcePlane(JNIEnv* env, jobject buffer, jint stride) {
  if (buffer == nullptr) return {nullptr, 0, stride};
  return {static_cast<const uint8_t*>(env->GetDirectBufferAddress(buffer)),
          env->GetDirectBufferCapacity(buffer), stride};
}

// The writable twin of SourcePlane, with the same null handling.
MutablePlane DestinationPlane(JNIEnv* env, jobject buffer, jint stride) {
  if (buffer == nullptr) return {nullptr, 0, stride};
  return {static_cast<uint8_t*>(env->GetDirectBufferAddress(buffer)),
          env->GetDirectBufferCapacity(buffer), stride};
}

// Does nothing on an empty error. Otherwise it throws IllegalArgumentException with the native's
// name in front, such as "nativeCopyPlane: plane 0x4 is not positive". The exception is only left
// pending: the native still returns normally, and Java sees it on return.
void ThrowIfRefused(JNIEnv* env, const char* native, const std::string& error) {
  if (error.empty()) return;
  jclass illegal_argument = env->FindClass("java/lang/IllegalArgumentException");
  if (illegal_argument == nullptr) return;  // FindClass left its own exception pending.
  env->ThrowNew(illegal_argument, (std::string(native) + ": " + error).c_str());
  // Frees the local class reference; the exception stays pending after this.
  env->DeleteLocalRef(illegal_argument);
}

}  // namespace
}  // namespace jni
}  // namespace vrtc

using vrtc::jni::DestinationPlane;
using vrtc::jni::SourcePlane;
using vrtc::jni::ThrowIfRefused;

extern "C" JNIEXPORT void JNICALL Java_com_norvane_vexo_core_JavaI420Buffer_nativeCropAndScaleI420(
    JNIEnv* env, jclass, jobject src_y, jint src_stride_y, jobject src_u, jint src_stride_u,
    jobject src_v, jint src_stride_v, jint crop_x, jint crop_y, jint crop_width,
    jint crop_height, jobject dst_y, jint dst_stride_y, jobject dst_u, jint dst_stride_u,
    jobject dst_v, jint dst_stride_v, jint scale_width, jint scale_height) {
  // Every plane, including the crop's reach into the source planes, is checked before any byte is
  // written, so a refusal leaves the destinations untouched.
  ThrowIfRefused(env, "nativeCropAndScaleI420",
                 vrtc::jni::CropAndScaleI420(
                     SourcePlane(env, src_y, src_stride_y), SourcePlane(env, src_u, src_stride_u),
                     SourcePlane(env, src_v, src_stride_v),
                     {crop_x, crop_y, crop_width, crop_height},
                     DestinationPlane(env, dst_y, dst_stride_y),
                     DestinationPlane(env, dst_u, dst_stride_u),
                     DestinationPlane(env, dst_v, dst_stride_v), scale_width, scale_height));
}

extern "C" JNIEXPORT void JNICALL Java_com_norvane_vexo_core_NV12Buffer_nativeCropAndScale(
    JNIEnv* env, jclass, jint crop_x, jint crop_y, jint crop_width, jint crop_height,
    jint scale_width, jint scale_height, jobject src, jint src_width, jint src_height,
    jint src_stride, jint src_slice_height, jobject dst_y, jint dst_stride_y, jobject dst_u,
    jint dst_stride_u, jobject dst_v, jint dst_stride_v) {
  // The NV12 source is one buffer with one stride for both planes. UV starts src_slice_height rows
  // in, so the slice height must be at least src_height.
  ThrowIfRefused(env, "NV12Buffer.nativeCropAndScale",
                 vrtc::jni::CropAndScaleNV12(SourcePlane(env, src, src_stride), src_width,
                                             src_height, src_slice_height,
                                             {crop_x, crop_y, crop_width, crop_height},
                                             DestinationPlane(env, dst_y, dst_stride_y),
                                             DestinationPlane(env, dst_u, dst_stride_u),
                                             DestinationPlane(env, dst_v, dst_stride_v),
                                             scale_width, scale_height));
}

extern "C" JNIEXPORT void JNICALL Java_com_norvane_vexo_core_NV21Buffer_nativeCropAndScale(
    JNIEnv* env, jclass, jint crop_x, jint crop_y, jint crop_width, jint crop_height,
    jint scale_width, jint scale_height, jbyteArray j_src, jint src_width, jint src_height,
    jobject dst_y, jint dst_stride_y, jobject dst_u, jint dst_stride_u, jobject dst_v,
    jint dst_stride_v) {
  // Takes a Java byte[] rather than a direct buffer. A null array is refused before
  // GetArrayLength, which cannot be given null.
  if (j_src == nullptr) {
    ThrowIfRefused(env, "NV21Buffer.nativeCropAndScale", "source array is null");
    return;
  }
  // The array length bounds every read, in place of a direct buffer's capacity.
  const jsize length = env->GetArrayLength(j_src);
  jbyte* src = env->GetByteArrayElements(j_src, nullptr);
  if (src == nullptr) return;  // OutOfMemoryError is pending.
  const std::string error = vrtc::jni::CropAndScaleNV21(
      reinterpret_cast<const uint8_t*>(src), length, src_width, src_height,
      {crop_x, crop_y, crop_width, crop_height}, DestinationPlane(env, dst_y, dst_stride_y),
      DestinationPlane(env, dst_u, dst_stride_u), DestinationPlane(env, dst_v, dst_stride_v),
      scale_width, scale_height);
  // Nothing was written to the source: no copy back.
  env->ReleaseByteArrayElements(j_src, src, JNI_ABORT);
  // Thrown only after the array is released, so no JNI call runs with an exception pending.
  ThrowIfRefused(env, "NV21Buffer.nativeCropAndScale", error);
}

extern "C" JNIEXPORT void JNICALL Java_com_norvane_vexo_core_YuvHelper_nativeCopyPlane(
    JNIEnv* env, jclass, jobject src, jint src_stride, jobject dst, jint dst_stride, jint width,
    jint height) {
  // Copies width × height bytes row by row between two strided planes, and both must be direct and
  // large enough.
  ThrowIfRefused(env, "nativeCopyPlane",
                 vrtc::jni::CopyPlane(SourcePlane(env, src, src_stride),
                                      DestinationPlane(env, dst, dst_stride), width, height));
}

extern "C" JNIEXPORT void JNICALL Java_com_norvane_vexo_core_YuvHelper_nativeI420Copy(
    JNIEnv* env, jclass, jobject src_y, jint src_stride_y, jobject src_u, jint src_stride_u,
    jobject src_v, jint src_stride_v, jobject dst_y, jint dst_stride_y, jobject dst_u,
    jint dst_stride_u, jobject dst_v, jint dst_stride_v, jint width, jint height) {
  // Source and destination share one size. Each chroma plane must hold half the width and half the
  // height, rounded up.
  ThrowIfRefused(env, "nativeI420Copy",
                 vrtc::jni::CopyI420(SourcePlane(env, src_y, src_stride_y),
                                     SourcePlane(env, src_u, src_stride_u),
                                     SourcePlane(env, src_v, src_stride_v),
                                     DestinationPlane(env, dst_y, dst_stride_y),
                                     DestinationPlane(env, dst_u, dst_stride_u),
                                     DestinationPlane(env, dst_v, dst_stride_v), width, height));
}

extern "C" JNIEXPORT void JNICALL Java_com_norvane_vexo_core_YuvHelper_nativeI420ToNV12(
    JNIEnv* env, jclass, jobject src_y, jint src_stride_y, jobject src_u, jint src_stride_u,
    jobject src_v, jint src_stride_v, jobject dst_y, jint dst_stride_y, jobject dst_uv,
    jint dst_stride_uv, jint width, jint height) {
  // dst_uv receives interleaved U and V, so its rows hold twice the chroma width: a 5-pixel-wide
  // picture needs 2 × 3 = 6 bytes per row.
  ThrowIfRefused(env, "nativeI420ToNV12",
                 vrtc::jni::ConvertI420ToNV12(SourcePlane(env, src_y, src_stride_y),
                                              SourcePlane(env, src_u, src_stride_u),
                                              SourcePlane(env, src_v, src_stride_v),
                                              DestinationPlane(env, dst_y, dst_stride_y),
                                              DestinationPlane(env, dst_uv, dst_stride_uv),
                                              width, height));
}

extern "C" JNIEXPORT void JNICALL Java_com_norvane_vexo_core_YuvHelper_nativeI420Rotate(
    JNIEnv* env, jclass, jobject src_y, jint src_stride_y, jobject src_u, jint src_stride_u,
    jobject src_v, jint src_stride_v, jobject dst_y, jint dst_stride_y, jobject dst_u,
    jint dst_stride_u, jobject dst_v, jint dst_stride_v, jint src_width, jint src_height,
    jint rotation_mode) {
  // rotation_mode is in degrees. For 90 or 270 the destination planes are checked against the
  // swapped size.
  ThrowIfRefused(env, "nativeI420Rotate",
                 vrtc::jni::RotateI420(SourcePlane(env, src_y, src_stride_y),
                                       SourcePlane(env, src_u, src_stride_u),
                                       SourcePlane(env, src_v, src_stride_v),
                                       DestinationPlane(env, dst_y, dst_stride_y),
                                       DestinationPlane(env, dst_u, dst_stride_u),
                                       DestinationPlane(env, dst_v, dst_stride_v), src_width,
                                       src_height, rotation_mode));
}
