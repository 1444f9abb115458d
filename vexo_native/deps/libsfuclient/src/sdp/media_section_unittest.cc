/*
 * Checks the JSON that media sections build, one table of cases at a time. It covers the two codec
 * helpers, how an answer section derives its setup, fmtp and payload fields and rewrites the
 * caller's offer codec parameters, and how an offer section lays out ssrc lines, ssrc groups and
 * the data-channel m-line. Each case builds a fresh section from small JSON fixtures and reads
 * fields back through GetObject(), the same object the owner copies into its session. Disable and
 * Close are checked on live sections to show which fields each one keeps.
 */
#include "vexo_native/deps/libsfuclient/src/sdp/media_section.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "nlohmann/json.hpp"

namespace sfuclient {
namespace Sdp {
namespace {

using json = nlohmann::json;

// ICE parameters that every section in these tests is built with.
const json kIce = {{"usernameFragment", "uf"}, {"password", "pw"}};

// An offered m-line with mid "0", the given media type and one header extension, in the shape
// AnswerMediaSection reads as offerMediaObject.
json OfferMedia(const std::string& type) {
  return {{"mid", "0"},
          {"type", type},
          {"protocol", "UDP/TLS/RTP/SAVPF"},
          {"ext", json::array({{{"uri", "urn:a"}, {"value", 1}}})}};
}

// Answer RTP parameters with the given codecs and no header extensions.
json AnswerCodecs(json codecs) {
  return {{"codecs", codecs}, {"headerExtensions", json::array()}};
}

// The prefix match ignores case ("AUDIO/opus"), and "application/x" keeps its prefix. Names sort
// by byte, so "Z" (0x5A) comes before "b" (0x62). A true value writes the name with an empty
// value, a double prints six decimals, and an empty object or null gives "".
TEST(MediaSectionTest, CodecNameAndParameterString) {
  EXPECT_EQ(CodecNameFromMimeType("video/H264"), "H264");
  EXPECT_EQ(CodecNameFromMimeType("AUDIO/opus"), "opus");
  EXPECT_EQ(CodecNameFromMimeType("application/x"), "application/x");
  struct Case {
    json parameters;
    const char* expected;
  } cases[] = {
      {{{"useinbandfec", 1}, {"minptime", 10}}, "minptime=10;useinbandfec=1"},
      {{{"b", 0.5}, {"Z", "t"}}, "Z=t;b=0.5"},
      {{{"flag", true}, {"n", -3}}, "flag=;n=-3"},
      {{{"x", 1.0 / 3}}, "x=0.333333"},
      {json::object(), ""},
      {json(), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CodecParameterString(c.parameters), c.expected) << c.parameters;
}

// The answer's setup follows the DTLS role: client gives active, server gives passive and auto
// gives actpass. The match is case-sensitive, so "Client" sets nothing, and parameters that have
// no role or are not an object leave setup out.
TEST(MediaSectionTest, AnswerSetupFromDtlsRole) {
  struct Case {
    json dtls;
    const char* setup;  // nullptr: no setup key
  } cases[] = {
      {{{"role", "client"}}, "active"}, {{{"role", "server"}}, "passive"},
      {{{"role", "auto"}}, "actpass"},  {{{"role", "Client"}}, nullptr},
      {json::object(), nullptr},        {json::array(), nullptr},
      {json(), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dtls.dump());
    json offerRtp = json::object();
    AnswerMediaSection section(kIce, json::array(), c.dtls, json(), OfferMedia("audio"), offerRtp,
                               AnswerCodecs(json::array()), nullptr);
    json& object = section.GetObject();
    EXPECT_EQ(object.contains("setup"), c.setup != nullptr);
    if (c.setup != nullptr) {
      EXPECT_EQ(object["setup"], c.setup);
    }
    // With no candidates given, the section still carries an empty candidate list and the
    // end-of-candidates marker.
    EXPECT_EQ(object["candidates"], json::array());
    EXPECT_EQ(object["endOfCandidates"], "end-of-candidates");
  }
  json offerRtp = json::object();
  AnswerMediaSection section(kIce, json::array(), {{"role", "client"}}, json(), OfferMedia("audio"),
                             offerRtp, AnswerCodecs(json::array()), nullptr);
  // SetDtlsRole maps a known role the same way the constructor does; an unknown role ("other")
  // leaves the earlier setup in place.
  section.SetDtlsRole("server");
  EXPECT_EQ(section.GetObject()["setup"], "passive");
  section.SetDtlsRole("other");
  EXPECT_EQ(section.GetObject()["setup"], "passive");
}

// Codec options reach both sides: the answer gets an fmtp entry for payload 100, and the offer
// codec with the same payload type has its parameters rewritten. The opus match ignores case
// ("audio/OPUS"). The start bitrate option applies to H265 but not to AV1, and empty options write
// no fmtp entry.
TEST(MediaSectionTest, AnswerCodecOptions) {
  struct Case {
    const char* name;
    const char* mime;
    json options;
    const char* config;       // "" for no fmtp entry
    json offerParameters;     // the matching offer codec's parameters afterwards
  } cases[] = {
      {"opus stereo", "audio/OPUS", {{"opusStereo", true}}, "stereo=1", {{"sprop-stereo", 1}}},
      {"opus mono", "audio/opus", {{"opusStereo", false}, {"opusFec", true}, {"opusMaxPlaybackRate", 16000}},
       "maxplaybackrate=16000;stereo=0;useinbandfec=1", {{"sprop-stereo", 0}, {"useinbandfec", 1}}},
      {"h265 start bitrate", "video/H265", {{"videoVrtcStartBitrate", 1000}}, "x-vrtc-start-bitrate=1000",
       json::object()},
      {"av1 takes none", "video/AV1", {{"videoVrtcStartBitrate", 1000}}, "", json::object()},
      {"empty options", "audio/opus", json::object(), "", json::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // offerRtp is passed by reference, so after construction it holds the rewritten parameters
    // that are checked at the end of the loop.
    json offerRtp = {{"codecs", json::array({{{"payloadType", 100}, {"parameters", json::object()}}})}};
    const json answer = AnswerCodecs(json::array({{{"mimeType", c.mime},
                                                   {"payloadType", 100},
                                                   {"clockRate", 48000},
                                                   {"channels", 1},
                                                   {"parameters", json::object()},
                                                   {"rtcpFeedback", json::array()}}}));
    AnswerMediaSection section(kIce, json::array(), json(), json(), OfferMedia("audio"), offerRtp,
                               answer, &c.options);
    const json& object = section.GetObject();
    if (std::string(c.config).empty())
      EXPECT_EQ(object["fmtp"], json::array());
    else
      EXPECT_EQ(object["fmtp"], json::array({{{"payload", 100}, {"config", c.config}}}));
    // With one channel the rtp entry gets no encoding field; the two-channel opus in the next test
    // gets encoding 2.
    EXPECT_FALSE(object["rtp"][0].contains("encoding"));
    EXPECT_EQ(offerRtp["codecs"][0]["parameters"], c.offerParameters);
  }
}

// Application m-lines get the data-channel payload and the SCTP port, but no direction or
// rtcp-mux. Other non-media types such as "text" get neither payloads nor direction. For audio,
// payloads lists the payload types in codec order ("111 0").
TEST(MediaSectionTest, AnswerKindsAndDisableClose) {
  json offerRtp = json::object();
  const json sctp = {{"port", 5000}, {"maxMessageSize", 65536}};
  AnswerMediaSection data(kIce, json::array(), json(), sctp, OfferMedia("application"), offerRtp,
                          json::object(), nullptr);
  EXPECT_EQ(data.GetObject()["payloads"], "vrtc-datachannel");
  EXPECT_EQ(data.GetObject()["sctpPort"], 5000);
  EXPECT_FALSE(data.GetObject().contains("direction"));
  EXPECT_FALSE(data.GetObject().contains("rtcpMux"));
  AnswerMediaSection other(kIce, json::array(), json(), sctp, OfferMedia("text"), offerRtp,
                           json::object(), nullptr);
  EXPECT_FALSE(other.GetObject().contains("payloads"));
  EXPECT_FALSE(other.GetObject().contains("direction"));

  json offer = OfferMedia("audio");
  offer["extmapAllowMixed"] = "extmap-allow-mixed";
  const json codecs = json::array({{{"mimeType", "audio/opus"}, {"payloadType", 111}, {"clockRate", 48000},
                                    {"channels", 2}, {"parameters", json::object()},
                                    {"rtcpFeedback", json::array()}},
                                   {{"mimeType", "audio/PCMU"}, {"payloadType", 0}, {"clockRate", 8000},
                                    {"parameters", json::object()}, {"rtcpFeedback", json::array()}}});
  AnswerMediaSection audio(kIce, json::array(), json(), json(), offer, offerRtp, AnswerCodecs(codecs),
                           nullptr);
  EXPECT_EQ(audio.GetObject()["payloads"], "111 0");
  EXPECT_EQ(audio.GetObject()["rtp"][0]["encoding"], 2);
  // Disable keeps port 7 and extmap-allow-mixed but drops the header extensions; Close then also
  // drops extmap-allow-mixed, while payloads stay.
  audio.Disable();
  EXPECT_FALSE(audio.IsClosed());
  EXPECT_EQ(audio.GetObject()["port"], 7);
  EXPECT_EQ(audio.GetObject()["extmapAllowMixed"], "extmap-allow-mixed");
  EXPECT_FALSE(audio.GetObject().contains("ext"));
  audio.Close();
  EXPECT_TRUE(audio.IsClosed());
  EXPECT_FALSE(audio.GetObject().contains("extmapAllowMixed"));
  EXPECT_EQ(audio.GetObject()["payloads"], "111 0");

  // Only the string form of extmap-allow-mixed is carried into the answer; a boolean true is left
  // out.
  offer["extmapAllowMixed"] = true;
  AnswerMediaSection boolMixed(kIce, json::array(), json(), json(), offer, offerRtp,
                               AnswerCodecs(codecs), nullptr);
  EXPECT_FALSE(boolMixed.GetObject().contains("extmapAllowMixed"));
}

// Codecs come as a vector: a one-element braced list would otherwise copy the
// element under some compilers instead of making a one-element array.
json Stream(json encoding, std::vector<json> codecs, json rtcp = {{"cname", "cn"}}) {
  // One encoding, one header extension with id 5 and an rtcp cname, as OfferMediaSection reads
  // them.
  return {{"codecs", json(std::move(codecs))},
          {"headerExtensions", json::array({{{"uri", "urn:x"}, {"id", 5}}})},
          {"encodings", json::array({encoding})},
          {"rtcp", rtcp}};
}

json Codec(const char* mime, int pt) {
  return {{"mimeType", mime}, {"payloadType", pt}, {"clockRate", 90000},
          {"parameters", json::object()}, {"rtcpFeedback", json::array()}};
}

// Each ssrc gets a cname line followed by an msid line, in main, rtx, fec order. rtx adds a FID
// group. A fec ssrc adds FEC-FR, unless lower-case rs-fec or rq-fec codecs are present; these give
// FEC-RS and FEC-RQ instead, with RS first even when rq-fec is listed first. A fec ssrc of 0 adds
// nothing, a numeric cname writes no ssrc lines, and an rtx that is not an object is ignored.
TEST(MediaSectionTest, OfferSsrcLinesAndFecGroups) {
  const json vp8 = Codec("video/VP8", 96);
  struct Case {
    const char* name;
    json parameters;
    std::vector<std::string> ssrcLines;  // "id attribute"
    std::vector<std::string> groups;     // "semantics ssrcs"
  } cases[] = {
      {"main only", Stream({{"ssrc", 1}}, {vp8}), {"1 cname", "1 msid"}, {}},
      {"rtx", Stream({{"ssrc", 1}, {"rtx", {{"ssrc", 2}}}}, {vp8}),
       {"1 cname", "1 msid", "2 cname", "2 msid"}, {"FID 1 2"}},
      {"rtx and flexfec", Stream({{"ssrc", 1}, {"rtx", {{"ssrc", 2}}}, {"fec", {{"ssrc", 3}}}}, {vp8}),
       {"1 cname", "1 msid", "2 cname", "2 msid", "3 cname", "3 msid"}, {"FID 1 2", "FEC-FR 1 3"}},
      {"rs-fec", Stream({{"ssrc", 1}, {"fec", {{"ssrc", 3}}}}, {vp8, Codec("video/rs-fec", 120)}),
       {"1 cname", "1 msid", "3 cname", "3 msid"}, {"FEC-RS 1 3"}},
      {"rs and rq", Stream({{"ssrc", 1}, {"fec", {{"ssrc", 3}}}},
                           {vp8, Codec("video/rq-fec", 121), Codec("video/rs-fec", 120)}),
       {"1 cname", "1 msid", "3 cname", "3 msid"}, {"FEC-RS 1 3", "FEC-RQ 1 3"}},
      {"upper-case RS-FEC is no FEC codec", Stream({{"ssrc", 1}, {"fec", {{"ssrc", 3}}}},
                                                   {vp8, Codec("video/RS-FEC", 120)}),
       {"1 cname", "1 msid", "3 cname", "3 msid"}, {"FEC-FR 1 3"}},
      {"rs-fec without fec ssrc", Stream({{"ssrc", 1}, {"fec", {{"ssrc", 0}}}},
                                         {vp8, Codec("video/rs-fec", 120)}),
       {"1 cname", "1 msid"}, {}},
      {"numeric cname", Stream({{"ssrc", 1}, {"rtx", {{"ssrc", 2}}}}, {vp8}, {{"cname", 5}}), {}, {}},
      {"rtx not an object", Stream({{"ssrc", 1}, {"rtx", 2}}, {vp8}), {"1 cname", "1 msid"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OfferMediaSection section(kIce, json::array(), json(), json(), "m1", "video", c.parameters, "",
                              "");
    const json& object = section.GetObject();
    std::vector<std::string> lines, groups;
    for (const json& s : object["ssrcs"]) {
      lines.push_back(std::to_string(s["id"].get<uint32_t>()) + " " + s["attribute"].get<std::string>());
      // An msid line carries streamId and trackId joined by a space; both are empty here, so the
      // value is " ".
      EXPECT_EQ(s["value"], s["attribute"] == "cname" ? json("cn") : json(" "));
    }
    for (const json& g : object["ssrcGroups"])
      groups.push_back(g["semantics"].get<std::string>() + " " + g["ssrcs"].get<std::string>());
    EXPECT_EQ(lines, c.ssrcLines);
    EXPECT_EQ(groups, c.groups);
    EXPECT_EQ(object["protocol"], "UDP/TLS/RTP/SAVPF");
    EXPECT_EQ(object["direction"], "sendonly");
    // Each header extension's id is written as the ext entry's value.
    EXPECT_EQ(object["ext"], json::array({{{"uri", "urn:x"}, {"value", 5}}}));
    EXPECT_EQ(object["rtp"][0]["codec"], "VP8");
  }
}

// The data-channel offer uses UDP/DTLS/SCTP with maxMessageSize taken from the sctp parameters.
TEST(MediaSectionTest, OfferSetupAndDataChannel) {
  OfferMediaSection data(kIce, json::array(), json(), {{"port", 5000}, {"maxMessageSize", 262144}},
                         "datachannel", "application", json(), "", "");
  EXPECT_EQ(data.GetObject()["protocol"], "UDP/DTLS/SCTP");
  EXPECT_EQ(data.GetObject()["payloads"], "vrtc-datachannel");
  EXPECT_EQ(data.GetObject()["maxMessageSize"], 262144);
  EXPECT_FALSE(data.GetObject().contains("direction"));
  for (const char* role : {"client", "server", "auto"}) {
    data.SetDtlsRole(role);
    EXPECT_EQ(data.GetObject()["setup"], "actpass");
  }
  OfferMediaSection audio(kIce, json::array(), json(), json(), "a", "audio",
                          Stream({{"ssrc", 9}}, {Codec("audio/opus", 111)}), "st", "tr");
  EXPECT_EQ(audio.GetObject()["ssrcs"][1]["value"], "st tr");
  // Disabling an offer section removes its ssrc lines and groups.
  audio.Disable();
  EXPECT_FALSE(audio.GetObject().contains("ssrcs"));
  EXPECT_FALSE(audio.GetObject().contains("ssrcGroups"));
  // A stream without encodings raises the JSON library's error instead of
  // reading past the list.
  EXPECT_THROW(OfferMediaSection(kIce, json::array(), json(), json(), "b", "video",
                                 {{"codecs", json::array()}, {"encodings", json::array()}}, "", ""),
               nlohmann::json::exception);
}

}  // namespace
}  // namespace Sdp
}  // namespace sfuclient
