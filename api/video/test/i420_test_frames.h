// Deterministic test pictures and comparisons for the frame-buffer tests.
//
//   rtc::scoped_refptr<vrtc::I420Buffer> frame = vrtc::test_frames::MakePatternFrame(64, 48);
//   EXPECT_GT(vrtc::test_frames::I420Psnr(*a, *b), 40.0);
#ifndef API_VIDEO_TEST_I420_TEST_FRAMES_H_
#define API_VIDEO_TEST_I420_TEST_FRAMES_H_

#include <math.h>
#include <stdint.h>

#include <limits>
#include <string>

#include "api/scoped_refptr.h"
#include "api/video/i420_buffer.h"

namespace vrtc {
namespace test_frames {

// Smooth waves plus an asymmetric ramp, so every rotation and mirror of the
// picture differs and scaling has structure to keep.
inline rtc::scoped_refptr<I420Buffer> MakePatternFrame(int width, int height) {
  rtc::scoped_refptr<I420Buffer> frame = I420Buffer::Create(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double v = 110 + 50 * sin(x / 9.0) + 40 * cos(y / 7.0) + (x + 2 * y) % 37;
      frame->MutableDataY()[y * frame->StrideY() + x] = static_cast<uint8_t>(v);
    }
  }
  for (int y = 0; y < frame->ChromaHeight(); ++y) {
    for (int x = 0; x < frame->ChromaWidth(); ++x) {
      frame->MutableDataU()[y * frame->StrideU() + x] =
          static_cast<uint8_t>(128 + 60 * sin((x + y) / 11.0));
      frame->MutableDataV()[y * frame->StrideV() + x] =
          static_cast<uint8_t>(128 + 60 * cos((x - 2 * y) / 13.0));
    }
  }
  return frame;
}

// The picture as planar yuv420p bytes, as raw-video tools read and write it.
inline std::string ToRawI420(const I420BufferInterface& frame) {
  std::string raw;
  for (int y = 0; y < frame.height(); ++y)
    raw.append(reinterpret_cast<const char*>(frame.DataY() + y * frame.StrideY()), frame.width());
  for (int y = 0; y < frame.ChromaHeight(); ++y)
    raw.append(reinterpret_cast<const char*>(frame.DataU() + y * frame.StrideU()),
               frame.ChromaWidth());
  for (int y = 0; y < frame.ChromaHeight(); ++y)
    raw.append(reinterpret_cast<const char*>(frame.DataV() + y * frame.StrideV()),
               frame.ChromaWidth());
  return raw;
}

// PSNR over all three planes; infinity for identical pictures, 0 when the
// sizes differ.
inline double I420Psnr(const I420BufferInterface& a, const I420BufferInterface& b) {
  if (a.width() != b.width() || a.height() != b.height()) return 0.0;
  const std::string ra = ToRawI420(a);
  const std::string rb = ToRawI420(b);
  double squared = 0;
  for (size_t i = 0; i < ra.size(); ++i) {
    const double d = static_cast<uint8_t>(ra[i]) - static_cast<uint8_t>(rb[i]);
    squared += d * d;
  }
  if (squared == 0) return std::numeric_limits<double>::infinity();
  const double mse = squared / static_cast<double>(ra.size());
  return 10.0 * log10(255.0 * 255.0 / mse);
}

}  // namespace test_frames
}  // namespace vrtc

#endif  // API_VIDEO_TEST_I420_TEST_FRAMES_H_
