// The picture behind a video frame: the reference-counted buffer family.
//
// A buffer reports its kind; planar buffers expose their planes directly,
// native ones (platform textures, application-encoded frames) convert to
// I420 on request. Buffers are shared by reference between frames and never
// written while shared.
//
//   rtc::scoped_refptr<vrtc::VideoFrameBuffer> buffer = frame.video_frame_buffer();
//   if (buffer->type() == vrtc::VideoFrameBuffer::Type::kI420) {
//     const vrtc::I420BufferInterface* planes = buffer->GetI420();
//     Consume(planes->DataY(), planes->StrideY());
//   } else {
//     rtc::scoped_refptr<vrtc::I420BufferInterface> planes = buffer->ToI420();
//   }
#ifndef API_VIDEO_VIDEO_FRAME_BUFFER_H_
#define API_VIDEO_VIDEO_FRAME_BUFFER_H_

#include <stdint.h>

#include "api/scoped_refptr.h"
#include "rtc_base/ref_count.h"

namespace vrtc {

class I420BufferInterface;

class VideoFrameBuffer : public rtc::RefCountInterface {
 public:
  // Values 2 and 3 are reserved and never produced.
  enum class Type : int32_t {
    kNative = 0,
    kI420 = 1,
    kI010 = 4,
  };

  virtual Type type() const = 0;
  virtual int width() const = 0;
  virtual int height() const = 0;

  // A reference to an I420 view of the picture, converting where needed.
  virtual rtc::scoped_refptr<I420BufferInterface> ToI420() = 0;

  // The buffer itself as an I420 interface, or null when it is not one.
  virtual const I420BufferInterface* GetI420() const;

 protected:
  ~VideoFrameBuffer() override = default;
};

// Y, U and V planes with 2x2 chroma subsampling.
class PlanarYuvBuffer : public VideoFrameBuffer {
 public:
  // (width + 1) / 2 and (height + 1) / 2 for every planar buffer.
  virtual int ChromaWidth() const = 0;
  virtual int ChromaHeight() const = 0;

  // Row strides in samples.
  virtual int StrideY() const = 0;
  virtual int StrideU() const = 0;
  virtual int StrideV() const = 0;

 protected:
  ~PlanarYuvBuffer() override = default;
};

// Planes of 8-bit samples.
class PlanarYuv8Buffer : public PlanarYuvBuffer {
 public:
  virtual const uint8_t* DataY() const = 0;
  virtual const uint8_t* DataU() const = 0;
  virtual const uint8_t* DataV() const = 0;

 protected:
  ~PlanarYuv8Buffer() override = default;
};

class I420BufferInterface : public PlanarYuv8Buffer {
 public:
  Type type() const final { return Type::kI420; }
  int ChromaWidth() const final { return (width() + 1) / 2; }
  int ChromaHeight() const final { return (height() + 1) / 2; }

  // The buffer itself, one reference more.
  rtc::scoped_refptr<I420BufferInterface> ToI420() final;
  const I420BufferInterface* GetI420() const final { return this; }

 protected:
  ~I420BufferInterface() override = default;
};

// Planes of 16-bit samples.
class PlanarYuv16BBuffer : public PlanarYuvBuffer {
 public:
  virtual const uint16_t* DataY() const = 0;
  virtual const uint16_t* DataU() const = 0;
  virtual const uint16_t* DataV() const = 0;

 protected:
  ~PlanarYuv16BBuffer() override = default;
};

// 10-bit values in 16-bit samples.
class I010BufferInterface : public PlanarYuv16BBuffer {
 public:
  Type type() const final { return Type::kI010; }
  int ChromaWidth() const final { return (width() + 1) / 2; }
  int ChromaHeight() const final { return (height() + 1) / 2; }

 protected:
  ~I010BufferInterface() override = default;
};

}  // namespace vrtc

#endif  // API_VIDEO_VIDEO_FRAME_BUFFER_H_
