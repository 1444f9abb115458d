// The colour conversions of the rendering effects' format bridge
// (com/norvane/vexo/gles/effector/format/LibYuvBridge): I420 <-> ABGR over
// direct ByteBuffers, ABGR rows width × 4 bytes apart.
//
// Every plane is checked before libyuv touches it: the buffer must be direct,
// the stride must cover a row and the capacity must cover the last row, so a
// too-small buffer is refused with -1 instead of being overrun.
#include <jni.h>
#include <stdint.h>
#include <stdlib.h>

#include "libyuv/convert.h"
#include "libyuv/convert_argb.h"
#include "rtc_base/logging.h"

namespace {

// One plane: `rows` rows of `row_bytes` bytes, `stride` bytes apart.
uint8_t* CheckedPlane(JNIEnv* env, jobject buffer, int64_t stride, int64_t row_bytes,
                      int64_t rows, const char* name) {
  uint8_t* address =
      buffer ? static_cast<uint8_t*>(env->GetDirectBufferAddress(buffer)) : nullptr;
  if (!address) {
    RTC_LOG(LS_ERROR) << "LibYuvBridge: " << name << " is not a direct buffer";
    return nullptr;
  }
  const int64_t capacity = env->GetDirectBufferCapacity(buffer);
  if (stride < row_bytes) {
    RTC_LOG(LS_ERROR) << "LibYuvBridge: " << name << " stride " << stride
                      << " is shorter than a row of " << row_bytes << " bytes";
    return nullptr;
  }
  const int64_t needed = stride * (rows - 1) + row_bytes;
  if (capacity < needed) {
    RTC_LOG(LS_ERROR) << "LibYuvBridge: " << name << " holds " << capacity
                      << " bytes, needs " << needed;
    return nullptr;
  }
  return address;
}

struct I420Planes {
  uint8_t* y = nullptr;
  uint8_t* u = nullptr;
  uint8_t* v = nullptr;
  uint8_t* abgr = nullptr;
};

bool CheckPlanes(JNIEnv* env, jobject y, jint stride_y, jobject u, jint stride_u, jobject v,
                 jint stride_v, jint width, jint height, jobject abgr, I420Planes* planes) {
  if (width <= 0 || height == 0) {
    RTC_LOG(LS_ERROR) << "LibYuvBridge: bad size " << width << "x" << height;
    return false;
  }
  // A negative height asks libyuv for a vertical flip; it covers as many rows.
  const int64_t rows = llabs(height);
  const int64_t chroma_width = (static_cast<int64_t>(width) + 1) / 2;
  const int64_t chroma_rows = (rows + 1) / 2;
  const int64_t abgr_row = static_cast<int64_t>(width) * 4;
  planes->y = CheckedPlane(env, y, stride_y, width, rows, "Y plane");
  planes->u = CheckedPlane(env, u, stride_u, chroma_width, chroma_rows, "U plane");
  planes->v = CheckedPlane(env, v, stride_v, chroma_width, chroma_rows, "V plane");
  planes->abgr = CheckedPlane(env, abgr, abgr_row, abgr_row, rows, "ABGR buffer");
  return planes->y && planes->u && planes->v && planes->abgr &&
         abgr_row <= INT32_MAX;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) jint
Java_com_norvane_vexo_gles_effector_format_LibYuvBridge_nativeI420ToAbgrInternal(
    JNIEnv* env, jobject /*caller*/, jobject src_y, jint stride_y, jobject src_u, jint stride_u,
    jobject src_v, jint stride_v, jint width, jint height, jobject dst_abgr) {
  I420Planes p;
  if (!CheckPlanes(env, src_y, stride_y, src_u, stride_u, src_v, stride_v, width, height,
                   dst_abgr, &p)) {
    return -1;
  }
  return libyuv::I420ToABGR(p.y, stride_y, p.u, stride_u, p.v, stride_v, p.abgr, width * 4,
                            width, height);
}

extern "C" __attribute__((visibility("default"))) jint
Java_com_norvane_vexo_gles_effector_format_LibYuvBridge_nativeAbgrToI420Internal(
    JNIEnv* env, jobject /*caller*/, jobject src_abgr, jint width, jint height, jobject dst_y,
    jint stride_y, jobject dst_u, jint stride_u, jobject dst_v, jint stride_v) {
  I420Planes p;
  if (!CheckPlanes(env, dst_y, stride_y, dst_u, stride_u, dst_v, stride_v, width, height,
                   src_abgr, &p)) {
    return -1;
  }
  return libyuv::ABGRToI420(p.abgr, width * 4, p.y, stride_y, p.u, stride_u, p.v, stride_v,
                            width, height);
}
