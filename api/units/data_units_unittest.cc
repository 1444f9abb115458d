/*
 * Checks the text and arithmetic of DataRate and DataSize: which rates print in kbps, how
 * infinities print and saturate, and how sizes, rates and durations combine with rounding.
 */
#include <string>

#include "api/units/data_rate.h"
#include "api/units/data_size.h"
#include "api/units/time_delta.h"
#include "gtest/gtest.h"

namespace vrtc {
namespace {

// Whole thousands print in kbps, everything else exactly in bps: no text
// rounds a rate (400 bps is not "0 kbps", 64000 bps is "64 kbps").
TEST(DataRateToStringTest, PrintsKbpsOnlyForWholeThousands) {
  struct Case {
    int64_t bps;
    const char* text;
  } cases[] = {
      {0, "0 bps"},         {1000, "1 kbps"},       {600, "600 bps"},
      {400, "400 bps"},     {1500, "1500 bps"},     {64000, "64 kbps"},
      {-2000, "-2 kbps"},   {-1, "-1 bps"},         {1000001, "1000001 bps"},
  };
  // Streaming c.bps into the failure message names the failing case in the test output.
  for (const Case& c : cases) {
    EXPECT_EQ(DataRateToString(DataRate::BitsPerSec(c.bps)), c.text) << c.bps;
  }
  EXPECT_EQ(DataRateToString(DataRate::PlusInfinity()), "+inf bps");
  EXPECT_EQ(DataRateToString(DataRate::MinusInfinity()), "-inf bps");
  EXPECT_EQ(DataRate::KilobitsPerSec(300).ToString(), "300 kbps");
}

TEST(DataSizeToStringTest, PrintsBytesAndInfinities) {
  EXPECT_EQ(DataSizeToString(DataSize::Bytes(0)), "0 bytes");
  EXPECT_EQ(DataSizeToString(DataSize::Bytes(-12)), "-12 bytes");
  EXPECT_EQ(DataSize::Bytes(1200).ToString(), "1200 bytes");
  EXPECT_EQ(DataSizeToString(DataSize::PlusInfinity()), "+inf bytes");
  EXPECT_EQ(DataSizeToString(DataSize::MinusInfinity()), "-inf bytes");
}

TEST(DataUnitsTest, InfinitiesSaturateSumsAndDifferences) {
  const DataRate inf = DataRate::PlusInfinity();
  const DataRate rate = DataRate::BitsPerSec(5);
  EXPECT_TRUE((inf - rate).IsPlusInfinity());
  EXPECT_TRUE((rate - inf).IsMinusInfinity());
  // Subtracting minus infinity gives plus infinity, because the first branch of
  // SubtractWithInfinity catches a minus-infinite right side.
  EXPECT_TRUE((rate - DataRate::MinusInfinity()).IsPlusInfinity());
  EXPECT_TRUE((DataSize::MinusInfinity() + DataSize::Bytes(3)).IsMinusInfinity());
  EXPECT_EQ((rate + rate).bps(), 10);
}

TEST(DataUnitsTest, CombinesSizesRatesAndDurations) {
  // 1000 * 1.0005 = 1000.5, which llround takes away from zero to 1001.
  EXPECT_EQ((DataRate::BitsPerSec(1000) * 1.0005).bps(), 1001);  // rounds to nearest
  // 12000 bytes * 8e6 / 100000 us = 960000 bps.
  EXPECT_EQ((DataSize::Bytes(12000) / TimeDelta::Millis(100)).bps(), 960000);
  // 1200 * 8e6 / 300000 bps = 32000 us, the 32 ms of the data_rate.h example.
  EXPECT_EQ((DataSize::Bytes(1200) / DataRate::KilobitsPerSec(300)).us(), 32000);
  EXPECT_EQ((DataRate::KilobitsPerSec(8) * TimeDelta::Seconds(2)).bytes(), 2000);
  EXPECT_DOUBLE_EQ(TimeDelta::Millis(30) / TimeDelta::Millis(120), 0.25);
  // DivideRoundToNearest gives (1499 + 500) / 1000 = 1 and (-1500 - 500) / 1000 = -2, rounding
  // half away from zero.
  EXPECT_EQ(DataRate::BitsPerSec(1499).kbps(), 1);
  EXPECT_EQ(DataRate::BitsPerSec(-1500).kbps(), -2);
}

}  // namespace
}  // namespace vrtc
