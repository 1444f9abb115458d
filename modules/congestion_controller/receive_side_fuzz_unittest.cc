// The fuzz target's input decoding run over seeded random inputs in every
// test run, so the sanitizer builds see the odd arrival times, wraps and
// requests without a fuzzing job.
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "modules/congestion_controller/test/receive_side_fuzz_target.h"

namespace vrtc {
namespace {

TEST(ReceiveSideFuzzTest, SeededRandomInputs) {
  std::mt19937 random(74);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int run = 0; run < 300; ++run) {
    std::vector<uint8_t> input(1 + run * 13 % 2000);
    for (uint8_t& b : input) b = static_cast<uint8_t>(byte(random));
    congestion_controller_test::RunReceiveSideFuzzInput(input.data(), input.size());
  }
}

}  // namespace
}  // namespace vrtc
