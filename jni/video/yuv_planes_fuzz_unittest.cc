// Random argument sets through every checked plane operation: none may touch
// a byte outside its exact-size planes (AddressSanitizer watches in CI).
#include <stdint.h>

#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "jni/video/internal/yuv_planes_fuzz.h"

namespace vrtc {
namespace jni {
namespace {

TEST(JniYuvPlanesFuzzTest, RandomArguments) {
  std::mt19937 rng(20261215);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int run = 0; run < 20000; ++run) {
    std::vector<uint8_t> bytes(24);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(byte(rng));
    internal::FuzzEveryYuvOperation(bytes.data(), bytes.size());
  }
  SUCCEED();
}

// Consistent arguments, so the operations run their libyuv work rather than
// stopping at a check: a 16x8 picture in tight planes.
TEST(JniYuvPlanesFuzzTest, ConsistentArgumentsReachLibyuv) {
  const std::vector<uint8_t> input = {
      16, 16, 4 + 2, 16, 4 + 2, 16, 4 + 2,  // source Y/U/V: capacity/8, stride + 2
      16, 16, 4 + 2, 16, 4 + 2, 16, 4 + 2,  // destination
      1 + 2, 1 + 2, 8 + 2, 4 + 2,           // crop
      16 + 2, 8 + 2, 8 + 2, 4 + 2, 4 + 2,   // size, scaled size, slice height
      1, 0};
  internal::FuzzEveryYuvOperation(input.data(), input.size());
  SUCCEED();
}

}  // namespace
}  // namespace jni
}  // namespace vrtc
