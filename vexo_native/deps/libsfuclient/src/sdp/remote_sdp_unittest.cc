// Remote SDP and media sections against fixture offers: every description
// written is checked by an offer/answer checker (RFC 3264, RFC 8829, setup
// roles of RFC 5763) and re-parsed with the SDP engine.
#include "vexo_native/deps/libsfuclient/src/sdp/remote_sdp.h"

#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "nlohmann/json.hpp"
#include "sdp_engine/parser.h"
#include "sdp_engine/writer.h"
#include "test/sdp/offer_answer_checker.h"
#include "vexo_native/deps/libsfuclient/src/sdp/utils.h"

namespace sfuclient {
namespace Sdp {
namespace {

using json = nlohmann::json;
using ::test::BundleMids;
using ::test::CheckOffer;
using ::test::CheckOfferAnswer;
using ::test::Direction;
using ::test::Port;
using ::test::Split;

// A sending peer's local offer: opus, VP8 with RTX and three simulcast rids,
// and a data channel.
const char kLocalOffer[] =
    "v=0\r\n"
    "o=- 4611731400430051336 2 IN IP4 127.0.0.1\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=group:BUNDLE 0 1 2\r\n"
    "a=extmap-allow-mixed\r\n"
    "a=msid-semantic: WMS stream\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111 0\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:loca\r\n"
    "a=ice-pwd:localpasswordlocalpassword\r\n"
    "a=fingerprint:sha-256 AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99\r\n"
    "a=setup:actpass\r\n"
    "a=mid:0\r\n"
    "a=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level\r\n"
    "a=extmap:3 urn:ietf:params:rtp-hdrext:sdes:mid\r\n"
    "a=extmap-allow-mixed\r\n"
    "a=sendonly\r\n"
    "a=rtcp-mux\r\n"
    "a=rtpmap:111 opus/48000/2\r\n"
    "a=rtcp-fb:111 transport-cc\r\n"
    "a=fmtp:111 minptime=10;useinbandfec=1\r\n"
    "a=rtpmap:0 PCMU/8000\r\n"
    "a=ssrc:1001 cname:localcname\r\n"
    "a=ssrc:1001 msid:stream audio-track\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96 97\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:loca\r\n"
    "a=ice-pwd:localpasswordlocalpassword\r\n"
    "a=setup:actpass\r\n"
    "a=mid:1\r\n"
    "a=extmap:3 urn:ietf:params:rtp-hdrext:sdes:mid\r\n"
    "a=extmap:4 urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id\r\n"
    "a=sendonly\r\n"
    "a=rtcp-mux\r\n"
    "a=rtcp-rsize\r\n"
    "a=rtpmap:96 VP8/90000\r\n"
    "a=rtcp-fb:96 nack\r\n"
    "a=rtcp-fb:96 nack pli\r\n"
    "a=rtpmap:97 rtx/90000\r\n"
    "a=fmtp:97 apt=96\r\n"
    "a=rid:q send\r\n"
    "a=rid:h send\r\n"
    "a=rid:f recv\r\n"
    "a=simulcast:send q;h;f\r\n"
    "m=application 9 UDP/DTLS/SCTP vrtc-datachannel\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:loca\r\n"
    "a=ice-pwd:localpasswordlocalpassword\r\n"
    "a=setup:actpass\r\n"
    "a=mid:2\r\n"
    "a=sctp-port:5000\r\n";

// Server ICE parameters. The iceLite key is what makes the written session carry a=ice-lite, which
// the first test checks.
json IceParameters() {
  return {{"usernameFragment", "srvufrag"}, {"password", "serverpassword123"}, {"iceLite", true}};
}

// One UDP and one passive TCP host candidate, in that order. SendAnswersLocalOffer reads
// candidates[0] and [1] of the written video section to check that only the TCP one gets a
// tcptype.
json IceCandidates() {
  return json::array({{{"foundation", "udpcandidate"},
                       {"ip", "192.0.2.10"},
                       {"port", 40000},
                       {"priority", 1076302079},
                       {"protocol", "udp"},
                       {"type", "host"}},
                      {{"foundation", "tcpcandidate"},
                       {"ip", "192.0.2.10"},
                       {"port", 443},
                       {"priority", 1076276479},
                       {"protocol", "tcp"},
                       {"type", "host"},
                       {"tcpType", "passive"}}});
}

// Two fingerprints with role auto. The written description holds only the sha-256 entry and no
// sha-1 text. The tests set the role through UpdateDtlsRole before reading setup values.
json DtlsParameters() {
  return {{"role", "auto"},
          {"fingerprints",
           json::array({{{"algorithm", "sha-1"}, {"value", "01:02:03"}},
                        {{"algorithm", "sha-256"}, {"value", "0A:0B:0C:0D"}}})}};
}

// Port 5000 matches the sctp-port of the local offer's application section.
json SctpParameters() { return {{"port", 5000}, {"OS", 1024}, {"MIS", 1024}, {"maxMessageSize", 262144}}; }

// Opus answer with one header extension the offer never lists. SendAnswersLocalOffer uses it to
// check that only the offered audio-level extension survives, under the answer's id 10 rather than
// the offer's 1.
json OpusAnswerParameters() {
  return {{"codecs", json::array({{{"mimeType", "audio/opus"},
                                   {"payloadType", 111},
                                   {"clockRate", 48000},
                                   {"channels", 2},
                                   {"parameters", {{"useinbandfec", 1}, {"minptime", 10}}},
                                   {"rtcpFeedback", json::array({{{"type", "transport-cc"},
                                                                  {"parameter", ""}}})}}})},
          {"headerExtensions",
           json::array({{{"uri", "urn:ietf:params:rtp-hdrext:ssrc-audio-level"}, {"id", 10}},
                        {{"uri", "urn:example:not-offered"}, {"id", 11}}})}};
}

// VP8 with its RTX partner (apt=96) and only the mid extension. The answered video section
// therefore lists payloads 96 97 and writes a single fmtp line, for the RTX codec.
json Vp8AnswerParameters() {
  return {{"codecs",
           json::array({{{"mimeType", "video/VP8"},
                         {"payloadType", 96},
                         {"clockRate", 90000},
                         {"parameters", json::object()},
                         {"rtcpFeedback", json::array({{{"type", "nack"}, {"parameter", ""}},
                                                       {{"type", "nack"}, {"parameter", "pli"}}})}},
                        {{"mimeType", "video/rtx"},
                         {"payloadType", 97},
                         {"clockRate", 90000},
                         {"parameters", {{"apt", 96}}},
                         {"rtcpFeedback", json::array()}}})},
          {"headerExtensions",
           json::array({{{"uri", "urn:ietf:params:rtp-hdrext:sdes:mid"}, {"id", 3}}})}};
}

// Consumer parameters for Receive: the VP8 answer codecs plus one encoding and an rtcp cname. An
// rtx of 0 adds no RTX ssrc, so ConsumerParameters(6000, 0, ...) gives encodings [{ssrc: 6000}]
// only, while (5000, 5001) leads to a=ssrc-group:FID 5000 5001.
json ConsumerParameters(uint32_t ssrc, uint32_t rtx, const std::string& cname) {
  json p = Vp8AnswerParameters();
  p["encodings"] = json::array({{{"ssrc", ssrc}}});
  if (rtx != 0) p["encodings"][0]["rtx"] = {{"ssrc", rtx}};
  p["rtcp"] = {{"cname", cname}};
  return p;
}

// The model's own equivalences: the parser gives every section its list
// keys, reads rtcp-fb payloads as text and leaves out an empty subtype.
json Normalized(json media, const char* key) {
  // A missing key reads as null. fmtp and rtcpFb then become empty arrays, because the parser
  // always yields these lists while the written object may lack them.
  json value = media.contains(key) ? media[key] : json();
  if (value.is_null() && (std::string(key) == "fmtp" || std::string(key) == "rtcpFb"))
    value = json::array();
  if (std::string(key) == "rtcpFb") {
    for (json& fb : value) {
      // A numeric payload such as 96 becomes "96", matching the parser's text form.
      if (fb["payload"].is_number()) fb["payload"] = std::to_string(fb["payload"].get<int>());
      // An rtcp-fb entry such as nack with an empty subtype is compared as if it had none.
      if (fb.contains("subtype") && fb["subtype"] == "") fb.erase("subtype");
    }
  }
  return value;
}

// The text must re-parse to what it was written from: parse, write, parse
// again gives the same JSON, and every media key with a line survives.
void ExpectReparses(const std::string& text, const json& written) {
  json parsed = sdpengine::parse(text);
  // write gets its own copy, so nothing it does to its argument can alter the parsed value
  // compared on the next line.
  json again = parsed;
  // Round trip: writing the parsed description and parsing it again must give identical JSON.
  EXPECT_EQ(sdpengine::parse(sdpengine::write(again)), parsed);
  // ASSERT rather than EXPECT, because the loop below indexes both media lists by the same
  // position.
  ASSERT_EQ(parsed["media"].size(), written["media"].size());
  for (size_t i = 0; i < parsed["media"].size(); ++i) {
    for (const char* key : {"mid", "type", "protocol", "direction", "setup", "iceUfrag", "icePwd",
                            "payloads", "rids", "ssrcGroups", "simulcast", "fmtp", "rtcpFb",
                            "endOfCandidates", "iceOptions", "rtcpMux", "rtcpRsize"}) {
      // Puts the key and m-line index into any failure message from the comparison below.
      SCOPED_TRACE(std::string(key) + " of m-line " + std::to_string(i));
      EXPECT_EQ(Normalized(parsed["media"][i], key), Normalized(written["media"][i], key));
    }
    // Port is compared as is. For ssrcs and candidates only the counts are compared, not the
    // entries.
    EXPECT_EQ(parsed["media"][i]["port"], written["media"][i]["port"]);
    EXPECT_EQ(parsed["media"][i].value("ssrcs", json::array()).size(),
              written["media"][i].value("ssrcs", json::array()).size());
    EXPECT_EQ(parsed["media"][i].value("candidates", json::array()).size(),
              written["media"][i].value("candidates", json::array()).size());
  }
  // Session-level BUNDLE groups and the origin must survive too, so the parsed origin carries the
  // version that was written.
  EXPECT_EQ(parsed["groups"], written["groups"]);
  EXPECT_EQ(parsed["origin"], written["origin"]);
}

// Drives a remote answer through the send path for every m-line of the local
// offer, as the send handler does.
struct SendSide {
  // The local offer as parsed JSON; its media list drives the constructor below.
  json offer = sdpengine::parse(kLocalOffer);
  // Null crypto parameters, so sections use DTLS; the receive test shows the UDP/TLS/RTP/SAVPF
  // protocol in that case.
  RemoteSdp remote{IceParameters(), IceCandidates(), DtlsParameters(), SctpParameters(), json()};
  // Local RTP parameters passed as the offer side of every Send. Send writes the opus options into
  // this object, and SendAnswersLocalOffer reads them back.
  json offerRtp = {{"codecs", json::array({{{"mimeType", "audio/opus"},
                                            {"payloadType", 111},
                                            {"parameters", json::object()}}})}};

  SendSide() {
    // With role client, the answered sections carry setup active, as SendAnswersLocalOffer checks.
    remote.UpdateDtlsRole("client");
    // opusStereo true becomes stereo=1 in the answer fmtp and sprop-stereo=1 in offerRtp. opusDtx
    // false becomes usedtx=0 in both.
    const json codecOptions = {{"opusStereo", true}, {"opusDtx", false}};
    for (const json& m : offer["media"]) {
      // A slot is taken before each Send. Its reuseMid names a closed section for the new one to
      // replace, as ClosedSectionsLeaveBundleAndIndexIsReused shows.
      RemoteSdp::MediaSectionSlot slot = remote.GetNextMediaSectionIdx();
      const std::string type = m["type"];
      // The application section gets an empty object as answer parameters.
      const json answerRtp = type == "audio" ? OpusAnswerParameters()
                             : type == "video" ? Vp8AnswerParameters()
                                               : json::object();
      remote.Send(m, slot.reuseMid, offerRtp, answerRtp, &codecOptions);
    }
  }
};

// GetSdp raises the origin version by one per call: the first call writes 1, and the next three
// write 2, 3 and 4.
TEST(RemoteSdpTest, FirstDescriptionHeaderAndVersionRise) {
  RemoteSdp remote(IceParameters(), IceCandidates(), DtlsParameters(), SctpParameters(), json());
  const std::string first = remote.GetSdp();
  // rfind with position 0 matches only at the start, so this checks the whole session header as a
  // prefix.
  EXPECT_EQ(first.rfind("v=0\r\no=libsfuclient 10000 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n", 0), 0u)
      << first;
  EXPECT_NE(first.find("a=ice-lite\r\n"), std::string::npos);  // iceLite key, value false-y or not
  EXPECT_NE(first.find("a=msid-semantic: WMS *\r\n"), std::string::npos);
  EXPECT_NE(first.find("a=fingerprint:sha-256 0A:0B:0C:0D\r\n"), std::string::npos);
  EXPECT_EQ(first.find("sha-1"), std::string::npos);
  // With no sections yet, the BUNDLE group exists with an empty mids string.
  EXPECT_EQ(remote.GetSessionObject()["groups"][0]["mids"], "");
  for (int version = 2; version <= 4; ++version) {
    const std::string text = remote.GetSdp();
    EXPECT_NE(text.find("o=libsfuclient 10000 " + std::to_string(version) + " IN IP4"),
              std::string::npos);
  }
}

TEST(RemoteSdpTest, SecurityAttributesFromParameters) {
  struct Case {
    const char* name;
    json ice;
    json dtls;
    json crypto;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {"iceLite false still marks ice-lite", {{"usernameFragment", "u"}, {"password", "p"}, {"iceLite", false}},
       DtlsParameters(), json(), {"a=ice-lite"}, {"a=crypto"}},
      {"no fingerprint entry writes no fingerprint line",
       {{"usernameFragment", "u"}, {"password", "p"}}, {{"role", "auto"}}, json(), {}, {"a=fingerprint", "a=ice-lite"}},
      {"empty fingerprint list", {{"usernameFragment", "u"}, {"password", "p"}},
       {{"role", "auto"}, {"fingerprints", json::array()}}, json(), {}, {"a=fingerprint"}},
      {"crypto lines", {{"usernameFragment", "u"}, {"password", "p"}}, json::object(),
       json::array({{{"id", 1}, {"suite", "AES_CM_128_HMAC_SHA1_80"}, {"config", "inline:AAAA"}},
                    {{"id", 2}, {"suite", "AES_CM_128_HMAC_SHA1_32"}, {"config", "inline:BBBB"}}}),
       {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:AAAA", "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:BBBB"},
       {"a=fingerprint"}},
  };
  // Each case builds a RemoteSdp with no candidates and checks which session lines its ICE, DTLS
  // and crypto parameters produce.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Crypto is null in the first three cases. In the last it is a list, which yields one a=crypto
    // line per entry in list order and no fingerprint.
    RemoteSdp remote(c.ice, json::array(), c.dtls, SctpParameters(), c.crypto);
    const std::string text = remote.GetSdp();
    for (const std::string& line : c.present) EXPECT_NE(text.find(line + "\r\n"), std::string::npos) << text;
    // Absent lines are searched without CRLF, so any line starting with that text fails the case.
    for (const std::string& line : c.absent) EXPECT_EQ(text.find(line), std::string::npos) << text;
  }
}

// The answer must pass the offer/answer checker, re-parse cleanly and mirror the local offer
// section by section.
TEST(RemoteSdpTest, SendAnswersLocalOffer) {
  SendSide side;
  const std::string text = side.remote.GetSdp();
  const json answer = sdpengine::parse(text);
  // CheckOfferAnswer returns a list of problems; the second call only prints them on failure.
  EXPECT_TRUE(CheckOfferAnswer(side.offer, answer).empty())
      << testing::PrintToString(CheckOfferAnswer(side.offer, answer)) << text;
  ExpectReparses(text, side.remote.GetSessionObject());

  const json& audio = answer["media"][0];
  // The local audio section is sendonly, so its answer is recvonly.
  EXPECT_EQ(audio["direction"], "recvonly");
  EXPECT_EQ(audio["setup"], "active");  // the server is the DTLS client
  // PCMU (payload 0) is offered but absent from the answer parameters, so only 111 remains.
  EXPECT_EQ(audio["payloads"], "111");
  // The answer codec's channel count 2 is written as the rtpmap encoding parameter.
  EXPECT_EQ(audio["rtp"][0]["encoding"], "2");
  // Only offered header extensions, with the answer's id.
  ASSERT_EQ(audio["ext"].size(), 1u);
  EXPECT_EQ(audio["ext"][0]["value"], 10);
  // Answer parameters and codec options are merged with keys in alphabetical order: minptime,
  // stereo, usedtx, useinbandfec.
  EXPECT_EQ(audio["fmtp"][0]["config"], "minptime=10;stereo=1;usedtx=0;useinbandfec=1");
  EXPECT_EQ(audio["extmapAllowMixed"], "extmap-allow-mixed");
  // The opus options also went into the local offer's codec.
  EXPECT_EQ(side.offerRtp["codecs"][0]["parameters"],
            json({{"sprop-stereo", 1}, {"usedtx", 0}}));

  const json& video = answer["media"][1];
  EXPECT_EQ(video["payloads"], "96 97");
  // The offer's send q;h;f is answered as recv with the same list.
  EXPECT_EQ(video["simulcast"], json({{"dir1", "recv"}, {"list1", "q;h;f"}}));
  // Rid f, offered with direction recv, gets no rid line in the answer, so only q and h appear.
  EXPECT_EQ(video["rids"], json::array({{{"id", "q"}, {"direction", "recv"}},
                                        {{"id", "h"}, {"direction", "recv"}}}));
  // candidates[1], the passive TCP candidate, carries tcptype; the UDP one does not.
  EXPECT_EQ(video["candidates"][1]["tcptype"], "passive");
  EXPECT_FALSE(video["candidates"][0].contains("tcptype"));
  EXPECT_EQ(video["iceOptions"], "renomination");
  EXPECT_EQ(video["fmtp"].size(), 1u);  // VP8 has no parameters: no fmtp line

  const json& data = answer["media"][2];
  // The application section's format is the data channel name from the offer, and the section has
  // no direction attribute.
  EXPECT_EQ(data["payloads"], "vrtc-datachannel");
  EXPECT_FALSE(data.contains("direction"));
  // All three mids stay in BUNDLE, in offer order.
  EXPECT_EQ(BundleMids(answer), (std::vector<std::string>{"0", "1", "2"}));
}

// Closing a section removes it from BUNDLE, but the first section is only disabled. The closed
// index is then handed out for reuse by the next slot.
TEST(RemoteSdpTest, ClosedSectionsLeaveBundleAndIndexIsReused) {
  SendSide side;
  side.remote.CloseMediaSection("1");
  json answer = sdpengine::parse(side.remote.GetSdp());
  EXPECT_EQ(BundleMids(answer), (std::vector<std::string>{"0", "2"}));
  // A closed section gets port 0, direction inactive and no header extensions.
  EXPECT_EQ(answer["media"][1]["port"], 0);
  EXPECT_EQ(answer["media"][1]["direction"], "inactive");
  EXPECT_FALSE(answer["media"][1].contains("ext"));
  // The local peer closes the m-line too: port 0 on both sides is consistent.
  json offer = side.offer;
  // The close is mirrored in the offer so the checker sees a consistent pair.
  offer["media"][1]["port"] = 0;
  offer["groups"][0]["mids"] = "0 2";
  EXPECT_TRUE(CheckOfferAnswer(offer, answer).empty())
      << testing::PrintToString(CheckOfferAnswer(offer, answer));

  // The first section is only disabled: it keeps its port and BUNDLE place.
  side.remote.CloseMediaSection("0");
  answer = sdpengine::parse(side.remote.GetSdp());
  // Port 7 rather than 0, and extmap-allow-mixed stays, while the direction becomes inactive.
  EXPECT_EQ(answer["media"][0]["port"], 7);
  EXPECT_EQ(answer["media"][0]["direction"], "inactive");
  EXPECT_EQ(answer["media"][0]["extmapAllowMixed"], "extmap-allow-mixed");
  EXPECT_EQ(BundleMids(answer), (std::vector<std::string>{"0", "2"}));

  RemoteSdp::MediaSectionSlot slot = side.remote.GetNextMediaSectionIdx();
  // The slot handed out is index 1, the section closed with mid 1; the disabled first section is
  // not offered.
  EXPECT_EQ(slot.idx, 1u);
  EXPECT_EQ(slot.reuseMid, "1");
  // A new local m-line 3 takes the closed index.
  json newOffer = sdpengine::parse(kLocalOffer)["media"][1];
  newOffer["mid"] = "3";
  const json codecOptions = json::object();
  // Sending with reuseMid "1" puts the new mid 3 at index 1. The media count stays 3 and BUNDLE
  // follows index order.
  side.remote.Send(newOffer, slot.reuseMid, side.offerRtp, Vp8AnswerParameters(), &codecOptions);
  answer = sdpengine::parse(side.remote.GetSdp());
  EXPECT_EQ(answer["media"].size(), 3u);
  EXPECT_EQ(answer["media"][1]["mid"], "3");
  EXPECT_EQ(BundleMids(answer), (std::vector<std::string>{"0", "3", "2"}));
  // Another close of mid 3 now finds index 1.
  side.remote.CloseMediaSection("3");
  // The reused index now reports mid 3 as its reuseMid.
  EXPECT_EQ(side.remote.GetNextMediaSectionIdx().reuseMid, "3");
  side.remote.CloseMediaSection("unknown");  // ignored
}

// Receive builds an offer to the local peer. Both the DTLS and SDES cases must pass the offer
// checker and re-parse.
TEST(RemoteSdpTest, ReceiveOffersConsumersAndDataChannel) {
  struct Case {
    const char* name;
    json crypto;
    const char* mediaProtocol;
    const char* dataProtocol;
  } cases[] = {
      {"DTLS", json(), "UDP/TLS/RTP/SAVPF", "UDP/DTLS/SCTP"},
      {"SDES", json::array({{{"id", 1}, {"suite", "AES_CM_128_HMAC_SHA1_80"}, {"config", "inline:AAAA"}}}),
       "RTP/SAVPF", "SRTP/SCTP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With crypto set, the protocols become RTP/SAVPF and SRTP/SCTP; with null crypto they stay
    // DTLS-based.
    RemoteSdp remote(IceParameters(), IceCandidates(), DtlsParameters(), SctpParameters(), c.crypto);
    remote.UpdateDtlsRole("server");
    // Arguments: mid, kind, reuseMid (empty for a new section), consumer parameters, stream id and
    // track id. The ids appear in the a=ssrc msid lines, as checked for 7001 below.
    remote.Receive("0", "video", "", ConsumerParameters(5000, 5001, "peercname"), "stream-a", "track-a");
    // The data channel section takes index 1, with mid "datachannel".
    remote.AddReceiveDataChannelSection();
    remote.Receive("1", "video", "", ConsumerParameters(6000, 0, "peercname"), "stream-b", "track-b");
    remote.CloseMediaSection("1");
    RemoteSdp::MediaSectionSlot slot = remote.GetNextMediaSectionIdx();
    // Index 2, because the data channel sits between mid 0 and the closed mid 1.
    EXPECT_EQ(slot.idx, 2u);
    // Mid 2 replaces the closed mid 1 at index 2.
    remote.Receive("2", "video", slot.reuseMid, ConsumerParameters(7000, 7001, "other"), "s", "t");
    const std::string text = remote.GetSdp();
    const json offer = sdpengine::parse(text);
    EXPECT_TRUE(CheckOffer(offer).empty()) << testing::PrintToString(CheckOffer(offer)) << text;
    ExpectReparses(text, remote.GetSessionObject());
    EXPECT_EQ(BundleMids(offer), (std::vector<std::string>{"0", "datachannel", "2"}));
    EXPECT_EQ(offer["media"][0]["protocol"], c.mediaProtocol);
    EXPECT_EQ(offer["media"][1]["protocol"], c.dataProtocol);
    // Consumer sections send to the local peer, so they are sendonly.
    EXPECT_EQ(offer["media"][0]["direction"], "sendonly");
    // The first consumer's RTX ssrc 5001 is paired with 5000 in an FID group.
    EXPECT_NE(text.find("a=ssrc-group:FID 5000 5001\r\n"), std::string::npos);
    EXPECT_NE(text.find("a=ssrc:7001 msid:s t\r\n"), std::string::npos);
    // The local peer would read these encodings back from its answer.
    EXPECT_EQ(Utils::getRtpEncodings(offer["media"][0]),
              json::array({{{"ssrc", 5000}, {"rtx", {{"ssrc", 5001}}}}}));
  }
}

}  // namespace
}  // namespace Sdp
}  // namespace sfuclient
