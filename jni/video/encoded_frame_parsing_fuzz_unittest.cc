// Random and hand-made encoder output through the fragmentation and QP
// parsing: every fragment stays inside the frame (AddressSanitizer watches
// in CI).
#include <stdint.h>

#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "jni/video/internal/encoded_frame_parsing_fuzz.h"

namespace vrtc {
namespace jni {
namespace {

TEST(EncodedFrameParsingFuzzTest, RandomFrames) {
  std::mt19937 rng(20261216);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> length(0, 200);
  for (int run = 0; run < 20000; ++run) {
    std::vector<uint8_t> bytes(static_cast<size_t>(length(rng)));
    // Start codes often enough that H.264 and H.265 frames split.
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(byte(rng) < 64 ? (byte(rng) < 128 ? 0 : 1) : byte(rng));
    internal::FuzzEncodedFrameParsing(bytes.data(), bytes.size());
  }
  SUCCEED();
}

TEST(EncodedFrameParsingFuzzTest, StartCodesAtTheEdges) {
  const std::vector<std::vector<uint8_t>> inputs = {
      {3, 0, 0, 1},            // H.264: a start code with nothing after it
      {4, 0, 0, 0, 1},         // H.265: four-byte start code, empty unit
      {0x33, 0, 0, 1, 0, 0, 1},  // H.264 layer -1, two empty units
      {0xf3, 0, 0, 1, 0x65},   // H.264 layer 11: beyond the layers
  };
  for (const auto& input : inputs) internal::FuzzEncodedFrameParsing(input.data(), input.size());
  SUCCEED();
}

}  // namespace
}  // namespace jni
}  // namespace vrtc
