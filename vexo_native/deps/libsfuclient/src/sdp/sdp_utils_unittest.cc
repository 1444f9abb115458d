/*
 * Tests Sdp::Utils functions that read parsed descriptions and compares their results with
 * expected JSON. The inputs are short SDP bodies behind a fixed session header. Covered are RTP
 * capabilities, DTLS and SRTP parameters, cname and RTP encodings, FEC encodings, codec names,
 * fmtp merging and SCTP options. One test routes Logger output into a collector and an error log
 * capture to check the lines getRtpEncodings emits. The last test checks that the parse-mode
 * switch reaches the SDP engine's parser setting.
 */
#include "vexo_native/deps/libsfuclient/src/sdp/utils.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "nlohmann/json.hpp"
#include "sdp_engine/parser.h"
#include "sdp_engine/writer.h"
#include "test/scoped_log_capture.h"
#include "vexo_native/deps/libsfuclient/include/logger.h"

namespace sfuclient {
namespace Sdp {
namespace {

using json = nlohmann::json;

// Logger handler that keeps each payload as a string, in arrival order.
struct TraceCollector : Logger::LogHandlerInterface {
  void OnLog(Logger::LogLevel, char* payload, size_t len) override { lines.emplace_back(payload, len); }
  std::vector<std::string> lines;
};

// Minimal session header, so each test supplies only media lines.
const char kHeader[] = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";

// The body is appended to kHeader before parsing.
json Parse(const std::string& body) { return sdpengine::parse(kHeader + body); }

TEST(SdpUtilsTest, ExtractRtpCapabilities) {
  const json sdp = Parse(
      "m=audio 9 UDP/TLS/RTP/SAVPF 111 0 111\r\n"
      "a=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level\r\n"
      "a=rtpmap:111 opus/48000/2\r\n"
      "a=rtpmap:0 PCMU/8000\r\n"
      "a=rtcp-fb:111 transport-cc\r\n"
      "a=rtcp-fb:111 nack pli\r\n"
      "a=fmtp:111 minptime=10;useinbandfec=1\r\n"
      "m=audio 9 UDP/TLS/RTP/SAVPF 8\r\n"
      "a=rtpmap:8 PCMA/8000\r\n"
      "m=video 9 UDP/TLS/RTP/SAVPF 96 97\r\n"
      "a=extmap:3 urn:ietf:params:rtp-hdrext:sdes:mid\r\n"
      "a=rtpmap:97 H264/90000\r\n"
      "a=rtpmap:96 VP8/90000\r\n"
      "a=rtpmap:96 VP9/90000\r\n"
      "a=fmtp:97 profile-level-id=42e01f;packetization-mode=1\r\n"
      "m=application 9 UDP/DTLS/SCTP vrtc-datachannel\r\n");
  // Codecs come out in ascending payload order: 0, 96, 97, 111. Payload 111, listed twice, yields
  // one codec. Of the two rtpmap lines for 96, the later VP9 one is kept. The second audio
  // section's PCMA and the application section add nothing.
  const json caps = Utils::extractRtpCapabilities(sdp);
  // Audio codecs carry channels, 1 for PCMU. An rtcp-fb line without a parameter gives no
  // parameter key. Numeric fmtp values become numbers, while 42e01f stays text.
  const json expected = {
      {"codecs",
       json::array(
           {{{"mimeType", "audio/PCMU"}, {"kind", "audio"}, {"clockRate", 8000}, {"preferredPayloadType", 0},
             {"rtcpFeedback", json::array()}, {"parameters", json::object()}, {"channels", 1}},
            {{"mimeType", "video/VP9"}, {"kind", "video"}, {"clockRate", 90000}, {"preferredPayloadType", 96},
             {"rtcpFeedback", json::array()}, {"parameters", json::object()}},
            {{"mimeType", "video/H264"}, {"kind", "video"}, {"clockRate", 90000}, {"preferredPayloadType", 97},
             {"rtcpFeedback", json::array()},
             {"parameters", {{"profile-level-id", "42e01f"}, {"packetization-mode", 1}}}},
            {{"mimeType", "audio/opus"}, {"kind", "audio"}, {"clockRate", 48000}, {"preferredPayloadType", 111},
             {"rtcpFeedback", json::array({{{"type", "transport-cc"}}, {{"type", "nack"}, {"parameter", "pli"}}})},
             {"parameters", {{"minptime", 10}, {"useinbandfec", 1}}}, {"channels", 2}}})},
      {"headerExtensions",
       json::array({{{"kind", "audio"}, {"uri", "urn:ietf:params:rtp-hdrext:ssrc-audio-level"}, {"preferredId", 1}},
                    {{"kind", "video"}, {"uri", "urn:ietf:params:rtp-hdrext:sdes:mid"}, {"preferredId", 3}}})},
      {"fecMechanisms", json::array()}};
  // dump(1) prints the actual value on failure.
  EXPECT_EQ(caps, expected) << caps.dump(1);
  // Feedback for all payloads is not a number: the conversion error leaves.
  EXPECT_THROW(Utils::extractRtpCapabilities(Parse("m=video 9 RTP/AVP 96\r\na=rtpmap:96 VP8/90000\r\n"
                                                   "a=rtcp-fb:* nack\r\n")),
               std::invalid_argument);
}

// The role follows a=setup of an active section: active gives client and actpass gives auto, while
// holdconn or a port-0 section gives an empty role. A session fingerprint is used when present,
// otherwise the section's own; none at all gives an empty object. Crypto is read at session or
// section level, and none gives null.
TEST(SdpUtilsTest, ExtractDtlsAndSrtpParameters) {
  const std::string fp = "a=fingerprint:sha-256 AB:CD\r\n";
  struct Case {
    const char* name;
    std::string sdp;
    json dtls;
    json srtp;
  } cases[] = {
      {"active section", fp + "m=audio 9 RTP/SAVPF 0\r\na=ice-ufrag:u\r\na=setup:active\r\n"
                               "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:AAAA\r\n",
       {{"role", "client"}, {"fingerprints", json::array({{{"algorithm", "sha-256"}, {"value", "AB:CD"}}})}},
       json::array({{{"id", 1}, {"suite", "AES_CM_128_HMAC_SHA1_80"}, {"config", "inline:AAAA"}}})},
      {"port 0 is never active", fp + "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:BBBB\r\n"
                                      "m=audio 0 RTP/SAVPF 0\r\na=ice-ufrag:u\r\na=setup:passive\r\n"
                                      "a=fingerprint:sha-1 11:22\r\n",
       {{"role", ""}, {"fingerprints", json::array({{{"algorithm", "sha-256"}, {"value", "AB:CD"}}})}},
       json::array({{{"id", 2}, {"suite", "AES_CM_128_HMAC_SHA1_32"}, {"config", "inline:BBBB"}}})},
      {"section fingerprint, holdconn", "m=audio 9 RTP/SAVPF 0\r\na=ice-ufrag:u\r\na=setup:holdconn\r\n"
                                        "a=fingerprint:sha-1 11:22\r\n",
       {{"role", ""}, {"fingerprints", json::array({{{"algorithm", "sha-1"}, {"value", "11:22"}}})}}, json()},
      {"no fingerprint", "m=audio 9 RTP/SAVPF 0\r\na=ice-ufrag:u\r\na=setup:actpass\r\n", json::object(),
       json()},
      {"actpass", fp + "m=audio 9 RTP/SAVPF 0\r\na=ice-ufrag:u\r\na=setup:actpass\r\n",
       {{"role", "auto"}, {"fingerprints", json::array({{{"algorithm", "sha-256"}, {"value", "AB:CD"}}})}},
       json()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both extractors run on the same parsed description.
    const json sdp = Parse(c.sdp);
    EXPECT_EQ(Utils::extractDtlsParameters(sdp), c.dtls);
    EXPECT_EQ(Utils::extractSrtpParameters(sdp), c.srtp);
  }
}

// Each ssrc-group semantics maps to one key under the group's first ssrc: FID to rtx, FEC-RS to
// rsfec, FEC-FR to flexfec, FEC-RQ to rqfec. Encodings come out in ascending primary ssrc, so
// groups listed 30, 10, 20 give 10, 20, 30. A group with one ssrc adds no key.
TEST(SdpUtilsTest, GetCnameAndRtpEncodings) {
  struct Case {
    const char* name;
    std::string lines;
    json encodings;
  } cases[] = {
      {"rtx pair", "a=ssrc:1111 cname:c\r\na=ssrc:2222 cname:c\r\na=ssrc-group:FID 1111 2222\r\n",
       json::array({{{"ssrc", 1111}, {"rtx", {{"ssrc", 2222}}}}})},
      {"rtx and rs-fec",
       "a=ssrc:1111 cname:c\r\na=ssrc:2222 cname:c\r\na=ssrc:3333 cname:c\r\n"
       "a=ssrc-group:FID 1111 2222\r\na=ssrc-group:FEC-RS 1111 3333\r\n",
       json::array({{{"ssrc", 1111}, {"rtx", {{"ssrc", 2222}}}, {"rsfec", {{"ssrc", 3333}}}}})},
      {"simulcast in ascending order",
       "a=ssrc:30 cname:c\r\na=ssrc:31 cname:c\r\na=ssrc:10 cname:c\r\na=ssrc:11 cname:c\r\n"
       "a=ssrc:20 cname:c\r\na=ssrc:21 cname:c\r\n"
       "a=ssrc-group:FID 30 31\r\na=ssrc-group:FID 10 11\r\na=ssrc-group:FID 20 21\r\n",
       json::array({{{"ssrc", 10}, {"rtx", {{"ssrc", 11}}}},
                    {{"ssrc", 20}, {"rtx", {{"ssrc", 21}}}},
                    {{"ssrc", 30}, {"rtx", {{"ssrc", 31}}}}})},
      {"flexfec and rqfec, no rtx",
       "a=ssrc:5 cname:c\r\na=ssrc:6 cname:c\r\na=ssrc:7 cname:c\r\n"
       "a=ssrc-group:FEC-FR 5 6\r\na=ssrc-group:FEC-RQ 5 7\r\n",
       json::array({{{"ssrc", 5}, {"rqfec", {{"ssrc", 7}}}, {"flexfec", {{"ssrc", 6}}}}})},
      {"short group is left out", "a=ssrc:5 cname:c\r\na=ssrc-group:FID 5\r\n",
       json::array({{{"ssrc", 5}}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json media = Parse("m=video 9 RTP/AVP 96\r\n" + c.lines)["media"][0];
    EXPECT_EQ(Utils::getCname(media), "c");
    EXPECT_EQ(Utils::getRtpEncodings(media), c.encodings);
  }
  // No ssrcs at all, or a cname attribute without a value, give an empty cname.
  EXPECT_EQ(Utils::getCname(json::object()), "");
  EXPECT_EQ(Utils::getCname({{"ssrcs", json::array({{{"id", 1}, {"attribute", "cname"}}})}}), "");

  ::test::ScopedLogCapture log(rtc::LS_ERROR);
  TraceCollector traces;
  Logger::SetHandler(&traces);
  Logger::SetLogLevel(Logger::LogLevel::LOG_TRACE);
  // Empty and missing ssrcs both return an empty array, and the error line checked below is logged
  // along the way.
  EXPECT_EQ(Utils::getRtpEncodings({{"ssrcs", json::array()}}), json::array());
  EXPECT_EQ(Utils::getRtpEncodings(json::object()), json::array());
  // Level and handler are reset while traces is still alive, so later logging cannot reach it.
  Logger::SetLogLevel(Logger::LogLevel::LOG_NONE);
  Logger::SetHandler(nullptr);
  // The first collected line is the entry trace of getRtpEncodings.
  EXPECT_EQ(traces.lines.front(), "[TRACE] Sdp::Utils::getRtpEncodings()");
  EXPECT_TRUE(log.Contains(
      "[ERROR] Sdp::Utils::getRtpEncodings() | throwing SfuClientError: no a=ssrc lines found"));
  // A non-numeric ssrc in a group, here "1 x", ends in std::invalid_argument.
  EXPECT_THROW(Utils::getRtpEncodings({{"ssrcs", json::array({{{"id", 1}}})},
                                       {"ssrcGroups", json::array({{{"semantics", "FID"},
                                                                    {"ssrcs", "1 x"}}})}}),
               std::invalid_argument);
}

// In every case rsfec, rqfec and flexfec leave the first encoding, and at most one comes back as a
// one-entry "fec" list chosen by the codec list. Audio or rs-fec give ssrc 11, VP8 with rq-fec
// gives 12, flexfec-03 gives 13, and plain VP8 gives no fec. The second encoding, with none of
// these keys, stays unchanged.
TEST(SdpUtilsTest, FillFecEncodings) {
  const json encodings = json::array(
      {{{"ssrc", 1}, {"rsfec", {{"ssrc", 11}}}, {"rqfec", {{"ssrc", 12}}}, {"flexfec", {{"ssrc", 13}}},
        {"rtx", {{"ssrc", 2}}}},
       {{"ssrc", 3}, {"maxBitrate", 100}}});
  struct Case {
    const char* name;
    json codecs;
    json firstFec;  // null: no "fec"
  } cases[] = {
      {"audio", json::array({{{"mimeType", "audio/opus"}}, {{"mimeType", "video/rq-fec"}}}),
       json::array({{{"ssrc", 11}}})},
      {"rq", json::array({{{"mimeType", "video/VP8"}}, {{"mimeType", "video/rq-fec"}}}),
       json::array({{{"ssrc", 12}}})},
      {"rs", json::array({{{"mimeType", "video/rs-fec"}}, {{"mimeType", "video/rq-fec"}}}),
       json::array({{{"ssrc", 11}}})},
      {"flexfec", json::array({{{"mimeType", "video/flexfec-03"}}}), json::array({{{"ssrc", 13}}})},
      {"none", json::array({{{"mimeType", "video/VP8"}}}), json()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json parameters = {{"codecs", c.codecs}, {"encodings", encodings}};
    Utils::fillFecEncodings(parameters);
    json expectedFirst = {{"ssrc", 1}, {"rtx", {{"ssrc", 2}}}};
    if (!c.firstFec.is_null()) expectedFirst["fec"] = c.firstFec;
    EXPECT_EQ(parameters["encodings"][0], expectedFirst);
    EXPECT_EQ(parameters["encodings"][1], json({{"ssrc", 3}, {"maxBitrate", 100}}));
  }
}

// The name is the part after the slash; the 16-character subtype comes back as its first 12
// characters. A type part of "toolong", or no slash at all, gives an empty name.
TEST(SdpUtilsTest, GetCodecName) {
  struct Case {
    const char* mime;
    const char* name;
  } cases[] = {{"video/H264", "H264"},     {"audio/opus", "opus"},
               {"video/flexfec-03", "flexfec-03"}, {"video/abcdefghijklmnop", "abcdefghijkl"},
               {"toolong/x", ""},          {"nokind", ""}};
  for (const Case& c : cases) EXPECT_EQ(Utils::getCodecName({{"mimeType", c.mime}}), c.name) << c.mime;
}

// Offer codecs are matched to answer payloads by payloadType, and "audio/OPUS" matches as opus.
// sprop-stereo true or false becomes stereo=1 or 0, merged into that payload's fmtp with keys in
// alphabetical order. Payload 113, absent from the answer, gets nothing.
TEST(SdpUtilsTest, ApplyCodecParameters) {
  const json offer = {{"codecs", json::array({{{"mimeType", "audio/OPUS"}, {"payloadType", 111},
                                               {"parameters", {{"sprop-stereo", true}}}},
                                              {{"mimeType", "audio/opus"}, {"payloadType", 112},
                                               {"parameters", {{"sprop-stereo", false}}}},
                                              {{"mimeType", "audio/opus"}, {"payloadType", 113},
                                               {"parameters", {{"sprop-stereo", true}}}}})}};
  json answer = Parse("m=audio 9 RTP/AVP 111 112\r\na=rtpmap:111 opus/48000/2\r\n"
                      "a=rtpmap:112 opus/48000/2\r\na=fmtp:111 useinbandfec=1;minptime=10\r\n")["media"][0];
  Utils::applyCodecParameters(offer, answer);
  EXPECT_EQ(answer["fmtp"], json::array({{{"payload", 111}, {"config", "minptime=10;stereo=1;useinbandfec=1"}},
                                         {{"payload", 112}, {"config", "stereo=0"}}}));
  // A section with no fmtp list gets one built from its rtp entries.
  json noFmtp = {{"rtp", json::array({{{"payload", 111}}})}};
  Utils::applyCodecParameters(offer, noFmtp);
  EXPECT_EQ(noFmtp["fmtp"], json::array({{{"payload", 111}, {"config", "stereo=1"}}}));
}

// Only the first application section gets the two options, as the strings "1" and "0". The audio
// section and the second application section stay untouched.
TEST(SdpUtilsTest, SetApplicationSctpOptions) {
  json sdp = Parse("m=audio 9 RTP/AVP 0\r\nm=application 9 UDP/DTLS/SCTP vrtc-datachannel\r\n"
                   "m=application 9 UDP/DTLS/SCTP vrtc-datachannel\r\n");
  Utils::setApplicationSctpOptions(sdp, true, false);
  EXPECT_EQ(sdp["media"][1]["qz-sctp"], "1");
  EXPECT_EQ(sdp["media"][1]["optimize-sctp"], "0");
  EXPECT_FALSE(sdp["media"][2].contains("qz-sctp"));
  EXPECT_FALSE(sdp["media"][0].contains("qz-sctp"));
  // write gets a copy. The writer emits the options as a=qz-sctp and a=optimize-sctp lines.
  json copy = sdp;
  const std::string text = sdpengine::write(copy);
  EXPECT_NE(text.find("a=qz-sctp:1\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("a=optimize-sctp:0\r\n"), std::string::npos) << text;

  // A description with no application section, and an empty object, are both left unchanged.
  json noApp = Parse("m=audio 9 RTP/AVP 0\r\n");
  const json before = noApp;
  Utils::setApplicationSctpOptions(noApp, true, true);
  EXPECT_EQ(noApp, before);
  json empty = json::object();
  Utils::setApplicationSctpOptions(empty, true, true);
  EXPECT_EQ(empty, json::object());
}

// The switch sets the engine's parser mode, read back through useRegexSdpParser; the test leaves
// it on true.
TEST(SdpUtilsTest, ParseModeSwitchReachesTheParser) {
  Utils::setParseSdpUseRegex(false);
  EXPECT_FALSE(sdpengine::useRegexSdpParser());
  Utils::setParseSdpUseRegex(true);
  EXPECT_TRUE(sdpengine::useRegexSdpParser());
}

}  // namespace
}  // namespace Sdp
}  // namespace sfuclient
