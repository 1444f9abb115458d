// The plane work behind the Java buffer classes' natives (JavaI420Buffer,
// NV12Buffer, NV21Buffer, YuvHelper): crop, scale, copy, interleave and
// rotate YUV planes with libyuv, after checking that every plane holds the
// rows and columns the call will touch.
//
// Plain C++ without JNI, so the sanitizers and the fuzzer reach it. Each
// operation returns an empty string on success; otherwise it writes nothing
// and returns why the arguments were refused (the natives throw it as an
// IllegalArgumentException).
//
//   vrtc::jni::ConstPlane y{data_y, capacity_y, stride_y};
//   ...
//   std::string error = vrtc::jni::CropAndScaleI420(y, u, v, {0, 0, 640, 360},
//                                                  dst_y, dst_u, dst_v, 320, 180);
#ifndef JNI_VIDEO_YUV_PLANES_H_
#define JNI_VIDEO_YUV_PLANES_H_

#include <stdint.h>

#include <string>

namespace vrtc {
namespace jni {

// A plane in memory: its start, the bytes that may be read from there and
// the distance between rows.
struct ConstPlane {
  const uint8_t* data = nullptr;
  int64_t capacity = 0;
  int stride = 0;
};

struct MutablePlane {
  uint8_t* data = nullptr;
  int64_t capacity = 0;
  int stride = 0;
};

// A crop rectangle in luma samples.
struct CropRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Crops the I420 source (the rectangle must lie within each plane's stride
// and capacity) and scales it to scaled_width × scaled_height, box filter.
// Chroma starts at (crop.x / 2, crop.y / 2).
std::string CropAndScaleI420(const ConstPlane& src_y, const ConstPlane& src_u,
                             const ConstPlane& src_v, const CropRect& crop,
                             const MutablePlane& dst_y, const MutablePlane& dst_u,
                             const MutablePlane& dst_v, int scaled_width, int scaled_height);

// `src` holds an NV12 picture: Y rows of `src.stride` bytes, then from row
// `slice_height` the interleaved UV rows with the same stride. The crop lies
// within src_width × src_height.
std::string CropAndScaleNV12(const ConstPlane& src, int src_width, int src_height,
                             int slice_height, const CropRect& crop, const MutablePlane& dst_y,
                             const MutablePlane& dst_u, const MutablePlane& dst_v,
                             int scaled_width, int scaled_height);

// `src` holds `src_length` bytes of NV21: Y then interleaved VU, both with
// a stride of src_width. The V samples (first of each pair) go to dst_v.
std::string CropAndScaleNV21(const uint8_t* src, int64_t src_length, int src_width,
                             int src_height, const CropRect& crop, const MutablePlane& dst_y,
                             const MutablePlane& dst_u, const MutablePlane& dst_v,
                             int scaled_width, int scaled_height);

// Whether the three planes hold a width × height I420 picture (chroma
// planes half the size, rounded up): each plane present, its stride at least
// its row and its capacity all its rows. Empty when they do.
std::string CheckI420Planes(const ConstPlane& y, const ConstPlane& u, const ConstPlane& v,
                            int width, int height);

std::string CopyPlane(const ConstPlane& src, const MutablePlane& dst, int width, int height);

std::string CopyI420(const ConstPlane& src_y, const ConstPlane& src_u, const ConstPlane& src_v,
                     const MutablePlane& dst_y, const MutablePlane& dst_u,
                     const MutablePlane& dst_v, int width, int height);

std::string ConvertI420ToNV12(const ConstPlane& src_y, const ConstPlane& src_u,
                              const ConstPlane& src_v, const MutablePlane& dst_y,
                              const MutablePlane& dst_uv, int width, int height);

// Rotation 0, 90, 180 or 270 degrees clockwise; for 90 and 270 the
// destination is src_height wide and src_width high.
std::string RotateI420(const ConstPlane& src_y, const ConstPlane& src_u,
                       const ConstPlane& src_v, const MutablePlane& dst_y,
                       const MutablePlane& dst_u, const MutablePlane& dst_v, int src_width,
                       int src_height, int rotation_degrees);

}  // namespace jni
}  // namespace vrtc

#endif  // JNI_VIDEO_YUV_PLANES_H_
