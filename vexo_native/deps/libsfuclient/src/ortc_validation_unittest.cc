/*
 * Table-driven tests for the ortc validators and codec readers. Each validation case parses a JSON
 * input and runs one validator on it in place. The test then compares the changed record with the
 * expected JSON, and the ordered error messages with those captured by a test::ScopedLayerLogger.
 * The same table runs twice, once with error capture and once at trace level with no handler, so
 * default filling is shown not to depend on logging. Further tests cover validation order inside
 * nested RTP parameters, the mime-type classifiers, the capability probes for RTX and FEC support,
 * and the H264, VP9 and mime-kind readers with their trace lines.
 */
#include <functional>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "vexo_native/deps/libsfuclient/include/ortc.h"
#include "vexo_native/deps/libsfuclient/src/test/ortc_test_support.h"

namespace sfuclient {
namespace ortc {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// One validator run: the record it changes, the record expected afterwards, and the exact error
// messages. An empty tails list means the validator may log no error at all.
struct ValidationCase {
  const char* name;
  // Takes the record by non-const reference because validators fill defaults in place. A failing
  // record can still gain members: "mime type without slash" gains kind "", parameters and
  // rtcpFeedback while it logs invalid codec.mimeType.
  void (*validate)(json&);
  const char* input;
  const char* expected;  // the record afterwards
  std::vector<std::string> tails;  // error lines, in order
};

// Worked examples: "audio/opus" with no channels gets kind "audio" and channels 1. "video/vp8"
// gets kind "video" and loses its channels 2, though the input said kind audio. "Audio/opus" gets
// no channels because its kind is "Audio", not "audio". Members of the wrong type mostly leave the
// record as it was and only add error lines. Still, encoding dtx 1 is reset to false, and a
// capability's non-object parameters or non-array rtcpFeedback are replaced without any error.
const ValidationCase kValidationCases[] = {
    {"empty capabilities", validateRtpCapabilities, R"({})",
     R"({"codecs":[],"headerExtensions":[]})", {}},
    {"capabilities not an object", validateRtpCapabilities, R"([])", R"([])",
     {"caps is not an object"}},
    {"capability lists not arrays", validateRtpCapabilities,
     R"({"codecs":{"a":1},"headerExtensions":"x"})",
     R"({"codecs":{"a":1},"headerExtensions":"x"})",
     {"caps.codecs is not an array", "caps.headerExtensions is not an array"}},
    {"opus capability gains defaults", validateRtpCodecCapability,
     R"({"mimeType":"audio/opus","clockRate":48000})",
     R"({"mimeType":"audio/opus","clockRate":48000,"kind":"audio","channels":1,
         "parameters":{},"rtcpFeedback":[]})",
     {}},
    {"video capability loses channels", validateRtpCodecCapability,
     R"({"mimeType":"video/vp8","clockRate":90000,"channels":2,"kind":"audio"})",
     R"({"mimeType":"video/vp8","clockRate":90000,"kind":"video","parameters":{},
         "rtcpFeedback":[]})",
     {}},
    {"capital kind is not audio", validateRtpCodecCapability,
     R"({"mimeType":"Audio/opus","clockRate":48000,"channels":2})",
     R"({"mimeType":"Audio/opus","clockRate":48000,"kind":"Audio","parameters":{},
         "rtcpFeedback":[]})",
     {}},
    {"mime type without slash", validateRtpCodecCapability,
     R"({"mimeType":"opus","clockRate":48000})",
     R"({"mimeType":"opus","clockRate":48000,"kind":"","parameters":{},"rtcpFeedback":[]})",
     {"invalid codec.mimeType"}},
    {"mime type not text, clock rate fractional", validateRtpCodecCapability,
     R"({"mimeType":7,"clockRate":48000.5,"preferredPayloadType":"x"})",
     R"({"mimeType":7,"clockRate":48000.5,"preferredPayloadType":"x","kind":"",
         "parameters":{},"rtcpFeedback":[]})",
     {"missing codec.mimeType", "invalid codec.preferredPayloadType", "missing codec.clockRate"}},
    {"codec parameter kinds", validateRtpCodecCapability,
     R"({"mimeType":"video/rtx","clockRate":90000,"preferredPayloadType":97,
         "parameters":{"apt":"96","b":true,"c":null,"d":1.5,"e":[1]},
         "rtcpFeedback":[{"type":"nack"},{"parameter":"pli"},3]})",
     R"({"mimeType":"video/rtx","clockRate":90000,"preferredPayloadType":97,"kind":"video",
         "parameters":{"apt":"96","b":true,"c":null,"d":1.5,"e":[1]},
         "rtcpFeedback":[{"type":"nack","parameter":""},{"parameter":"pli"},3]})",
     {"invalid codec apt parameter", "invalid codec parameter", "invalid codec parameter",
      "missing fb.type", "fb is not an object"}},
    {"capability parameters not an object", validateRtpCodecCapability,
     R"({"mimeType":"audio/PCMU","clockRate":8000,"channels":2,"parameters":[],"rtcpFeedback":{}})",
     R"({"mimeType":"audio/PCMU","clockRate":8000,"channels":2,"kind":"audio","parameters":{},
         "rtcpFeedback":[]})",
     {}},
    {"header extension defaults", validateRtpHeaderExtension,
     R"({"uri":"urn:x","preferredId":1})",
     R"({"uri":"urn:x","preferredId":1,"kind":"","preferredEncrypt":false,"direction":"sendrecv"})",
     {}},
    {"header extension unknown direction passes", validateRtpHeaderExtension,
     R"({"kind":"video","uri":"urn:x","preferredId":1,"direction":"sideways"})",
     R"({"kind":"video","uri":"urn:x","preferredId":1,"preferredEncrypt":false,
         "direction":"sideways"})",
     {}},
    {"header extension broken members", validateRtpHeaderExtension,
     R"({"kind":"data","uri":"","preferredId":"1","preferredEncrypt":1,"direction":5})",
     R"({"kind":"data","uri":"","preferredId":"1","preferredEncrypt":1,"direction":5})",
     {"invalid ext.kind", "missing ext.uri", "missing ext.preferredId",
      "invalid ext.preferredEncrypt", "invalid ext.direction"}},
    {"rtp parameters defaults", validateRtpParameters,
     R"({"codecs":[{"mimeType":"audio/opus","payloadType":111,"clockRate":48000}]})",
     R"({"codecs":[{"mimeType":"audio/opus","payloadType":111,"clockRate":48000,"channels":1,
         "parameters":{},"rtcpFeedback":[]}],"headerExtensions":[],"encodings":[],
         "rtcp":{"reducedSize":true}})",
     {}},
    {"rtp parameters broken members", validateRtpParameters,
     R"({"mid":"","codecs":{},"headerExtensions":1,"encodings":"e","rtcp":[]})",
     R"({"mid":"","codecs":{},"headerExtensions":1,"encodings":"e","rtcp":[]})",
     {"params.mid is not a string", "missing params.codecs",
      "params.headerExtensions is not an array", "params.encodings is not an array",
      "params.rtcp is not an object", "rtcp is not an object"}},
    {"codec parameters form", validateRtpCodecParameters,
     R"({"mimeType":"video/VP8","clockRate":90000,"kind":"x","channels":1})",
     R"({"mimeType":"video/VP8","clockRate":90000,"kind":"x","parameters":{},"rtcpFeedback":[]})",
     {"missing codec.payloadType"}},
    {"header extension parameters", validateRtpHeaderExtensionParameters,
     R"({"uri":"urn:x","id":"2","encrypt":"no","parameters":{"a":null,"b":"t","c":2}})",
     R"({"uri":"urn:x","id":"2","encrypt":"no","parameters":{"a":null,"b":"t","c":2}})",
     {"missing ext.id", "invalid ext.encrypt", "invalid header extension parameter"}},
    {"header extension parameters defaults", validateRtpHeaderExtensionParameters,
     R"({"uri":"urn:x","id":3})", R"({"uri":"urn:x","id":3,"encrypt":false,"parameters":{}})", {}},
    {"encoding defaults", validateRtpEncodingParameters, R"({"ssrc":1,"rtx":{"ssrc":2}})",
     R"({"ssrc":1,"rtx":{"ssrc":2},"dtx":false})", {}},
    {"encoding broken members", validateRtpEncodingParameters,
     R"({"ssrc":"1","rid":"","rtx":{},"dtx":1,"scalabilityMode":""})",
     R"({"ssrc":"1","rid":"","rtx":{},"dtx":false,"scalabilityMode":""})",
     {"invalid encoding.ssrc", "invalid encoding.rid", "missing encoding.rtx.ssrc",
      "invalid encoding.scalabilityMode"}},
    {"encoding rtx not an object", validateRtpEncodingParameters, R"({"rtx":5})",
     R"({"rtx":5,"dtx":false})", {"invalid encoding.rtx"}},
    {"rtcp defaults", validateRtcpParameters, R"({"cname":"c"})",
     R"({"cname":"c","reducedSize":true})", {}},
    {"rtcp cname not text", validateRtcpParameters, R"({"cname":1,"reducedSize":false})",
     R"({"cname":1,"reducedSize":false})", {"invalid rtcp.cname"}},
    {"sctp capabilities", validateSctpCapabilities, R"({"numStreams":{"OS":1024,"MIS":-1}})",
     R"({"numStreams":{"OS":1024,"MIS":-1}})", {}},
    {"sctp capabilities missing streams", validateSctpCapabilities, R"({"numStreams":[]})",
     R"({"numStreams":[]})", {"missing caps.numStreams"}},
    {"sctp streams", validateNumSctpStreams, R"({"OS":"1"})", R"({"OS":"1"})",
     {"missing numStreams.OS", "missing numStreams.MIS"}},
    {"sctp parameters", validateSctpParameters, R"({"port":5000,"OS":1,"MIS":1.5})",
     R"({"port":5000,"OS":1,"MIS":1.5})",
     {"missing params.MIS", "missing params.maxMessageSize"}},
    {"sctp stream only id", validateSctpStreamParameters, R"({"streamId":1})",
     R"({"streamId":1,"ordered":true,"maxPacketLifeTime":0,"maxRetransmits":0,"priority":"",
         "label":"","protocol":""})",
     {}},
    {"sctp stream retransmits unorders", validateSctpStreamParameters,
     R"({"streamId":1,"maxRetransmits":3})",
     R"({"streamId":1,"ordered":false,"maxPacketLifeTime":0,"maxRetransmits":3,"priority":"",
         "label":"","protocol":""})",
     {}},
    {"sctp stream ordered with retransmits", validateSctpStreamParameters,
     R"({"streamId":1,"maxRetransmits":3,"ordered":true,"label":"l"})",
     R"({"streamId":1,"ordered":true,"maxPacketLifeTime":0,"maxRetransmits":3,"priority":"",
         "label":"l","protocol":""})",
     {"cannot be ordered with maxPacketLifeTime or maxRetransmits"}},
    {"sctp stream both limits", validateSctpStreamParameters,
     R"({"maxRetransmits":3,"maxPacketLifeTime":"x","ordered":"yes"})",
     R"({"ordered":false,"maxPacketLifeTime":0,"maxRetransmits":3,"priority":"","label":"",
         "protocol":""})",
     {"missing params.streamId", "cannot provide both maxPacketLifeTime and maxRetransmits"}},
    {"ice parameters", validateIceParameters, R"({"usernameFragment":"u","password":""})",
     R"({"usernameFragment":"u","password":"","iceLite":false})", {"missing params.password"}},
    {"ice candidates not an array", validateIceCandidates, R"({})", R"({})",
     {"params is not an array"}},
    {"ice candidate capitals pass", validateIceCandidate,
     R"({"foundation":"f","priority":1,"ip":"1.2.3.4","protocol":"UDP","port":9,"type":"HOST"})",
     R"({"foundation":"f","priority":1,"ip":"1.2.3.4","protocol":"UDP","port":9,"type":"HOST"})",
     {}},
    {"ice candidate broken members", validateIceCandidates,
     R"([{"foundation":"","priority":-1,"ip":"h","protocol":"sctp","port":-9,"type":"udpx"},
         {"protocol":1,"type":""}, 7])",
     R"([{"foundation":"","priority":-1,"ip":"h","protocol":"sctp","port":-9,"type":"udpx"},
         {"protocol":1,"type":""}, 7])",
     {"missing params.foundation", "missing params.priority", "invalid params.protocol",
      "missing params.port", "invalid params.type", "missing params.foundation",
      "missing params.priority", "missing params.ip", "missing params.protocol",
      "missing params.port", "missing params.type", "params is not an object"}},
    {"dtls capital role, empty fingerprints", validateDtlsParameters,
     R"({"role":"Client","fingerprints":[]})", R"({"role":"Client","fingerprints":[]})",
     {"missing params.fingerprints"}},
    {"dtls role and fingerprints checked", validateDtlsParameters,
     R"({"role":"both","fingerprints":[{"algorithm":"sha-256"},[]]})",
     R"({"role":"both","fingerprints":[{"algorithm":"sha-256"},[]]})",
     {"invalid params.role", "missing params.value", "params is not an object"}},
    {"dtls role not text", validateDtlsParameters, R"({"role":5})", R"({"role":5})",
     {"missing params.role", "missing params.fingerprints"}},
    {"producer codec options", validateProducerCodecOptions,
     R"({"opusStereo":1,"opusFec":true,"opusMaxPlaybackRate":-1,"opusPtime":20,
         "videoVrtcMaxBitrate":1.5,"videoVrtcMinBitrate":-5})",
     R"({"opusStereo":1,"opusFec":true,"opusMaxPlaybackRate":-1,"opusPtime":20,
         "videoVrtcMaxBitrate":1.5,"videoVrtcMinBitrate":-5})",
     {"invalid params.opusStereo", "invalid params.opusMaxPlaybackRate",
      "invalid params.videoVrtcMaxBitrate"}},
    {"producer codec options not an object", validateProducerCodecOptions, R"(null)",
     R"(null)", {"params is not an object"}},
};

// Each case gets a fresh error-level logger, so the captured tails belong to that case alone. The
// tails are matched against the message end of each error line, as in the full line checked by
// ProbeErrorLinesNameTheProbe.
TEST(OrtcValidationTest, DefaultsAndErrorTails) {
  for (const ValidationCase& c : kValidationCases) {
    // One TEST loops over every case, so the case name is attached to any failure.
    SCOPED_TRACE(c.name);
    test::ScopedLayerLogger logger(Logger::LogLevel::LOG_ERROR);
    json record = json::parse(c.input);
    c.validate(record);
    EXPECT_EQ(record, json::parse(c.expected)) << record.dump();
    // ElementsAreArray checks count and order too: "codec parameter kinds" must yield "invalid
    // codec parameter" exactly twice, between the apt error and the feedback errors.
    EXPECT_THAT(logger.ErrorTails(), ElementsAreArray(c.tails));
    // Error lines never reach the handler.
    EXPECT_THAT(logger.handler().lines(), IsEmpty());
  }
}

// Runs the same table at trace level with no handler and with rtc::LS_SENSITIVE passed to the
// logger. Records must still match the expected JSON, so defaulting does not hinge on whether a
// line is written, and the capture must stay empty.
TEST(OrtcValidationTest, WithoutHandlerNothingIsWrittenButDefaultsAre) {
  for (const ValidationCase& c : kValidationCases) {
    SCOPED_TRACE(c.name);
    test::ScopedLayerLogger logger(Logger::LogLevel::LOG_TRACE, /*install_handler=*/false,
                                   rtc::LS_SENSITIVE);
    json record = json::parse(c.input);
    c.validate(record);
    EXPECT_EQ(record, json::parse(c.expected));
    EXPECT_THAT(logger.capture().texts(), IsEmpty());
  }
}

// validateRtpParameters descends into each codec, header extension and encoding, then into the
// rtcp record, and their errors come out in that order. A bad nested record does not stop later
// ones from being checked or defaulted.
TEST(OrtcValidationTest, NestedRecordsAreValidatedInListOrder) {
  test::ScopedLayerLogger logger(Logger::LogLevel::LOG_ERROR);
  json params = json::parse(R"({
    "codecs":[{"mimeType":"x","payloadType":1,"clockRate":1}],
    "headerExtensions":[{"uri":"","id":1}],
    "encodings":[{"ssrc":"s"}],
    "rtcp":{"cname":5}})");
  validateRtpParameters(params);
  EXPECT_THAT(logger.ErrorTails(),
              ElementsAreArray({"invalid codec.mimeType", "missing ext.uri",
                                "invalid encoding.ssrc", "invalid rtcp.cname"}));
  // Defaults still land in nested records that logged errors. The extension with an empty uri
  // gains parameters {}, the encoding with a text ssrc gains dtx false, and rtcp with a numeric
  // cname gains reducedSize true.
  EXPECT_EQ(params["headerExtensions"][0]["parameters"], json::object());
  EXPECT_EQ(params["encodings"][0]["dtx"], false);
  EXPECT_EQ(params["rtcp"]["reducedSize"], true);
}

// The classifiers compare the whole mime type without regard to case: "AUDIO/RTX" and
// "Video/FlexFEC-03" match. A suffix ("video/rtx2", "audio/rs-fecx"), a shortened name
// ("video/flexfec"), a leading space or another kind ("data/rq-fec") does not match.
TEST(OrtcValidationTest, ClassifiersMatchWholeMimeTypeIgnoringCase) {
  struct Case {
    const char* mime_type;
    bool rtx, flexfec, rsfec, rqfec;
  } cases[] = {
      {"video/rtx", true, false, false, false},
      {"AUDIO/RTX", true, false, false, false},
      {"video/rtx2", false, false, false, false},
      {"video/flexfec-03", false, true, false, false},
      {"Video/FlexFEC-03", false, true, false, false},
      {"video/flexfec", false, false, false, false},
      {"video/rs-fec", false, false, true, false},
      {"audio/RS-FEC", false, false, true, false},
      {"audio/rs-fecx", false, false, false, false},
      {"video/rq-fec", false, false, false, true},
      {"data/rq-fec", false, false, false, false},
      {" video/rtx", false, false, false, false},
  };
  for (const Case& c : cases) {
    const json codec = {{"mimeType", c.mime_type}};
    EXPECT_EQ(isRtxCodec(codec), c.rtx) << c.mime_type;
    EXPECT_EQ(isFlexFecCodec(codec), c.flexfec) << c.mime_type;
    EXPECT_EQ(isRSFecCodec(codec), c.rsfec) << c.mime_type;
    EXPECT_EQ(isRQFecCodec(codec), c.rqfec) << c.mime_type;
  }
  // A record without a text mimeType, including a JSON array, classifies as false rather than
  // throwing, since a throw would fail the test.
  for (const json& codec : {json::object(), json{{"mimeType", 1}}, json::array()}) {
    EXPECT_FALSE(isRtxCodec(codec));
    EXPECT_FALSE(isRSFecCodec(codec));
  }
}

// The video FEC value is expected to be 7 when the flexfec-03, rs-fec and rq-fec video codecs are
// all listed, and 0 when none is. Audio RTX counts only "audio/rtx", never "video/rtx".
TEST(OrtcValidationTest, CapabilityProbes) {
  struct Case {
    const char* name;
    const char* caps;
    bool audio_rtx;
    bool audio_fec;
    uint32_t video_fec;
    std::vector<std::string> tails;  // one per probe call
  } cases[] = {
      {"three video FEC schemes",
       R"({"codecs":[{"mimeType":"video/flexfec-03"},{"mimeType":"video/rs-fec"},
                     {"mimeType":"video/rq-fec"},{"mimeType":"video/VP8"}]})",
       false, false, 7, {}},
      {"audio RS-FEC only", R"({"codecs":[{"mimeType":"audio/rs-fec"}]})", false, true, 0, {}},
      {"audio RTX", R"({"codecs":[{"mimeType":"audio/opus"},{"mimeType":"audio/rtx"}]})", true,
       false, 0, {}},
      // The kind is the scanned first field, exactly "audio" / "video".
      {"letter case of the kind counts",
       R"({"codecs":[{"mimeType":"Audio/rtx"},{"mimeType":"VIDEO/rs-fec"}]})", false, false, 0,
       {}},
      {"video RTX is not audio RTX", R"({"codecs":[{"mimeType":"video/rtx"}]})", false, false, 0,
       {}},
      {"no codecs", R"({})", false, false, 0,
       {"caps.codecs is not find", "caps.codecs is not find", "caps.codecs is not find"}},
      {"codecs not an array", R"({"codecs":{}})", false, false, 0,
       {"caps.codecs is not an array", "caps.codecs is not an array",
        "caps.codecs is not an array"}},
      {"not an object", R"(5)", false, false, 0,
       {"caps is not an object", "caps is not an object", "caps is not an object"}},
      {"malformed entries", R"({"codecs":[1,{"mimeType":2},null]})", false, false, 0, {}},
  };
  // Bad caps make each of the three probes log its own error, hence three identical tails.
  // Unusable entries inside a valid codecs array are skipped without any line.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedLayerLogger logger(Logger::LogLevel::LOG_ERROR);
    const json caps = json::parse(c.caps);
    EXPECT_EQ(RtpCapabilitiesIsSupportAudioRtx(caps), c.audio_rtx);
    EXPECT_EQ(RtpCapabilitiesIsSupportAudioFec(caps), c.audio_fec);
    EXPECT_EQ(RtpCapabilitiesGetVideoFecType(caps), c.video_fec);
    EXPECT_THAT(logger.ErrorTails(), ElementsAreArray(c.tails));
  }
}

// Pins the full shape of a probe error line: level tag, the ortc:: function name, then "throwing
// SfuClientTypeError:" and the message. The whole capture is printed on failure.
TEST(OrtcValidationTest, ProbeErrorLinesNameTheProbe) {
  test::ScopedLayerLogger logger(Logger::LogLevel::LOG_ERROR);
  RtpCapabilitiesGetVideoFecType(json::object());
  EXPECT_TRUE(logger.capture().Contains(
      "[ERROR] ortc::RtpCapabilitiesGetVideoFecType() | throwing SfuClientTypeError: "
      "caps.codecs is not find"))
      << logger.capture().text();
}

// Both H264 integer readers take only JSON integers and return them as uint8_t. 1.0, "1", true and
// null read as the default 0. 257 comes back as 1 and -1 as 255, the low eight bits. A parameters
// value that is not an object also gives 0.
TEST(OrtcCodecReadersTest, IntegerReaders) {
  struct Case {
    json parameters;
    uint8_t packetization_mode;
    uint8_t level_asymmetry;
  } cases[] = {
      {json::object(), 0, 0},
      {{{"packetization-mode", 1}, {"level-asymmetry-allowed", 1}}, 1, 1},
      {{{"packetization-mode", 1.0}, {"level-asymmetry-allowed", 257}}, 0, 1},
      {{{"packetization-mode", "1"}, {"level-asymmetry-allowed", true}}, 0, 0},
      {{{"packetization-mode", -1}, {"level-asymmetry-allowed", nullptr}}, 255, 0},
      {json::array(), 0, 0},
      {json("text"), 0, 0},
  };
  for (const Case& c : cases) {
    const json codec = {{"mimeType", "video/H264"}, {"parameters", c.parameters}};
    EXPECT_EQ(getH264PacketizationMode(codec), c.packetization_mode) << c.parameters.dump();
    EXPECT_EQ(getH264LevelAssimetryAllowed(codec), c.level_asymmetry) << c.parameters.dump();
  }
  // A codec without "parameters" reads the defaults.
  EXPECT_EQ(getH264PacketizationMode(json::object()), 0);
}

// The text readers render numbers as decimal text and fall back to "" for profile-level-id and "0"
// for profile-id when absent. Fractions are cut toward zero: -7.9 gives "-7" and 2.99 gives "2".
// 4294967297, which is 2 to the 32nd plus 1, comes back as "1", so only its low 32 bits are kept.
TEST(OrtcCodecReadersTest, TextReaders) {
  struct Case {
    json parameters;
    std::string profile_level_id;
    std::string profile_id;
  } cases[] = {
      {json::object(), "", "0"},
      {{{"profile-level-id", "42E01f"}, {"profile-id", 2}}, "42E01f", "2"},
      {{{"profile-level-id", 42001}, {"profile-id", "2"}}, "42001", "2"},
      {{{"profile-level-id", -7.9}, {"profile-id", 2.99}}, "-7", "2"},
      {{{"profile-level-id", 4294967297u}}, "1", "0"},
  };
  for (const Case& c : cases) {
    const json codec = {{"parameters", c.parameters}};
    EXPECT_EQ(getH264ProfileLevelId(codec), c.profile_level_id) << c.parameters.dump();
    EXPECT_EQ(getVP9ProfileId(codec), c.profile_id) << c.parameters.dump();
  }
  // The integer readers fall back to 0 for true and null. These readers instead throw
  // json::type_error for booleans, null, objects and arrays.
  for (const json& bad : {json(true), json(nullptr), json::object(), json::array()}) {
    const json codec = {{"parameters", {{"profile-level-id", bad}, {"profile-id", bad}}}};
    EXPECT_THROW(getH264ProfileLevelId(codec), json::type_error) << bad.dump();
    EXPECT_THROW(getVP9ProfileId(codec), json::type_error) << bad.dump();
  }
}

// The expected kinds fit a scan that skips leading blanks and keeps at most five non-blank
// characters. "videos/vp8" gives "video", "vid/x" gives all of "vid/x", and "au dio" stops at the
// blank with "au". Case is kept, so "Audio/opus" gives "Audio". A mimeType that is not text gives
// "".
TEST(OrtcCodecReadersTest, MimeTypeKind) {
  struct Case {
    json mime_type;
    const char* kind;
  } cases[] = {
      {"audio/opus", "audio"}, {"video/vp8", "video"}, {"", ""},
      {"videos/vp8", "video"}, {"vid/x", "vid/x"},     {"  audio/opus", "audio"},
      {"au dio", "au"},       {"Audio/opus", "Audio"}, {7, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(getMimeTypeKind({{"mimeType", c.mime_type}}), c.kind) << c.mime_type.dump();
  }
  // A codec without mimeType, or one that is not an object, also gives "".
  EXPECT_EQ(getMimeTypeKind(json::object()), "");
  EXPECT_EQ(getMimeTypeKind(json::array()), "");
}

// At trace level each of the four parameter readers writes exactly one "[TRACE] ortc::name()" line
// to the handler, in call order. getMimeTypeKind writes none, since the expected list ends with
// getVP9ProfileId.
TEST(OrtcCodecReadersTest, TraceLinesNameTheReaders) {
  test::ScopedLayerLogger logger(Logger::LogLevel::LOG_TRACE);
  const json codec = {{"mimeType", "video/VP9"}, {"parameters", json::object()}};
  getH264PacketizationMode(codec);
  getH264LevelAssimetryAllowed(codec);
  getH264ProfileLevelId(codec);
  getVP9ProfileId(codec);
  getMimeTypeKind(codec);
  EXPECT_THAT(logger.handler().lines(),
              ElementsAreArray({"[TRACE] ortc::getH264PacketizationMode()",
                                "[TRACE] ortc::getH264LevelAssimetryAllowed()",
                                "[TRACE] ortc::getH264ProfileLevelId()",
                                "[TRACE] ortc::getVP9ProfileId()"}));
}

}  // namespace
}  // namespace ortc
}  // namespace sfuclient
