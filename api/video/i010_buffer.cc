/*
 * Implements the 10-bit planar buffer as one aligned block of 16-bit samples, with conversion to
 * and from 8-bit I420 through libyuv. Create is the only path to the protected constructor and
 * wraps the buffer in a ref-counted object. Copy and ToI420 each allocate a fresh destination with
 * compact strides and abort if libyuv returns anything but 0.
 */
#include "api/video/i010_buffer.h"

#include <limits>

#include "api/video/i420_buffer.h"
#include "libyuv/convert.h"
#include "libyuv/convert_from.h"
#include "rtc_base/checks.h"
#include "rtc_base/ref_counted_object.h"

namespace vrtc {

namespace {

constexpr size_t kAlignment = 64;

// Counts samples as luma plus two chroma planes of half size, rounded up, then doubles the count
// for two bytes per sample. For example, 5x3 gives 15 + 2 x (3 x 2) = 27 samples, which is 54
// bytes.
size_t BlockBytes(int width, int height) {
  RTC_CHECK_GT(width, 0);
  RTC_CHECK_GT(height, 0);
  // 64-bit products cannot overflow before the INT_MAX check, even for sizes near the int limit.
  const uint64_t luma = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  const uint64_t chroma = static_cast<uint64_t>((width + 1) / 2) *
                          static_cast<uint64_t>((height + 1) / 2);
  const uint64_t bytes = (luma + 2 * chroma) * sizeof(uint16_t);
  RTC_CHECK_LE(bytes, static_cast<uint64_t>(std::numeric_limits<int>::max()));
  return static_cast<size_t>(bytes);
}

}  // namespace

// The block size, and its fatal size checks, are evaluated in the initializer of data_. The
// strides set here are the compact ones that UOffset and VOffset assume.
I010Buffer::I010Buffer(int width, int height)
    : width_(width),
      height_(height),
      stride_y_(width),
      stride_uv_((width + 1) / 2),
      data_(static_cast<uint16_t*>(AlignedMalloc(BlockBytes(width, height), kAlignment))) {}

I010Buffer::~I010Buffer() = default;

rtc::scoped_refptr<I010Buffer> I010Buffer::Create(int width, int height) {
  return rtc::scoped_refptr<I010Buffer>(new rtc::RefCountedObject<I010Buffer>(width, height));
}

rtc::scoped_refptr<I010Buffer> I010Buffer::Copy(const I420BufferInterface& source) {
  const int width = source.width();
  const int height = source.height();
  // The destination has the source's size but compact strides, so any padding in the source is not
  // carried over.
  rtc::scoped_refptr<I010Buffer> buffer = Create(width, height);
  RTC_CHECK_EQ(0, libyuv::I420ToI010(source.DataY(), source.StrideY(), source.DataU(),
                                     source.StrideU(), source.DataV(), source.StrideV(),
                                     buffer->MutableDataY(), buffer->StrideY(),
                                     buffer->MutableDataU(), buffer->StrideU(),
                                     buffer->MutableDataV(), buffer->StrideV(), width, height));
  return buffer;
}

rtc::scoped_refptr<I420BufferInterface> I010Buffer::ToI420() {
  // Always allocates a new 8-bit buffer; unlike I420Buffer, this never returns itself.
  rtc::scoped_refptr<I420Buffer> i420 = I420Buffer::Create(width_, height_);
  RTC_CHECK_EQ(0, libyuv::I010ToI420(DataY(), StrideY(), DataU(), StrideU(), DataV(),
                                     StrideV(), i420->MutableDataY(), i420->StrideY(),
                                     i420->MutableDataU(), i420->StrideU(),
                                     i420->MutableDataV(), i420->StrideV(), width_, height_));
  return i420;
}

}  // namespace vrtc
