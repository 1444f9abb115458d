/*
 * Builds the two-layer buffer for pictures that are already encoded. Create checks its inputs,
 * moves the bitstream into a shared ref-counted vector, wraps that vector in the I420-interface
 * view, then wraps the view in the native outer buffer. Both type tests use dynamic_cast, so they
 * give false or null for null input and for other buffer kinds.
 */
#include "api/video/encoded_video_frame_buffer.h"

#include <limits>
#include <utility>

#include "api/video/i420_buffer.h"
#include "rtc_base/checks.h"

namespace vrtc {

EncodedVideoI420Buffer::EncodedVideoI420Buffer(
    rtc::scoped_refptr<rtc::RefCountedObject<std::vector<uint8_t>>> bitstream, int width,
    int height)
    : bitstream_(std::move(bitstream)), width_(width), height_(height) {}

EncodedVideoI420Buffer::~EncodedVideoI420Buffer() = default;

bool EncodedVideoI420Buffer::IsEncodedBitstream(const I420BufferInterface* buffer) {
  return dynamic_cast<const EncodedVideoI420Buffer*>(buffer) != nullptr;
}

EncodedVideoFrameBuffer::EncodedVideoFrameBuffer(rtc::scoped_refptr<EncodedVideoI420Buffer> inner)
    : inner_(std::move(inner)) {}

EncodedVideoFrameBuffer::~EncodedVideoFrameBuffer() = default;

rtc::scoped_refptr<EncodedVideoFrameBuffer> EncodedVideoFrameBuffer::Create(
    std::vector<uint8_t> bitstream, int width, int height) {
  RTC_CHECK_GT(width, 0);
  RTC_CHECK_GT(height, 0);
  RTC_CHECK(!bitstream.empty());
  RTC_CHECK_LE(bitstream.size(), static_cast<size_t>(std::numeric_limits<int>::max()));
  // The vector is moved into the shared storage, so its bytes are not copied.
  auto owned = rtc::make_ref_counted<std::vector<uint8_t>>(std::move(bitstream));
  rtc::scoped_refptr<EncodedVideoI420Buffer> inner(
      new rtc::RefCountedObject<EncodedVideoI420Buffer>(std::move(owned), width, height));
  return rtc::scoped_refptr<EncodedVideoFrameBuffer>(
      new rtc::RefCountedObject<EncodedVideoFrameBuffer>(std::move(inner)));
}

const EncodedVideoFrameBuffer* EncodedVideoFrameBuffer::From(const VideoFrameBuffer* buffer) {
  return dynamic_cast<const EncodedVideoFrameBuffer*>(buffer);
}

rtc::scoped_refptr<I420BufferInterface> EncodedVideoFrameBuffer::ToI420() {
  // Each call makes a new black buffer of the declared size; the bitstream is not read.
  rtc::scoped_refptr<I420Buffer> black = I420Buffer::Create(width(), height());
  I420Buffer::SetBlack(black.get());
  return black;
}

}  // namespace vrtc
