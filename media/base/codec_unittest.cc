/*
 * Tests the observable rules of the codec descriptions. It covers which pairs of codecs match:
 * static payload types by id, dynamic ones by name, then per-kind checks of clock rate, bitrate,
 * channels, H.264 profile, packetization mode and VP9 profile. It also covers how a supported list
 * is searched, how feedback parameters are collected and intersected, how integer parameters parse
 * and how names map to codec types. The remaining tests check which formats validate, and how
 * codecs print, convert to RTP parameters and compare. Most tests loop over a table of cases and
 * print the failing case.
 */
#include "media/base/codec.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "test/scoped_log_capture.h"

namespace rtcmedia {
namespace {

// Same static id matches whatever the names (0 PCMU against 0 foo), and different static ids never
// match even with equal names (8 against 0). Dynamic ids match on names alone, ignoring case (96
// VP8 against 97 VP8). In these rows, 95 against 96 with the same name does not match, so 95 is
// treated on the id side.
TEST(CodecTest, MatchesStaticTypesByIdAndDynamicTypesByName) {
  struct Case {
    int id1;
    const char* name1;
    int id2;
    const char* name2;
    bool matches;
  } cases[] = {
      {0, "PCMU", 0, "foo", true},  {96, "VP8", 96, "vp8", true},
      {96, "VP8", 97, "VP8", true}, {95, "VP8", 96, "VP8", false},
      {96, "VP8", 96, "VP9", false}, {8, "PCMA", 0, "PCMA", false},
  };
  for (const Case& c : cases) {
    Codec a(c.id1, c.name1, 90000);
    Codec b(c.id2, c.name2, 90000);
    EXPECT_EQ(a.Matches(b), c.matches) << c.id1 << c.name1 << " " << c.id2 << c.name2;
    // Each pair is checked in both directions, so Matches must give the same answer whichever side
    // calls it.
    EXPECT_EQ(b.Matches(a), c.matches);
  }
}

TEST(CodecTest, AudioMatchesComparesClockRateBitrateAndChannels) {
  // The rows show that 0 channels counts as 1, and that a 0 bitrate on either side matches any
  // bitrate while two nonzero bitrates must be equal (32000 against 64000 fails).
  struct Case {
    AudioCodec a;
    AudioCodec b;
    bool matches;
  } cases[] = {
      {AudioCodec(111, "opus", 48000, 0, 0), AudioCodec(111, "opus", 48000, 0, 1), true},
      {AudioCodec(111, "opus", 48000, 0, 2), AudioCodec(111, "opus", 48000, 0, 1), false},
      {AudioCodec(111, "opus", 48000, 0, 2), AudioCodec(111, "opus", 48000, 0, 2), true},
      {AudioCodec(111, "opus", 48000, 32000, 2), AudioCodec(111, "opus", 48000, 0, 2), true},
      {AudioCodec(111, "opus", 48000, 0, 2), AudioCodec(111, "opus", 48000, 64000, 2), true},
      {AudioCodec(111, "opus", 48000, 32000, 2), AudioCodec(111, "opus", 48000, 64000, 2),
       false},
      {AudioCodec(111, "opus", 48000, 32000, 2), AudioCodec(111, "opus", 48000, 32000, 2),
       true},
      // The other side's clock rate 0 matches anything; otherwise they must
      // be equal.
      {AudioCodec(111, "opus", 48000, 0, 2), AudioCodec(111, "opus", 0, 0, 2), true},
      {AudioCodec(111, "opus", 48000, 0, 2), AudioCodec(111, "opus", 16000, 0, 2), false},
      {AudioCodec(111, "opus", 48000, 0, 2), AudioCodec(112, "isac", 48000, 0, 2), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a.Matches(c.b), c.matches) << c.a.ToString() << " vs " << c.b.ToString();
  }
}

TEST(CodecTest, VideoMatchesByProfileAndPacketization) {
  VideoCodec h264(96, "H264");  // packetization-mode 1 by default
  EXPECT_EQ(h264.params.at("packetization-mode"), "1");
  EXPECT_EQ(h264.clockrate, 90000);
  // The id/name constructor adds packetization-mode 1, so clearing params here is what makes the
  // mode absent.
  VideoCodec h264_mode_absent(97, "h264");
  h264_mode_absent.params.clear();
  // An absent packetization-mode compares as "0", so it fails against the default "1" but matches
  // an explicit "0" on the next check.
  EXPECT_FALSE(h264.Matches(h264_mode_absent));
  VideoCodec h264_mode_zero = h264_mode_absent;
  h264_mode_zero.SetParam("packetization-mode", "0");
  EXPECT_TRUE(h264_mode_zero.Matches(h264_mode_absent));

  VideoCodec high = h264;
  high.SetParam("profile-level-id", "640c1f");
  // With no profile-level-id, h264 counts as constrained baseline; "640c1f" is constrained high,
  // so the profiles differ.
  EXPECT_FALSE(high.Matches(h264));
  VideoCodec cb_other_level = h264;
  cb_other_level.SetParam("profile-level-id", "42e034");
  // "42e034" is constrained baseline at level 5.2; only the profile is compared, so the level
  // difference does not matter.
  EXPECT_TRUE(cb_other_level.Matches(h264));

  VideoCodec vp9(98, "VP9");
  VideoCodec vp9_p0 = vp9;
  vp9_p0.SetParam("profile-id", "0");
  VideoCodec vp9_p2 = vp9;
  vp9_p2.SetParam("profile-id", "2");
  VideoCodec vp9_p1 = vp9;
  vp9_p1.SetParam("profile-id", "1");
  // No profile-id matches profile 0, so an absent VP9 profile counts as 0, while profile 2 does
  // not match it.
  EXPECT_TRUE(vp9.Matches(vp9_p0));
  EXPECT_FALSE(vp9.Matches(vp9_p2));
  EXPECT_FALSE(vp9_p1.Matches(vp9_p1));  // profile 1 parses to nothing
  // IsSameCodec compares names ignoring case ("vp9" against "VP9").
  EXPECT_TRUE(IsSameCodec("vp9", vp9_p2.params, "VP9", vp9_p2.params));
  EXPECT_FALSE(IsSameCodec("VP8", {}, "VP9", {}));
  // For VP8 an unrelated parameter on one side does not stop IsSameCodecSpecific from matching.
  EXPECT_TRUE(IsSameCodecSpecific("VP8", {{"x", "1"}}, "VP8", {}));
}

// The wanted "640c2a" is constrained high at level 4.2. Entry 100 is constrained baseline and is
// skipped, and 101 (constrained high, 3.1) is the first hit, so 102 is never reached. Neither the
// level nor the wanted id 120 takes part in the search.
TEST(CodecTest, FindMatchingCodecTakesFirstSameCodec) {
  VideoCodec vp8(96, "VP8");
  VideoCodec h264_cb(100, "H264");
  h264_cb.SetParam("profile-level-id", "42e01f");
  VideoCodec h264_high(101, "H264");
  h264_high.SetParam("profile-level-id", "640c1f");
  VideoCodec h264_high2(102, "H264");
  h264_high2.SetParam("profile-level-id", "640c34");
  const std::vector<VideoCodec> supported = {vp8, h264_cb, h264_high, h264_high2};

  VideoCodec wanted(120, "h264");
  wanted.SetParam("profile-level-id", "640c2a");
  absl::optional<VideoCodec> found = FindMatchingCodec(supported, wanted);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, 101);
  EXPECT_FALSE(FindMatchingCodec(supported, VideoCodec(120, "VP9")));
}

TEST(CodecTest, FeedbackParamsDropDuplicatesIgnoringCase) {
  Codec codec(96, "VP8", 90000);
  codec.AddFeedbackParam(FeedbackParam("nack"));
  // Feedback ids and parameters are compared ignoring case, so "NACK" and ("nack", "PLI") are
  // dropped as duplicates and the first spelling is kept.
  codec.AddFeedbackParam(FeedbackParam("NACK"));
  codec.AddFeedbackParam(FeedbackParam("nack", "pli"));
  codec.AddFeedbackParam(FeedbackParam("nack", "PLI"));
  codec.AddFeedbackParam(FeedbackParam("", "pli"));  // empty id: ignored
  codec.AddFeedbackParam(FeedbackParam("transport-cc"));
  ASSERT_EQ(codec.feedback_params.params().size(), 3u);
  EXPECT_EQ(codec.feedback_params.params()[0], FeedbackParam("nack"));
  // FeedbackParam equality itself ignores case, since "Nack"/"Pli" equals the stored "nack"/"pli".
  EXPECT_EQ(codec.feedback_params.params()[1], FeedbackParam("Nack", "Pli"));
  EXPECT_TRUE(HasNack(codec));
  EXPECT_TRUE(HasTransportCc(codec));
  EXPECT_FALSE(HasLntf(codec));

  Codec pli_only(96, "VP8", 90000);
  pli_only.AddFeedbackParam(FeedbackParam("nack", "pli"));
  pli_only.AddFeedbackParam(FeedbackParam("vrtc-lntf"));
  // HasNack needs a "nack" entry with no parameter; "nack pli" alone is not enough.
  EXPECT_FALSE(HasNack(pli_only));
  EXPECT_TRUE(HasLntf(pli_only));

  // Only entries present in both lists survive: from nack, nack pli and transport-cc, only nack
  // pli is also in pli_only.
  codec.IntersectFeedbackParams(pli_only);
  ASSERT_EQ(codec.feedback_params.params().size(), 1u);
  EXPECT_EQ(codec.feedback_params.params()[0], FeedbackParam("nack", "pli"));
}

TEST(CodecTest, IntegerParametersMustBeWholeDecimalNumbers) {
  Codec codec(96, "VP8", 90000);
  struct Case {
    const char* text;
    bool parses;
    int value;
  } cases[] = {
      {"42", true, 42},         {"-3", true, -3},      {"0", true, 0},
      {"12a", false, 0},        {" 5", false, 0},      {"+5", false, 0},
      {"", false, 0},           {"2147483647", true, 2147483647},
      {"2147483648", false, 0}, {"1.5", false, 0},
  };
  for (const Case& c : cases) {
    codec.SetParam("p", c.text);
    // The value is read only for rows that parse, so what a failed parse leaves in it is not
    // checked.
    int value = -1;
    EXPECT_EQ(codec.GetParam("p", &value), c.parses) << c.text;
    if (c.parses) {
      EXPECT_EQ(value, c.value);
    }
  }
  int value = 0;
  EXPECT_FALSE(codec.GetParam("absent", &value));
  // The integer overload stores the number as decimal text, which the string getter then returns
  // as "7".
  codec.SetParam("n", 7);
  std::string text;
  EXPECT_TRUE(codec.GetParam("n", &text));
  EXPECT_EQ(text, "7");
  // RemoveParam reports whether the key was present, so a second removal returns false.
  EXPECT_TRUE(codec.RemoveParam("n"));
  EXPECT_FALSE(codec.RemoveParam("n"));
}

TEST(CodecTest, CodecTypeFromNameIgnoringCase) {
  struct Case {
    const char* name;
    VideoCodec::CodecType type;
  } cases[] = {
      {"red", VideoCodec::CODEC_RED},         {"ULPFEC", VideoCodec::CODEC_ULPFEC},
      {"FLEXFEC-03", VideoCodec::CODEC_FLEXFEC}, {"flexfec", VideoCodec::CODEC_VIDEO},
      {"rs-fec", VideoCodec::CODEC_RSFEC},    {"RQ-FEC", VideoCodec::CODEC_RQFEC},
      {"rtx", VideoCodec::CODEC_RTX},         {"VP8", VideoCodec::CODEC_VIDEO},
  };
  // Type names compare ignoring case, but the FlexFEC name must be "flexfec-03"; plain "flexfec"
  // is an ordinary video codec.
  for (const Case& c : cases) EXPECT_EQ(VideoCodec(96, c.name).GetCodecType(), c.type) << c.name;
}

TEST(CodecTest, ValidateCodecFormatChecksPayloadTypeAndBitrates) {
  struct Case {
    int id;
    const char* name;
    const char* min;
    const char* max;
    bool valid;
    const char* log;
  } cases[] = {
      {128, "VP8", nullptr, nullptr, false, "Codec with invalid payload type: VideoCodec[128:VP8]"},
      {-1, "VP8", nullptr, nullptr, false, "Codec with invalid payload type: "},
      {127, "VP8", nullptr, nullptr, true, nullptr},
      {96, "VP8", "500", "300", false, "Codec with max < min bitrate: VideoCodec[96:VP8]"},
      {96, "VP8", "500", nullptr, true, nullptr},
      {96, "VP8", nullptr, "300", true, nullptr},
      {96, "VP8", "300", "300", true, nullptr},
      {96, "VP8", "500", "3x", true, nullptr},
      // Not a media codec: the bitrates are not looked at.
      {97, "rtx", "500", "300", true, nullptr},
  };
  for (const Case& c : cases) {
    // A fresh capture for each case keeps one case's error lines out of the next case's check.
    test::ScopedLogCapture log(rtc::LS_ERROR);
    VideoCodec codec(c.id, c.name);
    if (c.min) codec.SetParam("x-vrtc-min-bitrate", c.min);
    if (c.max) codec.SetParam("x-vrtc-max-bitrate", c.max);
    EXPECT_EQ(codec.ValidateCodecFormat(), c.valid) << c.id << c.name;
    if (c.log) {
      EXPECT_TRUE(log.Contains(c.log, rtc::LS_ERROR)) << log.text();
    } else {
      EXPECT_TRUE(log.texts().empty()) << log.text();
    }
  }
}

TEST(CodecTest, TextFormsAndConversions) {
  AudioCodec opus(111, "opus", 48000, 0, 2);
  opus.SetParam("useinbandfec", 1);
  opus.SetParam("minptime", 10);
  // Parameters print sorted by key, not in the order they were set: minptime comes before
  // useinbandfec.
  EXPECT_EQ(opus.ToString(), "AudioCodec[111:opus:48000:0:2 Param:{{minptime:10}{useinbandfec:1}}]");
  EXPECT_EQ(AudioCodec(0, "PCMU", 8000, 64000, 1).ToString(), "AudioCodec[0:PCMU:8000:64000:1]");
  EXPECT_EQ(VideoCodec(96, "VP8").ToString(), "VideoCodec[96:VP8]");
  EXPECT_EQ(RtpDataCodec(109, "vrtc-data").ToString(), "RtpDataCodec[109:vrtc-data]");
  EXPECT_EQ(RtpDataCodec(109, "vrtc-data").clockrate, 90000);
  // A plain Codec prints as the empty string; only the derived kinds have a text form.
  EXPECT_EQ(Codec(1, "x", 2).ToString(), "");

  const Codec& as_base = opus;
  // Converting through a base reference still yields audio fields, so the conversion depends on
  // the object's real kind.
  const vrtc::RtpCodecParameters audio = as_base.ToCodecParameters();
  EXPECT_EQ(audio.kind, rtcmedia::MEDIA_TYPE_AUDIO);
  EXPECT_EQ(audio.payload_type, 111);
  EXPECT_EQ(audio.num_channels, 2);
  EXPECT_EQ(audio.clock_rate, 48000);
  EXPECT_EQ(audio.parameters.at("minptime"), "10");
  EXPECT_TRUE(audio.rtcp_feedback.empty());

  VideoCodec vp8(96, "VP8");
  vp8.AddFeedbackParam(FeedbackParam("nack"));
  const vrtc::RtpCodecParameters video = vp8.ToCodecParameters();
  EXPECT_EQ(video.kind, rtcmedia::MEDIA_TYPE_VIDEO);
  EXPECT_FALSE(video.num_channels);
  // The nack added above is not carried into rtcp_feedback, and video leaves num_channels unset.
  EXPECT_TRUE(video.rtcp_feedback.empty());

  VideoCodec rtx = VideoCodec::CreateRtxCodec(97, 96);
  EXPECT_EQ(rtx.name, "rtx");
  EXPECT_EQ(rtx.params.at("apt"), "96");
}

TEST(CodecTest, ConstructionFromFormatAndEquality) {
  vrtc::SdpVideoFormat format("H264", {{"profile-level-id", "42e01f"}});
  format.is_screencast = true;
  VideoCodec from_format(format);
  EXPECT_EQ(from_format.id, 0);
  EXPECT_EQ(from_format.clockrate, 90000);
  EXPECT_TRUE(from_format.is_screencast);
  // Unlike the id/name constructor, building from an SDP format adds no packetization-mode and
  // leaves the id at 0.
  EXPECT_EQ(from_format.params.count("packetization-mode"), 0u);

  VideoCodec a(96, "VP8");
  VideoCodec b = a;
  b.is_screencast = true;
  // Equality ignores is_screencast but counts packetization and feedback parameters.
  EXPECT_EQ(a, b);
  b.packetization = "raw";
  EXPECT_NE(a, b);
  EXPECT_EQ(VideoCodec::IntersectPacketization(b, b), "raw");
  EXPECT_EQ(VideoCodec::IntersectPacketization(a, b), absl::nullopt);
  // A common packetization exists only when both sides set the same value; one or both unset gives
  // none.
  EXPECT_EQ(VideoCodec::IntersectPacketization(a, a), absl::nullopt);
  b.packetization.reset();
  b.AddFeedbackParam(FeedbackParam("nack"));
  EXPECT_NE(a, b);
  EXPECT_NE(AudioCodec(111, "opus", 48000, 0, 2), AudioCodec(111, "opus", 48000, 0, 1));
}

TEST(CodecTest, MatchesCapabilityComparesFormatUnlessRtx) {
  AudioCodec opus(111, "opus", 48000, 0, 2);
  opus.SetParam("useinbandfec", "1");
  vrtc::RtpCodecCapability capability;
  capability.name = "opus";
  capability.kind = rtcmedia::MEDIA_TYPE_AUDIO;
  capability.clock_rate = 48000;
  capability.num_channels = 2;
  capability.parameters = {{"useinbandfec", "1"}};
  capability.preferred_payload_type = 100;  // not compared
  EXPECT_TRUE(opus.MatchesCapability(capability));
  capability.num_channels = 1;
  EXPECT_FALSE(opus.MatchesCapability(capability));
  capability.num_channels = 2;
  capability.name = "OPUS";
  // Unlike Matches, the capability name is compared case-sensitively. Channels are compared, and
  // the preferred payload type is not.
  EXPECT_FALSE(opus.MatchesCapability(capability));

  VideoCodec rtx = VideoCodec::CreateRtxCodec(97, 96);
  vrtc::RtpCodecCapability rtx_capability;
  rtx_capability.name = "rtx";
  rtx_capability.kind = rtcmedia::MEDIA_TYPE_VIDEO;
  rtx_capability.clock_rate = 8000;  // ignored for rtx
  // For rtx the clock rate is not compared, but the media kind still is.
  EXPECT_TRUE(rtx.MatchesCapability(rtx_capability));
  rtx_capability.kind = rtcmedia::MEDIA_TYPE_AUDIO;
  EXPECT_FALSE(rtx.MatchesCapability(rtx_capability));
}

}  // namespace
}  // namespace rtcmedia
