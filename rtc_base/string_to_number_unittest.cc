/*
 * Checks StringToNumber: tables at the signed and unsigned 64-bit limits, range checks for
 * narrower types, the first-character rule under different bases, floating-point parsing and range
 * errors, and that the caller's errno survives a failed parse.
 */
#include "rtc_base/string_to_number.h"

#include <errno.h>
#include <stdint.h>

#include <limits>
#include <string>

#include "gtest/gtest.h"

namespace rtc {
namespace {

TEST(StringToNumberTest, SignedIntegers) {
  struct Case {
    std::string text;
    absl::optional<int64_t> value;
  };
  // The text with an embedded NUL is copied whole, strtoll stops at the NUL, and because the end
  // pointer falls short of the copy's size the text is refused.
  const Case cases[] = {
      {"0", 0},
      {"-0", 0},
      {"12", 12},
      {"-12", -12},
      {"0012", 12},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", absl::nullopt},  // range error
      {"-9223372036854775809", absl::nullopt},
      {"12a", absl::nullopt},                  // not consumed whole
      {"12 ", absl::nullopt},
      {" 12", absl::nullopt},                  // leading blank
      {"+12", absl::nullopt},                  // leading "+"
      {"", absl::nullopt},
      {"-", absl::nullopt},
      {"- 1", absl::nullopt},
      {"1.0", absl::nullopt},
      {std::string("12\0", 3), absl::nullopt},  // an embedded NUL is not the end
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StringToNumber<int64_t>(c.text), c.value) << "\"" << c.text << "\"";
  }
}

TEST(StringToNumberTest, UnsignedIntegers) {
  struct Case {
    const char* text;
    absl::optional<uint64_t> value;
  };
  // "-18446744073709551615" is negated by strtoull into 1, which is nonzero after a '-', so it is
  // refused; "-00" yields 0 and is kept.
  const Case cases[] = {
      {"0", 0},
      {"-0", 0},   // a minus sign is fine for zero
      {"-00", 0},
      {"-1", absl::nullopt},
      {"-18446744073709551615", absl::nullopt},  // strtoull would wrap this to 1
      {"18446744073709551615", std::numeric_limits<uint64_t>::max()},
      {"18446744073709551616", absl::nullopt},
      {"12a", absl::nullopt},
      {" 1", absl::nullopt},
      {"+1", absl::nullopt},
      {"", absl::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StringToNumber<uint64_t>(c.text), c.value) << "\"" << c.text << "\"";
  }
}

// Narrow types are parsed as 64-bit values and then checked against their own minimum and maximum,
// so "128" fails for int8_t but "-128" does not.
TEST(StringToNumberTest, NarrowTypesCheckTheirRange) {
  EXPECT_EQ(StringToNumber<int8_t>("127"), int8_t{127});
  EXPECT_EQ(StringToNumber<int8_t>("128"), absl::nullopt);
  EXPECT_EQ(StringToNumber<int8_t>("-128"), int8_t{-128});
  EXPECT_EQ(StringToNumber<int8_t>("-129"), absl::nullopt);
  EXPECT_EQ(StringToNumber<uint16_t>("65535"), uint16_t{65535});
  EXPECT_EQ(StringToNumber<uint16_t>("65536"), absl::nullopt);
  EXPECT_EQ(StringToNumber<int>("2147483648"), absl::nullopt);
  EXPECT_EQ(StringToNumber<unsigned>("4294967295"), 4294967295u);
  EXPECT_EQ(StringToNumber<unsigned>("4294967296"), absl::nullopt);
}

TEST(StringToNumberTest, Bases) {
  EXPECT_EQ(StringToNumber<uint32_t>("0xff", 16), 255u);
  // "0ff" passes the first-character check and parses as hex 255, while "ff" is refused before
  // strtoull runs.
  EXPECT_EQ(StringToNumber<uint32_t>("0ff", 16), 255u);
  // The first character must be a decimal digit or "-", whatever the base.
  EXPECT_EQ(StringToNumber<uint32_t>("ff", 16), absl::nullopt);
  EXPECT_EQ(StringToNumber<int>("-10", 2), -2);
  // strtoll stops at '2', which is not a binary digit, so the text is not consumed whole.
  EXPECT_EQ(StringToNumber<int>("12", 2), absl::nullopt);
  // Base 0 reads a leading 0 as octal, so "017" is 15.
  EXPECT_EQ(StringToNumber<int>("017", 0), 15);
  // strtoll does not accept base 1, so either errno is set or nothing is consumed, and both paths
  // give nullopt.
  EXPECT_EQ(StringToNumber<int>("1", 1), absl::nullopt);  // no such base
}

TEST(StringToNumberTest, FloatingPoint) {
  EXPECT_EQ(StringToNumber<double>("0.5"), 0.5);
  // The floating-point path has no first-character check and strtod skips leading blanks.
  EXPECT_EQ(StringToNumber<double>(" 0.5"), 0.5);  // leading blank accepted
  EXPECT_EQ(StringToNumber<double>("+1e3"), 1000.0);
  EXPECT_EQ(StringToNumber<double>("-0"), -0.0);
  EXPECT_EQ(StringToNumber<double>(""), absl::nullopt);
  EXPECT_EQ(StringToNumber<double>("0.5 "), absl::nullopt);
  EXPECT_EQ(StringToNumber<double>("12a"), absl::nullopt);
  EXPECT_EQ(StringToNumber<double>("1e400"), absl::nullopt);  // range error
  EXPECT_EQ(StringToNumber<float>("1e39"), absl::nullopt);
  EXPECT_EQ(StringToNumber<float>("0.25"), 0.25f);
  // The same 1e400 that overflows double is in range here, parsed with strtold.
  EXPECT_EQ(StringToNumber<long double>("1e400"), 1e400L);
}

// The overflow makes strtoll set ERANGE, yet the caller's EAGAIN is restored on return.
TEST(StringToNumberTest, KeepsTheCallersErrno) {
  errno = EAGAIN;
  EXPECT_EQ(StringToNumber<int>("99999999999999999999"), absl::nullopt);
  EXPECT_EQ(errno, EAGAIN);
}

}  // namespace
}  // namespace rtc
