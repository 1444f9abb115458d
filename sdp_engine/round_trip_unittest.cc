// Parse-then-write round trips of whole descriptions and of every attribute
// form the grammar knows, in grammar mode.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sdp_engine/parser.h"
#include "sdp_engine/test/sdp_fixtures.h"
#include "sdp_engine/writer.h"

namespace sdpengine {
namespace {

using Json = nlohmann::json;

// Parameterized over fixtures. SetUp selects grammar mode because the switch is process-wide and
// another test may have changed it.
class RoundTripTest : public ::testing::TestWithParam<test::Fixture> {
 protected:
  void SetUp() override { setUseRegexSdpParser(true); }
};

// Instantiated only on fixtures whose grammar_order flag is set, since its test demands
// byte-for-byte output.
class GrammarOrderRoundTripTest : public RoundTripTest {};

TEST_P(GrammarOrderRoundTripTest, WrittenBackByteForByte) {
  const std::string text = test::WithCrLf(GetParam().text);
  Json session = parse(text);
  // The writer must reproduce the CRLF text exactly, with every line in the same order and form.
  EXPECT_EQ(write(session), text);
}

std::vector<test::Fixture> GrammarOrderFixtures() {
  std::vector<test::Fixture> fixtures;
  for (const test::Fixture& fixture : test::AllFixtures()) {
    if (fixture.grammar_order) fixtures.push_back(fixture);
  }
  return fixtures;
}

// gtest test names come from each fixture's name, so those names must be unique and made of
// letters, digits and underscores.
std::string FixtureName(const ::testing::TestParamInfo<test::Fixture>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, GrammarOrderRoundTripTest,
                         ::testing::ValuesIn(GrammarOrderFixtures()), FixtureName);

// Runs on all fixtures. It checks the weaker property that parse(write(parse(x))) equals parse(x),
// and then that writing again changes nothing.
TEST_P(RoundTripTest, ParsingWhatWasWrittenGivesTheSameDescription) {
  const std::string text = test::WithCrLf(GetParam().text);
  const Json first = parse(text);
  // write is given a copy, and first is kept as parsed for the comparison below.
  Json copy = first;
  const std::string written = write(copy);
  EXPECT_EQ(parse(written), first) << written;
  // Writing is stable from then on.
  Json again = parse(written);
  EXPECT_EQ(write(again), written);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RoundTripTest, ::testing::ValuesIn(test::AllFixtures()),
                         FixtureName);

TEST(RoundTripFixtureTest, ServerAnswerCarriesTheSystemsOwnAttributes) {
  setUseRegexSdpParser(true);
  Json answer = parse(test::WithCrLf(test::kServerAnswer));
  // A reference, so the edits below change the answer that is written.
  Json& application = answer["media"][2];
  EXPECT_EQ(application["type"], "application");
  EXPECT_EQ(application["qz-sctp"], "1");
  EXPECT_EQ(application["optimize-sctp"], "1");
  EXPECT_EQ(application["crypto"][0]["suite"], "AES_CM_128_HMAC_SHA1_80");
  EXPECT_EQ(application["sctpmap"],
            Json::parse(R"({"sctpmapNumber": 5000, "app": "vrtc-datachannel", "maxMessageSize": 262144})"));
  EXPECT_EQ(answer["media"][1]["rtp"][3], Json::parse(R"({"payload": 101, "codec": "rq-fec", "rate": 90000})"));
  EXPECT_EQ(answer["icelite"], "ice-lite");
  EXPECT_EQ(answer["fingerprint"]["type"], "sha-512");

  // The receive handler switches the variant off and writes the offer again.
  application["qz-sctp"] = "0";
  application["optimize-sctp"] = "0";
  std::string text = write(answer);
  EXPECT_NE(text.find("\r\na=qz-sctp:0\r\na=optimize-sctp:0\r\n"), std::string::npos);
}

TEST(RoundTripFixtureTest, StreamOfferKeepsItsFecGroups) {
  setUseRegexSdpParser(true);
  Json offer = parse(test::WithCrLf(test::kServerStreamOffer));
  ASSERT_EQ(offer["media"].size(), 4u);
  // Both ssrc-group lines of the second section are kept as list elements in their line order.
  EXPECT_EQ(offer["media"][1]["ssrcGroups"],
            Json::parse(R"([{"semantics": "FID", "ssrcs": "2001 2002"},
                            {"semantics": "FEC-RQ", "ssrcs": "2001 2003"}])"));
  EXPECT_EQ(offer["media"][3]["ssrcGroups"][0]["semantics"], "FEC-RS");
  EXPECT_EQ(offer["media"][2]["port"], 0);
  EXPECT_EQ(offer["media"][2]["direction"], "inactive");
}

// Every attribute form of the grammar, inside a media section: the written
// section holds the line exactly as it was read.
TEST(RoundTripLineTest, EveryGrammarLineFormRoundTrips) {
  setUseRegexSdpParser(true);
  const char* lines[] = {
      "c=IN IP4 0.0.0.0",
      "c=IN IP4 233.252.0.1/127",
      "c=IN IP6 2001:db8::1",
      "b=AS:2000",
      "b=TIAS:1500000",
      "b=CT:64",
      "b=RR:800",
      "b=RS:400",
      "a=rtpmap:111 opus/48000/2",
      "a=rtpmap:96 VP8/90000",
      "a=rtpmap:100 rs-fec/90000",
      "a=rtpmap:101 rq-fec/90000",
      "a=rtpmap:102 flexfec-03/90000",
      "a=rtpmap:13 CN",
      "a=fmtp:111 minptime=10;useinbandfec=1",
      "a=fmtp:98 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f",
      "a=control:trackID=2",
      "a=control:*",
      "a=rtcp-fb:96 nack",
      "a=rtcp-fb:96 nack pli",
      "a=rtcp-fb:* transport-cc",
      "a=rtcp-fb:96 ccm fir",
      "a=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level",
      "a=extmap:6/sendonly urn:3gpp:video-orientation",
      "a=extmap:7/recvonly urn:ietf:params:rtp-hdrext:encrypt urn:ietf:params:rtp-hdrext:csrc-audio-level vad=on",
      "a=extmap:12 urn:norvane:rtp-header-ext:fec-info",
      "a=extmap:14 urn:norvane:rtp-header-ext:ptp-time-stamp",
      "a=extmap-allow-mixed",
      "a=setup:actpass",
      "a=setup:passive",
      "a=mid:0",
      "a=mid:video-main",
      "a=qz-sctp:1",
      "a=qz-sctp:0",
      "a=optimize-sctp:1",
      "a=optimize-sctp:0",
      "a=msid:stream-7f3a video-8e4b",
      "a=ptime:20",
      "a=maxptime:120",
      "a=sendrecv",
      "a=recvonly",
      "a=sendonly",
      "a=inactive",
      "a=ice-lite",
      "a=ice-ufrag:Qx7v",
      "a=ice-pwd:x9cml/YzichV2+XlhiMu8g",
      "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:3TjdKvY0pWQpV1rWm8kFf2lQhCwGxZb9sN4oPq7e|2^31|1:1",
      "a=crypto:2 AEAD_AES_256_GCM inline:d0RmdmcmVCspeEc3QGZiNWpVLFJhQX1cfHAwJSoj KDR=1",
      "a=fingerprint:sha-256 4A:1F:9C:22:7B:E0:55:13:AC:6D:0F:88:31:B2:CE:47:90:1A:DD:6E:3C:F5:28:B9:07:64:E1:3A:5F:C8:92:0B",
      "a=candidate:1467250027 1 udp 2122260223 192.0.2.10 54400 typ host",
      "a=candidate:1467250027 1 udp 2122260223 192.0.2.10 54400 typ host generation 0 network-id 1 network-cost 10",
      "a=candidate:842163049 1 udp 1677729535 203.0.113.7 54400 typ srflx raddr 192.0.2.10 rport 54400 generation 0",
      "a=candidate:435653019 1 tcp 1845501695 192.0.2.10 9 typ host tcptype active generation 0 network-id 1",
      "a=candidate:2587432761 1 udp 2122262783 2001:db8:4:12::7 54402 typ host network-cost 50",
      "a=end-of-candidates",
      "a=remote-candidates:1 192.0.2.7 49170 2 192.0.2.7 49171",
      "a=ice-options:trickle",
      "a=ssrc-group:FID 2882400001 2882400002",
      "a=ssrc-group:FEC-FR 2882400001 2882400004",
      "a=ssrc-group:FEC-RS 2882400001 2882400003",
      "a=ssrc-group:FEC-RQ 2882400001 2882400005",
      "a=ssrc:2882400001 cname:u7Hc1kPq0RzLw3Ab",
      "a=ssrc:2882400001 msid:stream-7f3a video-8e4b",
      "a=ssrc:2882400001 mslabel",
      "a=msid-semantic: WMS stream-7f3a",
      "a=group:BUNDLE 0 1 2",
      "a=group:LS a0 v0",
      "a=rtcp-mux",
      "a=rtcp-rsize",
      "a=rtcp:9",
      "a=rtcp:9 IN IP4 0.0.0.0",
      "a=sctpmap:5000 vrtc-datachannel 262144",
      "a=sctpmap:5000 vrtc-datachannel",
      "a=x-vrtc-flag:1",
      "a=rid:h send max-width=1280;max-height=720",
      "a=rid:1 recv",
      "a=imageattr:97 send [x=1280,y=720]",
      "a=imageattr:* send [x=800,y=640] [x=480,y=320] recv [x=330,y=250]",
      "a=simulcast:send h;m;l",
      "a=simulcast:send 1;2,3 recv 4",
      "a=framerate:29.97",
      "a=framerate:12.5",
      "a=source-filter: incl IN IP4 233.252.0.1 192.0.2.5",
      "a=ts-refclk:ptp=IEEE1588-2008:39-A7-94-FF-FE-07-CB-D0:37",
      "a=mediaclk:direct=0",
  };
  // Each line is parsed alone inside this video section.
  const std::string media_line = "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n";
  for (const char* line : lines) {
    Json session = parse(media_line + line + "\r\n");
    // The written text starts with "v=0" and "s=-" even though the input had neither line.
    EXPECT_EQ(write(session), "v=0\r\ns=-\r\n" + media_line + line + "\r\n") << line;
  }
  // Media lines on their own, including a port with a count and a non-numeric format list.
  for (const char* line : {"m=video 51372/2 RTP/AVP 97 98", "m=application 9 UDP/DTLS/SCTP vrtc-datachannel",
                           "m=audio 0 RTP/AVP 0", "m=application 9 DTLS/SCTP 5000",
                           "m=application 9 SCTP 5000"}) {
    Json session = parse(std::string(line) + "\r\n");
    EXPECT_EQ(write(session), std::string("v=0\r\ns=-\r\n") + line + "\r\n") << line;
  }
}

// Lines the grammar reads only in part: what is written is what it kept.
TEST(RoundTripLineTest, PartlyReadLinesAreWrittenFromWhatWasKept) {
  setUseRegexSdpParser(true);
  struct Case {
    const char* line;
    const char* written;
  };
  // What was kept decides the output: "30" is f-typed and comes back as "30.0", the missing space
  // after "msid-semantic:" is added, fields past the pattern are dropped, and "x" under ptime
  // becomes 0.
  const Case cases[] = {
      {"a=framerate:30", "a=framerate:30.0"},
      {"a=msid-semantic:WMS *", "a=msid-semantic: WMS *"},
      {"a=ice-options:trickle renomination", "a=ice-options:trickle"},
      {"a=mid:a b", "a=mid:a"},
      {"a=simulcast: send 1;2", "a=simulcast: "},
      {"a=candidate:1 1 udp 9 192.0.2.1 5 typ host generation 0 ufrag Ab network-id 2",
       "a=candidate:1 1 udp 9 192.0.2.1 5 typ host generation 0"},
      {"a=ptime:x", "a=ptime:0"},
  };
  const std::string media_line = "m=audio 9 RTP/AVP 0\r\n";
  for (const Case& c : cases) {
    Json session = parse(media_line + c.line + "\r\n");
    EXPECT_EQ(write(session), "v=0\r\ns=-\r\n" + media_line + c.written + "\r\n") << c.line;
  }
}

}  // namespace
}  // namespace sdpengine
