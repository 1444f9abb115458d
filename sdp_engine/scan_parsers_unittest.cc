/*
 * Checks the scan-mode parsers one line at a time, through the registry, and as whole
 * descriptions, through parse() with the mode switch off. ScanLine and ScanError strip the "x="
 * prefix and hand the rest to the parser registered for that letter. The table-driven tests then
 * compare the entire resulting location, or the exact error text. Other tests fix what a failed
 * scan leaves behind, how parse() prints each rejected line and keeps going, and that scan mode
 * builds the same JSON as grammar mode for lines that both modes accept.
 */
#include "sdp_engine/scan_parsers.h"

#include <stdexcept>
#include <string>

#include "gtest/gtest.h"
#include "sdp_engine/parser.h"
#include "sdp_engine/test/sdp_fixtures.h"

namespace sdpengine {
namespace {

using Json = nlohmann::json;

// Runs one line ("x=content") through its scan parser on a fresh location.
Json ScanLine(const std::string& line, Json location = Json::object()) {
  // map::at throws std::out_of_range for a letter with no parser. substr(2) drops the letter and
  // the '=' without checking them, so the line must hold at least two characters. The location is
  // taken by value: a caller that passes an earlier result keeps its own copy and gets the
  // extended one back, as the group check below does.
  sdpIterParsers().at(line[0])->parse(line.substr(2), location);
  return location;
}

// Returns the what() text of a std::runtime_error, or "(no error)" when the parse succeeds, so an
// unexpected success fails the string comparison instead of passing. Other exception types, such
// as std::out_of_range for an unregistered letter, are not caught here, so they fail the test
// outright.
std::string ScanError(const std::string& line) {
  Json location = Json::object();
  try {
    sdpIterParsers().at(line[0])->parse(line.substr(2), location);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(no error)";
}

// std::map iterates in key order, so the letters are concatenated in sorted order. Comparing them
// with one fixed string checks that exactly these fifteen letters are registered, with none
// missing and none extra. Each entry's pointer is also checked for null.
TEST(ScanParsersTest, RegistryHoldsFifteenLetters) {
  std::string letters;
  for (const auto& [letter, parser] : sdpIterParsers()) {
    letters += letter;
    EXPECT_NE(parser, nullptr);
  }
  EXPECT_EQ(letters, "abceikmoprstuvz");
}

TEST(ScanParsersTest, LinesAndAttributesGiveTheirValues) {
  struct Case {
    const char* line;
    const char* expected;  // the whole location afterwards
  };
  // Each case compares the whole location, so an extra or missing member fails too. The table also
  // pins several scan-mode results: ptime is stored as a string but maxptime as a number; flag
  // attributes store their own name as the value; end-of-candidates and the SCTP attributes leave
  // nothing; s, u, e, p, z and r keep only their first word; extmap and crypto drop the text after
  // their last scanned word; and "x/" gives rate 0.
  const Case cases[] = {
      {"a=mid:audio 1", R"({"mid": "audio 1"})"},
      {"a=msid:stream track", R"({"msid": "stream track"})"},
      {"a=setup:actpass", R"({"setup": "actpass"})"},
      {"a=ptime:20", R"({"ptime": "20"})"},
      {"a=maxptime:60", R"({"maxptime": 60})"},
      {"a=sendonly", R"({"direction": "sendonly"})"},
      {"a=inactive", R"({"direction": "inactive"})"},
      {"a=rtcp-mux", R"({"rtcpMux": "rtcp-mux"})"},
      {"a=rtcp-rsize", R"({"rtcpRsize": "rtcp-rsize"})"},
      {"a=extmap-allow-mixed", R"({"extmapAllowMixed": "extmap-allow-mixed"})"},
      {"a=ice-lite", R"({"icelite": "ice-lite"})"},
      {"a=ice-ufrag:ab cd", R"({"iceUfrag": "ab cd"})"},
      {"a=ice-pwd:secretpwd", R"({"icePwd": "secretpwd"})"},
      {"a=ice-options:trickle renomination", R"({"iceOptions": "trickle renomination"})"},
      {"a=x-vrtc-flag:1", R"({"xVrtcFlag": "1"})"},
      {"a=control:trackID=1", R"({"control": "trackID=1"})"},
      {"a=ts-refclk:local", R"({"tsRefclk": "local"})"},
      {"a=mediaclk:direct=0", R"({"mediaclk": "direct=0"})"},
      {"a=end-of-candidates", R"({})"},
      {"a=qz-sctp:1", R"({})"},
      {"a=optimize-sctp:0", R"({})"},
      {"a=sctp-port:5000", R"({})"},
      {"a=msid-semantic:WMS", R"({"msidSemantic": {"semantics": "WMS"}})"},
      {"a=msid-semantic: WMS *", R"({"msidSemantic": {"semantics": "WMS", "token": "*"}})"},
      {"a=group:BUNDLE 0 1", R"({"groups": [{"type": "BUNDLE", "mids": "0 1"}]})"},
      {"a=rtcp-fb:96 nack pli", R"({"rtcpFb": [{"payload": "96", "type": "nack", "subtype": "pli"}]})"},
      {"a=rtcp-fb:* transport-cc", R"({"rtcpFb": [{"payload": "*", "type": "transport-cc"}]})"},
      {"a=ssrc-group:FEC-RS 1 2", R"({"ssrcGroups": [{"semantics": "FEC-RS", "ssrcs": "1 2"}]})"},
      {"a=ssrc-group:FEC-RQ 1 3", R"({"ssrcGroups": [{"semantics": "FEC-RQ", "ssrcs": "1 3"}]})"},
      {"a=ssrc:4000000000 cname:x", R"({"ssrcs": [{"id": 4000000000, "attribute": "cname", "value": "x"}]})"},
      {"a=ssrc:1 msid:s t", R"({"ssrcs": [{"id": 1, "attribute": "msid", "value": "s t"}]})"},
      {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:KEY|2^20 KDR=1",
       R"({"crypto": [{"id": 1, "suite": "AES_CM_128_HMAC_SHA1_80", "config": "inline:KEY|2^20"}]})"},
      {"a=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level vad=on",
       R"({"ext": [{"value": 1, "uri": "urn:ietf:params:rtp-hdrext:ssrc-audio-level"}]})"},
      {"a=extmap:3/sendonly urn:3gpp:video-orientation",
       R"({"ext": [{"value": 3, "direction": "sendonly", "uri": "urn:3gpp:video-orientation"}]})"},
      {"a=rtpmap:111 opus/48000/2", R"({"rtp": [{"payload": 111, "codec": "opus", "rate": 48000, "encoding": "2"}]})"},
      {"a=rtpmap:96 VP8/90000", R"({"rtp": [{"payload": 96, "codec": "VP8", "rate": 90000}]})"},
      {"a=rtpmap:100 rs-fec/90000", R"({"rtp": [{"payload": 100, "codec": "rs-fec", "rate": 90000}]})"},
      {"a=rtpmap:101 telephone-event", R"({"rtp": [{"payload": 101, "codec": "telephone-event"}]})"},
      {"a=rtpmap:97 x/", R"({"rtp": [{"payload": 97, "codec": "x", "rate": 0}]})"},
      {"a=fmtp:111 minptime=10; useinbandfec=1", R"({"fmtp": [{"payload": 111, "config": "minptime=10; useinbandfec=1"}]})"},
      {"a=fingerprint:sha-256 AB:CD", R"({"fingerprint": {"type": "sha-256", "hash": "AB:CD"}})"},
      {"a=candidate:1 1 udp 100 10.0.0.1 40000 typ host generation 0",
       R"({"candidates": [{"foundation": "1", "component": 1, "transport": "udp", "priority": 100,
           "ip": "10.0.0.1", "port": 40000, "type": "host", "generation": 0}]})"},
      {"a=candidate:1 1 tcp 100 10.0.0.1 9 typ host tcptype passive",
       R"({"candidates": [{"foundation": "1", "component": 1, "transport": "tcp", "priority": 100,
           "ip": "10.0.0.1", "port": 9, "type": "host", "tcptype": "passive"}]})"},
      {"a=candidate:1 1 udp 100 10.0.0.1 40000 typ host",
       R"({"candidates": [{"foundation": "1", "component": 1, "transport": "udp", "priority": 100,
           "ip": "10.0.0.1", "port": 40000, "type": "host"}]})"},
      {"a=candidate:2 1 udp 50 203.0.113.7 5000 typ srflx raddr 10.0.0.1 rport 40000 generation 0 ufrag Ab network-id 3 network-cost 10",
       R"({"candidates": [{"foundation": "2", "component": 1, "transport": "udp", "priority": 50,
           "ip": "203.0.113.7", "port": 5000, "type": "srflx", "raddr": "10.0.0.1", "rport": 40000,
           "generation": 0, "ufrag": "Ab", "network-id": 3, "network-cost": 10}]})"},
      {"a=rtcp:9 IN IP4 0.0.0.0", R"({"rtcp": {"port": 9, "netType": "IN", "ipVer": 4, "address": "0.0.0.0"}})"},
      {"a=sctpmap:5000 vrtc-datachannel 1024",
       R"({"sctpmap": {"sctpmapNumber": 5000, "app": "vrtc-datachannel", "maxMessageSize": 1024}})"},
      {"a=sctpmap:5000 vrtc-datachannel", R"({"sctpmap": {"sctpmapNumber": 5000, "app": "vrtc-datachannel"}})"},
      {"a=rid:h send max-width=1280", R"({"rids": [{"id": "h", "direction": "send", "params": "max-width=1280"}]})"},
      {"a=rid:l recv", R"({"rids": [{"id": "l", "direction": "recv"}]})"},
      {"a=simulcast:send 1;2;3 recv 4",
       R"({"simulcast": {"dir1": "send", "list1": "1;2;3", "dir2": "recv", "list2": "4"}})"},
      {"a=simulcast:recv h;m;l", R"({"simulcast": {"dir1": "recv", "list1": "h;m;l"}})"},
      {"v=0", R"({"version": 0})"},
      {"o=- 1234 2 IN IP4 127.0.0.1",
       R"({"origin": {"username": "-", "sessionId": 1234, "sessionVersion": 2, "netType": "IN",
           "ipVer": 4, "address": "127.0.0.1"}})"},
      {"o=- 4611731400430051336 9223372036854775807 IN IP4 127.0.0.1",
       R"({"origin": {"username": "-", "sessionId": 4611731400430051336,
           "sessionVersion": 9223372036854775807, "netType": "IN", "ipVer": 4, "address": "127.0.0.1"}})"},
      {"s=My Session", R"({"name": "My"})"},
      {"s=-", R"({"name": "-"})"},
      {"u=http://x/y z", R"({"uri": "http://x/y"})"},
      {"e=a@b (A)", R"({"email": "a@b"})"},
      {"p=+1 617", R"({"phone": "+1"})"},
      {"z=2882844526 -1h", R"({"timezones": "2882844526"})"},
      {"r=7d 1h 0 25h", R"({"repeats": "7d"})"},
      {"t=0 0", R"({"timing": {"start": 0, "stop": 0}})"},
      {"t=3034423619 3042462419", R"({"timing": {"start": 3034423619, "stop": 3042462419}})"},
      {"c=IN IP4 0.0.0.0", R"({"connection": {"version": 4, "ip": "0.0.0.0"}})"},
      {"c=IN IP4 224.2.1.1/127", R"({"connection": {"version": 4, "ip": "224.2.1.1", "ttl": 127}})"},
      {"c=IN IP6 ::1", R"({"connection": {"version": 6, "ip": "::1"}})"},
      {"b=AS:2000", R"({"bandwidth": [{"type": "AS", "limit": 2000}]})"},
      {"b=X-YZ: 7", R"({"bandwidth": [{"type": "X-YZ", "limit": 7}]})"},
      {"m=audio 9 UDP/TLS/RTP/SAVPF 111 103",
       R"({"type": "audio", "port": 9, "protocol": "UDP/TLS/RTP/SAVPF", "payloads": "111 103"})"},
  };
  // Streaming the line into the failure message tells which table entry failed, since every
  // failure otherwise points at this same statement.
  for (const Case& c : cases) {
    EXPECT_EQ(ScanLine(c.line), Json::parse(c.expected)) << c.line;
  }
  // The SSRC id is an unsigned JSON integer; other numbers are signed.
  Json ssrc = ScanLine("a=ssrc:4000000000 cname:x");
  // 4000000000 is above the largest 32-bit signed value, and the id scanned with %u comes out as
  // an unsigned JSON integer. maxptime, read through a %d scan, stays signed even though 60 would
  // fit either way.
  EXPECT_TRUE(ssrc["ssrcs"][0]["id"].is_number_unsigned());
  EXPECT_FALSE(ScanLine("a=maxptime:60")["maxptime"].is_number_unsigned());
}

// Each message is "parsing error:" plus the scanned text, " format:" and the scan format, or else
// "Undisposed Attribute:" plus a name and the content. The whole string is compared, so a change
// to either layout fails here.
TEST(ScanParsersTest, MalformedLinesRaiseTheirErrorTexts) {
  struct Case {
    const char* line;
    const char* message;
  };
  // The scanned text is not always the whole line: simulcast and candidate extensions fail in a
  // later sub-scan, so only that piece and its format appear. Dispatch goes by leading keyword, so
  // "midx" reaches the mid parser and "rtcp-xr" the rtcp parser. Out-of-range numbers fail their
  // scans: ssrc 4294967296 (2^32) and -1 under %u, priority 4294967295 under %d, and a session id
  // of 2^63 under %lld. A tab inside a candidate extension gives the "UnSupport Candidate" error
  // with empty content.
  const Case cases[] = {
      {"a=mid:", "parsing error:mid: format:mid:%[^\n]"},
      {"a=midx", "parsing error:midx format:mid:%[^\n]"},
      {"a=rtcp:9", "parsing error:rtcp:9 format:rtcp: %d %s IP%d %s"},
      {"a=rtcp-xr:rcvr-rtt=all", "parsing error:rtcp-xr:rcvr-rtt=all format:rtcp: %d %s IP%d %s"},
      {"a=ssrc:1 cname", "parsing error:ssrc:1 cname format:ssrc:%u %[^:]:%[^\n]"},
      {"a=ssrc:4294967296 cname:x", "parsing error:ssrc:4294967296 cname:x format:ssrc:%u %[^:]:%[^\n]"},
      {"a=ssrc:-1 cname:x", "parsing error:ssrc:-1 cname:x format:ssrc:%u %[^:]:%[^\n]"},
      {"a=maxptime:abc", "parsing error:maxptime:abc format:maxptime:%d"},
      {"a=simulcast:send 1 recv", "parsing error:recv format:%s %[^\n]"},
      {"a=candidate:1 1 udp 100 10.0.0.1 40000 typ host generation",
       "parsing error:generation format:%s %d"},
      {"a=candidate:1 1 udp 100 10.0.0.1 40000 typ host generation\t0",
       "Undisposed Attribute:UnSupport Candidate content:"},
      {"a=candidate:1 1 udp 4294967295 10.0.0.1 40000 typ host",
       "parsing error:candidate:1 1 udp 4294967295 10.0.0.1 40000 typ host "
       "format:candidate:%s %d %s %d %s %d typ %[^\n]"},
      {"a=imageattr:97 send [x=640,y=480]",
       "Undisposed Attribute:imageattr content:imageattr:97 send [x=640,y=480]"},
      {"a=framerate:30", "Undisposed Attribute:framerate content:framerate:30"},
      {"a=remote-candidates:1 192.0.2.1 5000",
       "Undisposed Attribute:remote-candidates content:remote-candidates:1 192.0.2.1 5000"},
      {"a=source-filter: incl IN IP4 * 192.0.2.1",
       "Undisposed Attribute:source-filter content:source-filter: incl IN IP4 * 192.0.2.1"},
      {"a=extmap:1", "parsing error:extmap:1 format:extmap:%d %s"},
      {"a=crypto:x AES_CM_128_HMAC_SHA1_80 inline:S3cr3tK3yM4t3r14l|2^20",
       "parsing error:crypto:x AES_CM_128_HMAC_SHA1_80 inline:<redacted> format:crypto:%d %s %s"},
      {"i=A talk", "Undisposed Attribute:i content:A talk"},
      {"k=prompt", "Undisposed Attribute:k content:prompt"},
      {"k=clear:TopSecretKey", "Undisposed Attribute:k content:clear:<redacted>"},
      {"o=- 1234 2 IN IP4", "parsing error:- 1234 2 IN IP4 format:%s %lld %lld %s IP%d %s"},
      {"o=- 9223372036854775808 2 IN IP4 192.0.2.1",
       "parsing error:- 9223372036854775808 2 IN IP4 192.0.2.1 format:%s %lld %lld %s IP%d %s"},
      {"t=0", "parsing error:0 format:%lld %lld"},
      {"c=IN IP4 224.2.1.1/x", "parsing error:x format:%d"},
      {"b=AS", "parsing error:AS format:%[^:]:%d"},
      {"b=AS:x", "parsing error:AS:x format:%[^:]:%d"},
      {"m=audio 9 RTP/AVP", "parsing error:audio 9 RTP/AVP format:%s %d %s %[^\n]"},
      {"m=audio 99999999999 RTP/AVP 0", "parsing error:audio 99999999999 RTP/AVP 0 format:%s %d %s %[^\n]"},
      {"v=", "parsing error: format:%d"},
      {"s=", "parsing error: format:%s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScanError(c.line), c.message) << c.line;
  }
}

// A line parser can write into the location before its scan fails, and the throw does not undo
// those writes. These checks fix which partial changes remain.
TEST(ScanParsersTest, EffectsBeforeAFailedScanStay) {
  Json location = Json::object();
  EXPECT_THROW(sdpIterParsers().at('b')->parse("AS", location), std::runtime_error);
  // The b parser adds the empty bandwidth array before its scan of "AS" fails, so the array stays.
  EXPECT_EQ(location, Json::parse(R"({"bandwidth": []})"));

  location = ScanLine("a=group:BUNDLE 0");
  EXPECT_THROW(sdpIterParsers().at('a')->parse("group:", location), std::runtime_error);
  // The group parser replaces groups with a new empty array before it scans. The failed line
  // therefore also drops the BUNDLE entry stored by the line before it.
  EXPECT_EQ(location, Json::parse(R"({"groups": []})"));

  // Only the last group line of a location survives.
  location = ScanLine("a=group:BUNDLE 0 1");
  // The location from the first line is passed back in. Because each group line starts from an
  // empty array, the BUNDLE entry is replaced rather than kept.
  location = ScanLine("a=group:LS 0 1", location);
  EXPECT_EQ(location["groups"], Json::parse(R"([{"type": "LS", "mids": "0 1"}])"));

  // A rejected m line leaves the media object parse() made as it was.
  Json media = {{"rtp", Json::array()}, {"fmtp", Json::array()}};
  // The m parser assigns nothing until its scan succeeds, so with the payload list missing, the
  // rtp and fmtp arrays stay as they were and no type, port or protocol appears.
  EXPECT_THROW(sdpIterParsers().at('m')->parse("audio 9 RTP/AVP", media), std::runtime_error);
  EXPECT_EQ(media, Json::parse(R"({"rtp": [], "fmtp": []})"));
}

// The mode switch outlives a single test, so TearDown sets grammar mode back. Without that, the
// tests that follow would run parse() in scan mode.
class ScanModeTest : public ::testing::Test {
 protected:
  void SetUp() override { setUseRegexSdpParser(false); }
  void TearDown() override { setUseRegexSdpParser(true); }
};

// Each rejected line is printed as "SdpEngine Error: " plus its message, and parse() moves on.
// Lines with no parser, such as "x=", and dropped attributes, such as qz-sctp, print nothing. The
// failed o line leaves no origin member. The failed first m line still gets a media object, so
// a=mid:0 lands in it. b=AS still leaves an empty bandwidth array in the second media object.
TEST_F(ScanModeTest, PrintsEachRejectedLineAndParsesTheOthers) {
  // parse() gets the wire form with CRLF line ends. The printed messages below show each line's
  // text without its line end.
  const std::string sdp = test::WithCrLf(
      "v=0\n"
      "o=- 1234 2 IN IP4\n"
      "s=-\n"
      "k=prompt\n"
      "x=anything\n"
      "m=audio 9 RTP/AVP\n"
      "a=rtcp:9\n"
      "a=mid:0\n"
      "a=qz-sctp:1\n"
      "m=video 9 UDP/TLS/RTP/SAVPF 96\n"
      "b=AS\n"
      "a=rtpmap:96 VP8/90000\n");
  // Capture must start before parse(), because rejections are printed while parsing.
  // GetCapturedStdout both returns the text and ends the capture.
  testing::internal::CaptureStdout();
  Json session = parse(sdp);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed,
            "SdpEngine Error: parsing error:- 1234 2 IN IP4 format:%s %lld %lld %s IP%d %s\n"
            "SdpEngine Error: Undisposed Attribute:k content:prompt\n"
            "SdpEngine Error: parsing error:audio 9 RTP/AVP format:%s %d %s %[^\n]\n"
            "SdpEngine Error: parsing error:rtcp:9 format:rtcp: %d %s IP%d %s\n"
            "SdpEngine Error: parsing error:AS format:%[^:]:%d\n");
  // nlohmann::json objects compare member by member, whatever order the members are written in
  // here.
  const Json expected = Json::parse(R"json({
    "version": 0, "name": "-",
    "media": [
      {"rtp": [], "fmtp": [], "mid": "0"},
      {"rtp": [{"payload": 96, "codec": "VP8", "rate": 90000}], "fmtp": [], "bandwidth": [],
       "type": "video", "port": 9, "protocol": "UDP/TLS/RTP/SAVPF", "payloads": "96"}
    ]
  })json");
  EXPECT_EQ(session, expected) << session.dump(2);
}

TEST_F(ScanModeTest, ReadsWholeRealisticDescriptions) {
  testing::internal::CaptureStdout();
  // The client offer must parse in scan mode without a single printed rejection.
  Json offer = parse(test::WithCrLf(test::kClientOffer));
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "");
  // ASSERT stops the test when there are not three media objects, so the indexing below never runs
  // past the array.
  ASSERT_EQ(offer["media"].size(), 3u);
  // The session id is above 2^62, so this checks that it comes through the %lld scan as a full
  // 64-bit integer.
  EXPECT_EQ(offer["origin"]["sessionId"], int64_t{4611731400430051336});
  // Index 1 is the second ssrc-group line of the video section. Its ssrcs stay one string of
  // space-separated ids.
  EXPECT_EQ(offer["media"][1]["ssrcGroups"][1],
            Json::parse(R"({"semantics": "FEC-RS", "ssrcs": "2882400001 2882400003"})"));
  // rtp[4] is the fifth rtpmap of the video section, payload 100. It has no encoding part after
  // the rate, so no encoding member is written.
  EXPECT_EQ(offer["media"][1]["rtp"][4],
            Json::parse(R"({"payload": 100, "codec": "rs-fec", "rate": 90000})"));
  EXPECT_EQ(offer["media"][2]["crypto"][0]["suite"], "AES_CM_128_HMAC_SHA1_80");
  // The system's own SCTP attributes have no scan parser.
  EXPECT_FALSE(offer["media"][2].contains("qz-sctp"));
}

// Lines that both modes read the same way give the same description.
TEST_F(ScanModeTest, AgreesWithGrammarModeWhereBothReadTheSame) {
  // Adding a line here asserts two things: both modes give the same JSON for it, and scan mode
  // prints nothing for it.
  const char* lines[] = {
      "v=0",
      "c=IN IP4 0.0.0.0",
      "c=IN IP4 224.2.1.1/127",
      "c=IN IP6 ::1",
      "b=AS:2000",
      "b=TIAS:64000",
      "t=0 0",
      "o=- 1234 2 IN IP4 127.0.0.1",
      "o=- 4611731400430051336 2 IN IP4 127.0.0.1",
      "a=mid:0",
      "a=msid:stream track",
      "a=setup:actpass",
      "a=rtcp-mux",
      "a=rtcp-rsize",
      "a=extmap-allow-mixed",
      "a=control:trackID=1",
      "a=maxptime:60",
      "a=sendrecv",
      "a=recvonly",
      "a=sendonly",
      "a=inactive",
      "a=ice-lite",
      "a=ice-ufrag:Qx7v",
      "a=ice-pwd:g2Rf8kVb1TcZ0mPq4sLw9NdY",
      "a=ice-options:trickle",
      "a=x-vrtc-flag:1",
      "a=ts-refclk:ptp=IEEE1588-2008:39-A7-94-FF-FE-07-CB-D0:37",
      "a=mediaclk:direct=0",
      "a=group:BUNDLE 0 1 2",
      "a=rtcp-fb:96 nack pli",
      "a=rtcp-fb:* transport-cc",
      "a=ssrc-group:FEC-RQ 1 2",
      "a=ssrc:1001 cname:peer17cname",
      "a=extmap:3 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01",
      "a=extmap:6/sendonly urn:3gpp:video-orientation",
      "a=rtpmap:111 opus/48000/2",
      "a=rtpmap:100 rs-fec/90000",
      "a=fmtp:111 minptime=10;useinbandfec=1",
      "a=fingerprint:sha-256 4A:1F:9C:22",
      "a=candidate:1467250027 1 udp 2122260223 192.0.2.10 54400 typ host generation 0 network-id 1 network-cost 10",
      "a=candidate:435653019 1 tcp 1845501695 192.0.2.10 9 typ host tcptype active generation 0",
      "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:3TjdKvY0pWQpV1rWm8kFf2lQhCwGxZb9sN4oPq7e|2^31|1:1",
      "a=rtcp:9 IN IP4 0.0.0.0",
      "a=sctpmap:5000 vrtc-datachannel 262144",
      "a=rid:h send max-width=1280;max-height=720",
      "a=simulcast:send h;m;l",
      "a=simulcast:send 1;2;3 recv 4",
      "m=audio 9 UDP/TLS/RTP/SAVPF 111 103",
  };
  for (const char* line : lines) {
    // Each line follows a media line, so attribute, bandwidth and connection lines have a media
    // object to go into in both modes.
    const std::string sdp = std::string("m=audio 9 RTP/AVP 0\r\n") + line + "\r\n";
    // The switch is set before each parse because SetUp, and the previous iteration, left it in
    // scan mode.
    setUseRegexSdpParser(true);
    Json grammar = parse(sdp);
    setUseRegexSdpParser(false);
    // Only the scan-mode parse is captured. Any printed text means scan mode rejected a line of
    // the list.
    testing::internal::CaptureStdout();
    Json scan = parse(sdp);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << line;
    // On a mismatch, the message shows both JSON dumps one above the other so they can be compared
    // directly.
    EXPECT_EQ(scan, grammar) << line << "\nscan:    " << scan.dump() << "\ngrammar: " << grammar.dump();
  }
}

}  // namespace
}  // namespace sdpengine
