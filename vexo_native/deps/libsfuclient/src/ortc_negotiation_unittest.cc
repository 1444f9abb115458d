/*
 * These tests cover the ortc negotiation entry points. getExtendedRtpCapabilities merges a local
 * and a router capability record into paired codec and header extension entries.
 * getRecvRtpCapabilities, canSend, canReceive, getSendingRtpParameters,
 * getSendingRemoteRtpParameters and hasCodec then derive their results from such merged records.
 * CodecCap, Companion, ExtCap, H264 and Caps build raw capability input, while ExtendedCodec and
 * ExtendedExt build merged entries directly, so the derivation tests do not depend on the merge.
 * Several tests check that validation completes or rewrites the caller's JSON in place.
 * test::ScopedLayerLogger captures handler lines, error tails and the rtc log so that logging can
 * be asserted.
 */
#include <string>
#include <vector>

#include "api/rtp_parameters.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "vexo_native/deps/libsfuclient/include/errors.h"
#include "vexo_native/deps/libsfuclient/include/ortc.h"
#include "vexo_native/deps/libsfuclient/src/test/ortc_test_support.h"

namespace sfuclient {
namespace ortc {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// URI of the transport-wide sequence number extension.
// RemoteFeedbackFollowsCongestionControlExtensions uses it to make the remote record keep
// transport-cc feedback.
const char* const kTcc = vrtc::RtpExtension::kTransportSequenceNumberUri;

json CodecCap(const std::string& mime_type, int payload_type, int clock_rate,
              json parameters = json::object(), json feedback = json::array()) {
  // Sets neither kind nor channels. The merge tests rely on validation to fill them, for example
  // kind "audio" and one channel for opus.
  return {{"mimeType", mime_type},
          {"preferredPayloadType", payload_type},
          {"clockRate", clock_rate},
          {"parameters", std::move(parameters)},
          {"rtcpFeedback", std::move(feedback)}};
}

json Companion(const std::string& mime_type, int payload_type, int apt, int clock_rate = 90000) {
  // The only parameter is apt, the payload type the companion names. The clock rate defaults to
  // the video 90000.
  return CodecCap(mime_type, payload_type, clock_rate, {{"apt", apt}});
}

json ExtCap(const std::string& kind, const std::string& uri, int id,
            const json& direction = "sendrecv") {
  json ext = {{"kind", kind}, {"uri", uri}, {"preferredId", id}};
  // A null direction leaves the member out. A non-string direction such as 5 is stored as given,
  // so tests can feed malformed values.
  if (!direction.is_null()) ext["direction"] = direction;
  return ext;
}

// `base` with the members of `changes` set.
json With(json base, const json& changes) {
  // `update` replaces top-level members only. A nested "parameters" object is replaced as a whole,
  // which is why callers pass the complete parameters they want.
  base.update(changes);
  return base;
}

// Takes vectors: a one-element braced list would otherwise copy the element
// under some compilers instead of making a one-element array.
json Caps(std::vector<json> codecs, std::vector<json> exts = {}) {
  return {{"codecs", json(std::move(codecs))}, {"headerExtensions", json(std::move(exts))}};
}

std::vector<std::string> Members(const json& list, const char* member) {
  std::vector<std::string> values;
  // Values are dumped, so strings keep their quotes, as in "\"audio/opus\"", and null appears as
  // "null". `at` throws when an entry lacks the member, which fails the test.
  for (const json& entry : list) values.push_back(entry.at(member).dump());
  return values;
}

json H264(int payload_type, const char* profile_level_id, int packetization_mode = 1) {
  json parameters = {{"packetization-mode", packetization_mode}};
  // Passing nullptr leaves profile-level-id out, which is how the matching cases test a missing
  // profile.
  if (profile_level_id) parameters["profile-level-id"] = profile_level_id;
  return CodecCap("video/H264", payload_type, 90000, parameters);
}

// ---------------------------------------------------------------------------
// Extended RTP capabilities.

TEST(OrtcExtendedCapabilitiesTest, KeepsRouterOrderAndLeavesCompanionsOut) {
  // The local list starts with H264 and the router list starts with opus. The result follows the
  // router order. Router AV1 has no local match and is dropped, and the rtx codecs never become
  // entries of their own.
  json local = Caps({H264(125, "42e01f"), Companion("video/rtx", 126, 125),
                     CodecCap("video/VP8", 96, 90000), Companion("video/rtx", 97, 96),
                     CodecCap("audio/opus", 111, 48000)});
  json router = Caps({CodecCap("audio/opus", 100, 48000), CodecCap("video/VP8", 101, 90000),
                      Companion("video/rtx", 102, 101), H264(103, "42e01f"),
                      Companion("video/rtx", 104, 103), CodecCap("video/AV1", 105, 90000)});
  const json extended = getExtendedRtpCapabilities(local, router);
  EXPECT_THAT(Members(extended["codecs"], "mimeType"),
              ElementsAre("\"audio/opus\"", "\"video/VP8\"", "\"video/H264\""));
  EXPECT_THAT(Members(extended["codecs"], "localPayloadType"), ElementsAre("111", "96", "125"));
  EXPECT_THAT(Members(extended["codecs"], "remotePayloadType"), ElementsAre("100", "101", "103"));
  // Opus has no RTX on either side, so its member is null rather than absent. VP8 pairs local 97
  // with router 102, and H264 pairs local 126 with router 104.
  EXPECT_THAT(Members(extended["codecs"], "localRtxPayloadType"), ElementsAre("null", "97", "126"));
  EXPECT_THAT(Members(extended["codecs"], "remoteRtxPayloadType"),
              ElementsAre("null", "102", "104"));
  // The validators completed both inputs in place.
  EXPECT_EQ(local["codecs"][4]["channels"], 1);
  EXPECT_EQ(router["codecs"][0]["kind"], "audio");

  const json& opus = extended["codecs"][0];
  EXPECT_EQ(opus["channels"], 1);
  EXPECT_EQ(opus["kind"], "audio");
  EXPECT_EQ(opus["clockRate"], 48000);
  // Every FEC member is present and null when no FEC companion exists.
  for (const char* member : {"localFlexFecPayloadType", "remoteFlexFecPayloadType",
                             "localRSFecPayloadType", "remoteRSFecPayloadType",
                             "localRQFecPayloadType", "remoteRQFecPayloadType"}) {
    EXPECT_TRUE(opus.at(member).is_null()) << member;
  }
  // The video entry carries no channels member at all, because only audio codecs get a default.
  EXPECT_FALSE(extended["codecs"][1].contains("channels"));
}

TEST(OrtcExtendedCapabilitiesTest, CodecMatchingRules) {
  struct Case {
    const char* name;
    json local_codec;
    json router_codec;
    bool matches;
  } cases[] = {
      {"mime type letter case ignored", CodecCap("VIDEO/vp8", 96, 90000),
       CodecCap("video/VP8", 101, 90000), true},
      {"clock rates differ", CodecCap("audio/opus", 111, 48000),
       CodecCap("audio/opus", 100, 16000), false},
      {"channels equal", With(CodecCap("audio/opus", 111, 48000), {{"channels", 2}}),
       With(CodecCap("audio/opus", 100, 48000), {{"channels", 2}}), true},
      // The validator gives a router audio codec without channels one channel.
      {"channels missing on the router", With(CodecCap("audio/opus", 111, 48000), {{"channels", 2}}),
       CodecCap("audio/opus", 100, 48000), false},
      {"H264 profile-level-id missing locally", H264(96, nullptr), H264(101, "42e01f"), false},
      {"H264 profile-level-id missing on the router", H264(96, "42e01f"), H264(101, nullptr),
       false},
      {"H264 different profiles", H264(96, "42e01f"), H264(101, "640c1f"), false},
      {"H264 same profile other level", H264(96, "42e034"), H264(101, "42e00d"), true},
      {"VP9 absent profile against 0", CodecCap("video/VP9", 96, 90000),
       CodecCap("video/VP9", 101, 90000, {{"profile-id", 0}}), true},
      {"VP9 absent profile against text 0", CodecCap("video/VP9", 96, 90000),
       CodecCap("video/VP9", 101, 90000, {{"profile-id", "0"}}), true},
      {"VP9 profile 2", CodecCap("video/VP9", 96, 90000),
       CodecCap("video/VP9", 101, 90000, {{"profile-id", 2}}), false},
  };
  // Fresh records are built for each case, because validation mutates its input and a reused
  // record would carry changes into the next case.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    json local = Caps({c.local_codec});
    json router = Caps({c.router_codec});
    EXPECT_EQ(getExtendedRtpCapabilities(local, router)["codecs"].size(), c.matches ? 1u : 0u);
  }
}

TEST(OrtcExtendedCapabilitiesTest, H264PacketizationModesPairUpAndLevelIsAnswered) {
  // Local 96 has mode 0 and local 98 has mode 1. Router 101 (mode 1) comes first and pairs with
  // 98, and router 102 (mode 0) pairs with 96. So the modes must be equal, and the entries follow
  // router order.
  json local = Caps({H264(96, "42e01f", 0), H264(98, "42e01f", 1)});
  json router = Caps({H264(101, "42e00d", 1), H264(102, "42e01f", 0)});
  const json extended = getExtendedRtpCapabilities(local, router);
  ASSERT_EQ(extended["codecs"].size(), 2u);
  EXPECT_EQ(extended["codecs"][0]["localPayloadType"], 98);
  EXPECT_EQ(extended["codecs"][1]["localPayloadType"], 96);
  // Without level asymmetry the answer takes the lower level, and the local
  // codec itself is rewritten.
  EXPECT_EQ(extended["codecs"][0]["localParameters"]["profile-level-id"], "42e00d");
  EXPECT_EQ(extended["codecs"][0]["remoteParameters"]["profile-level-id"], "42e00d");
  EXPECT_EQ(local["codecs"][1]["parameters"]["profile-level-id"], "42e00d");
  // The second pair already has equal profile-level-id strings, so its local value stays as given.
  EXPECT_EQ(extended["codecs"][1]["localParameters"]["profile-level-id"], "42e01f");

  // With level-asymmetry-allowed set on both sides, the local entry keeps its own level, "42e01f",
  // rather than taking the router's.
  json asymmetric_local = Caps({With(H264(96, "42e01f"), 
      {{"parameters", {{"packetization-mode", 1},
                       {"profile-level-id", "42e01f"},
                       {"level-asymmetry-allowed", 1}}}})});
  json asymmetric_router = Caps({With(H264(101, "42e00d"), 
      {{"parameters", {{"packetization-mode", 1},
                       {"profile-level-id", "42e00d"},
                       {"level-asymmetry-allowed", 1}}}})});
  EXPECT_EQ(getExtendedRtpCapabilities(asymmetric_local, asymmetric_router)["codecs"][0]
                ["localParameters"]["profile-level-id"],
            "42e01f");
}

TEST(OrtcExtendedCapabilitiesTest, CompanionPairing) {
  // Local audio RTX 112 names PCMU (apt 0) and 113 names opus (111). The local video FEC
  // companions name 1, 2 and 3, payload types no media codec uses. The router lists all its
  // companions after its media codecs.
  json local = Caps({CodecCap("audio/opus", 111, 48000), CodecCap("audio/PCMU", 0, 8000),
                     Companion("audio/rtx", 112, 0, 8000), Companion("audio/rtx", 113, 111, 48000),
                     Companion("audio/rs-fec", 114, 111, 48000), CodecCap("video/VP8", 96, 90000),
                     Companion("video/rtx", 97, 96), Companion("video/flexfec-03", 98, 1),
                     Companion("video/rs-fec", 99, 2), Companion("video/rq-fec", 100, 3)});
  json router = Caps({CodecCap("audio/opus", 100, 48000), CodecCap("audio/PCMU", 0, 8000),
                      CodecCap("video/VP8", 101, 90000), Companion("audio/rtx", 120, 0, 8000),
                      Companion("audio/rtx", 121, 100, 48000),
                      Companion("audio/rs-fec", 122, 100, 48000),
                      Companion("audio/flexfec-03", 123, 100, 48000),
                      Companion("video/rq-fec", 124, 101), Companion("video/rs-fec", 125, 101),
                      Companion("video/flexfec-03", 126, 101), Companion("video/rtx", 127, 101)});
  const json extended = getExtendedRtpCapabilities(local, router);
  ASSERT_EQ(extended["codecs"].size(), 3u);
  const json& opus = extended["codecs"][0];
  const json& pcmu = extended["codecs"][1];
  const json& vp8 = extended["codecs"][2];
  // One local audio RTX codec serves every audio codec, whatever its apt.
  EXPECT_EQ(opus["localRtxPayloadType"], 112);
  // Opus gets local 112 even though 113 is the local RTX whose apt names opus. The remote side is
  // still paired by apt: 121 names router opus 100.
  EXPECT_EQ(opus["remoteRtxPayloadType"], 121);
  EXPECT_EQ(pcmu["localRtxPayloadType"], 112);
  EXPECT_EQ(pcmu["remoteRtxPayloadType"], 120);
  // Audio: RS-FEC where the router names the codec; never FlexFEC or RQ-FEC.
  EXPECT_EQ(opus["localRSFecPayloadType"], 114);
  EXPECT_EQ(opus["remoteRSFecPayloadType"], 122);
  EXPECT_TRUE(opus["localFlexFecPayloadType"].is_null());
  // No router RS-FEC names PCMU's 0, so its RS-FEC members stay null even though local 114 exists.
  EXPECT_TRUE(pcmu["remoteRSFecPayloadType"].is_null());
  // Video: RTX paired by apt; the FEC codecs whatever their local apt.
  EXPECT_EQ(vp8["localRtxPayloadType"], 97);
  EXPECT_EQ(vp8["remoteRtxPayloadType"], 127);
  EXPECT_EQ(vp8["localFlexFecPayloadType"], 98);
  EXPECT_EQ(vp8["remoteFlexFecPayloadType"], 126);
  EXPECT_EQ(vp8["localRSFecPayloadType"], 99);
  EXPECT_EQ(vp8["remoteRSFecPayloadType"], 125);
  EXPECT_EQ(vp8["localRQFecPayloadType"], 100);
  EXPECT_EQ(vp8["remoteRQFecPayloadType"], 124);

  // Without the router's RTX for the codec, both RTX members stay null; a
  // local video RTX naming another payload type is not taken.
  json local2 = Caps({CodecCap("video/VP8", 96, 90000), Companion("video/rtx", 97, 95)});
  json router2 = Caps({CodecCap("video/VP8", 101, 90000), Companion("video/rtx", 102, 101)});
  const json extended2 = getExtendedRtpCapabilities(local2, router2);
  EXPECT_TRUE(extended2["codecs"][0]["localRtxPayloadType"].is_null());
  EXPECT_TRUE(extended2["codecs"][0]["remoteRtxPayloadType"].is_null());
}

TEST(OrtcExtendedCapabilitiesTest, FeedbackReduction) {
  // The local side has nack without a parameter, nack pli and vrtc-remb. The router side has
  // transport-cc and nack with an empty parameter and an extra member.
  json local = Caps({CodecCap("video/VP8", 96, 90000, json::object(),
                              {{{"type", "nack"}},
                               {{"type", "nack"}, {"parameter", "pli"}},
                               {{"type", "vrtc-remb"}}})});
  json router = Caps({CodecCap("video/VP8", 101, 90000, json::object(),
                               {{{"type", "transport-cc"}, {"parameter", ""}},
                                {{"type", "nack"}, {"parameter", ""}, {"extra", 1}}})});
  const json extended = getExtendedRtpCapabilities(local, router);
  // Only router entries that the local side also has survive, and they are copied from the router
  // entry, extra member included. A missing local parameter matches the router's empty one.
  // Transport-cc, nack pli and vrtc-remb are dropped.
  EXPECT_EQ(extended["codecs"][0]["rtcpFeedback"],
            json::parse(R"([{"type":"nack","parameter":"","extra":1}])"));
}

TEST(OrtcExtendedCapabilitiesTest, HeaderExtensionDirectionsAndMatching) {
  struct Case {
    json router_direction;
    const char* extended_direction;  // nullptr: member absent
  } cases[] = {
      {"sendrecv", "sendrecv"}, {"recvonly", "sendonly"}, {"sendonly", "recvonly"},
      {"inactive", "inactive"}, {"Sendrecv", nullptr},    {"sideways", nullptr},
      {5, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.router_direction.dump());
    json local = Caps({}, {With(ExtCap("video", "urn:a", 3), {{"preferredEncrypt", true}})});
    json router = Caps({}, {ExtCap("video", "urn:a", 7, c.router_direction)});
    const json extended = getExtendedRtpCapabilities(local, router);
    ASSERT_EQ(extended["headerExtensions"].size(), 1u);
    const json& ext = extended["headerExtensions"][0];
    // sendId comes from the local preferredId and recvId from the router's, while encrypt comes
    // from the local preferredEncrypt.
    EXPECT_EQ(ext["sendId"], 3);
    EXPECT_EQ(ext["recvId"], 7);
    EXPECT_EQ(ext["encrypt"], true);
    EXPECT_EQ(ext["kind"], "video");
    if (c.extended_direction) {
      EXPECT_EQ(ext["direction"], c.extended_direction);
    } else {
      EXPECT_FALSE(ext.contains("direction"));
    }
  }

  json local = Caps({}, {ExtCap("audio", "urn:a", 1), ExtCap("video", "urn:b", 2)});
  json router = Caps({}, {ExtCap("video", "urn:a", 5), ExtCap("video", "urn:c", 6),
                                     ExtCap("video", "urn:b", 8)});
  const json extended = getExtendedRtpCapabilities(local, router);
  // Entries match on both kind and uri. Local audio urn:a does not match router video urn:a, and
  // urn:c has no local entry. urn:b matches even though it is third on the router side.
  EXPECT_THAT(Members(extended["headerExtensions"], "uri"), ElementsAre("\"urn:b\""));
}

TEST(OrtcExtendedCapabilitiesTest, RefusesEntriesItCannotReadEvenWithoutHandler) {
  test::ScopedLayerLogger logger(Logger::LogLevel::LOG_NONE, /*install_handler=*/false,
                                 rtc::LS_ERROR);
  json local = Caps({CodecCap("audio/opus", 111, 48000), H264(96, "42e01f"),
                     CodecCap("video/VP8", 98, 90000), Companion("video/rtx", 99, 98)},
                    {ExtCap("video", "urn:a", 1)});
  // Each malformed router entry is logged and skipped without throwing: opus with a null payload
  // type, H264 with a null profile-level-id, rtx with a text apt, a bare 7, and an extension whose
  // id is text. So local opus and H264 get no match, and local RTX 99 finds no router RTX.
  json router = Caps({With(CodecCap("audio/opus", 100, 48000), {{"preferredPayloadType", nullptr}}),
                      With(H264(101, "42e01f"), 
                          {{"parameters", {{"packetization-mode", 1}, {"profile-level-id", nullptr}}}}),
                      CodecCap("video/VP8", 102, 90000),
                      // An RTX companion whose apt is not an integer names nothing.
                      CodecCap("video/rtx", 103, 90000, {{"apt", "102"}}), 7},
                     {With(ExtCap("video", "urn:a", 2), {{"preferredId", "2"}})});
  json extended;
  ASSERT_NO_THROW(extended = getExtendedRtpCapabilities(local, router));
  EXPECT_THAT(Members(extended["codecs"], "mimeType"), ElementsAre("\"video/VP8\""));
  EXPECT_TRUE(extended["codecs"][0]["remoteRtxPayloadType"].is_null());
  EXPECT_THAT(extended["headerExtensions"], IsEmpty());
  EXPECT_THAT(logger.ErrorTails(),
              ElementsAre("invalid router codec", "invalid codec parameter",
                          "invalid router codec", "invalid router codec",
                          "invalid router header extension"));
  // The captured rtc log holds the full line, including the error type and message, even though no
  // exception reaches this caller.
  EXPECT_TRUE(logger.capture().Contains(
      "[ERROR] ortc::getExtendedRtpCapabilities() | throwing SfuClientTypeError: invalid router "
      "codec"));

  // Shape errors at the top of either record throw SfuClientTypeError whichever argument holds
  // them: an array instead of an object, codecs as an object, or headerExtensions as a number.
  for (const char* caps : {R"([])", R"({"codecs":{}})", R"({"headerExtensions":3})"}) {
    json good = Caps({});
    json bad = json::parse(caps);
    EXPECT_THROW(getExtendedRtpCapabilities(good, bad), SfuClientTypeError) << caps;
    EXPECT_THROW(getExtendedRtpCapabilities(bad, good), SfuClientTypeError) << caps;
  }
}

TEST(OrtcExtendedCapabilitiesTest, TraceAndDebugSdpLines) {
  test::ScopedLayerLogger logger(Logger::LogLevel::LOG_TRACE);
  json local = Caps({CodecCap("video/VP8", 96, 90000)}, {ExtCap("video", "urn:a", 1)});
  json router = Caps({CodecCap("video/VP8", 101, 90000)}, {ExtCap("video", "urn:a", 2)});
  const json extended = getExtendedRtpCapabilities(local, router);
  const std::vector<std::string> lines = logger.handler().lines();
  for (const char* expected :
       {"[TRACE] ortc::getExtendedRtpCapabilities()", "[TRACE] ortc::validateRtpCapabilities()",
        "[TRACE] ortc::validateRtpCodecCapability()", "[TRACE] ortc::matchCodecs()",
        "[TRACE] ortc::reduceRtcpFeedback()", "[TRACE] ortc::matchHeaderExtensions()",
        "[TRACE] ortc::isRtxCodec()"}) {
    // Each negotiation step logs its own TRACE line, so a step that no longer runs for a
    // one-codec, one-extension merge fails here.
    EXPECT_THAT(lines, ::testing::Contains(expected));
  }
  EXPECT_EQ(lines.front(), "[TRACE] ortc::getExtendedRtpCapabilities()");
  for (Logger::LogLevel level : logger.handler().levels()) EXPECT_EQ(level, Logger::LogLevel::LOG_TRACE);
  // The Debug SDP line carries the dumped merged codec and goes to the rtc log at LS_INFO rather
  // than through the handler.
  EXPECT_TRUE(logger.capture().Contains("[Debug SDP] AddCodec " + extended["codecs"][0].dump(),
                                        rtc::LS_INFO));
}

// ---------------------------------------------------------------------------
// Receive capabilities and the capability checks.

json ExtendedCodec(const std::string& mime_type, const std::string& kind, int local_pt,
                   int remote_pt, json companions = json::object()) {
  // Tags localParameters and remoteParameters with "side", so the tests can tell which side's
  // parameters were copied. All three feedback types are included, so the remote feedback filter
  // has something to remove.
  json codec = {{"mimeType", mime_type},
                {"kind", kind},
                {"clockRate", kind == "audio" ? 48000 : 90000},
                {"localPayloadType", local_pt},
                {"remotePayloadType", remote_pt},
                {"localParameters", {{"side", "local"}}},
                {"remoteParameters", {{"side", "router"}}},
                {"rtcpFeedback", json::parse(R"([{"type":"nack","parameter":""},
                    {"type":"transport-cc","parameter":""},{"type":"vrtc-remb","parameter":""}])")}};
  for (const char* side : {"local", "remote"}) {
    for (const char* scheme : {"Rtx", "FlexFec", "RSFec", "RQFec"}) {
      // All eight companion payload type members are set to null explicitly.
      // EmptyAndMalformedExtendedCapabilities removes one of them to make an entry invalid.
      codec[std::string(side) + scheme + "PayloadType"] = nullptr;
    }
  }
  // `companions` is merged last, so it can also set members such as channels or replace payload
  // types.
  codec.update(companions);
  return codec;
}

json ExtendedExt(const std::string& kind, const std::string& uri, int send_id, int recv_id,
                 const json& direction) {
  // encrypt is fixed at false, and a null direction leaves that member out, as the merge does for
  // an unknown router direction.
  json ext = {{"kind", kind}, {"uri", uri}, {"sendId", send_id}, {"recvId", recv_id},
              {"encrypt", false}};
  if (!direction.is_null()) ext["direction"] = direction;
  return ext;
}

TEST(OrtcRecvCapabilitiesTest, CompanionsFollowTheirMediaCodec) {
  const json extended = {
      {"codecs",
       {ExtendedCodec("video/VP8", "video", 96, 101,
                      {{"remoteRtxPayloadType", 102},
                       {"remoteFlexFecPayloadType", 103},
                       {"remoteRSFecPayloadType", 104},
                       {"remoteRQFecPayloadType", 105}}),
        ExtendedCodec("audio/opus", "audio", 111, 100,
                      {{"remoteRSFecPayloadType", 107}, {"channels", 2}}),
        ExtendedCodec("audio/PCMU", "audio", 0, 0)}},
      {"headerExtensions", json::array()}};
  // Each media codec is followed by its remote companions in the order rtx, flexfec-03, rs-fec and
  // rq-fec. All preferred payload types come from the remote side.
  const json recv = getRecvRtpCapabilities(extended);
  EXPECT_THAT(Members(recv["codecs"], "mimeType"),
              ElementsAre("\"video/VP8\"", "\"video/rtx\"", "\"video/flexfec-03\"",
                          "\"video/rs-fec\"", "\"video/rq-fec\"", "\"audio/opus\"",
                          "\"audio/rs-fec\"", "\"audio/PCMU\""));
  EXPECT_THAT(Members(recv["codecs"], "preferredPayloadType"),
              ElementsAre("101", "102", "103", "104", "105", "100", "107", "0"));
  const json& vp8 = recv["codecs"][0];
  // Parameters come from the local side even though the payload types are remote ones.
  EXPECT_EQ(vp8["parameters"], json({{"side", "local"}}));
  EXPECT_EQ(vp8["rtcpFeedback"].size(), 3u);
  EXPECT_FALSE(vp8.contains("channels"));
  for (int i = 1; i <= 4; ++i) {
    const json& companion = recv["codecs"][i];
    // Each companion's apt is the media codec's remote payload type 101. Companions copy kind and
    // clockRate but get empty feedback.
    EXPECT_EQ(companion["parameters"], json({{"apt", 101}}));
    EXPECT_EQ(companion["rtcpFeedback"], json::array());
    EXPECT_EQ(companion["kind"], "video");
    EXPECT_EQ(companion["clockRate"], 90000);
  }
  EXPECT_EQ(recv["codecs"][5]["channels"], 2);
  // The audio RS-FEC companion gets no channels even though opus has 2.
  EXPECT_FALSE(recv["codecs"][6].contains("channels"));
  EXPECT_EQ(recv["codecs"][6]["parameters"], json({{"apt", 100}}));
}

TEST(OrtcRecvCapabilitiesTest, CompanionAptIsTruncatedToEightBits) {
  json codec = ExtendedCodec("video/VP8", "video", 96, 0, {{"remoteRtxPayloadType", 102}});
  codec["remotePayloadType"] = 357;
  const json recv = getRecvRtpCapabilities({{"codecs", {codec}}, {"headerExtensions", json::array()}});
  // Only the low eight bits of the remote payload type are kept: 357 - 256 = 101.
  EXPECT_EQ(recv["codecs"][1]["parameters"]["apt"], 101);
}

TEST(OrtcRecvCapabilitiesTest, HeaderExtensionsTheClientCanReceive) {
  const json extended = {
      {"codecs", json::array()},
      {"headerExtensions",
       {ExtendedExt("audio", "urn:1", 1, 11, "sendrecv"),
        ExtendedExt("video", "urn:2", 2, 12, "recvonly"),
        ExtendedExt("video", "urn:3", 3, 13, "sendonly"),
        ExtendedExt("video", "urn:4", 4, 14, "inactive"),
        // No direction (the router's was unknown) or a direction that is not
        // text: skipped, the rest still derived.
        ExtendedExt("video", "urn:5", 5, 15, nullptr), ExtendedExt("video", "urn:6", 6, 16, 1)}}};
  json recv;
  ASSERT_NO_THROW(recv = getRecvRtpCapabilities(extended));
  // Only sendrecv and recvonly are kept. preferredId comes from recvId and preferredEncrypt from
  // encrypt, while sendonly and inactive entries are dropped.
  EXPECT_EQ(recv["headerExtensions"], json::parse(R"([
      {"kind":"audio","uri":"urn:1","preferredId":11,"preferredEncrypt":false,"direction":"sendrecv"},
      {"kind":"video","uri":"urn:2","preferredId":12,"preferredEncrypt":false,"direction":"recvonly"}])"));
}

TEST(OrtcRecvCapabilitiesTest, EmptyAndMalformedExtendedCapabilities) {
  const json empty = {{"codecs", json::array()}, {"headerExtensions", json::array()}};
  // An empty merged record maps to an identical empty receive record.
  EXPECT_EQ(getRecvRtpCapabilities(empty), empty);
  EXPECT_FALSE(canSend("audio", empty));
  EXPECT_FALSE(canSend("video", empty));

  test::ScopedLayerLogger logger(Logger::LogLevel::LOG_NONE, false, rtc::LS_ERROR);
  json broken = ExtendedCodec("video/VP8", "video", 96, 101);
  // With one companion member missing, the whole VP8 entry is rejected and logged, while opus is
  // still derived.
  broken.erase("remoteRQFecPayloadType");
  const json extended = {{"codecs", {broken, ExtendedCodec("audio/opus", "audio", 111, 100)}},
                         {"headerExtensions", {With(ExtendedExt("video", "urn:1", 1, 2, "sendrecv"), {{"recvId", "2"}})}}};
  const json recv = getRecvRtpCapabilities(extended);
  EXPECT_THAT(Members(recv["codecs"], "mimeType"), ElementsAre("\"audio/opus\""));
  EXPECT_THAT(recv["headerExtensions"], IsEmpty());
  EXPECT_THAT(logger.ErrorTails(),
              ElementsAre("invalid extended codec", "invalid extended header extension"));
  for (const json& bad : {json(), json::array(), json({{"codecs", 1}})}) {
    // Inputs that are not objects, or whose codecs are not an array, give the empty record instead
    // of throwing, and canSend gives false.
    EXPECT_EQ(getRecvRtpCapabilities(bad), empty) << bad.dump();
    EXPECT_FALSE(canSend("audio", bad));
  }
}

TEST(OrtcRecvCapabilitiesTest, CanSendLooksAtCodecKindsOnly) {
  const json audio_only = {{"codecs", {ExtendedCodec("audio/opus", "audio", 111, 100)}},
                           {"headerExtensions", {ExtendedExt("video", "urn:1", 1, 2, "sendrecv")}}};
  EXPECT_TRUE(canSend("audio", audio_only));
  EXPECT_FALSE(canSend("video", audio_only));
  // canSend compares kinds case-sensitively and ignores headerExtensions, so a video extension
  // does not make video sendable.
  EXPECT_FALSE(canSend("Audio", audio_only));
}

TEST(OrtcRecvCapabilitiesTest, CanReceiveByFirstCodecPayloadType) {
  const json extended = {{"codecs", {ExtendedCodec("audio/opus", "audio", 111, 101)}},
                         {"headerExtensions", json::array()}};
  struct Case {
    const char* params;
    bool receivable;
  } cases[] = {
      {R"({"codecs":[]})", false},
      {R"({"codecs":null})", false},
      {R"({"codecs":{}})", false},
      {R"({})", false},
      // The kind of the consumer is not compared.
      {R"({"codecs":[{"mimeType":"video/VP8","payloadType":101,"clockRate":90000}]})", true},
      {R"({"codecs":[{"mimeType":"video/VP8","payloadType":101.0,"clockRate":90000}]})", true},
      {R"({"codecs":[{"mimeType":"video/VP8","payloadType":102,"clockRate":90000},
                     {"mimeType":"video/rtx","payloadType":101,"clockRate":90000}]})", false},
      {R"({"codecs":[{"mimeType":"video/VP8","clockRate":90000}]})", false},
      {R"({"codecs":[5]})", false},
      {R"({"codecs":{"a":1}})", false},
      {R"({"codecs":"text"})", false},
      {R"([])", false},
  };
  for (const Case& c : cases) {
    json params = json::parse(c.params);
    bool receivable = true;
    ASSERT_NO_THROW(receivable = canReceive(params, extended)) << c.params;
    EXPECT_EQ(receivable, c.receivable) << c.params;
  }
  json params = json::parse(R"({"codecs":[{"mimeType":"audio/opus","payloadType":101,"clockRate":48000}]})");
  canReceive(params, extended);
  // canReceive validates `params` in place, and the check here shows rtcp.reducedSize being added
  // as true.
  EXPECT_EQ(params["rtcp"]["reducedSize"], true);  // validated in place
}

// ---------------------------------------------------------------------------
// Sending RTP parameters.

json TwoVideoCodecs() {
  // There is one opus entry with two channels, VP8 with local RTX 97, H264 125 with local RTX 126,
  // and H264 127 without RTX. The extensions cover each direction plus one with no direction.
  return {{"codecs",
           {ExtendedCodec("audio/opus", "audio", 111, 100, {{"channels", 2}}),
            ExtendedCodec("video/VP8", "video", 96, 101, {{"localRtxPayloadType", 97}}),
            ExtendedCodec("video/H264", "video", 125, 103, {{"localRtxPayloadType", 126}}),
            ExtendedCodec("video/H264", "video", 127, 104)}},
          {"headerExtensions",
           {ExtendedExt("audio", "urn:audio", 1, 11, "sendrecv"),
            ExtendedExt("video", "urn:a", 2, 12, "sendrecv"),
            ExtendedExt("video", "urn:b", 3, 13, "sendonly"),
            ExtendedExt("video", "urn:c", 4, 14, "recvonly"),
            ExtendedExt("video", "urn:d", 5, 15, "inactive"),
            ExtendedExt("video", "urn:e", 6, 16, nullptr)}}};
}

TEST(OrtcSendingParametersTest, PreferredCodecSelection) {
  const json extended = TwoVideoCodecs();
  struct Case {
    const char* kind;
    const char* preferred;
    std::vector<std::string> mime_types;
  } cases[] = {
      {"video", "video/H264",
       {"\"video/H264\"", "\"video/rtx\"", "\"video/H264\""}},
      {"video", "video/h264",
       {"\"video/VP8\"", "\"video/rtx\"", "\"video/H264\"", "\"video/rtx\"", "\"video/H264\""}},
      {"video", "",
       {"\"video/VP8\"", "\"video/rtx\"", "\"video/H264\"", "\"video/rtx\"", "\"video/H264\""}},
      {"video", "audio/opus",
       {"\"video/VP8\"", "\"video/rtx\"", "\"video/H264\"", "\"video/rtx\"", "\"video/H264\""}},
      {"audio", "", {"\"audio/opus\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.preferred);
    for (const json& params : {getSendingRtpParameters(c.kind, extended, c.preferred),
                               getSendingRemoteRtpParameters(c.kind, extended, c.preferred)}) {
      // An exact preferred match keeps every codec of that mime type, here both H264 entries with
      // 126 as RTX for the first. A letter-case difference, an empty string or a codec of another
      // kind falls back to every codec of the kind.
      EXPECT_THAT(Members(params["codecs"], "mimeType"), ElementsAreArray(c.mime_types));
    }
  }
  EXPECT_TRUE(hasCodec("video", extended, "video/H264"));
  // hasCodec is case-sensitive, accepts the empty string for a kind that has codecs, and checks
  // only codecs of the given kind.
  EXPECT_TRUE(hasCodec("video", extended, ""));
  EXPECT_FALSE(hasCodec("video", extended, "video/h264"));
  EXPECT_FALSE(hasCodec("audio", extended, "video/H264"));
}

TEST(OrtcSendingParametersTest, OneRtxAndOneFecCompanionByPreference) {
  struct Case {
    json companions;
    std::vector<std::string> mime_types;
    std::vector<std::string> payload_types;
  } cases[] = {
      {{{"localRtxPayloadType", 97}, {"localRSFecPayloadType", 98}, {"localRQFecPayloadType", 99}},
       {"\"video/VP8\"", "\"video/rtx\"", "\"video/rq-fec\""},
       {"96", "97", "99"}},
      {{{"localRtxPayloadType", 97},
        {"localFlexFecPayloadType", 100},
        {"localRSFecPayloadType", 98}},
       {"\"video/VP8\"", "\"video/rtx\"", "\"video/rs-fec\""},
       {"96", "97", "98"}},
      {{{"localFlexFecPayloadType", 100}}, {"\"video/VP8\"", "\"video/flexfec-03\""}, {"96", "100"}},
      {json::object(), {"\"video/VP8\""}, {"96"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.companions.dump());
    const json extended = {{"codecs", {ExtendedCodec("video/VP8", "video", 96, 101, c.companions)}},
                           {"headerExtensions", json::array()}};
    const json params = getSendingRtpParameters("video", extended, "");
    EXPECT_THAT(Members(params["codecs"], "mimeType"), ElementsAreArray(c.mime_types));
    EXPECT_THAT(Members(params["codecs"], "payloadType"), ElementsAreArray(c.payload_types));
    for (size_t i = 1; i < params["codecs"].size(); ++i) {
      const json& companion = params["codecs"][i];
      // Send companions name the local payload type 96 and, unlike receive companions, carry no
      // kind member.
      EXPECT_EQ(companion["parameters"], json({{"apt", 96}}));
      EXPECT_EQ(companion["rtcpFeedback"], json::array());
      EXPECT_EQ(companion["clockRate"], 90000);
      EXPECT_FALSE(companion.contains("kind"));
    }
  }
}

TEST(OrtcSendingParametersTest, RecordShapeAndHeaderExtensions) {
  const json extended = TwoVideoCodecs();
  json params;
  ASSERT_NO_THROW(params = getSendingRtpParameters("video", extended, ""));
  EXPECT_TRUE(params["mid"].is_null());
  EXPECT_EQ(params["encodings"], json::array());
  EXPECT_EQ(params["rtcp"], json::object());
  // The record has exactly five members: mid is null, encodings and rtcp are empty, and codecs and
  // headerExtensions are filled.
  EXPECT_EQ(params.size(), 5u);
  // Only video extensions with sendrecv or sendonly are kept, so urn:c, urn:d and urn:e (no
  // direction) are excluded. id is the sendId, and parameters are empty.
  EXPECT_EQ(params["headerExtensions"], json::parse(R"([
      {"uri":"urn:a","id":2,"encrypt":false,"parameters":{}},
      {"uri":"urn:b","id":3,"encrypt":false,"parameters":{}}])"));
  EXPECT_EQ(params["codecs"][0]["parameters"], json({{"side", "local"}}));
  EXPECT_EQ(params["codecs"][0]["rtcpFeedback"].size(), 3u);

  const json audio = getSendingRtpParameters("audio", extended, "");
  EXPECT_EQ(audio["codecs"][0]["channels"], 2);
  EXPECT_THAT(Members(audio["headerExtensions"], "uri"), ElementsAre("\"urn:audio\""));

  const json remote = getSendingRemoteRtpParameters("video", extended, "");
  EXPECT_EQ(remote["codecs"][0]["parameters"], json({{"side", "router"}}));
  // The remote record takes the router's parameters but still uses the local payload type 96.
  EXPECT_EQ(remote["codecs"][0]["payloadType"], 96);
}

TEST(OrtcSendingParametersTest, RemoteFeedbackFollowsCongestionControlExtensions) {
  struct Case {
    std::vector<const char*> uris;
    std::vector<std::string> feedback_types;
  } cases[] = {
      {{kTcc, vrtc::RtpExtension::kAbsSendTimeUri}, {"\"nack\"", "\"transport-cc\""}},
      {{vrtc::RtpExtension::kAbsSendTimeUri}, {"\"nack\"", "\"vrtc-remb\""}},
      {{}, {"\"nack\""}},
  };
  for (const Case& c : cases) {
    json extended = {{"codecs", {ExtendedCodec("video/VP8", "video", 96, 101)}},
                     {"headerExtensions", json::array()}};
    int id = 1;
    for (const char* uri : c.uris) {
      // The ids increase so that each extension has a distinct id.
      extended["headerExtensions"].push_back(ExtendedExt("video", uri, id, id, "sendrecv"));
      ++id;
    }
    const json remote = getSendingRemoteRtpParameters("video", extended, "");
    // With transport-cc present, vrtc-remb is removed. With only abs-send-time, transport-cc is
    // removed instead. With neither, only nack remains.
    EXPECT_THAT(Members(remote["codecs"][0]["rtcpFeedback"], "type"),
                ElementsAreArray(c.feedback_types));
    // The local record never loses feedback.
    EXPECT_EQ(getSendingRtpParameters("video", extended, "")["codecs"][0]["rtcpFeedback"].size(),
              3u);
  }
}

TEST(OrtcSendingParametersTest, DebugLineAtDebugLevel) {
  const json extended = {{"codecs", {ExtendedCodec("video/VP8", "video", 96, 101)}},
                         {"headerExtensions", json::array()}};
  {
    test::ScopedLayerLogger logger(Logger::LogLevel::LOG_DEBUG);
    const json params = getSendingRtpParameters("video", extended, "");
    // At LOG_DEBUG the debug line, with the dumped parameters and a trailing newline, goes to the
    // rtc log at LS_INFO, and the handler receives no lines.
    EXPECT_TRUE(logger.capture().Contains(
        "[DEBUG] ortc::getSendingRtpParameters() | [Debug SDP] video getSendingRtpParameters :" +
            params.dump() + "\n",
        rtc::LS_INFO))
        << logger.capture().text();
    EXPECT_THAT(logger.handler().lines(), IsEmpty());
  }
  {
    test::ScopedLayerLogger logger(Logger::LogLevel::LOG_TRACE);
    getSendingRtpParameters("video", extended, "");
    // At LOG_TRACE the handler gets the trace line, but the capture holds no DEBUG line.
    EXPECT_FALSE(logger.capture().Contains("[DEBUG]"));
    EXPECT_THAT(logger.handler().lines(),
                ::testing::Contains("[TRACE] ortc::getSendingRtpParameters()"));
  }
}

}  // namespace
}  // namespace ortc
}  // namespace sfuclient
