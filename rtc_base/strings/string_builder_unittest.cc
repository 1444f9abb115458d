/*
 * Exercises both builders: FixedStringBuilder's cut at capacity minus one, its terminator, the
 * zero-capacity case and its number forms, and StringBuilder's streaming, Release() and
 * AppendFormat growth.
 */
#include "rtc_base/strings/string_builder.h"

#include <string.h>

#include <string>

#include "gtest/gtest.h"

namespace rtc {
namespace {

TEST(FixedStringBuilderTest, KeepsWhatFitsAndStaysTerminated) {
  // Eight bytes hold seven characters and the terminator.
  char buffer[8];
  FixedStringBuilder by_text(buffer);
  by_text.AppendCString("123456789");
  EXPECT_STREQ(by_text.str(), "1234567");
  EXPECT_EQ(by_text.size(), 7u);
  // The buffer is full, so the character is dropped rather than written over the terminator.
  by_text.AppendChar('x');
  EXPECT_STREQ(by_text.str(), "1234567");

  char buffer2[8];
  FixedStringBuilder by_digit(buffer2);
  for (char c = '1'; c <= '9'; ++c) by_digit.AppendChar(c);
  EXPECT_STREQ(by_digit.str(), "1234567");

  char buffer3[8];
  FixedStringBuilder by_number(buffer3);
  // vsnprintf gets 8 bytes and writes "1234567"; it returns 9, but size grows only by Remaining(),
  // which is 7.
  by_number.AppendInt(123456789);
  EXPECT_STREQ(by_number.str(), "1234567");
  EXPECT_EQ(by_number.size(), 7u);
}

TEST(FixedStringBuilderTest, NeverWritesPastTheBuffer) {
  char storage[16];
  memset(storage, '#', sizeof(storage));
  // Only 8 of the 16 bytes are handed over, so any write past the capacity would change a '#'.
  FixedStringBuilder builder(storage, 8);
  builder << "abc" << 12345 << 'z' << std::string("tail");
  // "abc" leaves 4 characters free, so 12345 becomes "1234", and neither 'z' nor "tail" finds
  // room.
  EXPECT_STREQ(builder.str(), "abc1234");
  for (size_t i = 8; i < sizeof(storage); ++i) EXPECT_EQ(storage[i], '#') << i;

  FixedStringBuilder empty(storage, 0);
  empty.AppendCString("abc").AppendFormat("%d", 5);
  // With capacity 0, str() returns a literal and the storage is never written.
  EXPECT_STREQ(empty.str(), "");
  EXPECT_EQ(empty.size(), 0u);
}

TEST(FixedStringBuilderTest, NumberForms) {
  char buffer[128];
  FixedStringBuilder builder(buffer);
  builder.AppendInt(-5).AppendChar(' ');
  builder.AppendUnsigned(4000000000u).AppendChar(' ');
  builder.AppendLong(-7L).AppendChar(' ');
  builder.AppendUnsignedLong(8UL).AppendChar(' ');
  builder.AppendFloat(0.25f).AppendChar(' ');
  // %g keeps six significant digits, hence 0.333333.
  builder.AppendFloat(1.0 / 3).AppendChar(' ');
  builder.AppendString("end");
  EXPECT_EQ(builder.view(), "-5 4000000000 -7 8 0.25 0.333333 end");
}

TEST(FixedStringBuilderTest, AppendFormat) {
  char buffer[10];
  FixedStringBuilder builder(buffer);
  builder.AppendFormat("%s=%04x", "id", 0xbeef);
  EXPECT_STREQ(builder.str(), "id=beef");
  builder.AppendFormat("%d", 123456);  // only two more characters fit
  EXPECT_STREQ(builder.str(), "id=beef12");
  // Nine of the ten bytes hold text and the tenth holds the terminator.
  EXPECT_EQ(builder.size(), 9u);
  builder.Clear();
  EXPECT_STREQ(builder.str(), "");
  // vsnprintf returns 0 for an empty result, so the size stays 0.
  builder.AppendFormat("%s", "");
  EXPECT_EQ(builder.size(), 0u);
}

TEST(StringBuilderTest, StreamsAndReleases) {
  StringBuilder sb("ssrc=");
  sb << 1234u << ' ' << -5 << ' ' << 2.5 << ' ' << 7LL << ' ' << std::string("x") << "y";
  EXPECT_EQ(sb.str(), "ssrc=1234 -5 2.5 7 xy");
  std::string released = sb.Release();
  EXPECT_EQ(released, "ssrc=1234 -5 2.5 7 xy");
  // Release() empties the builder, and it stays usable afterwards.
  EXPECT_EQ(sb.size(), 0u);
  sb << "again";
  EXPECT_EQ(sb.str(), "again");
}

TEST(StringBuilderTest, AppendFormatGrowsByTheFormattedLength) {
  StringBuilder sb;
  sb.AppendFormat("%s:%d", "a", 1);
  EXPECT_EQ(sb.str(), "a:1");
  EXPECT_EQ(sb.size(), 3u);
  const std::string long_text(1000, 'q');
  sb.AppendFormat("[%s]", long_text.c_str());
  // The brackets and 1000 characters add 1002 bytes, which checks that the measured length is used
  // in full.
  EXPECT_EQ(sb.size(), 3u + 1002u);
  EXPECT_EQ(sb.str(), "a:1[" + long_text + "]");
  sb.AppendFormat("%s", "");  // nothing to add
  EXPECT_EQ(sb.size(), 1005u);
}

}  // namespace
}  // namespace rtc
