/*
 * Tests of the capability conversions. A table checks FeedbackParamToRtcpFeedback against each id
 * and parameter pair, covering both its result and whether a warning was logged. Then a codec list
 * is turned into capabilities, checking its order, the single parameterless "rtx", the filtered
 * feedback and the extensions. Further tests cover how the FEC mechanisms follow the FEC codec
 * names, and how audio codecs keep their channel counts.
 */
#include "pc/rtp_capabilities.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A null warning means the case must log no warning at all. Matching is case-sensitive: "fir" and
// "nack" are accepted, while "FIR" and "NACK" are rejected with a warning.
TEST(FeedbackParamToRtcpFeedbackTest, Table) {
  struct Case {
    const char* id;
    const char* param;
    absl::optional<RtcpFeedback> result;
    const char* warning;
  };
  const Case cases[] = {
      {"ccm", "fir", RtcpFeedback(RtcpFeedbackType::CCM, RtcpFeedbackMessageType::FIR), nullptr},
      {"ccm", "", absl::nullopt, "Unsupported parameter for CCM RTCP feedback: "},
      {"ccm", "FIR", absl::nullopt, "Unsupported parameter for CCM RTCP feedback: FIR"},
      {"vrtc-lntf", "", RtcpFeedback(RtcpFeedbackType::LNTF), nullptr},
      {"vrtc-lntf", "x", absl::nullopt, "Unsupported parameter for LNTF RTCP feedback: x"},
      {"nack", "", RtcpFeedback(RtcpFeedbackType::NACK, RtcpFeedbackMessageType::GENERIC_NACK),
       nullptr},
      {"nack", "pli", RtcpFeedback(RtcpFeedbackType::NACK, RtcpFeedbackMessageType::PLI), nullptr},
      {"nack", "sli", absl::nullopt, "Unsupported parameter for NACK RTCP feedback: sli"},
      {"vrtc-remb", "", RtcpFeedback(RtcpFeedbackType::REMB), nullptr},
      {"vrtc-remb", "x", absl::nullopt, "Unsupported parameter for REMB RTCP feedback: x"},
      {"transport-cc", "", RtcpFeedback(RtcpFeedbackType::TRANSPORT_CC), nullptr},
      {"transport-cc", "x", absl::nullopt, "Unsupported parameter for transport-cc RTCP feedback: x"},
      {"NACK", "", absl::nullopt, "Unsupported RTCP feedback type: NACK"},
      {"goog-remb", "", absl::nullopt, "Unsupported RTCP feedback type: goog-remb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.param);
    // The capture is made once per case, so a warning from an earlier case cannot satisfy or break
    // this case's check.
    test::ScopedLogCapture log(rtc::LS_WARNING);
    EXPECT_EQ(FeedbackParamToRtcpFeedback(rtcmedia::FeedbackParam(c.id, c.param)), c.result);
    if (c.warning != nullptr) {
      EXPECT_TRUE(log.Contains(c.warning, rtc::LS_WARNING)) << log.text();
    } else {
      // Supported pairs must convert without logging any warning.
      EXPECT_THAT(log.texts(rtc::LS_WARNING), IsEmpty());
    }
  }
}

rtcmedia::VideoCodec Video(int id, const std::string& name) { return rtcmedia::VideoCodec(id, name); }

// Keeps the order and any repeats, so a dropped or duplicated codec shows up in the comparison.
std::vector<std::string> Names(const RtpCapabilities& caps) {
  std::vector<std::string> names;
  for (const RtpCodecCapability& codec : caps.codecs) names.push_back(codec.name);
  return names;
}

// Of the four feedback entries on VP8, only plain "nack" (generic NACK) and "transport-cc"
// survive. "nack sli" and "ccm" with an empty parameter are dropped with warnings.
TEST(BuildRtpCapabilitiesTest, OneRtxWithoutParametersAndRedWithUlpfec) {
  rtcmedia::VideoCodec vp8 = Video(96, "VP8");
  vp8.feedback_params.Add(rtcmedia::FeedbackParam("nack"));
  vp8.feedback_params.Add(rtcmedia::FeedbackParam("nack", "sli"));
  vp8.feedback_params.Add(rtcmedia::FeedbackParam("ccm"));
  vp8.feedback_params.Add(rtcmedia::FeedbackParam("transport-cc"));
  vp8.params["x-google"] = "1";
  // Two rtx codecs point at different payload types; only the first (97) is kept, and its "apt"
  // parameter is removed.
  rtcmedia::VideoCodec rtx1 = Video(97, "rtx");
  rtx1.params["apt"] = "96";
  rtcmedia::VideoCodec rtx2 = Video(99, "rtx");
  rtx2.params["apt"] = "98";
  const std::vector<RtpHeaderExtensionCapability> extensions = {
      RtpHeaderExtensionCapability("urn:ietf:params:rtp-hdrext:toffset", 2),
      RtpHeaderExtensionCapability("urn:ietf:params:rtp-hdrext:sdes:mid", 9)};

  test::ScopedLogCapture log(rtc::LS_WARNING);
  RtpCapabilities caps = BuildRtpCapabilities(
      std::vector<rtcmedia::VideoCodec>{vp8, rtx1, Video(98, "VP9"), rtx2, Video(100, "red"),
                                        Video(101, "ulpfec")},
      extensions);
  // Six codecs go in and five names come out. The second rtx (99) is gone, and VP9 keeps its place
  // after the surviving rtx.
  EXPECT_THAT(Names(caps), ElementsAre("VP8", "rtx", "VP9", "red", "ulpfec"));
  // Having both red and ulpfec yields RED and RED_AND_ULPFEC, in that order.
  EXPECT_THAT(caps.fec, ElementsAre(FecMechanism::RED, FecMechanism::RED_AND_ULPFEC));
  EXPECT_TRUE(caps.codecs[1].parameters.empty());
  EXPECT_EQ(caps.codecs[1].preferred_payload_type, 97);
  const RtpCodecCapability& first = caps.codecs[0];
  EXPECT_EQ(first.kind, rtcmedia::MEDIA_TYPE_VIDEO);
  // The test never sets the clock rate, so 90000 comes from the VideoCodec built by id and name.
  EXPECT_EQ(first.clock_rate, 90000);
  EXPECT_EQ(first.preferred_payload_type, 96);
  // Video capabilities carry no channel count.
  EXPECT_FALSE(first.num_channels);
  EXPECT_EQ(first.parameters.at("x-google"), "1");
  EXPECT_THAT(first.rtcp_feedback,
              ElementsAre(RtcpFeedback(RtcpFeedbackType::NACK, RtcpFeedbackMessageType::GENERIC_NACK),
                          RtcpFeedback(RtcpFeedbackType::TRANSPORT_CC)));
  EXPECT_TRUE(log.Contains("Unsupported parameter for NACK RTCP feedback: sli"));
  EXPECT_TRUE(log.Contains("Unsupported parameter for CCM RTCP feedback: "));
  ASSERT_EQ(caps.header_extensions.size(), 2u);
  EXPECT_EQ(caps.header_extensions[1].uri, "urn:ietf:params:rtp-hdrext:sdes:mid");
  EXPECT_EQ(caps.header_extensions[1].preferred_id, 9);
}

// ulpfec without red gives nothing. The output order is fixed whatever the input order; for
// example, rq-fec, rs-fec, flexfec-03 gives FLEXFEC, RS_FEC, RQ_FEC. Upper-case names give
// nothing.
TEST(BuildRtpCapabilitiesTest, FecMechanismsFollowTheFecCodecs) {
  struct Case {
    std::vector<std::string> names;
    std::vector<FecMechanism> fec;
  };
  const Case cases[] = {
      {{"VP8", "ulpfec"}, {}},
      {{"red"}, {FecMechanism::RED}},
      {{"rq-fec", "rs-fec", "flexfec-03"},
       {FecMechanism::FLEXFEC, FecMechanism::RS_FEC, FecMechanism::RQ_FEC}},
      {{"ulpfec", "rq-fec", "red", "rs-fec"},
       {FecMechanism::RED, FecMechanism::RED_AND_ULPFEC, FecMechanism::RS_FEC, FecMechanism::RQ_FEC}},
      {{"RED", "ULPFEC"}, {}},
  };
  for (const Case& c : cases) {
    std::vector<rtcmedia::VideoCodec> codecs;
    // Payload types are numbered 100, 101, ... from the list's current size.
    for (const std::string& name : c.names) codecs.push_back(Video(100 + codecs.size(), name));
    // The first name labels a failing case; every case has at least one name.
    EXPECT_EQ(BuildRtpCapabilities(codecs, {}).fec, c.fec) << c.names[0];
  }
}

// Each audio codec keeps its clock rate, channel count and parameters. With no FEC codecs and no
// extensions passed, both of those lists come out empty.
TEST(BuildRtpCapabilitiesTest, AudioCodecsCarryTheirChannelCount) {
  rtcmedia::AudioCodec opus(111, "opus", 48000, 0, 2);
  opus.params["minptime"] = "10";
  RtpCapabilities caps =
      BuildRtpCapabilities(std::vector<rtcmedia::AudioCodec>{opus, rtcmedia::AudioCodec(0, "PCMU", 8000, 0, 1)}, {});
  ASSERT_EQ(caps.codecs.size(), 2u);
  EXPECT_EQ(caps.codecs[0].kind, rtcmedia::MEDIA_TYPE_AUDIO);
  EXPECT_EQ(caps.codecs[0].num_channels, 2);
  EXPECT_EQ(caps.codecs[0].clock_rate, 48000);
  EXPECT_EQ(caps.codecs[0].parameters.at("minptime"), "10");
  EXPECT_EQ(caps.codecs[1].num_channels, 1);
  EXPECT_THAT(caps.fec, IsEmpty());
  EXPECT_THAT(caps.header_extensions, IsEmpty());
}

}  // namespace
}  // namespace vrtc
