// Shared by the encoder output parsing's libFuzzer target and its regression
// test: the first byte picks the codec, the rest is one output buffer, parsed
// twice through one H.264 parser as consecutive outputs are.
#ifndef JNI_MEDIACODEC_INTERNAL_ENCODED_OUTPUT_FUZZ_H_
#define JNI_MEDIACODEC_INTERNAL_ENCODED_OUTPUT_FUZZ_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "jni/mediacodec/encoded_output.h"

namespace vrtc {
namespace jni {
namespace internal {

// Returns the number of fragments found; every fragment lies in the payload.
inline size_t ParseFuzzedEncodedOutput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static constexpr VideoCodecType kTypes[] = {kVideoCodecVP8, kVideoCodecVP9, kVideoCodecH264,
                                              kVideoCodecH265};
  const VideoCodecType type = kTypes[data[0] % 4];
  // An exact heap copy, so any over-read is seen.
  const std::vector<uint8_t> payload(data + 1, data + size);
  H264BitstreamParser parser;
  size_t fragments = 0;
  for (int pass = 0; pass < 2; ++pass) {
    const MediaCodecEncodedOutput output =
        ParseMediaCodecEncodedOutput(type, payload.data(), payload.size(), &parser);
    for (const auto& fragment : output.fragments) {
      if (fragment.first > payload.size() || fragment.second > payload.size() - fragment.first) {
        __builtin_trap();
      }
    }
    fragments = output.fragments.size();
  }
  return fragments;
}

}  // namespace internal
}  // namespace jni
}  // namespace vrtc

#endif  // JNI_MEDIACODEC_INTERNAL_ENCODED_OUTPUT_FUZZ_H_
