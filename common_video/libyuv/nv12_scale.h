// Scales an NV12 picture (a Y plane and one interleaved UV plane) into three
// I420 planes of another size, with libyuv's box filter.
//
//   vrtc::NV12ScaleToI420(src_y, src_stride_y, src_uv, src_stride_uv, 1280, 720,
//                         dst_y, 640, dst_u, 320, dst_v, 320, 640, 360);
//
// The chroma is first split into two scratch planes. The scratch belongs to
// the call (no state is shared between callers), so the function may run on
// any number of threads at once.
#ifndef COMMON_VIDEO_LIBYUV_NV12_SCALE_H_
#define COMMON_VIDEO_LIBYUV_NV12_SCALE_H_

#include <stdint.h>

namespace vrtc {

// Sizes must be positive; the planes must hold the rows their sizes and
// strides describe. Returns false (writing nothing) on a non-positive size.
bool NV12ScaleToI420(const uint8_t* src_y, int src_stride_y, const uint8_t* src_uv,
                     int src_stride_uv, int src_width, int src_height, uint8_t* dst_y,
                     int dst_stride_y, uint8_t* dst_u, int dst_stride_u, uint8_t* dst_v,
                     int dst_stride_v, int dst_width, int dst_height);

}  // namespace vrtc

#endif  // COMMON_VIDEO_LIBYUV_NV12_SCALE_H_
