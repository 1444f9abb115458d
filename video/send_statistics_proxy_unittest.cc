/*
 * Tests SendStatisticsProxy against a simulated clock. Each fixture test builds a proxy through
 * Make, which registers an observer that copies every end-of-stream report into reports_. The test
 * then feeds encoder, RTP and RTCP callbacks while advancing the clock, and either reads GetStats
 * or destroys the proxy so its destructor hands over the report whose samples and summary text are
 * checked. Windowed and per-minute figures depend on where each AdvanceMs falls relative to the
 * calls, so moving one changes the expected numbers. Two tests stand alone: one for
 * LimitationReasonDurationTracker and one for the trial-text parser.
 */
#include "video/send_statistics_proxy.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/video_coding/include/video_codec_interface.h"
#include "test/scoped_log_capture.h"
#include "test/simulated_clock.h"

namespace vrtc {
namespace {

using DropReason = VideoStreamEncoderObserver::DropReason;
using ContentType = VideoEncoderConfig::ContentType;

// The configured SSRCs; 999 in the ignore test is deliberately outside every configuration.
constexpr uint32_t kSsrc1 = 1001;
constexpr uint32_t kSsrc2 = 1002;
constexpr uint32_t kRtxSsrc1 = 2001;

// Only the SSRCs and payload name are set; every other field keeps the Config defaults.
VideoSendStream::Config MakeConfig(std::vector<uint32_t> ssrcs, std::string payload = "VP8") {
  VideoSendStream::Config config(nullptr);
  config.rtp.ssrcs = std::move(ssrcs);
  config.rtp.payload_name = payload;
  return config;
}

// Timestamps are RTP ticks, so at the usual 90 kHz video clock a step of 3000 is about 33 ms and
// 3600 is exactly 40 ms. An image without a spatial index lands on the first SSRC, as the
// single-SSRC tests expect.
EncodedImage Image(int width, int height, uint32_t timestamp, absl::optional<int> spatial = {}) {
  EncodedImage image;
  image._encodedWidth = static_cast<uint32_t>(width);
  image._encodedHeight = static_cast<uint32_t>(height);
  image.SetTimestamp(timestamp);
  image.SetSpatialIndex(spatial);
  return image;
}

// Callers keep the returned info alive because OnSendEncodedImage takes it by pointer.
CodecSpecificInfo Vp8Info(uint8_t temporal_idx = 0) {
  CodecSpecificInfo info;
  info.codecType = kVideoCodecVP8;
  info.codecSpecific.VP8.temporalIdx = temporal_idx;
  return info;
}

class SendStatisticsProxyTest : public ::testing::Test {
 protected:
  // An empty trial text means no forced-fallback trial, so the fallback histograms only appear
  // when a test passes one.
  std::unique_ptr<SendStatisticsProxy> Make(std::vector<uint32_t> ssrcs,
                                            ContentType content = ContentType::kRealtimeVideo,
                                            std::string trial = "") {
    auto proxy = std::make_unique<SendStatisticsProxy>(&clock_, MakeConfig(std::move(ssrcs)),
                                                       content, trial);
    // Reports arrive in order, so reports_[0] is the first one made: a content-type change or the
    // destructor.
    proxy->SetReportObserver([this](const SendStatsReport& r) { reports_.push_back(r); });
    return proxy;
  }

  // Shared by every proxy the fixture makes; tests move it only through AdvanceMs.
  test::SimulatedClock clock_{1000000};
  std::vector<SendStatsReport> reports_;
};

// With two SSRCs the valid simulcast indices are 0 and 1. Index 2 is logged as an error and still
// counted in frames_encoded, but it creates no substream entry and feeds no encode rate.
TEST_F(SendStatisticsProxyTest, ImageOutsideSimulcastRangeChangesOnlyTheWholeStreamCounters) {
  auto proxy = Make({kSsrc1, kSsrc2});
  test::ScopedLogCapture log(rtc::LS_ERROR);
  CodecSpecificInfo info = Vp8Info();
  proxy->OnSendEncodedImage(Image(640, 360, 90000, 2), &info);
  EXPECT_TRUE(log.Contains("Encoded image outside simulcast range (2 >= 2)."));
  const VideoSendStream::Stats stats = proxy->GetStats();
  EXPECT_EQ(stats.frames_encoded, 1u);
  EXPECT_TRUE(stats.substreams.empty());
  EXPECT_EQ(stats.encode_frame_rate, 0);
}

// kStatsTimeoutMs is 5000. At 4999 ms the size still shows, and at exactly 5000 ms it reads zero,
// so an age equal to the timeout already counts as stale.
TEST_F(SendStatisticsProxyTest, ResolutionNotRefreshedForFiveSecondsReadsZero) {
  auto proxy = Make({kSsrc1});
  CodecSpecificInfo info = Vp8Info();
  proxy->OnSendEncodedImage(Image(640, 360, 90000), &info);
  clock_.AdvanceMs(4999);
  EXPECT_EQ(proxy->GetStats().substreams[kSsrc1].width, 640);
  clock_.AdvanceMs(1);
  const VideoSendStream::Stats stats = proxy->GetStats();
  // at() rather than [] shows that the entry itself survives; only its size is cleared.
  EXPECT_EQ(stats.substreams.at(kSsrc1).width, 0);
  EXPECT_EQ(stats.substreams.at(kSsrc1).height, 0);
}

// A VP9 image whose end_of_picture is false sets the size only while none is recorded yet. The
// end-of-picture image always overwrites it.
TEST_F(SendStatisticsProxyTest, Vp9ImageNotEndingItsPictureKeepsAnExistingSize) {
  auto proxy = Make({kSsrc1});
  CodecSpecificInfo info;
  info.codecType = kVideoCodecVP9;
  info.codecSpecific.VP9.end_of_picture = false;
  proxy->OnSendEncodedImage(Image(320, 180, 90000, 0), &info);  // no size yet: taken
  EXPECT_EQ(proxy->GetStats().substreams[kSsrc1].width, 320);
  proxy->OnSendEncodedImage(Image(640, 360, 90000, 1), &info);
  EXPECT_EQ(proxy->GetStats().substreams[kSsrc1].width, 320);
  info.codecSpecific.VP9.end_of_picture = true;
  proxy->OnSendEncodedImage(Image(1280, 720, 90000, 2), &info);
  EXPECT_EQ(proxy->GetStats().substreams[kSsrc1].width, 1280);
}

TEST_F(SendStatisticsProxyTest, DropsPerSecondAverageTheWindowRatesAndRestart) {
  auto proxy = Make({kSsrc1});
  proxy->OnFrameDropped(DropReason::kEncoderQueue);
  proxy->GetStats();  // restarts the averages
  // The 1000 ms window then reads 2, 3 and 3 per second at these drops
  // (the last one pushes the first drop out).
  clock_.AdvanceMs(999);
  proxy->OnFrameDropped(DropReason::kEncoderQueue);
  proxy->OnFrameDropped(DropReason::kEncoderQueue);
  clock_.AdvanceMs(1);
  proxy->OnFrameDropped(DropReason::kEncoderQueue);
  VideoSendStream::Stats stats = proxy->GetStats();
  // The lifetime count includes the drop made before the first GetStats; only the per-second
  // average restarted.
  EXPECT_EQ(stats.frames_dropped_by_encoder_queue, 4u);
  // The three window readings are 2, 3 and 3, so the sum is 8 over 3 samples, about 2.67, which
  // rounds to 3.
  EXPECT_EQ(stats.frame_dropped_by_encoder_queue_per_second, 3);  // 8 / 3 rounded
  EXPECT_EQ(stats.frame_dropped_by_capture_per_second, 0);
  // The previous GetStats restarted the averages and no drop came since, so this reads 0.
  EXPECT_EQ(proxy->GetStats().frame_dropped_by_encoder_queue_per_second, 0);
}

TEST_F(SendStatisticsProxyTest, FirstZeroTargetIsIgnoredAndPausesAreCounted) {
  auto proxy = Make({kSsrc1});
  // The encoder rate is 0 and no update has been recorded yet, so this call records nothing.
  proxy->OnSetEncoderTargetRate(0, 0, -1, -1, 1.0);
  EXPECT_EQ(proxy->GetStats().target_media_bitrate_bps, 0u);
  // All five arguments appear in the stats unchanged.
  proxy->OnSetEncoderTargetRate(300000, 280000, 100000, 500000, 0.9);
  VideoSendStream::Stats stats = proxy->GetStats();
  EXPECT_EQ(stats.target_media_bitrate_bps, 300000u);
  EXPECT_EQ(stats.set_encoder_bitrate_bps, 280000u);
  EXPECT_EQ(stats.remote_feedback_min_bps, 100000);
  EXPECT_EQ(stats.remote_feedback_max_bps, 500000);
  EXPECT_DOUBLE_EQ(stats.media_share, 0.9);
}

TEST_F(SendStatisticsProxyTest, EncoderChangeFromLibvpxCountsOneFallbackEventAndLowResolution) {
  // The trial's maximum is 76800 pixels, exactly 320×240, so the 320×240 images below count as low
  // resolution.
  auto proxy = Make({kSsrc1}, ContentType::kRealtimeVideo, "Enabled-1,76800,30000");
  CodecSpecificInfo info = Vp8Info();
  // Two changes before an image: one event from "libvpx" to the hardware
  // encoder.
  proxy->OnEncoderImplementationChanged("libvpx");
  // The first change comes from nothing and the second from libvpx. Only the second is the one
  // fallback event the report counts.
  proxy->OnEncoderImplementationChanged("MediaCodec.hw");
  EXPECT_FALSE(proxy->GetStats().has_entered_low_resolution);
  // 751 images with 33 ms between them give 750 gaps, 24750 ms in all.
  for (int i = 0; i <= 30 * 25; ++i) {
    proxy->OnSendEncodedImage(Image(320, 240, 1000 + 3000 * static_cast<uint32_t>(i)), &info);
    clock_.AdvanceMs(33);
  }
  const VideoSendStream::Stats stats = proxy->GetStats();
  EXPECT_TRUE(stats.has_entered_low_resolution);
  EXPECT_EQ(stats.encoder_implementation_name, "MediaCodec.hw");
  proxy.reset();
  ASSERT_EQ(reports_.size(), 1u);
  // 750 gaps of 33 ms (24.75 s), none of them on the software encoder.
  EXPECT_EQ(reports_[0].Find("VRTC.Video.Encoder.ForcedSwFallbackTimeInPercent.Vp8"), 0);
  // One change in 24.75 s is about 2.42 per minute; the histogram holds the truncated 2, which
  // equals 60 / 24.
  EXPECT_EQ(reports_[0].Find("VRTC.Video.Encoder.ForcedSwFallbackChangesPerMinute.Vp8"), 60 / 24);
}

TEST_F(SendStatisticsProxyTest, FallbackBackToLibvpxAboveTheMaximumIsNoFallback) {
  // 1280×720 is 921600 pixels, far above the 76800 maximum, so libvpx running at that size is not
  // treated as a fallback.
  auto proxy = Make({kSsrc1}, ContentType::kRealtimeVideo, "Enabled-1,76800,30000");
  CodecSpecificInfo info = Vp8Info();
  proxy->OnEncoderImplementationChanged("libvpx");
  for (int i = 0; i <= 30 * 25; ++i) {
    proxy->OnSendEncodedImage(Image(1280, 720, 3000 * static_cast<uint32_t>(i)), &info);
    clock_.AdvanceMs(33);
  }
  EXPECT_FALSE(proxy->GetStats().has_entered_low_resolution);
  proxy.reset();
  // Find returns an optional, so EXPECT_FALSE checks that the histogram is absent, not that its
  // value is zero.
  EXPECT_FALSE(reports_[0].Find("VRTC.Video.Encoder.ForcedSwFallbackTimeInPercent.Vp8"));
}

TEST_F(SendStatisticsProxyTest, ForcedFallbackTrialText) {
  struct Case {
    const char* text;
    const char* group;
    absl::optional<int> max_pixels;
  };
  // The cases show the rules in turn: a minimum equal to the maximum is accepted, a group mismatch
  // gives none, two numbers give none, a minimum of 0 gives none, a maximum below the minimum
  // gives none, and text without the dash part gives none.
  const Case cases[] = {
      {"Enabled-1,76800,30000", "Enabled", 76800},
      {"Enabled-76800,76800,0", "Enabled", 76800},
      {"Disabled-1,76800,30000", "Disabled", 76800},
      {"Disabled-1,76800,30000", "Enabled", absl::nullopt},
      {"Enabled-1,76800", "Enabled", absl::nullopt},
      {"Enabled-0,76800,30000", "Enabled", absl::nullopt},
      {"Enabled-100,99,30000", "Enabled", absl::nullopt},
      {"Enabled", "Enabled", absl::nullopt},
      {"", "Enabled", absl::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseForcedFallbackMaxPixels(c.text, c.group), c.max_pixels);
  }
}

TEST_F(SendStatisticsProxyTest, ContentTypeChangeReportsTheOldContainerUnderItsPrefixFirst) {
  auto proxy = Make({kSsrc1});
  // 200 frames is the smallest count that makes the input size histograms appear, as the next test
  // shows.
  for (int i = 0; i < 200; ++i) proxy->OnIncomingFrame(640, 360);
  VideoEncoderConfig screen;
  screen.content_type = ContentType::kScreen;
  // The switch to screen content reports the old container at once, under the realtime names
  // without a prefix.
  proxy->OnEncoderReconfigured(screen, {});
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].Find("VRTC.Video.InputWidthInPixels"), 640);
  // The first sample of each report is marked cached.
  EXPECT_TRUE(reports_[0].samples.front().cached);
  // Summary lines read "name value" followed by a newline.
  EXPECT_NE(reports_[0].summary.find("VRTC.Video.InputWidthInPixels 640\n"), std::string::npos);
  for (int i = 0; i < 200; ++i) proxy->OnIncomingFrame(1280, 720);
  EXPECT_TRUE(proxy->GetStats().content_type_screen);
  proxy.reset();
  ASSERT_EQ(reports_.size(), 2u);
  EXPECT_EQ(reports_[1].Find("VRTC.Video.Screenshare.InputWidthInPixels"), 1280);
  // The old names are missing after the switch, so the new container started empty and holds only
  // the 1280 frames.
  EXPECT_FALSE(reports_[1].Find("VRTC.Video.InputWidthInPixels"));
  EXPECT_TRUE(reports_[1].samples.front().cached);
}

TEST_F(SendStatisticsProxyTest, InputSizeNeedsTwoHundredFrames) {
  // 199 frames gives no input size histograms and 200 frames gives them. A fresh proxy and an
  // empty reports_ on each pass keep the two runs apart.
  for (int frames : {199, 200}) {
    SCOPED_TRACE(frames);
    reports_.clear();
    auto proxy = Make({kSsrc1});
    for (int i = 0; i < frames; ++i) proxy->OnIncomingFrame(640, 360);
    proxy.reset();
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0].Find("VRTC.Video.InputWidthInPixels").has_value(), frames == 200);
    EXPECT_EQ(reports_[0].Find("VRTC.Video.InputHeightInPixels").has_value(), frames == 200);
  }
}

TEST_F(SendStatisticsProxyTest, NineSecondStreamReportsLifetimeAndDropsOnly) {
  auto proxy = Make({kSsrc1});
  StreamDataCounters counters;
  proxy->DataCountersUpdated(counters, kSsrc1);
  proxy->RtcpPacketTypesCounterUpdated(kSsrc1, RtcpPacketTypeCounter());
  // Counters, RTCP packet types and a target rate are all supplied, yet after 9 s only the four
  // drop histograms and the lifetime appear, in exactly this order.
  proxy->OnSetEncoderTargetRate(300000, 300000, -1, -1, 1.0);
  proxy->OnFrameDropped(DropReason::kSource);
  clock_.AdvanceMs(9000);
  test::ScopedLogCapture log(rtc::LS_INFO);
  proxy.reset();
  ASSERT_EQ(reports_.size(), 1u);
  std::vector<std::string> names;
  for (const SendStatsHistogramSample& sample : reports_[0].samples) names.push_back(sample.name);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "VRTC.Video.DroppedFrames.Capturer", "VRTC.Video.DroppedFrames.EncoderQueue",
                       "VRTC.Video.DroppedFrames.Encoder", "VRTC.Video.DroppedFrames.Ratelimiter",
                       "VRTC.Video.SendStreamLifetimeInSeconds"}));
  EXPECT_EQ(reports_[0].Find("VRTC.Video.SendStreamLifetimeInSeconds"), 9);
  // The summary starts with the encoded-frame count, lists the drops in sample order and has no
  // newline after its last line.
  EXPECT_EQ(reports_[0].summary,
            "Frames encoded 0\n"
            "VRTC.Video.DroppedFrames.Capturer 1\n"
            "VRTC.Video.DroppedFrames.EncoderQueue 0\n"
            "VRTC.Video.DroppedFrames.Encoder 0\n"
            "VRTC.Video.DroppedFrames.Ratelimiter 0");
  // The summary also goes to the log at info level.
  EXPECT_TRUE(log.Contains("VRTC.Video.DroppedFrames.Ratelimiter 0"));
}

TEST_F(SendStatisticsProxyTest, QpKeyOfAFourthSimulcastStreamIsNotReported) {
  // Four SSRCs, so each QP histogram gets an S<index> suffix, unlike the single-SSRC stream later
  // that reports plain Qp.Vp8.
  auto proxy = Make({kSsrc1, kSsrc2, 1003, 1004});
  CodecSpecificInfo info = Vp8Info();
  for (int i = 0; i < 200; ++i) {
    EncodedImage image = Image(320, 180, 3000 * static_cast<uint32_t>(i), 3);
    image.qp_ = 30;
    proxy->OnSendEncodedImage(image, &info);
    image.SetSpatialIndex(0);
    proxy->OnSendEncodedImage(image, &info);
  }
  test::ScopedLogCapture log(rtc::LS_WARNING);
  proxy.reset();
  // Spatial index 3 images reach the QP path but only produce this warning at destruction; no S3
  // histogram is made.
  EXPECT_TRUE(log.Contains("QP stats not recorded for VP8 spatial idx 3"));
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].Find("VRTC.Video.Encoded.Qp.Vp8.S0"), 30);
  for (const SendStatsHistogramSample& sample : reports_[0].samples) {
    EXPECT_EQ(sample.name.find("Qp.Vp8.S3"), std::string::npos);
  }
}

TEST_F(SendStatisticsProxyTest, SendingStreamWithoutRtxReportsZeroRtxRateWithoutALogLine) {
  VideoSendStream::Config config = MakeConfig({kSsrc1});
  // RTX is configured, but counters arrive only for the media SSRC.
  config.rtp.rtx.ssrcs = {kRtxSsrc1};
  auto proxy =
      std::make_unique<SendStatisticsProxy>(&clock_, config, ContentType::kRealtimeVideo, "");
  proxy->SetReportObserver([this](const SendStatsReport& r) { reports_.push_back(r); });
  StreamDataCounters counters;
  for (int i = 0; i < 20; ++i) {
    counters.transmitted.Add(12, 1000, 0);
    proxy->DataCountersUpdated(counters, kSsrc1);
    clock_.AdvanceMs(1000);
  }
  proxy.reset();
  ASSERT_EQ(reports_.size(), 1u);
  // The RTX histogram is still reported, with the value 0, while the summary leaves out the RTX
  // line entirely.
  EXPECT_EQ(reports_[0].Find("VRTC.Video.RtxBitrateSentInKbps"), 0);
  EXPECT_TRUE(reports_[0].Find("VRTC.Video.BitrateSentInKbps"));
  EXPECT_NE(reports_[0].summary.find("BitrateSentInBps "), std::string::npos);
  EXPECT_EQ(reports_[0].summary.find("RtxBitrateSentInBps"), std::string::npos);
}

// A 20 s VP8 stream at 25 frames per second with RTCP feedback, a pause of
// two seconds and steady RTP counters: the end-of-stream figures.
TEST_F(SendStatisticsProxyTest, TwentySecondStreamReport) {
  auto proxy = Make({kSsrc1});
  VideoEncoderConfig encoder_config;
  std::vector<VideoStream> streams(1);
  streams[0].width = 640;
  streams[0].height = 360;
  proxy->OnEncoderReconfigured(encoder_config, streams);
  CodecSpecificInfo info = Vp8Info();
  RtcpStatistics rtcp;
  proxy->StatisticsUpdated(rtcp, kSsrc1);
  proxy->RtcpPacketTypesCounterUpdated(kSsrc1, RtcpPacketTypeCounter());
  StreamDataCounters counters;
  proxy->DataCountersUpdated(counters, kSsrc1);
  // 500 frames at 40 ms each make a 20 s stream at 25 frames per second. The block below runs once
  // per second, on every 25th frame.
  for (int frame = 0; frame < 500; ++frame) {
    if (frame % 25 == 0) {
      const int second = frame / 25;
      // The rate is 0 during seconds 5 and 6, so the pause lasts from 5 s to 7 s.
      const bool paused = second == 5 || second == 6;
      proxy->OnSetEncoderTargetRate(paused ? 0 : 500000, paused ? 0 : 480000, -1, -1, 1.0);
      // The counters start growing from second 1, so there are 19 increments over the stream.
      if (second > 0) {
        counters.transmitted.Add(2500, 60000, 0);
        proxy->DataCountersUpdated(counters, kSsrc1);
      }
    }
    proxy->OnIncomingFrame(640, 360);
    EncodedImage image = Image(640, 360, 3600 * static_cast<uint32_t>(frame));
    image._frameType =
        frame % 100 == 0 ? VideoFrameType::kVideoFrameKey : VideoFrameType::kVideoFrameDelta;
    image.qp_ = 30;
    proxy->OnSendEncodedImage(image, &info);
    proxy->OnEncodedFrameTimeMeasured(8, 30);
    proxy->SendSideDelayUpdated(10, 20, 0, kSsrc1);
    // Drops on frames 0, 200 and 400 give the Capturer count of 3.
    if (frame % 200 == 0) proxy->OnFrameDropped(DropReason::kSource);
    clock_.AdvanceMs(40);
  }
  RtcpPacketTypeCounter packet_types;
  // Per-minute figures use the 20 s lifetime. For example, 20 NACK packets × 60 / 20 = 60, FIR 1
  // gives 3 and PLI 4 gives 12. Unique requests are 40 of 50, which is 80 percent.
  packet_types.nack_packets = 20;
  packet_types.fir_packets = 1;
  packet_types.pli_packets = 4;
  packet_types.nack_requests = 50;
  packet_types.unique_nack_requests = 40;
  proxy->RtcpPacketTypesCounterUpdated(kSsrc1, packet_types);
  // 10 lost out of 1000 gives the 1 percent loss figure.
  rtcp.extended_highest_sequence_number = 1000;
  rtcp.packets_lost = 10;
  proxy->StatisticsUpdated(rtcp, kSsrc1);
  test::ScopedLogCapture log(rtc::LS_INFO);
  proxy.reset();
  ASSERT_EQ(reports_.size(), 1u);
  const SendStatsReport& report = reports_[0];

  struct Figure {
    const char* name;
    absl::optional<int> value;
  };
  const Figure figures[] = {
      {"VRTC.Video.InputWidthInPixels", 640},
      {"VRTC.Video.InputHeightInPixels", 360},
      {"VRTC.Video.InputFramesPerSecond", 25},
      // Frames 800 ms old by the last image: 500 - 20.
      {"VRTC.Video.SentWidthInPixels", 640},
      {"VRTC.Video.SentFramesPerSecond", 25},
      {"VRTC.Video.SentToInputFpsRatioPercent", 100},
      {"VRTC.Video.EncodeTimeInMs", 8},
      {"VRTC.Video.KeyFramesSentInPermille", 10},                       // 5 of 500
      {"VRTC.Video.QualityLimitedResolutionInPercent", absl::nullopt},  // never adapted
      {"VRTC.Video.SendSideDelayInMs", 10},
      {"VRTC.Video.SendSideDelayMaxInMs", 20},
      {"VRTC.Video.Encoded.Qp.Vp8", 30},  // one SSRC: no layer suffix
      {"VRTC.Video.SentPacketsLostInPercent", 1},
      {"VRTC.Video.NackPacketsReceivedPerMinute", 60},
      {"VRTC.Video.FirPacketsReceivedPerMinute", 3},
      {"VRTC.Video.PliPacketsReceivedPerMinute", 12},
      {"VRTC.Video.UniqueNackRequestsReceivedInPercent", 80},
      // Paused from 5 s to 7 s: 2000 of the 19000 ms between rate updates.
      {"VRTC.Video.NumberOfPauseEvents", 2},
      {"VRTC.Video.PausedTimeInPercent", 11},
      {"VRTC.Video.RtxBitrateSentInKbps", absl::nullopt},  // no RTX configured
      {"VRTC.Video.FecBitrateSentInKbps", absl::nullopt},
      {"VRTC.Video.DroppedFrames.Capturer", 3},
      {"VRTC.Video.SendStreamLifetimeInSeconds", 20},
      {"VRTC.Video.Encoder.CodecType", 1},
  };
  // An expected nullopt asserts that the histogram is absent.
  for (const Figure& figure : figures) {
    EXPECT_EQ(report.Find(figure.name), figure.value) << figure.name;
  }
  // 62500 bytes a second, but the pause and the interval edges move the
  // periodic average a little.
  ASSERT_TRUE(report.Find("VRTC.Video.BitrateSentInKbps"));
  // The allowed margin of 60 kbps covers how the pause and the interval edges move the periodic
  // average.
  EXPECT_NEAR(*report.Find("VRTC.Video.BitrateSentInKbps"), 500, 60);
  for (const char* line :
       {"VRTC.Video.InputWidthInPixels 640\n", "VRTC.Video.SentPacketsLostInPercent 1\n",
        "VRTC.Video.NumberOfPauseEvents 2\n", "VRTC.Video.PausedTimeInPercent 11\n",
        "VRTC.Video.BitrateSentInBps periodic_samples:", "Frames encoded 500\n"}) {
    // Rate figures appear in the summary in bits per second, followed by their periodic samples.
    EXPECT_NE(report.summary.find(line), std::string::npos) << line;
  }
  EXPECT_TRUE(log.Contains("VRTC.Video.KeyFramesSentInPermille 10"));
}

TEST_F(SendStatisticsProxyTest, EncodedFrameWindowCountsBandwidthLimitedFrames) {
  auto proxy = Make({kSsrc1, kSsrc2, 1003});
  VideoEncoderConfig encoder_config;
  std::vector<VideoStream> streams(3);
  for (size_t i = 0; i < 3; ++i) {
    // Stream widths are 320, 640 and 1280, and heights double the same way from 180.
    streams[i].width = 320u << i;
    streams[i].height = 180u << i;
  }
  proxy->OnEncoderReconfigured(encoder_config, streams);
  CodecSpecificInfo info = Vp8Info();
  // 300 pictures of two layers (the top one disabled), then one of three.
  for (int i = 0; i < 301; ++i) {
    // The top layer is absent for 300 pictures, which is what the proxy counts as a
    // bandwidth-limited, disabled resolution.
    const int layers = i < 300 ? 2 : 3;
    for (int layer = 0; layer < layers; ++layer) {
      proxy->OnSendEncodedImage(
          Image(320 << layer, 180 << layer, 3000 * static_cast<uint32_t>(i), layer), &info);
    }
    clock_.AdvanceMs(33);
  }
  EXPECT_TRUE(proxy->GetStats().bw_limited_resolution);
  proxy.reset();
  // Pictures older than 800 ms at the last image: 300 - 24 evaluated, all of
  // them one resolution short of the top stream.
  EXPECT_EQ(reports_[0].Find("VRTC.Video.BandwidthLimitedResolutionInPercent"), 100);
  // Exactly one layer was disabled.
  EXPECT_EQ(reports_[0].Find("VRTC.Video.BandwidthLimitedResolutionsDisabled"), 1);
  // The sent width is the largest layer actually sent during the evaluated pictures.
  EXPECT_EQ(reports_[0].Find("VRTC.Video.SentWidthInPixels"), 640);
}

TEST_F(SendStatisticsProxyTest, AllocationSetsTargetsAndCountsResolutionChanges) {
  VideoSendStream::Config config = MakeConfig({kSsrc1, kSsrc2});
  // Built directly, without Make, so no observer is set and this proxy's report is not collected.
  SendStatisticsProxy proxy(&clock_, config, ContentType::kRealtimeVideo, "");
  std::vector<VideoStream> streams(2);
  streams[0].width = 320;
  streams[0].height = 180;
  streams[0].target_bitrate_bps = 150000;
  streams[1].width = 640;
  streams[1].height = 360;
  streams[1].target_bitrate_bps = 500000;
  // init_max_bps below comes from this stream's max_bitrate_bps.
  streams[1].min_bitrate_bps = 200000;
  streams[1].max_bitrate_bps = 900000;
  proxy.OnEncoderReconfigured(VideoEncoderConfig(), streams);
  CodecSpecificInfo info = Vp8Info();
  proxy.OnSendEncodedImage(Image(320, 180, 1000, 0), &info);
  proxy.OnSendEncodedImage(Image(640, 360, 1000, 1), &info);
  // The media share of 0.8 is used to scale allocated rates back to target rates.
  proxy.OnSetEncoderTargetRate(800000, 700000, -1, -1, 0.8);
  VideoCodec codec;
  codec.simulcastStream[0].width = 320;
  codec.simulcastStream[0].height = 180;
  codec.simulcastStream[0].active = true;
  codec.simulcastStream[1].width = 640;
  codec.simulcastStream[1].height = 360;
  codec.simulcastStream[1].active = true;
  codec.spatialLayers[0].active = true;
  VideoBitrateAllocation allocation;
  allocation.SetBitrate(0, 0, 160000);
  allocation.SetBitrate(1, 0, 400000);
  proxy.OnBitrateAllocationUpdated(codec, allocation);
  VideoSendStream::Stats stats = proxy.GetStats();
  EXPECT_EQ(stats.substreams[kSsrc2].allocated_bitrate_bps, 400000u);
  // The allocated 400000 is divided by the 0.8 share, giving 500000.
  EXPECT_EQ(stats.substreams[kSsrc2].target_bitrate_bps, 500000u);  // 400000 / 0.8
  EXPECT_EQ(stats.substreams[kSsrc2].init_max_bps, 900000);
  // Likewise 160000 / 0.8 gives 200000.
  EXPECT_EQ(stats.substreams[kSsrc1].target_bitrate_bps, 200000u);
  // The first allocation changes the layer use from none; same counts as
  // before only from the second on.
  EXPECT_EQ(stats.quality_limitation_resolution_changes, 0u);
  VideoBitrateAllocation lower;
  lower.SetBitrate(0, 0, 160000);
  // Only layer 0 stays and the allocation is marked bandwidth-limited. That drops a layer, sets
  // reason 2 and counts one resolution change.
  lower.set_bw_limited(true);
  proxy.OnBitrateAllocationUpdated(codec, lower);
  stats = proxy.GetStats();
  EXPECT_EQ(stats.quality_limitation_resolution_changes, 1u);
  EXPECT_TRUE(stats.bw_limited_resolution);
  EXPECT_EQ(stats.quality_limitation_reason, 2);
}

TEST_F(SendStatisticsProxyTest, SsrcsOutsideTheConfigurationAreIgnored) {
  auto proxy = Make({kSsrc1});
  // Every callback for an unconfigured SSRC is dropped without creating a substream entry.
  proxy->Notify(1, 2, 3, 4, 999);
  proxy->StatisticsUpdated(RtcpStatistics(), 999);
  proxy->FrameCountUpdated(FrameCounts{1, 2}, 999);
  proxy->SendSideDelayUpdated(1, 2, 3, 999);
  proxy->OnInactiveSsrc(999);
  EXPECT_TRUE(proxy->GetStats().substreams.empty());
  proxy->Notify(300000, 2, 3, 4000, kSsrc1);
  EXPECT_EQ(proxy->GetStats().substreams[kSsrc1].total_bitrate_bps, 300000u);
  // An inactive SSRC keeps its entry, but its bitrate reads 0.
  proxy->OnInactiveSsrc(kSsrc1);
  EXPECT_EQ(proxy->GetStats().substreams[kSsrc1].total_bitrate_bps, 0u);
}

TEST_F(SendStatisticsProxyTest, RatesAndTraceText) {
  auto proxy = Make({kSsrc1});
  CodecSpecificInfo info = Vp8Info();
  for (int i = 0; i < 30; ++i) {
    proxy->OnIncomingFrame(640, 360);
    EncodedImage image = Image(640, 360, 3000 * static_cast<uint32_t>(i));
    image.set_size(1000);
    proxy->OnSendEncodedImage(image, &info);
    proxy->OnMediaBytesSent(1000);
    proxy->OnFecBytesSent(100);
    proxy->OnRetransmissionBytesSent(50);
    proxy->OnPreProcessingCost(i % 2 == 0 ? 4 : 5);
    // 1000 / 30 is 33 in integer division, so the 30 steps cover 990 ms.
    clock_.AdvanceMs(1000 / 30);
  }
  EXPECT_EQ(proxy->GetInputFrameRate(), 30);
  EXPECT_EQ(proxy->GetSendFrameRate(), 30);
  const std::string trace = proxy->TraceText();
  SCOPED_TRACE(trace);
  EXPECT_EQ(trace.rfind("VideoSend:VideoSendStream stats: ", 0), 0u);
  EXPECT_NE(trace.find("input_fps: 30, encode_fps: 30, frames_encoded: 30, "), std::string::npos);
  // The costs alternate 4 and 5, summing to 135; 135 / 30 = 4.5, and the figure truncates to 4.
  EXPECT_NE(trace.find("video_pre_processing_cost_value_ms: 4, "), std::string::npos);  // 135 / 30
  // 30 images over the 990 ms the trackers have run: bytes × 8 / 0.99 s.
  EXPECT_NE(
      trace.find("media_bps: 242424, fec_bps: 24242, rtx_bps: 12121, total_sent_bps: 278787, "),
      std::string::npos);
  EXPECT_NE(trace.find(" {ssrc: 1001, width: 640, height: 360, "), std::string::npos);
  // The trace text ran the refresh: the averages restarted.
  EXPECT_EQ(proxy->GetStats().video_pre_processing_cost_value_ms, 0);
}

TEST_F(SendStatisticsProxyTest, SuspensionStopsTheAdaptationTimers) {
  auto proxy = Make({kSsrc1});
  // The adaptation timers start only once data counters arrive.
  proxy->DataCountersUpdated(StreamDataCounters(), kSsrc1);  // timers start
  VideoStreamEncoderObserver::AdaptationSteps cpu;
  VideoStreamEncoderObserver::AdaptationSteps quality;
  quality.num_resolution_reductions = 1;
  // One quality change, made while the timers run.
  proxy->OnAdaptationChanged(VideoStreamEncoderObserver::AdaptationReason::kQuality, cpu, quality);
  clock_.AdvanceMs(12000);
  proxy->OnSuspendChange(true);
  EXPECT_TRUE(proxy->GetStats().suspended);
  clock_.AdvanceMs(60000);  // not counted
  proxy->OnSuspendChange(false);
  clock_.AdvanceMs(3000);
  proxy.reset();
  // One quality change in 15 s of adaptation time.
  EXPECT_EQ(reports_[0].Find("VRTC.Video.AdaptChangesPerMinute.Quality"), 60 / 15);
  EXPECT_EQ(reports_[0].Find("VRTC.Video.AdaptChangesPerMinute.Cpu"), 0);
}

TEST(LimitationReasonDurationTrackerTest, AccumulatesPerReason) {
  test::SimulatedClock clock(0);
  // The tracker starts in reason 0 at clock time 0.
  LimitationReasonDurationTracker tracker(&clock);
  clock.AdvanceMs(100);
  tracker.SetReason(2);
  clock.AdvanceMs(250);
  // Setting the same reason again does not restart its timer, so reason 2 keeps running from 100
  // ms to 400 ms, 300 ms in all.
  tracker.SetReason(2);  // same reason: no change
  clock.AdvanceMs(50);
  tracker.SetReason(1);
  clock.AdvanceMs(30);
  EXPECT_EQ(tracker.current_reason(), 1);
  // Reason 1 shows its 30 ms still running. Reason 3 appears with 0 even though it was never set.
  EXPECT_EQ(tracker.DurationsMs(), (std::map<int, int64_t>{{0, 100}, {1, 30}, {2, 300}, {3, 0}}));
}

TEST_F(SendStatisticsProxyTest, AdaptationSetsLimitationReasonAndCounts) {
  auto proxy = Make({kSsrc1});
  VideoStreamEncoderObserver::AdaptationSteps cpu;
  VideoStreamEncoderObserver::AdaptationSteps quality;
  cpu.num_resolution_reductions = 1;
  // A CPU resolution reduction sets limitation reason 1 and counts one CPU change.
  proxy->OnAdaptationChanged(VideoStreamEncoderObserver::AdaptationReason::kCpu, cpu, quality);
  VideoSendStream::Stats stats = proxy->GetStats();
  EXPECT_EQ(stats.quality_limitation_reason, 1);
  EXPECT_TRUE(stats.cpu_limited_resolution);
  EXPECT_EQ(stats.number_of_cpu_adapt_changes, 1);
  quality.num_framerate_reductions = 2;
  // A quality framerate reduction maps to the bandwidth reason 2 and counts one quality change,
  // and the CPU count is not touched.
  proxy->OnAdaptationChanged(VideoStreamEncoderObserver::AdaptationReason::kQuality, cpu, quality);
  stats = proxy->GetStats();
  EXPECT_EQ(stats.quality_limitation_reason, 2);
  EXPECT_TRUE(stats.bw_limited_framerate);
  EXPECT_EQ(stats.number_of_quality_adapt_changes, 1);
}

}  // namespace
}  // namespace vrtc
