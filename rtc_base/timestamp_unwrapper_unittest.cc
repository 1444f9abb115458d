#include "rtc_base/timestamp_unwrapper.h"

#include <stdint.h>

#include <ostream>
#include <vector>

#include "gtest/gtest.h"

namespace rtc {
namespace {

constexpr int64_t kWrap = int64_t{1} << 32;

struct UnwrapCase {
  const char* name;
  std::vector<uint32_t> inputs;
  std::vector<int64_t> expected;
};

// Keeps the test names that CTest lists readable.
void PrintTo(const UnwrapCase& c, std::ostream* os) { *os << c.name; }

class TimestampUnwrapperTest : public ::testing::TestWithParam<UnwrapCase> {};

TEST_P(TimestampUnwrapperTest, UnwrapsSequence) {
  const UnwrapCase& c = GetParam();
  ASSERT_EQ(c.inputs.size(), c.expected.size());
  TimestampUnwrapper unwrapper;
  for (size_t i = 0; i < c.inputs.size(); ++i) {
    EXPECT_EQ(unwrapper.Unwrap(c.inputs[i]), c.expected[i]) << "value " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, TimestampUnwrapperTest,
    ::testing::Values(
        UnwrapCase{"FirstValueIsKept", {0x12345678u}, {0x12345678}},
        UnwrapCase{"MonotonicWithoutWrap", {0, 1000, 0x7FFFFFFFu, 0xEFFFFFFFu},
                   {0, 1000, 0x7FFFFFFF, 0xEFFFFFFF}},
        // A late value from before the wrap is placed before it and leaves
        // the state alone: the next value continues after the wrap.
        UnwrapCase{"ForwardWrapThenLateValue",
                   {0xFFFFFFF0u, 0x00000010u, 0xFFFFFFF8u, 0x00000020u},
                   {0xFFFFFFF0, kWrap + 0x10, 0xFFFFFFF8, kWrap + 0x20}},
        UnwrapCase{"TwoWraps", {0xF0000000u, 0x10u, 0x80000000u, 0xF0000001u, 0x5u},
                   {0xF0000000, kWrap + 0x10, kWrap + 0x80000000, kWrap + 0xF0000001,
                    2 * kWrap + 0x5}},
        // Going backwards without crossing the wrap zone is no wrap, and the
        // smaller value becomes the new reference.
        UnwrapCase{"SmallStepBackIsStored", {0x80000000u, 0x7FFFFF00u, 0x7FFFFF80u},
                   {0x80000000, 0x7FFFFF00, 0x7FFFFF80}},
        // A jump down just outside the wrap zones is no wrap either.
        UnwrapCase{"DropOutsideWrapZoneIsNoWrap", {0xEFFFFFFFu, 0x0FFFFFFEu},
                   {0xEFFFFFFF, 0x0FFFFFFE}},
        // A late value that far above the very first one lies before the
        // first wrap window, i.e. below zero.
        UnwrapCase{"LateValueBeforeFirstWrap", {0x10u, 0xFFFFFFF8u, 0x20u},
                   {0x10, 0xFFFFFFF8 - kWrap, 0x20}}),
    [](const ::testing::TestParamInfo<UnwrapCase>& info) { return info.param.name; });

}  // namespace
}  // namespace rtc
