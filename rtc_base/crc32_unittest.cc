/*
 * Checks CRC-32 against known results and checks that chained updates over any split of the input
 * equal a single pass. It also checks DataRateLimiter's period boundaries and how much each period
 * allows.
 */
#include "rtc_base/crc32.h"

#include <string>

#include "gtest/gtest.h"
#include "rtc_base/data_rate_limiter.h"

namespace rtc {
namespace {

TEST(Crc32Test, KnownValues) {
  EXPECT_EQ(ComputeCrc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(ComputeCrc32("", 0), 0u);
  EXPECT_EQ(ComputeCrc32("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
}

TEST(Crc32Test, UpdateOverPartsEqualsWhole) {
  const std::string text = "The quick brown fox jumps over the lazy dog";
  // Every split from 0 to the full length is tried, including an empty first part and an empty
  // second part.
  for (size_t split = 0; split <= text.size(); ++split) {
    uint32_t c = UpdateCrc32(0, text.data(), split);
    c = UpdateCrc32(c, text.data() + split, text.size() - split);
    EXPECT_EQ(c, ComputeCrc32(text)) << split;
  }
}

TEST(DataRateLimiterTest, PeriodsAndAllowance) {
  DataRateLimiter limiter(1000, 1.0);
  // period_end_ starts at 0, so time 0.5 lies after it and the whole allowance of 1000 is free.
  EXPECT_TRUE(limiter.CanUse(1000, 0.5));  // after the initial end (0)
  limiter.Use(1000, 0.5);                  // period 0.5 - 1.5
  EXPECT_FALSE(limiter.CanUse(1, 1.0));
  // CanUse needs time strictly after the end, so 1.5 still counts as part of the full period.
  EXPECT_FALSE(limiter.CanUse(1, 1.5));  // the end itself still belongs to the period
  EXPECT_TRUE(limiter.CanUse(1000, 1.6));
  // 1.6 is past the end of 1.5, so Use starts a new period and resets the count to 400 instead of
  // adding to it.
  limiter.Use(400, 1.6);  // new period 1.6 - 2.6
  EXPECT_EQ(limiter.used_in_period(), 400u);
  EXPECT_TRUE(limiter.CanUse(600, 2.0));
  // 400 + 601 = 1001 is over the 1000 allowance.
  EXPECT_FALSE(limiter.CanUse(601, 2.0));
  limiter.Use(100, 2.0);
  EXPECT_EQ(limiter.used_in_period(), 500u);
}

TEST(DataRateLimiterTest, RequestLargerThanAllowanceIsRefused) {
  DataRateLimiter limiter(1000, 1.0);
  EXPECT_FALSE(limiter.CanUse(1001, 5.0));
  // A request over the allowance fails both ways: in a fresh period (time 5.0) and in the current
  // one (0 + 1001 > 1000).
  EXPECT_FALSE(limiter.CanUse(1001, 0.0));
}

}  // namespace
}  // namespace rtc
