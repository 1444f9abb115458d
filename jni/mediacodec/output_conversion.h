// Conversion of a platform decoder's byte-buffer output to I420.
//
// The platform codec reports its output layout (colour format, size, stride,
// slice height) and each picture's offset and size in a buffer of known
// capacity. Every one of those values comes from the device, so the layout is
// checked before a single byte is read: no value may make the conversion read
// outside min(size, capacity - offset) bytes from the offset.
//
//   vrtc::jni::MediaCodecOutputLayout layout;
//   layout.color_format = 21; layout.width = 640; layout.height = 480;
//   layout.stride = 640; layout.slice_height = 480;
//   layout.offset = info.offset; layout.size = info.size; layout.capacity = capacity;
//   vrtc::jni::MediaCodecOutputCheck check = vrtc::jni::CheckMediaCodecOutput(layout);
//   if (check.error == vrtc::jni::MediaCodecOutputError::kNone)
//     vrtc::jni::ConvertMediaCodecOutputToI420(buffer, layout, check, y, 640, u, 320, v, 320);
#ifndef JNI_MEDIACODEC_OUTPUT_CONVERSION_H_
#define JNI_MEDIACODEC_OUTPUT_CONVERSION_H_

#include <cstddef>
#include <cstdint>

namespace vrtc {
namespace jni {

// The planar colour format; every other value is read as semi-planar NV12.
constexpr int kMediaCodecColorFormatYuv420Planar = 19;

struct MediaCodecOutputLayout {
  int color_format = 0;
  int width = 0;
  int height = 0;
  int stride = 0;
  int slice_height = 0;
  int offset = 0;    // of the picture in the buffer
  int size = 0;      // bytes of the picture
  int64_t capacity = 0;  // bytes of the whole buffer
};

enum class MediaCodecOutputError {
  kNone,
  kBadSize,                   // width or height not positive
  kBadLayout,                 // negative stride, slice height, offset or size
  kSliceHeightBelowHeight,
  kInsufficientSize,          // size below width x height x 3 / 2
  kOddPlanarStride,
  kOddSliceHeightNotHeight,   // planar output with an odd slice height != height
  kOutsideBuffer,             // a plane would be read past the readable bytes
};

struct MediaCodecOutputCheck {
  MediaCodecOutputError error = MediaCodecOutputError::kNone;
  // The stride to read with: the reported one, or the one recomputed from the
  // size when a planar or semi-planar buffer is too small for the reported.
  int stride = 0;
};

// Validates `layout` (and applies the stride correction) without reading.
MediaCodecOutputCheck CheckMediaCodecOutput(const MediaCodecOutputLayout& layout);

// Converts a picture `CheckMediaCodecOutput` accepted. `buffer` holds
// `layout.capacity` bytes; the destination planes are width x height and
// ((width + 1) / 2) x ((height + 1) / 2). An odd slice height (planar output)
// has one chroma row fewer than the picture: the last row is duplicated.
void ConvertMediaCodecOutputToI420(const uint8_t* buffer, const MediaCodecOutputLayout& layout,
                                   const MediaCodecOutputCheck& check, uint8_t* dst_y,
                                   int dst_stride_y, uint8_t* dst_u, int dst_stride_u,
                                   uint8_t* dst_v, int dst_stride_v);

}  // namespace jni
}  // namespace vrtc

#endif  // JNI_MEDIACODEC_OUTPUT_CONVERSION_H_
