/*
 * Death tests match the report text that checks produce: operand pairs, plain conditions,
 * FatalMessage, and the early end on an unknown argument type. The fixture sets the pause to zero.
 * One test without death checks that passing checks evaluate each operand once and compare mixed
 * signs by value.
 */
#include "rtc_base/checks.h"

#include "gtest/gtest.h"

namespace rtc {
namespace {

class CheckDeathTest : public ::testing::Test {
 protected:
  // The one-second pause before abort() only slows the tests down.
  void SetUp() override { check_internal::SetFatalPauseMsForTesting(0); }
};

TEST_F(CheckDeathTest, ComparisonReportsBothOperands) {
  int a = 3;
  EXPECT_DEATH(RTC_CHECK_EQ(a, 4) << "extra " << 5,
               "# Fatal error in: .*checks_unittest.cc, line [0-9]+\n"
               "# last system error: [0-9]+\n"
               "# Check failed: a == 4 \\(3 vs. 4\\)\n# extra 5");
}

TEST_F(CheckDeathTest, PlainCheckReportsConditionAndMessage) {
  bool ready = false;
  EXPECT_DEATH(RTC_CHECK(ready) << "not ready", "# Check failed: ready\n# not ready");
  EXPECT_DEATH(FatalMessage("f.cc", 9, "boom"), "# Fatal error in: f.cc, line 9\n.*\n# Check failed: boom\n# ");
}

TEST_F(CheckDeathTest, InvalidArgumentTypeEndsTheList) {
  // 99 is no known type, so 7 is printed, then the marker, and 8 and 9 are never read.
  static constexpr LogArgType kTypes[] = {LogArgType::kInt, static_cast<LogArgType>(99),
                                          LogArgType::kInt, LogArgType::kEnd};
  EXPECT_DEATH(FatalCheckFailed("f.cc", 1, "x", kTypes, 7, 8, 9),
               "# Check failed: x\n# 7\\[Invalid CheckArgType\\]\n");
}

// Each check calls next() exactly once. The streamed text of a passing RTC_CHECK is never
// evaluated. With a plain conversion, -1 would become a huge unsigned value, yet it still compares
// below 0u.
TEST(CheckTest, PassingChecksEvaluateOperandsOnce) {
  int calls = 0;
  auto next = [&] { return ++calls; };
  RTC_CHECK_EQ(next(), 1);
  RTC_CHECK(next() == 2) << "never built";
  RTC_CHECK_LT(-1, 0u);  // signed against unsigned compares by value
  RTC_CHECK_GT(1u, -1);
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace rtc
