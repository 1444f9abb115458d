// vrtc::I420Buffer: an owning 8-bit I420 picture in one 64-byte-aligned
// block, with rotation, cropping and scaling through libyuv.
//
// The planes lie back to back: Y (stride_y x height), then U and V
// (stride_u x chroma height and stride_v x chroma height).
//
//   rtc::scoped_refptr<vrtc::I420Buffer> scaled = vrtc::I420Buffer::Create(640, 360);
//   scaled->CropAndScaleFrom(*camera, /*offset_x=*/0, /*offset_y=*/60, 1280, 600);
//   rtc::scoped_refptr<vrtc::I420Buffer> upright =
//       vrtc::I420Buffer::Rotate(*scaled, vrtc::kVideoRotation_90);  // 360 x 640
#ifndef API_VIDEO_I420_BUFFER_H_
#define API_VIDEO_I420_BUFFER_H_

#include <stdint.h>

#include <memory>

#include "api/scoped_refptr.h"
#include "api/video/video_frame_buffer.h"
#include "api/video/video_rotation.h"
#include "rtc_base/memory/aligned_malloc.h"

namespace vrtc {

class I420Buffer : public I420BufferInterface {
 public:
  // The alignment of the one block that holds the three planes.
  static constexpr size_t kBufferAlignment = 64;

  // Strides width, (width + 1) / 2, (width + 1) / 2; the pixels are not
  // initialised. Sizes must be positive (fatal check).
  static rtc::scoped_refptr<I420Buffer> Create(int width, int height);
  // With explicit strides, each at least its plane's width (fatal check).
  static rtc::scoped_refptr<I420Buffer> Create(int width, int height, int stride_y,
                                               int stride_u, int stride_v);

  // A deep copy of any I420 picture, with compact strides.
  static rtc::scoped_refptr<I420Buffer> Copy(const I420BufferInterface& source);

  // A new buffer holding `src` turned clockwise by `rotation`; 90 and 270
  // swap width and height.
  static rtc::scoped_refptr<I420Buffer> Rotate(const I420BufferInterface& src,
                                               VideoRotation rotation);

  // Total bytes of the block for these sizes.
  static size_t BlockSize(int height, int stride_y, int stride_u, int stride_v);

  // Sets every byte of the block to 0 (green, not black: I420 black needs
  // chroma 128).
  void InitializeData();

  // Y 0 and chroma 128 over the whole picture.
  static void SetBlack(I420Buffer* buffer);

  int width() const override { return width_; }
  int height() const override { return height_; }
  const uint8_t* DataY() const override { return data_.get(); }
  const uint8_t* DataU() const override { return data_.get() + UOffset(); }
  const uint8_t* DataV() const override { return data_.get() + VOffset(); }
  int StrideY() const override { return stride_y_; }
  int StrideU() const override { return stride_u_; }
  int StrideV() const override { return stride_v_; }

  uint8_t* MutableDataY() { return data_.get(); }
  uint8_t* MutableDataU() { return data_.get() + UOffset(); }
  uint8_t* MutableDataV() { return data_.get() + VOffset(); }

  // Scales the region (offset_x, offset_y, crop_width, crop_height) of `src`
  // into this whole buffer with the box filter. Offsets are rounded down to
  // even numbers so the chroma planes stay aligned with luma. The region must
  // lie inside `src` (fatal checks).
  void CropAndScaleFrom(const I420BufferInterface& src, int offset_x, int offset_y,
                        int crop_width, int crop_height);
  // The whole of `src` scaled into this buffer.
  void ScaleFrom(const I420BufferInterface& src);

 protected:
  I420Buffer(int width, int height, int stride_y, int stride_u, int stride_v);
  ~I420Buffer() override;

 private:
  size_t UOffset() const { return static_cast<size_t>(stride_y_) * height_; }
  size_t VOffset() const {
    return UOffset() + static_cast<size_t>(stride_u_) * ((height_ + 1) / 2);
  }

  const int width_;
  const int height_;
  const int stride_y_;
  const int stride_u_;
  const int stride_v_;
  const std::unique_ptr<uint8_t, AlignedFreeDeleter> data_;
};

}  // namespace vrtc

#endif  // API_VIDEO_I420_BUFFER_H_
