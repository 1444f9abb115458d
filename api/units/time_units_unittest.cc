/*
 * Checks the text forms of durations and time stamps, the saturating rules of
 * SubtractWithInfinity, and that unit arithmetic keeps infinities infinite.
 */
#include <limits>
#include <string>

#include "api/units/time_delta.h"
#include "api/units/timestamp.h"
#include "gtest/gtest.h"

namespace vrtc {
namespace {

// The largest and smallest 64-bit values, which encode plus and minus infinity.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Each case is a duration in microseconds and its expected text: 1500000 us is not whole seconds,
// so it prints as 1500 ms, while 1000001 us is not whole milliseconds and stays in microseconds.
TEST(TimeDeltaToStringTest, PicksTheCoarsestExactUnit) {
  struct Case {
    int64_t us;
    const char* text;
  } cases[] = {
      {0, "0 us"},          {1, "1 us"},         {1500, "1500 us"},
      {-1500, "-1500 us"},  {2000, "2 ms"},      {-2000, "-2 ms"},
      {3000000, "3 s"},     {-3000000, "-3 s"},  {1500000, "1500 ms"},
      {1000001, "1000001 us"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TimeDeltaToString(TimeDelta::Micros(c.us)), c.text) << c.us;
  }
  EXPECT_EQ(TimeDeltaToString(TimeDelta::PlusInfinity()), "+inf ms");
  EXPECT_EQ(TimeDeltaToString(TimeDelta::MinusInfinity()), "-inf ms");
  EXPECT_EQ(TimeDelta::Millis(70).ToString(), "70 ms");
}

// Unlike a duration, a zero time stamp prints as "0 s", and 999500 us rounds to 1000 ms, which is
// whole seconds, so it prints as "1 s".
TEST(TimestampToStringTest, RoundsToMillisecondsAndNeverPrintsMicroseconds) {
  struct Case {
    int64_t us;
    const char* text;
  } cases[] = {
      {0, "0 s"},          {1500, "2 ms"},      {1499, "1 ms"},
      {499, "0 s"},        {999500, "1 s"},     {3000000, "3 s"},
      {1500000, "1500 ms"}, {2000000400, "2000 s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TimestampToString(Timestamp::Micros(c.us)), c.text) << c.us;
  }
  EXPECT_EQ(TimestampToString(Timestamp::PlusInfinity()), "+inf ms");
  EXPECT_EQ(TimestampToString(Timestamp::MinusInfinity()), "-inf ms");
  EXPECT_EQ(Timestamp::Millis(5).ToString(), "5 ms");
}

TEST(SubtractWithInfinityTest, InfinitiesDominate) {
  EXPECT_EQ(SubtractWithInfinity(10, 3), 7);
  EXPECT_EQ(SubtractWithInfinity(kMax, 3), kMax);
  EXPECT_EQ(SubtractWithInfinity(3, kMin), kMax);
  EXPECT_EQ(SubtractWithInfinity(kMin, 3), kMin);
  EXPECT_EQ(SubtractWithInfinity(3, kMax), kMin);
  // A plus-infinite left side wins over a plus-infinite right side.
  EXPECT_EQ(SubtractWithInfinity(kMax, kMax), kMax);
  // Two minus infinities give plus infinity: here subtracting minus infinity wins, while for the
  // plus-infinite pair above the left side wins.
  EXPECT_EQ(SubtractWithInfinity(kMin, kMin), kMax);
}

TEST(TimeUnitsTest, ArithmeticKeepsInfinities) {
  const Timestamp due = Timestamp::Millis(1000);
  EXPECT_EQ((Timestamp::Millis(1030) - due).ms(), 30);
  EXPECT_EQ(due + TimeDelta::Millis(100), Timestamp::Millis(1100));
  EXPECT_TRUE((Timestamp::PlusInfinity() - due).IsPlusInfinity());
  EXPECT_TRUE((due + TimeDelta::PlusInfinity()).IsPlusInfinity());
  EXPECT_TRUE((TimeDelta::Millis(100) - TimeDelta::PlusInfinity()).IsMinusInfinity());
  EXPECT_TRUE((-TimeDelta::PlusInfinity()).IsMinusInfinity());
  // ms() of a duration rounds to nearest with halves away from zero: 1500 us gives 2 and -1500 us
  // gives -2.
  EXPECT_EQ(TimeDelta::Micros(1500).ms(), 2);
  EXPECT_EQ(TimeDelta::Micros(-1500).ms(), -2);
  EXPECT_LT(TimeDelta::Zero(), TimeDelta::PlusInfinity());
}

}  // namespace
}  // namespace vrtc
