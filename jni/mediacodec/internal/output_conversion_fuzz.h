// Shared by the output conversion's libFuzzer target and its regression
// test: bytes become a device-reported layout plus the buffer it describes.
#ifndef JNI_MEDIACODEC_INTERNAL_OUTPUT_CONVERSION_FUZZ_H_
#define JNI_MEDIACODEC_INTERNAL_OUTPUT_CONVERSION_FUZZ_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "jni/mediacodec/output_conversion.h"

namespace vrtc {
namespace jni {
namespace internal {

// Layout from the first 25 bytes, the rest is the buffer (an exact heap copy,
// so any over-read is seen). Returns whether the layout was accepted.
inline bool ConvertFuzzedOutput(const uint8_t* data, size_t size) {
  constexpr size_t kHeader = 25;
  if (size < kHeader) return false;
  auto field = [data](size_t at) {
    int32_t value;
    std::memcpy(&value, data + at, sizeof(value));
    return value;
  };
  MediaCodecOutputLayout layout;
  layout.color_format = data[0] % 2 == 0 ? kMediaCodecColorFormatYuv420Planar : field(1);
  layout.width = field(1) % 4096;
  layout.height = field(5) % 4096;
  layout.stride = field(9);
  layout.slice_height = field(13);
  layout.offset = field(17);
  layout.size = field(21);
  std::vector<uint8_t> buffer(data + kHeader, data + size);
  layout.capacity = static_cast<int64_t>(buffer.size());
  const MediaCodecOutputCheck check = CheckMediaCodecOutput(layout);
  if (check.error != MediaCodecOutputError::kNone) return false;
  // Accepted: width x height x 3 / 2 <= size <= the buffer, so this is
  // linear in the input.
  const int chroma_width = (layout.width + 1) / 2;
  const int chroma_height = (layout.height + 1) / 2;
  std::vector<uint8_t> y(static_cast<size_t>(layout.width) * layout.height);
  std::vector<uint8_t> u(static_cast<size_t>(chroma_width) * chroma_height);
  std::vector<uint8_t> v(u.size());
  ConvertMediaCodecOutputToI420(buffer.data(), layout, check, y.data(), layout.width, u.data(),
                                chroma_width, v.data(), chroma_width);
  return true;
}

}  // namespace internal
}  // namespace jni
}  // namespace vrtc

#endif  // JNI_MEDIACODEC_INTERNAL_OUTPUT_CONVERSION_FUZZ_H_
