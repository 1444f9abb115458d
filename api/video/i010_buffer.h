// vrtc::I010Buffer: an owning 10-bit-in-16 I420-layout picture, as
// high-bit-depth decoders produce it.
//
//   rtc::scoped_refptr<vrtc::I010Buffer> hdr = vrtc::I010Buffer::Create(1920, 1080);
//   FillFromDecoder(hdr->MutableDataY(), hdr->StrideY(), ...);
//   rtc::scoped_refptr<vrtc::I420BufferInterface> sdr = hdr->ToI420();  // 8-bit copy
#ifndef API_VIDEO_I010_BUFFER_H_
#define API_VIDEO_I010_BUFFER_H_

#include <stdint.h>

#include <memory>

#include "api/scoped_refptr.h"
#include "api/video/video_frame_buffer.h"
#include "rtc_base/memory/aligned_malloc.h"

namespace vrtc {

class I010Buffer : public I010BufferInterface {
 public:
  // Strides (in samples) width, (width + 1) / 2, (width + 1) / 2; samples are
  // not initialised. Sizes must be positive (fatal check).
  static rtc::scoped_refptr<I010Buffer> Create(int width, int height);
  // A 10-bit copy of an 8-bit picture (each sample shifted up by two bits).
  static rtc::scoped_refptr<I010Buffer> Copy(const I420BufferInterface& source);

  int width() const override { return width_; }
  int height() const override { return height_; }
  const uint16_t* DataY() const override { return data_.get(); }
  const uint16_t* DataU() const override { return data_.get() + UOffset(); }
  const uint16_t* DataV() const override { return data_.get() + VOffset(); }
  int StrideY() const override { return stride_y_; }
  int StrideU() const override { return stride_uv_; }
  int StrideV() const override { return stride_uv_; }

  uint16_t* MutableDataY() { return data_.get(); }
  uint16_t* MutableDataU() { return data_.get() + UOffset(); }
  uint16_t* MutableDataV() { return data_.get() + VOffset(); }

  // An 8-bit copy (the two low bits dropped).
  rtc::scoped_refptr<I420BufferInterface> ToI420() override;

 protected:
  I010Buffer(int width, int height);
  ~I010Buffer() override;

 private:
  size_t UOffset() const { return static_cast<size_t>(stride_y_) * height_; }
  size_t VOffset() const {
    return UOffset() + static_cast<size_t>(stride_uv_) * ((height_ + 1) / 2);
  }

  const int width_;
  const int height_;
  const int stride_y_;
  const int stride_uv_;
  const std::unique_ptr<uint16_t, AlignedFreeDeleter> data_;
};

}  // namespace vrtc

#endif  // API_VIDEO_I010_BUFFER_H_
