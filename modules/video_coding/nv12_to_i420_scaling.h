// Foreign I420 pictures and NV12 input as frame buffers:
//  - WrapI420Planes presents planes owned elsewhere (a decoder's picture) as a
//    reference-counted I420 buffer and tells the owner when it is no longer
//    used;
//  - Nv12ToI420Scaling converts NV12 to I420 with scaling, keeping its scratch
//    buffer between calls.
//
//   rtc::scoped_refptr<vrtc::I420BufferInterface> planes = vrtc::WrapI420Planes(
//       w, h, y, stride_y, u, stride_u, v, stride_v, [picture] { ReleasePicture(picture); });
//   vrtc::Nv12ToI420Scaling scaler;
//   scaler.ScaleNv12ToI420(src_y, src_stride_y, src_uv, src_stride_uv, 1280, 720,
//                          dst_y, dst_stride_y, dst_u, dst_stride_u, dst_v, dst_stride_v, 640, 360);
#ifndef MODULES_VIDEO_CODING_NV12_TO_I420_SCALING_H_
#define MODULES_VIDEO_CODING_NV12_TO_I420_SCALING_H_

#include <stdint.h>

#include <functional>
#include <vector>

#include "api/video/video_frame_buffer.h"
#include "api/scoped_refptr.h"

namespace vrtc {

// The planes are not copied; `no_longer_used` runs once, when the last
// reference goes.
rtc::scoped_refptr<I420BufferInterface> WrapI420Planes(int width, int height, const uint8_t* y_plane,
                                                       int y_stride, const uint8_t* u_plane,
                                                       int u_stride, const uint8_t* v_plane,
                                                       int v_stride,
                                                       std::function<void()> no_longer_used);

class Nv12ToI420Scaling {
 public:
  void ScaleNv12ToI420(const uint8_t* src_y, int src_stride_y, const uint8_t* src_uv,
                       int src_stride_uv, int src_width, int src_height, uint8_t* dst_y,
                       int dst_stride_y, uint8_t* dst_u, int dst_stride_u, uint8_t* dst_v,
                       int dst_stride_v, int dst_width, int dst_height);

  size_t scratch_capacity() const { return scratch_.capacity(); }

 private:
  std::vector<uint8_t> scratch_;
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_NV12_TO_I420_SCALING_H_
