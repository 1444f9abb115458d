/*
 * Tests the SDP line helpers one group at a time: line framing with NextSdpLine and
 * NextLineOfType, attribute matching and value extraction, splitting, bounded number parsing and
 * the decimal flag test, connection-line parsing into a socket address, the fingerprint, setup,
 * crypto and extmap readers with the extension-id range check, and the logging done by
 * ReportError. Most tests are table driven. Each case pairs an input with the expected result and,
 * on failure, the exact error description. Changing any helper's message text therefore breaks
 * these expectations.
 */
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "pc/internal/sdp_serializer_lines.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace sdp_internal {
namespace {

// An accepted line is a lowercase type letter, '=', a non-empty value and an LF or CRLF
// terminator. The table rejects these: no terminator, an uppercase or two-letter type, an empty
// value, a stray CR or NUL, and a bare newline. A value opening with a space is rejected for 'i'
// but "s= " is accepted.
TEST(SdpSerializerLinesTest, NextSdpLineFramesValidLinesOnly) {
  // `ok` is the expected return value; `line` is the framed content without its terminator and is
  // checked only when `ok` holds.
  struct Case {
    std::string text;
    bool ok;
    std::string line;
  } cases[] = {
      {"v=0\r\n", true, "v=0"},       {"v=0\n", true, "v=0"},     {"s= \n", true, "s= "},
      {"i= x\n", false, ""},          {"v=0", false, ""},         {"V=0\n", false, ""},
      {"v=\n", false, ""},            {"vv=0\n", false, ""},      {"a=x\r\r\n", false, ""},
      {std::string("a=x\0y\n", 6), false, ""}, {"a=x\ry\n", false, ""},
      {"\n", false, ""},
  };
  for (const Case& c : cases) {
    // Every case starts from offset 0 with a fresh output string, so one case's position cannot
    // leak into the next.
    size_t pos = 0;
    std::string line;
    EXPECT_EQ(NextSdpLine(c.text, &pos, &line), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(line, c.line);
      // Each accepted case holds exactly one line, so consuming it including the terminator must
      // leave the position at the end of the text.
      EXPECT_EQ(pos, c.text.size());
    } else {
      EXPECT_EQ(pos, 0u) << "position kept on failure";
    }
  }
  // NextLineOfType consumes a line only when its type letter matches. The 'a' line is refused and
  // pos stays 0. The 'm' line is then read, moving pos to 4. A third call on the same four-byte
  // text fails because nothing is left.
  size_t pos = 0;
  std::string line;
  EXPECT_FALSE(NextLineOfType("a=x\n", &pos, &line, 'm'));
  EXPECT_TRUE(NextLineOfType("m=x\n", &pos, &line, 'm'));
  EXPECT_FALSE(NextLineOfType("m=x\n", &pos, &line, 'm')) << "at the end";
}

// The name must follow the two-character type prefix and end at the end of the line, a colon or a
// space. So "midx" does not match "mid", and neither does the truncated "mi".
TEST(SdpSerializerLinesTest, AttributesAndValues) {
  EXPECT_TRUE(LineHasAttribute("a=mid", "mid"));
  EXPECT_TRUE(LineHasAttribute("a=mid:0", "mid"));
  EXPECT_TRUE(LineHasAttribute("m=audio 9", "audio"));
  EXPECT_FALSE(LineHasAttribute("a=midx:0", "mid"));
  EXPECT_FALSE(LineHasAttribute("a=mi", "mid"));

  std::string value;
  SdpReadError error;
  // The value starts after the name with every following colon skipped, which is why three colons
  // still give "0".
  EXPECT_TRUE(AttributeValue("a=mid:::0", "mid", &value, &error));
  EXPECT_EQ(value, "0") << "a run of colons counts as one";
  // With nothing after the name the read fails, and both the description and the offending line
  // are recorded in the error.
  EXPECT_FALSE(AttributeValue("a=mid", "mid", &value, &error));
  EXPECT_EQ(error.description, "Failed to get the value of attribute: mid");
  EXPECT_EQ(error.line, "a=mid");

  // Split keeps an empty field between adjacent separators and another after a trailing one, so "a
  // b " yields four fields.
  EXPECT_EQ(Split("a  b ", ' '), (std::vector<std::string>{"a", "", "b", ""}));
  std::string first, rest;
  // SplitFirst skips the whole run of separators after the first field, unlike Split, and fails
  // when the separator never occurs.
  EXPECT_TRUE(SplitFirst("a   b c", ' ', &first, &rest));
  EXPECT_EQ(first, "a");
  EXPECT_EQ(rest, "b c");
  EXPECT_FALSE(SplitFirst("abc", ' ', &first, &rest));
}

// ReadInt rejects one past the int32 maximum and any trailing non-digit; ReadUint16 rejects 65536,
// one past its range.
TEST(SdpSerializerLinesTest, NumbersAndFlags) {
  SdpReadError error;
  int32_t i = 0;
  EXPECT_FALSE(ReadInt("l", "2147483648", &i, &error));
  EXPECT_EQ(error.description, "Invalid value: 2147483648.");
  EXPECT_FALSE(ReadInt("l", "1x", &i, &error));
  uint16_t u16 = 0;
  EXPECT_FALSE(ReadUint16("l", "65536", &u16, &error));
  int pt = 5;
  // The error is preset so the next check can show that ReadPayloadType leaves it untouched on
  // failure.
  error = SdpReadError{"kept", "kept"};
  // For 128, one past the 7-bit range, the call fails without writing an error text and without
  // changing `pt`; 127 is accepted.
  EXPECT_FALSE(ReadPayloadType("l", "128", &pt, &error));
  EXPECT_EQ(error.description, "kept") << "out-of-range payload types fail without text";
  EXPECT_EQ(pt, 5);
  EXPECT_TRUE(ReadPayloadType("l", "127", &pt, &error));

  // The flag cases show the rule: leading space and a sign are skipped, and the result is whether
  // any leading decimal digit is non-zero. An empty or non-digit start gives false. Very long
  // digit runs are judged by their digits rather than by an integer value.
  struct {
    const char* text;
    bool on;
  } flags[] = {{"1", true},      {"0", false},   {"", false},     {"x1", false},
               {" +2a", true},   {"-0", false},  {"000", false},
               {"99999999999999999999999999999999", true}, {"00000000000000000000000000000001", true}};
  for (const auto& f : flags) EXPECT_EQ(DecimalPrefixIsNonZero(f.text), f.on) << f.text;
}

// A successful case formats the address with port 0, IPv6 in brackets, and a host name kept as
// written. Every failing case must also record the whole line in the error.
TEST(SdpSerializerLinesTest, ConnectionLines) {
  struct Case {
    const char* line;
    const char* description;  // "" on success
    const char* address;
  } cases[] = {
      {"c=IN IP4 192.0.2.1", "", "192.0.2.1:0"},
      {"c=IN IP6 2001:db8::1", "", "[2001:db8::1]:0"},
      {"c=IN IP4 host.example", "", "host.example:0"},
      {"c=IN", "Failed to parse the network type.", ""},
      {"c=ATM IP4 1.1.1.1",
       "Failed to parse the connection data. The network type is not currently supported.", ""},
      {"c=IN IP4", "Failed to parse the address type.", ""},
      {"c=IN IP4 224.2.1.1/127",
       "Failed to parse the connection data. Multicast is not currently supported.", ""},
      {"c=IN IP6 192.0.2.1",
       "Failed to parse the connection data. The address type is mismatching.", ""},
      {"c=IN IP4 ::1", "Failed to parse the connection data. The address type is mismatching.",
       ""},
  };
  for (const Case& c : cases) {
    rtc::SocketAddress address;
    SdpReadError error;
    const bool ok = ReadConnectionLine(c.line, &address, &error);
    EXPECT_EQ(ok, *c.description == 0) << c.line;
    // On success the error is left untouched, so its description still equals the empty
    // expectation.
    EXPECT_EQ(error.description, c.description) << c.line;
    if (ok) {
      EXPECT_EQ(address.ToString(), c.address) << c.line;
    } else {
      EXPECT_EQ(error.line, c.line);
    }
  }
}

// Each reader is checked at its early failures in order, with the exact description, and then with
// a successful read.
TEST(SdpSerializerLinesTest, FingerprintSetupCryptoAndExtmap) {
  SdpReadError error;
  std::unique_ptr<rtc::SSLFingerprint> fingerprint;
  EXPECT_FALSE(ReadFingerprintLine("a=setup:x", &fingerprint, &error));
  EXPECT_EQ(error.description, "Expect line: a=fingerprint");
  EXPECT_FALSE(ReadFingerprintLine("a=fingerprint:sha-256", &fingerprint, &error));
  EXPECT_EQ(error.description, "Expects 2 fields.");
  EXPECT_FALSE(ReadFingerprintLine("a=fingerprint:sha-256 XY", &fingerprint, &error));
  EXPECT_EQ(error.description, "Failed to create fingerprint from the digest.");
  // The algorithm name is stored lowercased, while the digest is reproduced exactly as given.
  ASSERT_TRUE(ReadFingerprintLine("a=fingerprint:SHA-1 0A:FF", &fingerprint, &error));
  EXPECT_EQ(fingerprint->algorithm, "sha-1");
  EXPECT_EQ(fingerprint->GetRfc4572Fingerprint(), "0A:FF");

  rtcmedia::SetupRole role = rtcmedia::CONNECTIONROLE_NONE;
  EXPECT_TRUE(ReadSetupLine("a=setup:passive", &role, &error));
  EXPECT_EQ(role, rtcmedia::CONNECTIONROLE_PASSIVE);
  EXPECT_FALSE(ReadSetupLine("a=setup:sideways", &role, &error));
  EXPECT_EQ(error.description, "Invalid attribute value.");
  // The setup value is split on ':', so a second colon gives three fields instead of two.
  EXPECT_FALSE(ReadSetupLine("a=setup:a:b", &role, &error));
  EXPECT_EQ(error.description, "Expects 2 fields.");

  std::vector<rtcmedia::CryptoAttribute> cryptos;
  EXPECT_FALSE(ReadCryptoLine("a=crypto:1 X", &cryptos, &error));
  EXPECT_EQ(error.description, "Expects at least 3 fields.");
  EXPECT_FALSE(ReadCryptoLine("a=crypto:x S K", &cryptos, &error));
  EXPECT_EQ(error.description, "Invalid value: x.");
  // A negative tag is accepted, and a line with exactly three fields yields an empty
  // session-parameter string.
  EXPECT_TRUE(ReadCryptoLine("a=crypto:-3 S K", &cryptos, &error));
  EXPECT_EQ(cryptos.back(), rtcmedia::CryptoAttribute(-3, "S", "K", ""));

  RtpExtension extension;
  EXPECT_FALSE(ReadExtmapLine("a=extmap:1", &extension, &error));
  EXPECT_EQ(error.description, "Expects at least 2 fields.");
  // The encrypt URI needs a further field after it, so two fields are not enough there.
  EXPECT_FALSE(ReadExtmapLine("a=extmap:1 urn:ietf:params:rtp-hdrext:encrypt", &extension, &error));
  EXPECT_EQ(error.description, "Expects at least 3 fields.");
  EXPECT_FALSE(ReadExtmapLine("a=extmap:z urn:x", &extension, &error));
  EXPECT_EQ(error.description, "Invalid value: z.");
  // A "/direction" suffix on the id and trailing attribute text are read past, leaving an
  // extension equal to a plain one with that URI and id 7.
  EXPECT_TRUE(ReadExtmapLine("a=extmap:7/recvonly urn:x attributes", &extension, &error));
  EXPECT_EQ(extension, RtpExtension("urn:x", 7));

  // Without mixed mode 15 is the first unusable id. With mixed mode 255 is the last usable one,
  // and 0 and 256 both fail.
  EXPECT_TRUE(IsUsableExtensionId(14, false));
  EXPECT_FALSE(IsUsableExtensionId(15, false));
  EXPECT_TRUE(IsUsableExtensionId(255, true));
  EXPECT_FALSE(IsUsableExtensionId(0, true));
  EXPECT_FALSE(IsUsableExtensionId(256, true));
}

// The offset 5 is just past "v=0\r\n", so ReportError must cut out the second line without its
// CRLF. It must store that line and log it at error level together with the reason.
TEST(SdpSerializerLinesTest, FailuresAreLogged) {
  test::ScopedLogCapture log(rtc::LS_ERROR);
  SdpReadError error;
  ReportError("v=0\r\nbad line\r\nx", 5, "Reason.", &error);
  EXPECT_EQ(error.line, "bad line");
  EXPECT_TRUE(log.Contains("Failed to parse: \"bad line\". Reason: Reason."));
}

}  // namespace
}  // namespace sdp_internal
}  // namespace vrtc
