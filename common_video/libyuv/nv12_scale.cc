/*
 * Converts NV12 to scaled I420 in two libyuv steps. The interleaved UV plane is first split into
 * two packed scratch planes that belong to the call. Then the Y plane and both scratch planes go
 * through I420Scale.
 */
#include "common_video/libyuv/nv12_scale.h"

#include <stddef.h>

#include <vector>

#include "libyuv/planar_functions.h"
#include "libyuv/scale.h"

namespace vrtc {

bool NV12ScaleToI420(const uint8_t* src_y, int src_stride_y, const uint8_t* src_uv,
                     int src_stride_uv, int src_width, int src_height, uint8_t* dst_y,
                     int dst_stride_y, uint8_t* dst_u, int dst_stride_u, uint8_t* dst_v,
                     int dst_stride_v, int dst_width, int dst_height) {
  // Checked first, so the scratch size is never computed from a non-positive size.
  if (src_width <= 0 || src_height <= 0 || dst_width <= 0 || dst_height <= 0) return false;
  // Chroma is half size rounded up, so a 1281x721 source gives 641x361 chroma planes.
  const int chroma_width = (src_width + 1) / 2;
  const int chroma_height = (src_height + 1) / 2;
  const size_t chroma_size = static_cast<size_t>(chroma_width) * chroma_height;
  std::vector<uint8_t> scratch(2 * chroma_size);
  uint8_t* scratch_u = scratch.data();
  uint8_t* scratch_v = scratch.data() + chroma_size;
  // Each scratch plane's stride equals its width, so the two planes lie back to back in one buffer
  // with no padding.
  libyuv::SplitUVPlane(src_uv, src_stride_uv, scratch_u, chroma_width, scratch_v, chroma_width,
                       chroma_width, chroma_height);
  // libyuv reports success as 0, which becomes true here.
  return libyuv::I420Scale(src_y, src_stride_y, scratch_u, chroma_width, scratch_v,
                           chroma_width, src_width, src_height, dst_y, dst_stride_y, dst_u,
                           dst_stride_u, dst_v, dst_stride_v, dst_width, dst_height,
                           libyuv::kFilterBox) == 0;
}

}  // namespace vrtc
