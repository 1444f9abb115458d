/*
 * Tests clamping at both ends of the saturating casts, truncation toward zero and infinity, plus
 * the fatal paths for NaN and for inexact division.
 */
#include "rtc_base/numerics/safe_conversions.h"

#include <cstdint>
#include <limits>

#include "gtest/gtest.h"

namespace {

TEST(SafeConversionsTest, SaturatedCastToIntClamps) {
  EXPECT_EQ(INT32_MAX, rtc::SaturatedCastToInt(int64_t{1} << 40));
  EXPECT_EQ(INT32_MIN, rtc::SaturatedCastToInt(-(int64_t{1} << 40)));
  EXPECT_EQ(-5, rtc::SaturatedCastToInt(-5));
  EXPECT_EQ(INT32_MAX, rtc::SaturatedCastToInt(INT32_MAX));
}

TEST(SafeConversionsTest, SaturatedFloatToInt16ClampsAndTruncates) {
  EXPECT_EQ(32767, rtc::SaturatedFloatToInt16(1e9f));
  EXPECT_EQ(-32768, rtc::SaturatedFloatToInt16(-40000.5f));
  // Truncation goes toward zero for both signs; it does not round down.
  EXPECT_EQ(-2, rtc::SaturatedFloatToInt16(-2.9f));
  EXPECT_EQ(2, rtc::SaturatedFloatToInt16(2.9f));
  // Infinity is not NaN, so the upper clamp catches it.
  EXPECT_EQ(32767, rtc::SaturatedFloatToInt16(std::numeric_limits<float>::infinity()));
}

TEST(SafeConversionsDeathTest, NaNAndInexactDivisionAreFatal) {
  rtc::check_internal::SetFatalPauseMsForTesting(0);
  // EXPECT_DEATH takes a regular expression, so the parentheses of FATAL() are escaped.
  EXPECT_DEATH(rtc::SaturatedFloatToInt16(std::numeric_limits<float>::quiet_NaN()),
               "FATAL\\(\\)");
  EXPECT_EQ(48, rtc::CheckedDivExact(480, 10));
  // The .* spans the text between the check condition and the streamed message.
  EXPECT_DEATH(rtc::CheckedDivExact(481, 10), "a % b == 0.*481 is not evenly divisible by 10");
}

}  // namespace
