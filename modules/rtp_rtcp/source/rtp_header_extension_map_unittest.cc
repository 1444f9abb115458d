/*
 * Tests the extension map. It checks that every URI registers its own type and maps back both
 * ways, and that refused registrations only log and return false while the first holder keeps its
 * id. It also checks that building a map from a negotiated list drops the entries the map refuses
 * and keeps the rest. Log output is checked through a scoped capture, whose minimum severity
 * decides which messages are seen at all.
 */
#include "modules/rtp_rtcp/include/rtp_header_extension_map.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "api/rtp_parameters.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

struct NegotiatedExtension {
  std::string uri;
  int id;
};

TEST(RtpHeaderExtensionMapTest, EveryUriRegistersItsOwnType) {
  const struct {
    const char* uri;
    RtpExtensionType type;
  } kCases[] = {
      {"urn:ietf:params:rtp-hdrext:toffset", kRtpExtensionTransmissionTimeOffset},
      {"urn:ietf:params:rtp-hdrext:ssrc-audio-level", kRtpExtensionAudioLevel},
      {RtpExtension::kAbsSendTimeUri, kRtpExtensionAbsoluteSendTime},
      {RtpExtension::kAbsoluteCaptureTimeUri, kRtpExtensionAbsoluteCaptureTime},
      {"urn:3gpp:video-orientation", kRtpExtensionVideoRotation},
      {"http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01",
       kRtpExtensionTransportSequenceNumber},
      {RtpExtension::kTransportSequenceNumberV2Uri, kRtpExtensionTransportSequenceNumber02},
      {RtpExtension::kPlayoutDelayUri, kRtpExtensionPlayoutDelay},
      {RtpExtension::kVideoContentTypeUri, kRtpExtensionVideoContentType},
      {RtpExtension::kVideoTimingUri, kRtpExtensionVideoTiming},
      {"http://tools.ietf.org/html/draft-ietf-avtext-framemarking-07", kRtpExtensionFrameMarking},
      {"urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id", kRtpExtensionRtpStreamId},
      {"urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id",
       kRtpExtensionRepairedRtpStreamId},
      {"urn:ietf:params:rtp-hdrext:sdes:mid", kRtpExtensionMid},
      {RtpExtension::kGenericFrameDescriptorUri00, kRtpExtensionGenericFrameDescriptor00},
      {RtpExtension::kGenericFrameDescriptorUri01, kRtpExtensionGenericFrameDescriptor01},
      {RtpExtension::kGenericFrameDescriptorUri02, kRtpExtensionGenericFrameDescriptor02},
      {RtpExtension::kColorSpaceUri, kRtpExtensionColorSpace},
      {"urn:norvane:rtp-header-ext:ptp-time-stamp", kRtpExtensionPtpTimeStamp},
      {"urn:norvane:rtp-header-ext:video-layer-indicator", kRtpExtensionVideoLayerIndicator},
      {"urn:norvane:rtp-header-ext:fec-info", kRtpExtensionFecInfo},
  };
  RtpHeaderExtensionMap map(/*extmap_allow_mixed=*/true);
  // Each case takes the next id, 1 through 21, so no two collide; ASSERT_TRUE stops the test on
  // the first failed registration, since later checks assume every earlier one held.
  int id = 1;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.uri);
    ASSERT_TRUE(map.RegisterByUri(id, c.uri));
    EXPECT_EQ(map.GetId(c.type), id);
    EXPECT_EQ(map.GetType(id), c.type);
    // Checking the type-to-URI direction as well means a table row with a wrong URI fails here,
    // not just a missing one.
    EXPECT_EQ(RtpExtensionTypeUri(c.type), c.uri);
    ++id;
  }
  // The experiment URIs share one prefix and differ only in their tail.
  EXPECT_EQ(std::string(RtpExtension::kAbsSendTimeUri).rfind("abs-send-time"),
            std::string(RtpExtension::kAbsSendTimeUri).size() - 13);
}

TEST(RtpHeaderExtensionMapTest, RefusedRegistrationsAreLoggedNotFatal) {
  // Capturing down to LS_SENSITIVE is what lets the quiet reregistration message be found later in
  // this test.
  test::ScopedLogCapture log(rtc::LS_SENSITIVE);
  RtpHeaderExtensionMap map;
  ASSERT_TRUE(map.Register<TransportSequenceNumber>(3));

  EXPECT_FALSE(map.RegisterByUri(4, "urn:example:unknown"));
  EXPECT_TRUE(log.Contains("Unknown extension uri:'urn:example:unknown', id: 4",
                           rtc::LS_WARNING));

  // Both ids are refused by the range check, because AudioLevel holds no id yet; only the message
  // for 256 is checked.
  EXPECT_FALSE(map.Register<AudioLevel>(0));
  EXPECT_FALSE(map.Register<AudioLevel>(256));
  EXPECT_TRUE(log.Contains("Failed to register extension uri:'"
                           "urn:ietf:params:rtp-hdrext:ssrc-audio-level' with invalid id:256.",
                           rtc::LS_WARNING));

  // The id belongs to another type: refused, the first keeps it.
  EXPECT_FALSE(map.Register<AudioLevel>(3));
  // The holder is named by its integer type value, matching the static_cast<int> in Register's
  // message.
  EXPECT_TRUE(log.Contains(
      "', id:3. Id already in use by extension type " +
          std::to_string(kRtpExtensionTransportSequenceNumber),
      rtc::LS_WARNING));
  EXPECT_EQ(map.GetType(3), kRtpExtensionTransportSequenceNumber);
  // GetId reports 0 for a type that holds no id.
  EXPECT_EQ(map.GetId(kRtpExtensionAudioLevel), 0);

  // The same registration again is fine and quiet.
  EXPECT_TRUE(map.Register<TransportSequenceNumber>(3));
  // The reregistration must log at the sensitive level, not as a warning.
  EXPECT_EQ(log.SeverityOf("Reregistering extension uri:'"), rtc::LS_SENSITIVE);

  // A type may move to another free id.
  EXPECT_TRUE(map.Register<TransportSequenceNumber>(5));
  // Moving the type releases id 3 without an explicit deregistration.
  EXPECT_EQ(map.GetType(3), kRtpExtensionNone);
  EXPECT_EQ(map.GetType(5), kRtpExtensionTransportSequenceNumber);

  map.Deregister(RtpExtension::kTransportSequenceNumberUri);
  EXPECT_FALSE(map.IsRegistered(kRtpExtensionTransportSequenceNumber));
  // After deregistering, id 0 maps to no type either.
  EXPECT_EQ(map.GetType(0), kRtpExtensionNone);
}

TEST(RtpHeaderExtensionMapTest, NegotiatedListSkipsWhatTheMapRefuses) {
  // Only warnings and above are captured here, so the counts below cover exactly the refusal
  // messages.
  test::ScopedLogCapture log(rtc::LS_WARNING);
  const std::vector<NegotiatedExtension> negotiated = {
      {RtpExtension::kAudioLevelUri, 1},
      {"urn:example:unknown", 2},
      {RtpExtension::kMidUri, 1},  // id reused by the remote description
      {RtpExtension::kFecInfoUri, 12},
  };
  // The list is registered in order: the unknown URI is skipped, and Mid loses id 1 to audio
  // level, which came first.
  RtpHeaderExtensionMap map(negotiated);
  EXPECT_FALSE(map.ExtmapAllowMixed());
  EXPECT_EQ(map.GetId(kRtpExtensionAudioLevel), 1);
  EXPECT_EQ(map.GetId(kRtpExtensionMid), 0);
  EXPECT_EQ(map.GetId(kRtpExtensionFecInfo), 12);
  EXPECT_EQ(log.Count("Unknown extension uri:'urn:example:unknown'"), 1u);
  // Each refusal is logged once, so the constructor tries each entry only one time.
  EXPECT_EQ(log.Count("Id already in use"), 1u);
}

}  // namespace
}  // namespace vrtc
