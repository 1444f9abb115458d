/*
 * Tests for write() and formatRuleLine() that compare whole SDP texts, CR LF endings included.
 * Each test builds a JSON session, writes it, and sometimes checks the defaults write() puts into
 * the caller's object. Media-member cases merge their members into one fixed audio media object,
 * so each expected text starts with the same v, s and m lines. The rest cover line order, how
 * values become text, CR, LF and NUL refusal, and placeholders left without arguments.
 */
#include "sdp_engine/writer.h"

#include <sstream>
#include <stdexcept>
#include <string>

#include "gtest/gtest.h"

namespace sdpengine {
namespace {

using Json = nlohmann::json;

// An empty object gets "version" 0 and "name" "-", so only the v and s lines appear; the added
// empty "media" array writes no m line.
TEST(WriterTest, EmptySessionWritesVersionAndNameAndGetsItsDefaults) {
  Json session = Json::object();
  EXPECT_EQ(write(session), "v=0\r\ns=-\r\n");
  EXPECT_EQ(session, Json::parse(R"({"version": 0, "name": "-", "media": []})"));
}

TEST(WriterTest, RefusesWhatIsNotAnObjectAndLeavesItUnchanged) {
  for (Json value : {Json(nullptr), Json(1), Json("v=0"), Json::array()}) {
    Json before = value;
    try {
      write(value);
      ADD_FAILURE() << "no error for " << before.dump();
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "given session is not a JSON object");
    }
    // The object check comes before any default is added, so a refused value is never changed.
    EXPECT_EQ(value, before);
  }
}

TEST(WriterTest, WritesTheSessionAndMediaLinesInGrammarOrder) {
  Json session = Json::parse(R"({
    "version": 0, "name": "-",
    "origin": {"username": "-", "sessionId": 20518, "sessionVersion": 0, "netType": "IN",
               "ipVer": 4, "address": "127.0.0.1"},
    "media": [{"type": "audio", "port": 7, "protocol": "UDP/TLS/RTP/SAVPF", "payloads": "111"}]
  })");
  // The o line lands between v and s because kSessionLineOrder is "vo s...", not because of member
  // order in the JSON.
  EXPECT_EQ(write(session),
            "v=0\r\no=- 20518 0 IN IP4 127.0.0.1\r\ns=-\r\nm=audio 7 UDP/TLS/RTP/SAVPF 111\r\n");
}

TEST(WriterTest, MediaElementsGetEmptyPayloadsAndNullBecomesAnObject) {
  Json session = Json::parse(R"({"media": [{"type": "application", "port": 0, "protocol": "DTLS/SCTP"}, null]})");
  // The null element becomes {"payloads": ""} through operator[], and its four missing fields
  // become empty text, giving "m=" followed by three separating spaces.
  EXPECT_EQ(write(session), "v=0\r\ns=-\r\nm=application 0 DTLS/SCTP \r\nm=   \r\n");
  EXPECT_EQ(session["media"][0]["payloads"], "");
  EXPECT_EQ(session["media"][1], Json::parse(R"({"payloads": ""})"));
}

TEST(WriterTest, MediaElementThatCannotTakeDefaultsRaisesTheJsonError) {
  Json session = Json::parse(R"({"media": [5]})");
  // contains() on the number 5 is false, so operator[] is used on a number and the JSON library
  // throws type_error.
  EXPECT_THROW(write(session), nlohmann::json::type_error);
}

TEST(WriterTest, MemberValuesAreWrittenAsTheirText) {
  struct Case {
    const char* media_members;  // merged into one media object
    const char* expected_lines;  // after the m line
  };
  const Case cases[] = {
      {R"({"icelite": null})", ""},
      {R"({"icelite": false})", "a=false\r\n"},
      {R"({"maxptime": 60, "direction": "recvonly", "icelite": "ice-lite"})",
       "a=maxptime:60\r\na=recvonly\r\na=ice-lite\r\n"},
      {R"({"rtp": {"payload": 1}, "ssrcs": "x"})", ""},
      {R"({"invalid": [{"value": "x-custom:1"}, {"value": "y"}]})", "a=x-custom:1\r\na=y\r\n"},
      {R"({"connection": {"version": 4, "ip": "0.0.0.0"}})", "c=IN IP4 0.0.0.0\r\n"},
      {R"({"connection": {"version": 4, "ip": "233.252.0.1", "ttl": 127}})", "c=IN IP4 233.252.0.1/127\r\n"},
      {R"({"framerate": 30.0})", "a=framerate:30.0\r\n"},
      {R"({"mid": 5})", "a=mid:5\r\n"},
      {R"({"mid": {"a": [1, "b"]}})", "a=mid:{\"a\":[1,\"b\"]}\r\n"},
      {R"({"ptime": "20"})", "a=ptime:20\r\n"},
      {R"({"qz-sctp": "1", "optimize-sctp": "0"})", "a=qz-sctp:1\r\na=optimize-sctp:0\r\n"},
      {R"({"bandwidth": [{"type": "AS", "limit": 500}]})", "b=AS:500\r\n"},
      {R"({"rtcp": {"port": 9}})", "a=rtcp:9\r\n"},
      {R"({"simulcast": {"dir1": "recv", "list1": "h;m"}})", "a=simulcast:recv h;m\r\n"},
      // Missing fields become empty text.
      {R"({"rtp": [{"payload": 96}]})", "a=rtpmap:96 \r\n"},
      {R"({"ssrcs": [{"id": 1, "value": "x"}]})", "a=ssrc:1\r\n"},
      {R"({"candidates": [{"foundation": "f", "component": 1, "transport": "udp", "priority": 5,
           "ip": "192.0.2.1", "port": 9, "type": "host", "network-cost": 50}]})",
       "a=candidate:f 1 udp 5 192.0.2.1 9 typ host network-cost 50\r\n"},
  };
  // A fresh media object for each case keeps one case's members out of the next; update()
  // overwrites the base members that have the same name.
  for (const Case& c : cases) {
    Json media = Json::parse(R"({"type": "audio", "port": 9, "protocol": "RTP/AVP", "payloads": "0"})");
    media.update(Json::parse(c.media_members));
    Json session = {{"media", Json::array({media})}};
    EXPECT_EQ(write(session), std::string("v=0\r\ns=-\r\nm=audio 9 RTP/AVP 0\r\n") + c.expected_lines)
        << c.media_members;
  }
}

TEST(WriterTest, FieldsMayStandInTheObjectItself) {
  // A member that is not an object: its fields are looked up beside it.
  Json session = Json::parse(R"({"fingerprint": "x", "type": "sha-1", "hash": "AB"})");
  // "fingerprint" is the string "x", not an object, so "type" and "hash" are read from the session
  // itself, and "x" is not written.
  EXPECT_EQ(write(session), "v=0\r\ns=-\r\na=fingerprint:sha-1 AB\r\n");
}

TEST(WriterTest, DirectionIsWrittenOnceAtTheFirstDirectionRule) {
  Json session = Json::parse(R"({"direction": "sendonly", "ptime": 20, "icelite": "ice-lite"})");
  // The direction line comes after ptime because of the rule table order, and only the first
  // direction rule writes it.
  EXPECT_EQ(write(session), "v=0\r\ns=-\r\na=ptime:20\r\na=sendonly\r\na=ice-lite\r\n");
}

TEST(WriterTest, RefusesValuesThatWouldBreakTheLine) {
  for (const std::string& value : {std::string("0\r\na=inject"), std::string("x\ny"),
                                   std::string("a\rb"), std::string("nul\0byte", 8)}) {
    Json session = {{"media", Json::array({{{"type", "audio"}, {"port", 9}, {"protocol", "RTP/AVP"},
                                            {"payloads", "0"}, {"mid", value}}})}};
    EXPECT_THROW(write(session), std::invalid_argument) << value;
    // The same value is also tried as a field of a list element, which goes through the
    // per-element path.
    Json list = {{"groups", Json::array({{{"type", "BUNDLE"}, {"mids", value}}})}};
    EXPECT_THROW(write(list), std::invalid_argument) << value;
  }
  // Inside a JSON text the characters are escaped, so nothing breaks.
  Json escaped = {{"mid", Json::array({"a\r\nb"})}};
  // Only string arguments are copied raw; an array is dumped as JSON text, so CR and LF reach the
  // line as escapes.
  EXPECT_EQ(write(escaped), "v=0\r\ns=-\r\na=mid:[\"a\\r\\nb\"]\r\n");
}

TEST(WriterTest, PlaceholdersWithoutArgumentsStayAsTheyAre) {
  // The rule's one argument is the value of "x". "%q" is not a placeholder and is copied as it is.
  grammar::LineRule rule{"", "x", "", rtc::Regex("(.*)"), {}, {'s'}, "%s|%d|%%|%q", nullptr};
  std::ostringstream out;
  formatRuleLine(out, 'a', rule, Json::parse(R"({"x": "one"})"));
  // "%s" takes "one"; "%d" and "%%" find no argument left and stay as written.
  EXPECT_EQ(out.str(), "a=one|%d|%%|%q\r\n");
  std::ostringstream none;
  formatRuleLine(none, 'a', rule, Json::object());
  EXPECT_EQ(none.str(), "a=%s|%d|%%|%q\r\n");
}

}  // namespace
}  // namespace sdpengine
