/*
 * Checks the string encoding helpers against their documented forms: hex encoding and a table of
 * decode cases that reaches each failure return, a round trip over all 256 byte values, splitting,
 * tokenizing and joining, printf-based number formatting including type limits and the
 * 31-character cut, and strict parsing that leaves the output unchanged on failure. Each test
 * builds its own inputs and shares no state with the others.
 */
#include "rtc_base/string_encode.h"

#include <stdint.h>
#include <string.h>

#include <limits>

#include "gtest/gtest.h"

namespace rtc {
namespace {

using Fields = std::vector<std::string>;

TEST(HexTest, EncodesLowerCaseWithAndWithoutDelimiter) {
  // 0xff needs a cast because char may be signed; encoding it as "ff" shows the encoder reads
  // bytes as unsigned.
  const char bytes[] = {0x0a, static_cast<char>(0xff)};
  EXPECT_EQ(HexEncodeWithDelimiter(bytes, 2, ':'), "0a:ff");
  EXPECT_EQ(HexEncode(bytes, 2), "0aff");
  EXPECT_EQ(HexEncode(absl::string_view("\x01\xAB\x10", 3)), "01ab10");
  EXPECT_EQ(HexEncodeWithDelimiter(bytes, 1, ':'), "0a");
  // A length of 0 gives "" even with a delimiter.
  EXPECT_EQ(HexEncodeWithDelimiter(bytes, 0, ':'), "");
  EXPECT_EQ(HexEncode(""), "");
}

// Each case passes its own `buflen` rather than sizeof(buffer), so the size check is exercised
// separately from the 8-byte buffer, which is large enough for every case.
TEST(HexTest, DecodeCases) {
  struct Case {
    const char* text;
    char delimiter;
    size_t buflen;
    size_t expected;  // bytes written; 0 is failure
    const char* bytes;
  };
  // "0a:ff:" with buflen 3 passes the size check ((6 + 1) / 3 = 2) and fails only on the trailing
  // delimiter, while "0a:ff" with buflen 1 fails on size before decoding; "" returns 0 just like a
  // failure.
  const Case cases[] = {
      {"0a:ff", ':', 2, 2, "\x0a\xff"},
      {"0A:FF", ':', 2, 2, "\x0a\xff"},          // upper case accepted
      {"0a:ff:", ':', 3, 0, ""},                 // trailing delimiter
      {"0a:", ':', 3, 0, ""},
      {"0a:f", ':', 3, 0, ""},                   // lone digit at the end
      {"0aff", ':', 2, 0, ""},                   // pair not followed by the delimiter
      {"0a-ff", ':', 2, 0, ""},
      {"0a", ':', 1, 1, "\x0a"},
      {"0aff", 0, 2, 2, "\x0a\xff"},
      {"0af", 0, 2, 0, ""},                      // odd length
      {"0g", 0, 1, 0, ""},                       // not a hex digit
      {"0a:ff", ':', 1, 0, ""},                  // buffer smaller than (5 + 1) / 3
      {"0aff", 0, 1, 0, ""},                     // buffer smaller than 4 / 2
      {"0aff", 0, 0, 0, ""},                     // no buffer
      {"", 0, 4, 0, ""},
      {"00:11:22:33", ':', 4, 4, "\x00\x11\x22\x33"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "\"" << c.text << "\" buflen " << c.buflen);
    char buffer[8];
    memset(buffer, 0x55, sizeof(buffer));
    const size_t written =
        HexDecodeWithDelimiter(buffer, c.buflen, c.text, strlen(c.text), c.delimiter);
    EXPECT_EQ(written, c.expected);
    // Only the first `written` bytes are compared, so bytes a failing decode may have left in the
    // buffer are not checked.
    EXPECT_EQ(std::string(buffer, written), std::string(c.bytes, c.expected));
  }
}

TEST(HexTest, RoundTrip) {
  std::string bytes;
  // All 256 values cover every nibble pair, including bytes at or above 0x80, which are negative
  // where char is signed.
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  const std::string text = HexEncodeWithDelimiter(bytes, ':');
  // 256 bytes with delimiters give 3 * 256 - 1 = 767 characters.
  EXPECT_EQ(text.size(), 3 * bytes.size() - 1);
  std::string decoded(bytes.size(), '\0');
  ASSERT_EQ(HexDecodeWithDelimiter(&decoded[0], decoded.size(), text, ':'), bytes.size());
  EXPECT_EQ(decoded, bytes);
  // Exercises the delimiter-0 path on the same buffer; ASSERT stops the test before comparing if
  // the count is wrong.
  ASSERT_EQ(HexDecode(&decoded[0], decoded.size(), HexEncode(bytes)), bytes.size());
  EXPECT_EQ(decoded, bytes);
}

TEST(SplitTest, SplitStringKeepsEmptyFields) {
  // The preset "stale" entry shows SplitString clears `fields` before filling it.
  Fields fields = {"stale"};
  EXPECT_EQ(SplitString("a,,b,", ',', &fields), 4u);
  EXPECT_EQ(fields, (Fields{"a", "", "b", ""}));
  // Empty text gives one empty field, not none.
  EXPECT_EQ(SplitString("", ',', &fields), 1u);
  EXPECT_EQ(fields, (Fields{""}));
  EXPECT_EQ(SplitString("abc", ',', &fields), 1u);
  EXPECT_EQ(fields, (Fields{"abc"}));
}

TEST(SplitTest, TokenizeDropsEmptyFields) {
  Fields fields = {"stale"};
  EXPECT_EQ(Tokenize(",a,,b,", ',', &fields), 2u);
  EXPECT_EQ(fields, (Fields{"a", "b"}));
  EXPECT_EQ(Tokenize("", ',', &fields), 0u);
  EXPECT_TRUE(fields.empty());
  // With ' ' as delimiter, runs of blanks and the blanks at both ends produce no fields.
  EXPECT_EQ(Tokenize(" a  b ", ' ', &fields), 2u);
  EXPECT_EQ(fields, (Fields{"a", "b"}));
}

TEST(SplitTest, SplitAtFirstSkipsTheDelimiterRun) {
  std::string token = "unchanged";
  std::string rest = "unchanged";
  // A missing delimiter returns false and leaves both outputs as they were.
  EXPECT_FALSE(SplitAtFirst("abc", ':', &token, &rest));
  EXPECT_EQ(token, "unchanged");
  EXPECT_EQ(rest, "unchanged");

  // The whole run ":::" is skipped, but the later ':' stays in `rest`.
  EXPECT_TRUE(SplitAtFirst("a:::b:c", ':', &token, &rest));
  EXPECT_EQ(token, "a");
  EXPECT_EQ(rest, "b:c");
  EXPECT_TRUE(SplitAtFirst(":b", ':', &token, &rest));
  EXPECT_EQ(token, "");
  EXPECT_EQ(rest, "b");
  EXPECT_TRUE(SplitAtFirst("a:", ':', &token, &rest));
  EXPECT_EQ(token, "a");
  EXPECT_EQ(rest, "");
}

TEST(SplitTest, SplitWithOptions) {
  // The four flag combinations over one input: trimming turns " " into "", so that field
  // disappears only when both flags are set.
  EXPECT_EQ(SplitWithOptions(" a , ,b,", ',', false, false), (Fields{" a ", " ", "b", ""}));
  EXPECT_EQ(SplitWithOptions(" a , ,b,", ',', true, false), (Fields{"a", "", "b", ""}));
  EXPECT_EQ(SplitWithOptions(" a , ,b,", ',', false, true), (Fields{" a ", " ", "b"}));
  EXPECT_EQ(SplitWithOptions(" a , ,b,", ',', true, true), (Fields{"a", "b"}));
  EXPECT_EQ(SplitWithOptions("", ',', true, false), (Fields{""}));
  EXPECT_TRUE(SplitWithOptions("", ',', true, true).empty());
}

TEST(JoinTest, JoinsWithDelimiter) {
  EXPECT_EQ(JoinStrings({"a", "", "b"}, ','), "a,,b");
  EXPECT_EQ(JoinStrings({"a"}, ','), "a");
  EXPECT_EQ(JoinStrings({}, ','), "");
  Fields fields;
  SplitString("x;;y;", ';', &fields);
  // Split then join reproduces the text, including the empty and trailing fields.
  EXPECT_EQ(JoinStrings(fields, ';'), "x;;y;");
}

TEST(ToStringTest, PrintfForms) {
  EXPECT_EQ(ToString(static_cast<unsigned short>(65535)), "65535");
  EXPECT_EQ(ToString(-42), "-42");
  EXPECT_EQ(ToString(4294967295u), "4294967295");
  // The width of long differs between platforms, so the expected text comes from std::to_string
  // instead of a literal.
  EXPECT_EQ(ToString(std::numeric_limits<long>::min()),
            std::to_string(std::numeric_limits<long>::min()));
  EXPECT_EQ(ToString(std::numeric_limits<unsigned long>::max()),
            std::to_string(std::numeric_limits<unsigned long>::max()));
  EXPECT_EQ(ToString(std::numeric_limits<long long>::min()), "-9223372036854775808");
  EXPECT_EQ(ToString(std::numeric_limits<unsigned long long>::max()), "18446744073709551615");
  EXPECT_EQ(ToString(0.5), "0.5");
  EXPECT_EQ(ToString(1e20), "1e+20");
  EXPECT_EQ(ToString(1.0 / 3), "0.333333");  // "%g": six significant digits
  EXPECT_EQ(ToString(2.5L), "2.5");
  EXPECT_EQ(ToString(1.0 / 3, 3), "0.333");
  // With 2 significant digits the exponent 3 is not below the precision, so "%g" switches to
  // e-notation.
  EXPECT_EQ(ToString(1234.5678, 2), "1.2e+03");
  // The result is cut to what a 32-byte buffer holds.
  EXPECT_EQ(ToString(1.0 / 3, 40).size(), 31u);
}

TEST(ToStringTest, BoolAndPointer) {
  EXPECT_EQ(BoolToString(true), "true");
  EXPECT_EQ(BoolToString(false), "false");
  // 0xdeadbeef fits in 32 bits, so it prints whole in lower case without a "0x" prefix.
  EXPECT_EQ(PointerToString(reinterpret_cast<const void*>(0xdeadbeefu)), "deadbeef");
  EXPECT_EQ(PointerToString(nullptr), "0");
}

TEST(FromStringTest, BoolIsExact) {
  bool value = false;
  EXPECT_TRUE(FromString("true", &value));
  EXPECT_TRUE(value);
  EXPECT_TRUE(FromString("false", &value));
  EXPECT_FALSE(value);
  // Case, digits, empty text and surrounding blanks are all refused, and `value` stays true each
  // time.
  for (const char* text : {"True", "1", "", " true", "true ", "yes"}) {
    value = true;
    EXPECT_FALSE(FromString(text, &value)) << text;
    EXPECT_TRUE(value);
  }
}

TEST(FromStringTest, NumbersAreStrictAndKeepTheOutputOnFailure) {
  int number = 7;
  EXPECT_FALSE(FromString("12a", &number));
  EXPECT_FALSE(FromString(" 12", &number));
  EXPECT_FALSE(FromString("", &number));
  EXPECT_EQ(number, 7);
  EXPECT_TRUE(FromString("-12", &number));
  EXPECT_EQ(number, -12);

  unsigned unsigned_number = 7;
  EXPECT_FALSE(FromString("-1", &unsigned_number));
  EXPECT_EQ(unsigned_number, 7u);
  // "-0" is the one negative form an unsigned type accepts.
  EXPECT_TRUE(FromString("-0", &unsigned_number));
  EXPECT_EQ(unsigned_number, 0u);

  double real = 1.5;
  // Unlike integers, floating point accepts a leading blank; the failed parse of "2.25x" keeps the
  // earlier 2.25.
  EXPECT_TRUE(FromString(" 2.25", &real));
  EXPECT_EQ(real, 2.25);
  EXPECT_FALSE(FromString("2.25x", &real));
  EXPECT_EQ(real, 2.25);
}

}  // namespace
}  // namespace rtc
