/*
 * Tests the engine through a fake encoder factory that reports the formats each test chooses.
 * ScopedTrials sets the field-trial string for one scope, and log capture checks the error lines.
 * The tests cover codec numbering and feedback with and without the FEC trials, VP8-only loss
 * notification, running out of payload types, empty inputs, dense header extension ids, and how
 * MapCodecs groups valid lists and rejects invalid ones.
 */
#include "media/engine/vrtc_video_engine.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media/engine/test/fake_video_channel_call.h"
#include "system_wrappers/include/field_trial.h"
#include "test/scoped_log_capture.h"

namespace rtcmedia {
namespace {

// Replaces the process-wide trial string. On destruction it resets to an empty string, not to
// whatever string was set before.
class ScopedTrials {
 public:
  explicit ScopedTrials(const char* trials) { vrtc::ReplaceFieldTrials(trials); }
  ~ScopedTrials() { vrtc::ReplaceFieldTrials(""); }
};

std::vector<vrtc::SdpVideoFormat> Vp8AndH264() {
  return {vrtc::SdpVideoFormat("VP8"), vrtc::SdpVideoFormat("H264")};
}

// Uses the settings constructor, so the process-wide config is not read and global_config stays
// null.
std::unique_ptr<VrtcVideoEngine> MakeEngine(std::vector<vrtc::SdpVideoFormat> formats,
                                            VideoEngineSettings settings = {}) {
  return std::make_unique<VrtcVideoEngine>(
      std::make_unique<FakeVideoEncoderFactory>(std::move(formats)),
      std::make_unique<FakeVideoDecoderFactory>(), settings);
}

// Media and FEC codecs carry no associated-type parameter, so this returns "" for them, matching
// the empty apt in the expectations.
std::string Apt(const VideoCodec& codec) {
  std::string apt;
  codec.GetParam(kCodecParamAssociatedPayloadType, &apt);
  return apt;
}

VideoCodec Codec(int id, const char* name) { return VideoCodec(id, name); }

TEST(VrtcVideoEngineTest, CodecListFromVp8AndH264WithAndWithoutFecTrials) {
  struct Expected {
    int id;
    const char* name;
    const char* apt;
  };
  // RED is followed by its RTX at 101, while ULPFEC at 102 has none. The trial-gated entries
  // continue from 103.
  const std::vector<Expected> base = {{96, "VP8", ""},   {97, "rtx", "96"}, {98, "H264", ""},
                                      {99, "rtx", "98"}, {100, "red", ""},  {101, "rtx", "100"},
                                      {102, "ulpfec", ""}};
  struct Case {
    const char* trials;
    std::vector<Expected> tail;
  };
  for (const Case& c : std::vector<Case>{
           {"", {}},
           {"VRTC-RSFec/Enabled/", {{103, "rs-fec", ""}}},
           {"VRTC-RSFec/Enabled/VRTC-RQFec/Enabled/", {{103, "rs-fec", ""}, {104, "rq-fec", ""}}},
       }) {
    SCOPED_TRACE(c.trials);
    // Declared inside the loop, so each case starts from its own trial string and the previous one
    // is cleared.
    ScopedTrials trials(c.trials);
    std::vector<Expected> expected = base;
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    // A fresh engine is built after the trials are set; codecs() reads them at call time in any
    // case.
    const std::vector<VideoCodec> codecs = MakeEngine(Vp8AndH264())->codecs();
    ASSERT_EQ(expected.size(), codecs.size());
    for (size_t i = 0; i < codecs.size(); ++i) {
      EXPECT_EQ(expected[i].id, codecs[i].id);
      EXPECT_EQ(expected[i].name, codecs[i].name);
      EXPECT_EQ(expected[i].apt, Apt(codecs[i]));
    }
    // RTX entries match none of the branches, so their feedback is not checked here.
    for (const VideoCodec& codec : codecs) {
      SCOPED_TRACE(codec.name);
      const std::vector<FeedbackParam>& fb = codec.feedback_params.params();
      if (codec.name == "red" || codec.name == "ulpfec") {
        EXPECT_TRUE(fb.empty());
      } else if (codec.name == "rs-fec" || codec.name == "rq-fec") {
        EXPECT_EQ((std::vector<FeedbackParam>{FeedbackParam("vrtc-remb", ""),
                                              FeedbackParam("transport-cc", "")}),
                  fb);
      } else if (codec.name == "VP8" || codec.name == "H264") {
        EXPECT_EQ((std::vector<FeedbackParam>{
                      FeedbackParam("vrtc-remb", ""), FeedbackParam("transport-cc", ""),
                      FeedbackParam("ccm", "fir"), FeedbackParam("nack", ""),
                      FeedbackParam("nack", "pli")}),
                  fb);
      }
    }
  }
}

TEST(VrtcVideoEngineTest, LossNotificationOnlyForVp8UnderItsTrial) {
  ScopedTrials trials("VRTC-RtcpLossNotification/Enabled/");
  const std::vector<VideoCodec> codecs = MakeEngine(Vp8AndH264())->codecs();
  // Index 0 is VP8 and index 2 is H264, because VP8's RTX sits at index 1.
  EXPECT_TRUE(codecs[0].HasFeedbackParam(FeedbackParam("vrtc-lntf", "")));
  EXPECT_FALSE(codecs[2].HasFeedbackParam(FeedbackParam("vrtc-lntf", "")));
}

// With 20 formats, 16 format/RTX pairs use up 96..127 before RED or ULPFEC is reached.
TEST(VrtcVideoEngineTest, PayloadTypesEndAt127WithOneErrorLine) {
  std::vector<vrtc::SdpVideoFormat> formats;
  for (int i = 0; i < 20; ++i) formats.emplace_back("X" + std::to_string(i));
  test::ScopedLogCapture log(rtc::LS_INFO);
  const std::vector<VideoCodec> codecs = MakeEngine(formats)->codecs();
  // 16 formats with RTX fill 96..127; the 16th one's RTX takes 127.
  ASSERT_EQ(32u, codecs.size());
  EXPECT_EQ(127, codecs.back().id);
  EXPECT_EQ("rtx", codecs.back().name);
  EXPECT_EQ(1u, log.Count("Out of dynamic payload types, skipping the rest.", rtc::LS_ERROR));

  // Ending on a media codec (no RTX for ulpfec): the codec itself is 127.
  formats.erase(formats.begin() + 14, formats.end());  // 96..123, red 124/125, ulpfec 126, then rs-fec 127.
  // 14 formats take 96..123, red 124, its RTX 125, ulpfec 126 (no RTX) and rs-fec 127, so rq-fec
  // is dropped.
  ScopedTrials trials("VRTC-RSFec/Enabled/VRTC-RQFec/Enabled/");
  log.Clear();
  const std::vector<VideoCodec> fec_codecs = MakeEngine(formats)->codecs();
  EXPECT_EQ("rs-fec", fec_codecs.back().name);
  EXPECT_EQ(127, fec_codecs.back().id);
  EXPECT_EQ(1u, log.Count("Out of dynamic payload types, skipping the rest."));
}

TEST(VrtcVideoEngineTest, NoFormatsNoCodecs) {
  EXPECT_TRUE(MakeEngine({})->codecs().empty());
  // A null encoder factory also yields an empty list instead of a dereference.
  VrtcVideoEngine engine(nullptr, nullptr, VideoEngineSettings());
  EXPECT_TRUE(engine.codecs().empty());
}

TEST(VrtcVideoEngineTest, HeaderExtensionIdsAreDense) {
  struct Case {
    const char* trials;
    bool ptp, layer, rqfec;
    std::vector<std::pair<std::string, int>> own;
  };
  for (const Case& c : std::vector<Case>{
           {"", false, false, true, {{vrtc::RtpExtension::kFecInfoUri, 11}}},
           {"VRTC-GenericDescriptorAdvertised/Enabled/",
            true,
            true,
            true,
            {{vrtc::RtpExtension::kGenericFrameDescriptorUri00, 11},
             {vrtc::RtpExtension::kPtpTimeStampUri, 12},
             {vrtc::RtpExtension::kVideoLayerIndicatorUri, 13},
             {vrtc::RtpExtension::kFecInfoUri, 14}}},
           {"", false, true, false, {{vrtc::RtpExtension::kVideoLayerIndicatorUri, 11}}},
       }) {
    ScopedTrials trials(c.trials);
    VideoEngineSettings settings;
    settings.enable_ptp_time_rtp_ext = c.ptp;
    settings.enable_video_layer_indicator_extension = c.layer;
    settings.enable_video_rqfec = c.rqfec;
    const auto extensions = MakeEngine(Vp8AndH264(), settings)->GetRtpHeaderExtensions();
    // The ten base extensions are always present, and the optional ones are appended after them.
    ASSERT_EQ(10u + c.own.size(), extensions.size());
    EXPECT_EQ(vrtc::RtpExtension::kTimestampOffsetUri, extensions[0].uri);
    EXPECT_EQ(vrtc::RtpExtension::kRepairedRidUri, extensions[9].uri);
    // The preferred id equals position plus one for every entry, whichever flags are on.
    for (size_t i = 0; i < extensions.size(); ++i) EXPECT_EQ(static_cast<int>(i) + 1, extensions[i].preferred_id);
    for (size_t i = 0; i < c.own.size(); ++i) {
      EXPECT_EQ(c.own[i].first, extensions[10 + i].uri);
      EXPECT_EQ(c.own[i].second, extensions[10 + i].preferred_id);
    }
  }
}

TEST(MapCodecsTest, GroupsFecAndRtxWithEveryMediaCodec) {
  std::vector<VideoCodec> codecs = {Codec(96, "VP8"),   VideoCodec::CreateRtxCodec(97, 96),
                                    Codec(98, "H264"),  Codec(100, "red"),
                                    VideoCodec::CreateRtxCodec(101, 100), Codec(102, "ulpfec"),
                                    Codec(103, "rs-fec"), Codec(104, "rq-fec")};
  const std::vector<CodecSettings> mapped = MapCodecs(codecs);
  ASSERT_EQ(2u, mapped.size());
  EXPECT_EQ(97, mapped[0].rtx_payload_type);
  // H264 has no RTX in this list, so its RTX type stays unset.
  EXPECT_EQ(-1, mapped[1].rtx_payload_type);
  for (const CodecSettings& s : mapped) {
    EXPECT_EQ(100, s.ulpfec.red_payload_type);
    // RED's RTX is recorded in the ULPFEC config shared by both media codecs.
    EXPECT_EQ(101, s.ulpfec.red_rtx_payload_type);
    EXPECT_EQ(102, s.ulpfec.ulpfec_payload_type);
    EXPECT_EQ(103, s.rsfec_payload_type);
    EXPECT_EQ(104, s.rqfec_payload_type);
    EXPECT_EQ(-1, s.flexfec_payload_type);
  }
}

TEST(MapCodecsTest, InvalidListsAndDuplicates) {
  struct Case {
    const char* name;
    std::vector<VideoCodec> codecs;
    bool empty;
    const char* log;
  };
  // 200 is above 127, so the range check rejects it even though an associated type is present.
  VideoCodec bad_apt = VideoCodec::CreateRtxCodec(97, 96);
  bad_apt.SetParam(kCodecParamAssociatedPayloadType, "200");
  // Only the first case returns a list: a duplicate FEC type is logged and ignored, while the
  // other four faults reject the whole list.
  const std::vector<Case> cases = {
      {"duplicate rs-fec keeps the first",
       {Codec(96, "VP8"), Codec(103, "rs-fec"), Codec(110, "rs-fec")},
       false,
       "Duplicate RSFEC codec: ignoring PT=110 in favor of PT=103 which was specified first."},
      {"rtx for rs-fec",
       {Codec(96, "VP8"), Codec(103, "rs-fec"), VideoCodec::CreateRtxCodec(97, 103)},
       true,
       "RTX PT=97 not mapped to regular video codec or RED codec (PT=103)."},
      {"rtx for a missing codec",
       {Codec(96, "VP8"), VideoCodec::CreateRtxCodec(97, 120)},
       true,
       "RTX codec (PT=97) mapped to PT=120 which is not in the codec list."},
      {"rtx apt out of range", {Codec(96, "VP8"), bad_apt}, true,
       "RTX codec with invalid or no associated payload type: "},
      {"payload type twice", {Codec(96, "VP8"), Codec(96, "H264")}, true,
       "Payload type already registered: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedLogCapture log(rtc::LS_INFO);
    const std::vector<CodecSettings> mapped = MapCodecs(c.codecs);
    EXPECT_EQ(c.empty, mapped.empty());
    // The messages that end in codec.ToString() are matched by their prefix only.
    EXPECT_TRUE(log.Contains(c.log, rtc::LS_ERROR)) << log.text();
    if (!c.empty) {
      // The duplicate case must keep the first RS-FEC payload type, 103, not the later 110.
      EXPECT_EQ(103, mapped[0].rsfec_payload_type);
    }
  }
}

}  // namespace
}  // namespace rtcmedia
