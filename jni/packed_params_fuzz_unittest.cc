// Random and mutated byte arrays through every unpacker: none may read past
// the array (AddressSanitizer watches in CI) or accept an array whose fields
// do not fit.
#include <stdint.h>

#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "jni/internal/packed_params_fuzz.h"

namespace vexo {
namespace android {
namespace {

TEST(JniPackedParamsFuzzTest, RandomArrays) {
  std::mt19937 rng(20261214);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> length(0, 200);
  for (int run = 0; run < 20000; ++run) {
    // Heap copies of the exact size, so any overread is caught.
    std::vector<uint8_t> bytes(length(rng));
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(byte(rng));
    // Small text lengths and counts make deeper walks likely.
    if (bytes.size() > 4 && run % 2 == 0) {
      for (size_t i = 3; i < bytes.size(); i += 7) bytes[i] = 0;
    }
    internal::UnpackEveryKind(bytes.data(), bytes.size());
  }
  SUCCEED();
}

}  // namespace
}  // namespace android
}  // namespace vexo
