/*
 * Tests parse and parseFormatParameters in grammar mode by comparing whole JSON results with
 * expected literals. One worked description is checked exactly, and then edge cases follow: empty
 * text, line ends, lines that are not "letter=content", and session versus media placement.
 * Further cases cover longest-key choice, unknown attributes, rules applied after a failed match,
 * 64-bit integer limits and the typing of format parameters. The ParserTest fixture resets the
 * process-wide mode switch around each test, and ParseInMedia puts one line inside a media
 * section.
 */
#include "sdp_engine/parser.h"

#include <string>

#include "gtest/gtest.h"
#include "sdp_engine/test/sdp_fixtures.h"

namespace sdpengine {
namespace {

using Json = nlohmann::json;

// Restores grammar mode whatever a test did to the process-wide switch.
class ParserTest : public ::testing::Test {
 protected:
  // The switch is process-wide, so each test starts in grammar mode whatever a previous test left
  // behind.
  void SetUp() override { setUseRegexSdpParser(true); }
  // Resetting here too keeps a test that flips to scan mode from leaking that mode into the tests
  // that follow.
  void TearDown() override { setUseRegexSdpParser(true); }
};

// The media object a line lands in when it follows one m line.
Json ParseInMedia(const std::string& line) {
  // The leading m line makes media[0] the location for the given line; on its own it adds rtp,
  // fmtp, type, port, protocol and payloads.
  Json session = parse("m=audio 9 RTP/AVP 0\r\n" + line + "\r\n");
  return session["media"][0];
}

TEST_F(ParserTest, WorkedExampleGivesExactlyTheDescription) {
  const std::string sdp = test::WithCrLf(
      "v=0\n"
      "o=- 1234 2 IN IP4 127.0.0.1\n"
      "s=-\n"
      "t=0 0\n"
      "a=group:BUNDLE 0\n"
      "a=msid-semantic: WMS *\n"
      "m=audio 9 UDP/TLS/RTP/SAVPF 111\n"
      "c=IN IP4 0.0.0.0\n"
      "a=rtpmap:111 opus/48000/2\n"
      "a=fmtp:111 minptime=10;useinbandfec=1\n"
      "a=mid:0\n"
      "a=sendrecv\n");
  // The field types come from the grammar: "encoding", "payloads" and "mids" stay strings even
  // when they hold digits.
  const Json expected = Json::parse(R"json({
    "version": 0,
    "origin": {"username": "-", "sessionId": 1234, "sessionVersion": 2, "netType": "IN",
               "ipVer": 4, "address": "127.0.0.1"},
    "name": "-",
    "timing": {"start": 0, "stop": 0},
    "groups": [{"type": "BUNDLE", "mids": "0"}],
    "msidSemantic": {"semantic": "WMS", "token": "*"},
    "media": [{
      "rtp": [{"payload": 111, "codec": "opus", "rate": 48000, "encoding": "2"}],
      "fmtp": [{"payload": 111, "config": "minptime=10;useinbandfec=1"}],
      "type": "audio", "port": 9, "protocol": "UDP/TLS/RTP/SAVPF", "payloads": "111",
      "connection": {"version": 4, "ip": "0.0.0.0"},
      "mid": "0", "direction": "sendrecv"
    }]
  })json");
  Json parsed = parse(sdp);
  EXPECT_EQ(parsed, expected) << parsed.dump(2);
  // Integers are signed 64-bit values in the description.
  EXPECT_TRUE(parsed["origin"]["sessionId"].is_number_integer());
  EXPECT_FALSE(parsed["origin"]["sessionId"].is_number_unsigned());
  // The fmtp config is kept as raw text; splitting it with parseFormatParameters turns its values
  // into integers.
  EXPECT_EQ(parseFormatParameters(parsed["media"][0]["fmtp"][0]["config"].get<std::string>()),
            Json::parse(R"({"minptime": 10, "useinbandfec": 1})"));
}

TEST_F(ParserTest, EmptyTextGivesOnlyAnEmptyMediaList) {
  EXPECT_EQ(parse(""), Json::parse(R"({"media": []})"));
  // Each of these lines is empty once a trailing '\r' is removed, so all of them are skipped.
  EXPECT_EQ(parse("\r\n\n\r\n"), Json::parse(R"({"media": []})"));
}

TEST_F(ParserTest, CrLfAndBareLfLineEndsGiveTheSameDescription) {
  std::string lf = test::kClientOffer;
  // parse removes one '\r' before each '\n', so CRLF and bare LF give the same lines.
  EXPECT_EQ(parse(lf), parse(test::WithCrLf(lf)));
  // A last line without a line end is read too.
  EXPECT_EQ(parse("v=0\r\ns=x"), Json::parse(R"({"version": 0, "name": "x", "media": []})"));
}

TEST_F(ParserTest, SkipsLinesThatAreNotLetterEqualsContent) {
  // Each fails the line test: an upper-case letter, no '=', a leading space, two letters, no
  // letter, a single byte, a digit, or a byte outside 'a' to 'z'.
  for (const char* line : {"A=foo", "a:foo", " a=foo", "aa=foo", "=x", "a", "1=2", "\xc3=x"}) {
    EXPECT_EQ(parse(std::string("v=0\r\n") + line + "\r\n"),
              Json::parse(R"({"version": 0, "media": []})"))
        << line;
  }
}

TEST_F(ParserTest, LinesBeforeTheFirstMediaLineGoToTheSession) {
  // Before any m line, the location is the session object itself, so media-level attributes land
  // there.
  Json session = parse("a=mid:0\r\nb=AS:30\r\n");
  EXPECT_EQ(session["mid"], "0");
  EXPECT_EQ(session["bandwidth"], Json::parse(R"([{"type": "AS", "limit": 30}])"));
  EXPECT_TRUE(session["media"].empty());
}

TEST_F(ParserTest, MediaObjectIsCreatedWhateverTheMediaLineHolds) {
  // The media object, with empty rtp and fmtp arrays, is pushed before any rule runs, so even "m="
  // with no content opens a section.
  Json session = parse("m=\r\na=mid:x\r\nm=garbage!\r\n");
  ASSERT_EQ(session["media"].size(), 2u);
  EXPECT_EQ(session["media"][0]["mid"], "x");
  EXPECT_EQ(session["media"][1]["rtp"], Json::array());
  EXPECT_EQ(session["media"][1]["fmtp"], Json::array());
}

TEST_F(ParserTest, LongestFittingKeyWins) {
  // The attribute index takes the longest key that the content starts with, so "msid" and "ext"
  // must not appear as members.
  Json session = parse("a=msid-semantic: WMS *\r\na=extmap-allow-mixed\r\n");
  EXPECT_EQ(session["msidSemantic"], Json::parse(R"({"semantic": "WMS", "token": "*"})"));
  EXPECT_FALSE(session.contains("msid"));
  EXPECT_EQ(session["extmapAllowMixed"], "extmap-allow-mixed");
  EXPECT_FALSE(session.contains("ext"));
}

TEST_F(ParserTest, UnknownAttributesAreDropped) {
  Json media = ParseInMedia("a=x-unknown:1");
  EXPECT_FALSE(media.contains("invalid"));
  // Only the six members from the m line remain, which shows that nothing was stored for the
  // unknown key.
  EXPECT_EQ(media.size(), 6u) << media.dump();  // rtp fmtp type port protocol payloads
}

// A line whose rule fits by key but whose pattern fails is still applied.
TEST_F(ParserTest, RulesApplyEvenWhenTheirPatternFails) {
  struct Case {
    const char* line;
    const char* member;
    const char* expected;
  };
  // With no usable match, one-value rules still store the converted empty capture ("ptime:x" gives
  // 0, "setup:" gives ""), list rules still push an element, and empty groups are left out.
  const Case cases[] = {
      {"a=ssrc:1234", "ssrcs", R"([{}])"},
      {"a=ssrc:", "ssrcs", R"([{}])"},
      {"a=rtcp:9", "rtcp", R"({"port": 9})"},
      {"a=ptime:x", "ptime", "0"},
      {"a=setup:", "setup", R"("")"},
      {"a=fingerprint:sha-256", "fingerprint", "{}"},
      {"a=framerate:fast", "framerate", "0.0"},
      {"a=simulcast: send 1;2", "simulcast", "{}"},
  };
  for (const Case& c : cases) {
    Json media = ParseInMedia(c.line);
    EXPECT_EQ(media[c.member], Json::parse(c.expected)) << c.line << " -> " << media.dump();
  }
}

TEST_F(ParserTest, LaterLinesReplaceMembersAndExtendLists) {
  // A repeated one-value rule overwrites its member, while a list rule appends; the last line's
  // "\r\n" comes from ParseInMedia.
  Json media = ParseInMedia("a=mid:first\r\na=mid:second\r\nb=AS:1\r\nb=TIAS:2");
  EXPECT_EQ(media["mid"], "second");
  EXPECT_EQ(media["bandwidth"].size(), 2u);
}

TEST_F(ParserTest, VersionLine) {
  // An empty capture is converted to 0, and leading zeros are accepted, so "007" becomes 7.
  EXPECT_EQ(parse("v=\r\n")["version"], 0);
  EXPECT_EQ(parse("v=007\r\n")["version"], 7);
  // Rules for letters other than 'a' apply only when their pattern is found.
  EXPECT_FALSE(parse("v=1x\r\n").contains("version"));  // the pattern is not found: skipped
}

TEST_F(ParserTest, IntegerConversionNeedsTheWholeTextWithin64Bits) {
  // The conversion is seen through the o= line's numeric fields.
  struct Case {
    const char* number;
    Json expected;
  };
  // INT64_MAX is kept. One more, or a 30-digit number, overflows inside ReadWholeInteger and so
  // converts to 0.
  const Case cases[] = {
      {"007", 7},
      {"9223372036854775807", int64_t{9223372036854775807}},
      {"9223372036854775808", 0},
      {"123456789012345678901234567890", 0},
      {"4611731400430051336", int64_t{4611731400430051336}},
  };
  for (const Case& c : cases) {
    Json session = parse(std::string("o=- ") + c.number + " 1 IN IP4 192.0.2.1\r\n");
    EXPECT_EQ(session["origin"]["sessionId"], c.expected) << c.number;
  }
  // "1.5" and "12abc" only reach a d-typed field through rules whose capture
  // admits them: the format parameters show those.
  EXPECT_EQ(parseFormatParameters("packetization-mode=1.5"), Json::parse(R"({"packetization-mode": 0})"));
  EXPECT_EQ(parseFormatParameters("packetization-mode=12abc"),
            Json::parse(R"({"packetization-mode": 0})"));
}

TEST_F(ParserTest, FormatParameterTable) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // Worked cases: "1e300" stays a string because it overflows a 32-bit float, while "1e30" fits.
  // "99999999999999999999" overflows int64 but reads as a float, giving 1e20. "0x10", "inf" and
  // "nan" contain bytes outside the float character set. A name with no '=' gets "". "a=1 2" fails
  // the pattern, which allows no space inside a value.
  const Case cases[] = {
      {"profile-level-id=42e01f;packetization-mode=1;level-asymmetry-allowed=1",
       R"({"profile-level-id": "42e01f", "packetization-mode": 1, "level-asymmetry-allowed": 1})"},
      {"profile-level-id=640032", R"({"profile-level-id": "640032"})"},
      {"profile-id=2", R"({"profile-id": "2"})"},
      {" a = 2.5 ", R"({"a": 2.5})"},
      {"flag", R"({"flag": ""})"},
      {"x=1e300", R"({"x": "1e300"})"},
      {"x=1e30", R"({"x": 1e30})"},
      {"a=1;;b=2;", R"({"a": 1, "b": 2})"},
      {"a=1 2", R"({})"},
      {"", R"({})"},
      {";;;", R"({})"},
      {"apt=96", R"({"apt": 96})"},
      {"a=-3", R"({"a": -3})"},
      {"a=+3", R"({"a": 3})"},
      {"a=1;a=x", R"({"a": "x"})"},
      {"a=0x10", R"({"a": "0x10"})"},
      {"a=inf;b=nan", R"({"a": "inf", "b": "nan"})"},
      {"a=99999999999999999999", R"({"a": 1e20})"},
      {"111/111", R"({"111/111": ""})"},
      {"\tminptime=10\r", R"({"minptime": 10})"},
      {"sprop-parameter-sets=Z0IAH5WoFAFuQA==,aM48gA==",
       R"({"sprop-parameter-sets": "Z0IAH5WoFAFuQA==,aM48gA=="})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseFormatParameters(c.text), Json::parse(c.expected)) << "\"" << c.text << "\"";
  }
  // Types: integers are integers, the rest floating-point or strings.
  Json params = parseFormatParameters("a=1;b=2.5;c=x");
  // Integers stay integers, and only text with a fraction or exponent becomes floating point.
  EXPECT_TRUE(params["a"].is_number_integer());
  EXPECT_TRUE(params["b"].is_number_float());
  EXPECT_TRUE(params["c"].is_string());
}

// A 30,000+ character line from the server must not crash either mode; with
// a linear matcher it is even parsed in full.
TEST_F(ParserTest, VeryLongLinesAreParsedInBothModes) {
  std::string mids;
  // 7000 space-separated numbers give a line of more than 30,000 bytes.
  for (int i = 0; i < 7000; ++i) mids += (i ? " " : "") + std::to_string(i);
  ASSERT_GT(mids.size(), 30000u);
  const std::string long_value(40000, 'q');
  const std::string sdp = "v=0\r\na=group:BUNDLE " + mids + "\r\ns=" + long_value +
                          "\r\nm=audio 9 RTP/AVP 0\r\na=mid:" + long_value + "\r\na=fmtp:0 x=" +
                          long_value + "\r\na=candidate:" + long_value + "\r\n";
  for (bool grammar_mode : {true, false}) {
    setUseRegexSdpParser(grammar_mode);
    // Scan mode prints errors on standard output, and capturing keeps them out of the test log.
    testing::internal::CaptureStdout();
    Json session = parse(sdp);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(session["groups"][0]["mids"], mids) << grammar_mode;
    EXPECT_EQ(session["media"][0]["mid"], long_value) << grammar_mode;
    EXPECT_EQ(session["media"][0]["fmtp"][0]["config"], "x=" + long_value) << grammar_mode;
  }
  setUseRegexSdpParser(true);
  // The format-parameter pattern also takes a 40,000-byte value whole.
  EXPECT_EQ(parseFormatParameters("a=" + long_value)["a"], long_value);
}

}  // namespace
}  // namespace sdpengine
