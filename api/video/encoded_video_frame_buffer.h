// Frame buffers that carry a picture the application has already encoded
// (H.264 or H.265), so it can travel the normal video send path to the
// external encoder, which forwards the bitstream instead of encoding.
//
// The outer buffer is native (kind kNative). Its I420 view (GetI420) is an
// EncodedVideoI420Buffer whose DataY is the first byte of the bitstream and
// whose StrideY is the bitstream length; DataU and DataV are null. That view
// is not pixels: code must recognise such buffers with From() or
// IsEncodedBitstream() before reading planes. ToI420 of the outer buffer, the
// path pixel consumers (renderers, scalers) take, yields a black picture of
// the declared size.
//
//   auto buffer = vrtc::EncodedVideoFrameBuffer::Create(std::move(bitstream), 1280, 720);
//   frame_builder.set_video_frame_buffer(buffer);
//   ...
//   if (const auto* encoded = vrtc::EncodedVideoFrameBuffer::From(frame_buffer.get())) {
//     Forward(encoded->bitstream(), encoded->bitstream_size());
//   }
#ifndef API_VIDEO_ENCODED_VIDEO_FRAME_BUFFER_H_
#define API_VIDEO_ENCODED_VIDEO_FRAME_BUFFER_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "api/scoped_refptr.h"
#include "api/video/video_frame_buffer.h"
#include "rtc_base/ref_counted_object.h"

namespace vrtc {

// The I420-interface view over an encoded bitstream.
class EncodedVideoI420Buffer : public I420BufferInterface {
 public:
  // Keeps `bitstream` alive; width and height are the size the application
  // declared for the picture.
  EncodedVideoI420Buffer(rtc::scoped_refptr<rtc::RefCountedObject<std::vector<uint8_t>>> bitstream,
                         int width, int height);

  // Whether `buffer` is such a view rather than real planes.
  static bool IsEncodedBitstream(const I420BufferInterface* buffer);

  int width() const override { return width_; }
  int height() const override { return height_; }
  const uint8_t* DataY() const override { return bitstream_->data(); }
  const uint8_t* DataU() const override { return nullptr; }
  const uint8_t* DataV() const override { return nullptr; }
  int StrideY() const override { return static_cast<int>(bitstream_->size()); }
  int StrideU() const override { return 0; }
  int StrideV() const override { return 0; }

 protected:
  ~EncodedVideoI420Buffer() override;

 private:
  const rtc::scoped_refptr<rtc::RefCountedObject<std::vector<uint8_t>>> bitstream_;
  const int width_;
  const int height_;
};

class EncodedVideoFrameBuffer : public VideoFrameBuffer {
 public:
  // `bitstream` must not be empty and not longer than the largest int (the
  // view reports its length as a stride); sizes must be positive (fatal
  // checks).
  static rtc::scoped_refptr<EncodedVideoFrameBuffer> Create(std::vector<uint8_t> bitstream,
                                                            int width, int height);

  // The buffer as an encoded-frame buffer, or null when it is another kind.
  static const EncodedVideoFrameBuffer* From(const VideoFrameBuffer* buffer);

  Type type() const override { return Type::kNative; }
  int width() const override { return inner_->width(); }
  int height() const override { return inner_->height(); }
  // A black picture of the declared size: the bitstream is never pixels.
  rtc::scoped_refptr<I420BufferInterface> ToI420() override;
  // The bitstream view (see above).
  const I420BufferInterface* GetI420() const override { return inner_.get(); }

  const uint8_t* bitstream() const { return inner_->DataY(); }
  size_t bitstream_size() const { return static_cast<size_t>(inner_->StrideY()); }

 protected:
  explicit EncodedVideoFrameBuffer(rtc::scoped_refptr<EncodedVideoI420Buffer> inner);
  ~EncodedVideoFrameBuffer() override;

 private:
  const rtc::scoped_refptr<EncodedVideoI420Buffer> inner_;
};

}  // namespace vrtc

#endif  // API_VIDEO_ENCODED_VIDEO_FRAME_BUFFER_H_
