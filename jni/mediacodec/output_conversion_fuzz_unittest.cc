// Random layouts over random buffers: none may read outside the buffer
// (AddressSanitizer watches in CI), and some must be accepted so the
// conversion itself runs.
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "jni/mediacodec/internal/output_conversion_fuzz.h"

namespace vrtc {
namespace jni {
namespace {

TEST(MediaCodecOutputConversionFuzzTest, RandomLayouts) {
  std::mt19937 rng(20261216);
  std::uniform_int_distribution<int> small(0, 40);
  std::uniform_int_distribution<int> length(0, 4000);
  int accepted = 0;
  for (int run = 0; run < 20000; ++run) {
    std::vector<uint8_t> bytes(25 + length(rng));
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    // Mostly small plausible values, so checks near the edges are reached.
    auto put = [&bytes](size_t at, int32_t value) {
      std::memcpy(bytes.data() + at, &value, sizeof(value));
    };
    if (run % 4 != 0) {
      put(1, 1 + small(rng));
      put(5, 1 + small(rng));
      put(9, 1 + small(rng) + small(rng));
      put(13, 1 + small(rng) + small(rng));
      put(17, small(rng) - 2);
      put(21, small(rng) * small(rng) * 3);
    }
    if (internal::ConvertFuzzedOutput(bytes.data(), bytes.size())) ++accepted;
  }
  EXPECT_GT(accepted, 100);
}

}  // namespace
}  // namespace jni
}  // namespace vrtc
