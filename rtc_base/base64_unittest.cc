/*
 * Checks the Base64 encoder and the strict decoder against answers from a Python reference script,
 * then checks decode flags, padding, byte-vector overloads and round trips on fixed cases.
 * GetReferenceCases runs the script once, parses its output with FromHex and keeps the result in a
 * function-local static that both reference tests share. Each of those tests asserts a zero exit
 * status and a minimum case count first, so a failed or empty run is reported once instead of
 * passing with nothing checked. The other tests call the library directly and preload their
 * outputs to show that each call replaces what was there.
 */
#include "rtc_base/base64.h"

#include <stdio.h>
#include <string.h>

#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "test/run_command.h"

namespace rtc {
namespace {

// Base64 strict decoding and encoding are compared with Python's binascii:
// base64_reference.py prints the cases and Python's answers (see its header).
struct ReferenceCases {
  // Each pair holds the raw bytes and the text expected from encoding them.
  std::vector<std::pair<std::string, std::string>> encodings;  // bytes, text
  struct Decoding {
    std::string text;
    // Whether the reference accepted `text`; `bytes` is compared only when it did.
    bool valid;
    std::string bytes;
  };
  std::vector<Decoding> decodings;
  // Stays -1 until the command has run; the reference tests use no case unless it is 0.
  int exit_status = -1;
};

// Turns each pair of hex digits into one byte, e.g. "4d61" gives 0x4d 0x61, "Ma". The token "-"
// gives an empty string, because an empty field cannot be read as a whitespace-separated token; an
// odd trailing digit is dropped by the i + 1 bound.
std::string FromHex(const std::string& hex) {
  if (hex == "-") return std::string();
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

const ReferenceCases& GetReferenceCases() {
  // The lambda runs on the first call only, and the object is never deleted, so the script runs
  // once per test binary and the cases stay valid for every later test.
  static const ReferenceCases* cases = [] {
    auto* result = new ReferenceCases;
    const std::string command = std::string("/usr/bin/python3 '") +
                                NORVANE_BASE64_REFERENCE_SCRIPT + "'";
    const test::CommandResult python = test::RunCommand(command);
    result->exit_status = python.exit_status;

    std::istringstream lines(python.output);
    std::string kind;
    // Tokens are read by whitespace, not by line: "E" is followed by bytes-hex and text, "D" by
    // text-hex, a 0 or 1 validity flag and bytes-hex. Any other token is skipped on its own.
    while (lines >> kind) {
      if (kind == "E") {
        std::string bytes_hex, text;
        lines >> bytes_hex >> text;
        // The encoded text comes plain, not in hex, since Base64 output holds no whitespace; "-"
        // marks the empty encoding.
        result->encodings.emplace_back(FromHex(bytes_hex), text == "-" ? "" : text);
      } else if (kind == "D") {
        std::string text_hex, bytes_hex;
        int valid = 0;
        lines >> text_hex >> valid >> bytes_hex;
        result->decodings.push_back({FromHex(text_hex), valid == 1, FromHex(bytes_hex)});
      }
    }
    return result;
  }();
  return *cases;
}

TEST(Base64Test, EncodingMatchesPython) {
  const ReferenceCases& cases = GetReferenceCases();
  ASSERT_EQ(cases.exit_status, 0);
  ASSERT_GT(cases.encodings.size(), 100u);
  for (const auto& [bytes, text] : cases.encodings) {
    // Preloaded so that a match also shows Base64Encode clears its output before writing.
    std::string encoded = "stale";
    Base64Encode(bytes.data(), bytes.size(), &encoded);
    EXPECT_EQ(encoded, text);
    // One byte gives (1 + 2) / 3 * 4 = 4 characters, three bytes give 4, four give 8.
    EXPECT_EQ(encoded.size(), (bytes.size() + 2) / 3 * 4);
  }
}

TEST(Base64Test, StrictDecodingMatchesPython) {
  const ReferenceCases& cases = GetReferenceCases();
  ASSERT_EQ(cases.exit_status, 0);
  ASSERT_GT(cases.decodings.size(), 1000u);
  size_t valid_count = 0;
  for (const ReferenceCases::Decoding& c : cases.decodings) {
    std::string decoded;
    size_t consumed = 0;
    const bool ok =
        Base64DecodeFromArray(c.text.data(), c.text.size(), kBase64DecodeStrict, &decoded,
                              &consumed);
    // For texts the reference rejects, only the return value is compared, not the partial output.
    EXPECT_EQ(ok, c.valid) << "text \"" << c.text << "\"";
    if (c.valid) {
      ++valid_count;
      EXPECT_EQ(decoded, c.bytes) << "text \"" << c.text << "\"";
      // Strict decoding uses whole-input termination, so every valid text must be consumed to its
      // end.
      EXPECT_EQ(consumed, c.text.size());
    }
  }
  // Both outcomes are well represented.
  EXPECT_GT(valid_count, 100u);
  EXPECT_GT(cases.decodings.size() - valid_count, 100u);
}

TEST(Base64Test, EncodesGroupsAndPadding) {
  EXPECT_EQ(Base64Encode("abc"), "YWJj");
  EXPECT_EQ(Base64Encode("ab"), "YWI=");
  EXPECT_EQ(Base64Encode("a"), "YQ==");
  EXPECT_EQ(Base64Encode(""), "");
  // 11111011 11111111 10111111 splits into the sextets 62, 63, 62, 63, the two last characters of
  // the alphabet.
  const unsigned char high[] = {0xfb, 0xff, 0xbf};
  std::string text = "previous content";
  Base64Encode(high, sizeof(high), &text);
  EXPECT_EQ(text, "+/+/");
}

TEST(Base64Test, DecodeFlags) {
  struct Case {
    const char* text;
    Base64DecodeFlags flags;
    bool ok;
    std::string bytes;
    size_t consumed;
  };
  // No termination group is set here, so each case adds its own.
  const int kStrictOptional = kBase64ParseStrict | kBase64PaddingOptional;
  // Each case also fixes the partial output and the consumed count on failure. For "TQ=a" with
  // SkipAny and AnyBits, T, Q and a give 010011 010000 011010: the first eight bits are "M", the
  // next eight 00000110, and the last two bits are left over.
  const Case cases[] = {
      // The strict form every protocol caller uses.
      {"TWE=", kBase64DecodeStrict, true, "Ma", 4},
      {"TWE", kBase64DecodeStrict, false, "Ma", 3},      // padding missing
      {"TWE=\n", kBase64DecodeStrict, false, "Ma", 4},   // line feed not consumed
      {"TQ==", kBase64DecodeStrict, true, "M", 4},
      {"TR==", kBase64DecodeStrict, false, "M", 4},      // unused bits not zero
      {"TR==", kStrictOptional | kBase64TermAnyBits, true, "M", 4},
      {"", kBase64DecodeStrict, true, "", 0},
      {"TWFuTWFu", kBase64DecodeStrict, true, "ManMan", 8},
      {"TQ==TQ==", kBase64DecodeStrict, false, "M", 4},
      {"TQ==TQ==", kBase64ParseStrict | kBase64PaddingRequired | kBase64TermStopAtEnd, true,
       "M", 4},
      // Parsing modes.
      {"TWFu\nTWFu", kBase64ParseSkipWhitespace | kBase64PaddingRequired | kBase64TermWholeInput,
       true, "ManMan", 9},
      {"TW Fu", 0, true, "Man", 5},  // 0 skips whitespace
      {"TWFu\nTWFu", kBase64DecodeStrict, false, "Man", 4},
      {"TW*Fu", kBase64ParseSkipAny | kBase64PaddingOptional | kBase64TermWholeInput, true, "Man",
       5},
      {"TW*Fu", kBase64ParseSkipWhitespace | kBase64PaddingOptional | kBase64TermWholeInput,
       false, "M", 2},
      {"TWE*u", kBase64ParseSkipWhitespace | kBase64PaddingOptional | kBase64TermStopAtEnd,
       true, "Ma", 3},
      {"YW*Jj", kBase64ParseSkipWhitespace | kBase64PaddingOptional | kBase64TermStopAtEnd,
       false, "a", 2},  // "W" leaves non-zero bits
      {"YW*Jj", kBase64ParseSkipWhitespace | kBase64PaddingOptional | kBase64TermAnyBits, true,
       "a", 2},
      // Padding in the wrong place.
      {"=TWE", kBase64ParseSkipWhitespace | kBase64PaddingOptional | kBase64TermWholeInput,
       false, "", 0},
      {"=TWE", kBase64ParseSkipAny | kBase64PaddingOptional | kBase64TermWholeInput, true, "Ma",
       4},
      {"TQ=a", kBase64DecodeStrict, false, "M", 2},  // back to the first "="
      {"TQ=a", kBase64ParseSkipAny | kBase64PaddingOptional | kBase64TermAnyBits, true,
       std::string("M\x06", 2), 4},  // padding forgotten, "a" taken
      {"TQ=", kStrictOptional | kBase64TermStopAtEnd, true, "M", 2},
      {"TQ=", kBase64ParseStrict | kBase64PaddingRequired | kBase64TermStopAtEnd, false, "M", 2},
      // Padding optional or forbidden.
      {"TWE", kStrictOptional | kBase64TermWholeInput, true, "Ma", 3},
      {"TWE=", kBase64ParseStrict | kBase64PaddingForbidden | kBase64TermWholeInput, false, "Ma",
       3},
      {"TWE=", kBase64ParseStrict | kBase64PaddingForbidden | kBase64TermStopAtEnd, true, "Ma",
       3},
      {"TWE=", kBase64ParseSkipAny | kBase64PaddingForbidden | kBase64TermWholeInput, true, "Ma",
       4},
      {"TWE", kBase64ParseStrict | kBase64TermWholeInput, true, "Ma", 3},  // 0 padding: optional
      // A single character gives no byte; its six bits are all left over.
      {"A", kStrictOptional | kBase64TermStopAtEnd, true, "", 1},
      {"T", kStrictOptional | kBase64TermStopAtEnd, false, "", 1},
      {"T", kStrictOptional | kBase64TermAnyBits, true, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "text \"" << c.text << "\" flags " << c.flags);
    // Preloaded so a failing decode still has to replace the old content with the decoded prefix.
    std::string decoded = "previous content";
    // 999 shows that `consumed` is written on failure as well.
    size_t consumed = 999;
    EXPECT_EQ(Base64DecodeFromArray(c.text, strlen(c.text), c.flags, &decoded, &consumed), c.ok);
    EXPECT_EQ(decoded, c.bytes);
    EXPECT_EQ(consumed, c.consumed);
  }
}

TEST(Base64Test, DecodesIntoByteVectors) {
  // The explicit length 3 keeps the zero byte, which the const char* constructor would take as the
  // end of the string; 0x80 and 0xff are above 127.
  const std::string text = Base64Encode(std::string("\x00\x80\xff", 3));
  // Four stale elements; the vector overload must leave exactly the three decoded bytes.
  std::vector<uint8_t> bytes = {1, 2, 3, 4};
  ASSERT_TRUE(
      Base64DecodeFromArray(text.data(), text.size(), kBase64DecodeStrict, &bytes, nullptr));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x00, 0x80, 0xff}));

  std::vector<char> chars;
  ASSERT_TRUE(
      Base64DecodeFromArray(text.data(), text.size(), kBase64DecodeStrict, &chars, nullptr));
  EXPECT_EQ(std::string(chars.begin(), chars.end()), std::string("\x00\x80\xff", 3));
}

TEST(Base64Test, RoundTripsEveryByteValue) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  // Lengths 0, 37, 74, 111, 148, 185 and 222 leave remainders 0, 1 and 2 modulo 3, so both padding
  // forms and the unpadded form are decoded.
  for (size_t length = 0; length <= bytes.size(); length += 37) {
    const std::string input = bytes.substr(0, length);
    const std::string text = Base64Encode(input);
    std::string decoded;
    ASSERT_TRUE(Base64DecodeFromArray(text.data(), text.size(), kBase64DecodeStrict, &decoded,
                                      nullptr));
    EXPECT_EQ(decoded, input);
  }
}

}  // namespace
}  // namespace rtc
