/*
 * Checks the three string helpers at their edges: cut copies, explicit lengths, one-byte and
 * zero-sized buffers, all-blank input and empty byte arrays.
 */
#include "rtc_base/string_utils.h"

#include <string.h>

#include "gtest/gtest.h"

namespace rtc {
namespace {

TEST(StrcpynTest, CutsAndTerminates) {
  char buffer[6];
  // Filling with 'x' makes a missing terminator show up as a failed string comparison.
  memset(buffer, 'x', sizeof(buffer));
  EXPECT_EQ(strcpyn(buffer, sizeof(buffer), "abcdefgh"), 5u);
  EXPECT_STREQ(buffer, "abcde");

  EXPECT_EQ(strcpyn(buffer, sizeof(buffer), "abc"), 3u);
  EXPECT_STREQ(buffer, "abc");

  // An explicit source length copies only that much.
  EXPECT_EQ(strcpyn(buffer, sizeof(buffer), "abcdef", 2), 2u);
  EXPECT_STREQ(buffer, "ab");

  // A one-byte buffer has room only for the terminator, so nothing is copied.
  EXPECT_EQ(strcpyn(buffer, 1, "abc"), 0u);
  EXPECT_STREQ(buffer, "");

  buffer[0] = 'q';
  EXPECT_EQ(strcpyn(buffer, 0, "abc"), 0u);
  EXPECT_EQ(buffer[0], 'q');  // nothing written
}

TEST(StringTrimTest, RemovesBlanksAtBothEnds) {
  EXPECT_EQ(string_trim("  \t a b \r\n"), "a b");
  EXPECT_EQ(string_trim("ab"), "ab");
  EXPECT_EQ(string_trim(" \r\n\t "), "");
  EXPECT_EQ(string_trim(""), "");
  EXPECT_EQ(string_trim("\va\v"), "\va\v");  // only blank, tab, CR and LF
}

TEST(BytesToDebugStringTest, Layout) {
  const uint8_t bytes[] = {0x01, 0xab, 0xff};
  EXPECT_EQ(BytesToDebugString(bytes, 3), "Len:3 Data:01|ab|ff");
  EXPECT_EQ(BytesToDebugString(bytes, 1), "Len:1 Data:01");
  // With a length of 0 the pointer is never read, so null is accepted.
  EXPECT_EQ(BytesToDebugString(nullptr, 0), "Len:0");
}

}  // namespace
}  // namespace rtc
