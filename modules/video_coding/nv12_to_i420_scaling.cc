/*
 * Converts NV12 pictures to I420 and presents I420 planes owned elsewhere as a reference-counted
 * buffer. WrapI420Planes stores only the plane pointers and strides, and runs the owner's callback
 * when the wrapper is destroyed. ScaleNv12ToI420 converts directly when the sizes match. Otherwise
 * it splits the interleaved UV plane into the member scratch buffer and box-scales from there, so
 * scratch_ carries memory from one call to the next.
 */
#include "modules/video_coding/nv12_to_i420_scaling.h"

#include <utility>

#include "libyuv/convert.h"
#include "libyuv/planar_functions.h"
#include "libyuv/scale.h"
#include "rtc_base/ref_counted_object.h"

namespace vrtc {
namespace {

// Copies no pixels: the caller's planes must stay valid until the destructor has run the callback.
class WrappedI420Planes : public I420BufferInterface {
 public:
  WrappedI420Planes(int width, int height, const uint8_t* y_plane, int y_stride,
                    const uint8_t* u_plane, int u_stride, const uint8_t* v_plane, int v_stride,
                    std::function<void()> no_longer_used)
      : width_(width),
        height_(height),
        y_plane_(y_plane),
        u_plane_(u_plane),
        v_plane_(v_plane),
        y_stride_(y_stride),
        u_stride_(u_stride),
        v_stride_(v_stride),
        no_longer_used_(std::move(no_longer_used)) {}
  ~WrappedI420Planes() override {
    // An empty std::function is skipped, so a null callback is allowed.
    if (no_longer_used_) no_longer_used_();
  }

  int width() const override { return width_; }
  int height() const override { return height_; }
  const uint8_t* DataY() const override { return y_plane_; }
  const uint8_t* DataU() const override { return u_plane_; }
  const uint8_t* DataV() const override { return v_plane_; }
  int StrideY() const override { return y_stride_; }
  int StrideU() const override { return u_stride_; }
  int StrideV() const override { return v_stride_; }

 private:
  const int width_;
  const int height_;
  const uint8_t* const y_plane_;
  const uint8_t* const u_plane_;
  const uint8_t* const v_plane_;
  const int y_stride_;
  const int u_stride_;
  const int v_stride_;
  std::function<void()> no_longer_used_;
};

}  // namespace

rtc::scoped_refptr<I420BufferInterface> WrapI420Planes(int width, int height, const uint8_t* y_plane,
                                                       int y_stride, const uint8_t* u_plane,
                                                       int u_stride, const uint8_t* v_plane,
                                                       int v_stride,
                                                       std::function<void()> no_longer_used) {
  // RefCountedObject deletes the wrapper when the last reference is released, and that deletion
  // runs no_longer_used.
  return rtc::scoped_refptr<I420BufferInterface>(new rtc::RefCountedObject<WrappedI420Planes>(
      width, height, y_plane, y_stride, u_plane, u_stride, v_plane, v_stride,
      std::move(no_longer_used)));
}

void Nv12ToI420Scaling::ScaleNv12ToI420(const uint8_t* src_y, int src_stride_y,
                                        const uint8_t* src_uv, int src_stride_uv, int src_width,
                                        int src_height, uint8_t* dst_y, int dst_stride_y,
                                        uint8_t* dst_u, int dst_stride_u, uint8_t* dst_v,
                                        int dst_stride_v, int dst_width, int dst_height) {
  if (src_width == dst_width && src_height == dst_height) {
    // Swapping with an empty vector frees the memory, so scratch_capacity() reports 0 after an
    // unscaled call.
    std::vector<uint8_t>().swap(scratch_);  // not needed without scaling
    libyuv::NV12ToI420(src_y, src_stride_y, src_uv, src_stride_uv, dst_y, dst_stride_y, dst_u,
                       dst_stride_u, dst_v, dst_stride_v, src_width, src_height);
    return;
  }
  // Rounds up so odd sizes keep their last chroma column and row: 1281x721 gives 641x361.
  const int chroma_width = (src_width + 1) / 2;
  const int chroma_height = (src_height + 1) / 2;
  // Holds U and then V, each packed at stride chroma_width: 1280x720 needs 2 x 640 x 360 = 460800
  // bytes.
  scratch_.resize(static_cast<size_t>(2) * chroma_width * chroma_height);
  // Asks to drop capacity left over from a larger earlier source. The request is non-binding.
  scratch_.shrink_to_fit();
  uint8_t* const src_u = scratch_.data();
  uint8_t* const src_v = src_u + static_cast<size_t>(chroma_width) * chroma_height;
  libyuv::SplitUVPlane(src_uv, src_stride_uv, src_u, chroma_width, src_v, chroma_width,
                       chroma_width, chroma_height);
  // Scales all three planes from the split U and V copies, since I420Scale takes separate chroma
  // planes.
  libyuv::I420Scale(src_y, src_stride_y, src_u, chroma_width, src_v, chroma_width, src_width,
                    src_height, dst_y, dst_stride_y, dst_u, dst_stride_u, dst_v, dst_stride_v,
                    dst_width, dst_height, libyuv::kFilterBox);
}

}  // namespace vrtc
