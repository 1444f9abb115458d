// Regression inputs of the video statistics fuzzer, plus a bounded random run.
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "video/test/statistics_fuzz_target.h"

namespace test {
namespace {

std::vector<uint8_t> Numbers(const std::vector<int>& numbers) {
  std::vector<uint8_t> bytes;
  for (int n : numbers) {
    bytes.push_back(0);  // a received sequence number
    bytes.push_back(static_cast<uint8_t>(n & 0xff));
    bytes.push_back(static_cast<uint8_t>((n >> 8) & 0xff));
  }
  return bytes;
}

TEST(VideoStatisticsFuzzTest, RegressionInputs) {
  const std::vector<std::vector<uint8_t>> inputs = {
      {},
      {0},
      {2, 0xff, 0xff, 0xff, 0x7f, 0xff, 0xff, 0xff, 0x7f, 4, 0, 0},  // INT32_MAX lost
      {2, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x80, 4},        // INT32_MIN deltas
      {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
      // Half the number space apart, both ways, and back again: a wrap-aware
      // 16-bit order is no strict order on these.
      Numbers({0, 32768, 0, 32768, 16384, 49152, 1, 32769, 65535, 32767}),
      Numbers({100, 101, 40101, 40102, 150, 40103, 20000, 20001, 20002}),
  };
  for (const std::vector<uint8_t>& input : inputs) {
    EXPECT_TRUE(FuzzVideoStatistics(input.data(), input.size()));
  }
}

TEST(VideoStatisticsFuzzTest, RandomInputs) {
  std::mt19937 random(20261215);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> length(0, 3000);
  for (int i = 0; i < 300; ++i) {
    std::vector<uint8_t> input(static_cast<size_t>(length(random)));
    for (uint8_t& b : input) b = static_cast<uint8_t>(byte(random));
    ASSERT_TRUE(FuzzVideoStatistics(input.data(), input.size())) << "input " << i;
  }
}

}  // namespace
}  // namespace test
