/*
 * Implements the owning 8-bit I420 buffer: one AlignedMalloc block holds Y, U and V back to back,
 * with size and offsets derived from the height and the three strides. Both Create overloads reach
 * the protected constructor only after CheckSizes passes. Copy and Rotate return new buffers,
 * while CropAndScaleFrom and ScaleFrom write into an existing one. Every libyuv call must return 0
 * or the process aborts.
 */
#include "api/video/i420_buffer.h"

#include <string.h>

#include <limits>

#include "libyuv/convert.h"
#include "libyuv/planar_functions.h"
#include "libyuv/rotate.h"
#include "libyuv/scale.h"
#include "rtc_base/checks.h"
#include "rtc_base/ref_counted_object.h"

namespace vrtc {

namespace {

// Chroma strides are checked against the rounded-up half width, so width 5 needs stride_u and
// stride_v of at least 3.
void CheckSizes(int width, int height, int stride_y, int stride_u, int stride_v) {
  RTC_CHECK_GT(width, 0);
  RTC_CHECK_GT(height, 0);
  RTC_CHECK_GE(stride_y, width);
  RTC_CHECK_GE(stride_u, (width + 1) / 2);
  RTC_CHECK_GE(stride_v, (width + 1) / 2);
  // The block size and every plane offset must fit the int arithmetic that
  // libyuv does on strides times rows.
  RTC_CHECK_LE(I420Buffer::BlockSize(height, stride_y, stride_u, stride_v),
               static_cast<size_t>(std::numeric_limits<int>::max()));
}

}  // namespace

// Does no validation of its own; the bounds come from CheckSizes on the Create path. Chroma rows
// round up. For example, height 3 with strides 5, 3, 3 gives 5 x 3 + 2 x (3 + 3) = 27 bytes.
size_t I420Buffer::BlockSize(int height, int stride_y, int stride_u, int stride_v) {
  const uint64_t rows = static_cast<uint64_t>(height);
  const uint64_t chroma_rows = (rows + 1) / 2;
  const uint64_t total = static_cast<uint64_t>(stride_y) * rows +
                         chroma_rows * (static_cast<uint64_t>(stride_u) +
                                        static_cast<uint64_t>(stride_v));
  return static_cast<size_t>(total);
}

// Performs no checks itself and relies on Create having run CheckSizes.
I420Buffer::I420Buffer(int width, int height, int stride_y, int stride_u, int stride_v)
    : width_(width),
      height_(height),
      stride_y_(stride_y),
      stride_u_(stride_u),
      stride_v_(stride_v),
      data_(static_cast<uint8_t*>(
          AlignedMalloc(BlockSize(height, stride_y, stride_u, stride_v), kBufferAlignment))) {}

I420Buffer::~I420Buffer() = default;

rtc::scoped_refptr<I420Buffer> I420Buffer::Create(int width, int height) {
  // Compact strides: width 5 gives 5, 3 and 3.
  return Create(width, height, width, (width + 1) / 2, (width + 1) / 2);
}

rtc::scoped_refptr<I420Buffer> I420Buffer::Create(int width, int height, int stride_y,
                                                  int stride_u, int stride_v) {
  CheckSizes(width, height, stride_y, stride_u, stride_v);
  return rtc::scoped_refptr<I420Buffer>(
      new rtc::RefCountedObject<I420Buffer>(width, height, stride_y, stride_u, stride_v));
}

rtc::scoped_refptr<I420Buffer> I420Buffer::Copy(const I420BufferInterface& source) {
  // Uses only the source's width and height, so the copy gets compact strides whatever the
  // source's padding.
  rtc::scoped_refptr<I420Buffer> buffer = Create(source.width(), source.height());
  RTC_CHECK_EQ(0, libyuv::I420Copy(source.DataY(), source.StrideY(), source.DataU(),
                                   source.StrideU(), source.DataV(), source.StrideV(),
                                   buffer->MutableDataY(), buffer->StrideY(),
                                   buffer->MutableDataU(), buffer->StrideU(),
                                   buffer->MutableDataV(), buffer->StrideV(),
                                   source.width(), source.height()));
  return buffer;
}

void I420Buffer::InitializeData() {
  // Covers the whole block, including stride padding beyond the visible width.
  memset(data_.get(), 0, BlockSize(height_, stride_y_, stride_u_, stride_v_));
}

void I420Buffer::SetBlack(I420Buffer* buffer) {
  // Fills the visible width x height from the origin with Y 0, U 128 and V 128.
  RTC_CHECK_EQ(0, libyuv::I420Rect(buffer->MutableDataY(), buffer->StrideY(),
                                   buffer->MutableDataU(), buffer->StrideU(),
                                   buffer->MutableDataV(), buffer->StrideV(), 0, 0,
                                   buffer->width(), buffer->height(), 0, 128, 128));
}

rtc::scoped_refptr<I420Buffer> I420Buffer::Rotate(const I420BufferInterface& src,
                                                  VideoRotation rotation) {
  RTC_CHECK(src.DataY());
  RTC_CHECK(src.DataU());
  RTC_CHECK(src.DataV());
  // Only quarter turns swap the sizes; a 640x360 source becomes 360x640 for 90 and 270, and stays
  // 640x360 for 0 and 180.
  const bool swaps = rotation == kVideoRotation_90 || rotation == kVideoRotation_270;
  rtc::scoped_refptr<I420Buffer> buffer =
      swaps ? Create(src.height(), src.width()) : Create(src.width(), src.height());
  // The VideoRotation value is cast straight to libyuv's rotation mode, so the enum's numbers are
  // passed through as libyuv modes.
  RTC_CHECK_EQ(0, libyuv::I420Rotate(src.DataY(), src.StrideY(), src.DataU(), src.StrideU(),
                                     src.DataV(), src.StrideV(), buffer->MutableDataY(),
                                     buffer->StrideY(), buffer->MutableDataU(),
                                     buffer->StrideU(), buffer->MutableDataV(),
                                     buffer->StrideV(), src.width(), src.height(),
                                     static_cast<libyuv::RotationMode>(rotation)));
  return buffer;
}

void I420Buffer::CropAndScaleFrom(const I420BufferInterface& src, int offset_x,
                                  int offset_y, int crop_width, int crop_height) {
  // The region checks run before offsets are rounded. Since rounding only lowers offsets, a region
  // that passes still lies inside the source afterwards.
  RTC_CHECK_LE(crop_width, src.width());
  RTC_CHECK_LE(crop_height, src.height());
  RTC_CHECK_LE(crop_width + offset_x, src.width());
  RTC_CHECK_LE(crop_height + offset_y, src.height());
  RTC_CHECK_GE(offset_x, 0);
  RTC_CHECK_GE(offset_y, 0);

  // Even offsets keep each chroma sample over the same 2x2 luma block.
  offset_x &= ~1;
  offset_y &= ~1;
  // Offsets are computed in size_t so that stride x row cannot overflow int. For example, offsets
  // (3, 5) round to (2, 4) in Y and read chroma from column 1, row 2.
  const uint8_t* y_plane =
      src.DataY() + static_cast<size_t>(src.StrideY()) * offset_y + offset_x;
  const uint8_t* u_plane =
      src.DataU() + static_cast<size_t>(src.StrideU()) * (offset_y / 2) + offset_x / 2;
  const uint8_t* v_plane =
      src.DataV() + static_cast<size_t>(src.StrideV()) * (offset_y / 2) + offset_x / 2;
  // Scales crop_width x crop_height into this buffer's full width() x height(). Only the offsets
  // were rounded, not the crop size. When both sizes match, the box filter acts as a plain copy of
  // the region.
  RTC_CHECK_EQ(0, libyuv::I420Scale(y_plane, src.StrideY(), u_plane, src.StrideU(), v_plane,
                                    src.StrideV(), crop_width, crop_height, MutableDataY(),
                                    StrideY(), MutableDataU(), StrideU(), MutableDataV(),
                                    StrideV(), width(), height(), libyuv::kFilterBox));
}

void I420Buffer::ScaleFrom(const I420BufferInterface& src) {
  // Zero offsets with the full size, so the region checks always pass.
  CropAndScaleFrom(src, 0, 0, src.width(), src.height());
}

}  // namespace vrtc
