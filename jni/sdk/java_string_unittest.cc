/*
 * Checks ToModifiedUtf8 against a table of hand-worked byte cases and then against a sweep of byte
 * patterns, confirming that each output also passes IsValidModifiedUtf8.
 */
#include "jni/sdk/java_string.h"

#include <string>

#include "gtest/gtest.h"
#include "jni/sdk/internal/modified_utf8_check.h"

namespace vexo {
namespace android {
namespace {

// Builds raw bytes from ints, so 0 and values above 0x7F need no string escapes or signed-char
// casts at the call site.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

TEST(JavaStringTest, RewritesIntoModifiedUtf8) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  } cases[] = {
      {"ascii", "room-1", "room-1"},
      {"embedded NUL", std::string("a\0b", 3), "a?b"},
      {"stray 0xFF", Bytes({'x', 0xFF, 'y'}), "x?y"},
      {"stray continuation", Bytes({0x80, 'a'}), "?a"},
      {"two-byte form", "\xC3\xA9", "\xC3\xA9"},
      {"truncated two-byte form", Bytes({0xC3}), "?"},
      {"three-byte form", "\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"three-byte form missing its last byte", Bytes({0xE2, 0x82, 'a'}), "??a"},
      // U+1F600 as a surrogate pair D83D DE00 in 3-byte forms.
      {"four-byte form", "\xF0\x9F\x98\x80", "\xED\xA0\xBD\xED\xB8\x80"},
      // U+10000 gives D800 DC00.
      {"first supplementary", "\xF0\x90\x80\x80", "\xED\xA0\x80\xED\xB0\x80"},
      {"four-byte form cut short", Bytes({0xF0, 0x9F, 0x98}), "???"},
      {"0xF8 lead", Bytes({0xF8, 0x88, 0x80, 0x80, 0x80}), "?????"},
      // Overlong forms are the JVM's own concern and pass unchanged.
      {"overlong slash", "\xC0\xAF", "\xC0\xAF"},
  };
  // Each case checks both the exact bytes and their validity, so a wrong but well-formed rewrite
  // still fails.
  for (const Case& c : cases) {
    const std::string out = ToModifiedUtf8(c.input);
    EXPECT_EQ(c.expected, out) << c.name;
    EXPECT_TRUE(IsValidModifiedUtf8(out)) << c.name;
  }
}

TEST(JavaStringTest, EveryTwoByteInputGivesValidOutput) {
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      // a and b are placed both before and after a 0xF0 lead, which leaves the input short of a
      // full 4-byte form; all 65,536 pairs are run.
      ASSERT_TRUE(IsValidModifiedUtf8(ToModifiedUtf8(Bytes({a, b, 0xF0, a, b}))))
          << a << " " << b;
    }
  }
}

}  // namespace
}  // namespace android
}  // namespace vexo
