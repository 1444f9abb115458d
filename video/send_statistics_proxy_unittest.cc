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

constexpr uint32_t kSsrc1 = 1001;
constexpr uint32_t kSsrc2 = 1002;
constexpr uint32_t kRtxSsrc1 = 2001;

VideoSendStream::Config MakeConfig(std::vector<uint32_t> ssrcs, std::string payload = "VP8") {
  VideoSendStream::Config config(nullptr);
  config.rtp.ssrcs = std::move(ssrcs);
  config.rtp.payload_name = payload;
  return config;
}

EncodedImage Image(int width, int height, uint32_t timestamp, absl::optional<int> spatial = {}) {
  EncodedImage image;
  image._encodedWidth = static_cast<uint32_t>(width);
  image._encodedHeight = static_cast<uint32_t>(height);
  image.SetTimestamp(timestamp);
  image.SetSpatialIndex(spatial);
  return image;
}

CodecSpecificInfo Vp8Info(uint8_t temporal_idx = 0) {
  CodecSpecificInfo info;
  info.codecType = kVideoCodecVP8;
  info.codecSpecific.VP8.temporalIdx = temporal_idx;
  return info;
}

class SendStatisticsProxyTest : public ::testing::Test {
 protected:
  std::unique_ptr<SendStatisticsProxy> Make(std::vector<uint32_t> ssrcs,
                                            ContentType content = ContentType::kRealtimeVideo,
                                            std::string trial = "") {
    auto proxy = std::make_unique<SendStatisticsProxy>(&clock_, MakeConfig(std::move(ssrcs)),
                                                       content, trial);
    proxy->SetReportObserver([this](const SendStatsReport& r) { reports_.push_back(r); });
    return proxy;
  }

  test::SimulatedClock clock_{1000000};
  std::vector<SendStatsReport> reports_;
};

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

TEST_F(SendStatisticsProxyTest, ResolutionNotRefreshedForFiveSecondsReadsZero) {
  auto proxy = Make({kSsrc1});
  CodecSpecificInfo info = Vp8Info();
  proxy->OnSendEncodedImage(Image(640, 360, 90000), &info);
  clock_.AdvanceMs(4999);
  EXPECT_EQ(proxy->GetStats().substreams[kSsrc1].width, 640);
  clock_.AdvanceMs(1);
  const VideoSendStream::Stats stats = proxy->GetStats();
  EXPECT_EQ(stats.substreams.at(kSsrc1).width, 0);
  EXPECT_EQ(stats.substreams.at(kSsrc1).height, 0);
}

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
  EXPECT_EQ(stats.frames_dropped_by_encoder_queue, 4u);
  EXPECT_EQ(stats.frame_dropped_by_encoder_queue_per_second, 3);  // 8 / 3 rounded
  EXPECT_EQ(stats.frame_dropped_by_capture_per_second, 0);
  EXPECT_EQ(proxy->GetStats().frame_dropped_by_encoder_queue_per_second, 0);
}

TEST_F(SendStatisticsProxyTest, FirstZeroTargetIsIgnoredAndPausesAreCounted) {
  auto proxy = Make({kSsrc1});
  proxy->OnSetEncoderTargetRate(0, 0, -1, -1, 1.0);
  EXPECT_EQ(proxy->GetStats().target_media_bitrate_bps, 0u);
  proxy->OnSetEncoderTargetRate(300000, 280000, 100000, 500000, 0.9);
  VideoSendStream::Stats stats = proxy->GetStats();
  EXPECT_EQ(stats.target_media_bitrate_bps, 300000u);
  EXPECT_EQ(stats.set_encoder_bitrate_bps, 280000u);
  EXPECT_EQ(stats.remote_feedback_min_bps, 100000);
  EXPECT_EQ(stats.remote_feedback_max_bps, 500000);
  EXPECT_DOUBLE_EQ(stats.media_share, 0.9);
}

TEST_F(SendStatisticsProxyTest, EncoderChangeFromLibvpxCountsOneFallbackEventAndLowResolution) {
  auto proxy = Make({kSsrc1}, ContentType::kRealtimeVideo, "Enabled-1,76800,30000");
  CodecSpecificInfo info = Vp8Info();
  proxy->OnEncoderImplementationChanged("libvpx");
  proxy->OnSendEncodedImage(Image(320, 240, 1000), &info);
  EXPECT_TRUE(proxy->GetStats().has_entered_low_resolution);  // the first change is an event
  proxy->OnEncoderImplementationChanged("MediaCodec.hw");
  for (int i = 1; i <= 30 * 25; ++i) {
    clock_.AdvanceMs(33);
    proxy->OnSendEncodedImage(Image(320, 240, 1000 + 3000 * static_cast<uint32_t>(i)), &info);
  }
  const VideoSendStream::Stats stats = proxy->GetStats();
  EXPECT_TRUE(stats.has_entered_low_resolution);
  EXPECT_EQ(stats.encoder_implementation_name, "MediaCodec.hw");
  proxy.reset();
  ASSERT_EQ(reports_.size(), 1u);
  // libvpx → hardware and the first libvpx announcement: 2 on-off events in
  // 24.7 s, active (software) for none of the measured time.
  EXPECT_EQ(reports_[0].Find("VRTC.Video.Encoder.ForcedSwFallbackTimeInPercent.Vp8"), 0);
  EXPECT_EQ(reports_[0].Find("VRTC.Video.Encoder.ForcedSwFallbackChangesPerMinute.Vp8"),
            2 * 60 / 24);
}

TEST_F(SendStatisticsProxyTest, ForcedFallbackTrialText) {
  struct Case {
    const char* text;
    const char* group;
    absl::optional<int> max_pixels;
  };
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
  for (int i = 0; i < 200; ++i) proxy->OnIncomingFrame(640, 360);
  VideoEncoderConfig screen;
  screen.content_type = ContentType::kScreen;
  proxy->OnEncoderReconfigured(screen, {});
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].Find("VRTC.Video.InputWidthInPixels"), 640);
  EXPECT_NE(reports_[0].summary.find("VRTC.Video.InputWidthInPixels 640\n"), std::string::npos);
  for (int i = 0; i < 200; ++i) proxy->OnIncomingFrame(1280, 720);
  EXPECT_TRUE(proxy->GetStats().content_type_screen);
  proxy.reset();
  ASSERT_EQ(reports_.size(), 2u);
  EXPECT_EQ(reports_[1].Find("VRTC.Video.Screenshare.InputWidthInPixels"), 1280);
  EXPECT_FALSE(reports_[1].Find("VRTC.Video.InputWidthInPixels"));
}

TEST_F(SendStatisticsProxyTest, InputSizeNeedsTwoHundredFrames) {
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
  EXPECT_EQ(reports_[0].summary,
            "Frames encoded 0\n"
            "VRTC.Video.DroppedFrames.Capturer 1\n"
            "VRTC.Video.DroppedFrames.EncoderQueue 0\n"
            "VRTC.Video.DroppedFrames.Encoder 0\n"
            "VRTC.Video.DroppedFrames.Ratelimiter 0");
  EXPECT_TRUE(log.Contains("VRTC.Video.DroppedFrames.Ratelimiter 0"));
}

TEST_F(SendStatisticsProxyTest, QpKeyOfAFourthSimulcastStreamIsNotReported) {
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
  EXPECT_TRUE(log.Contains("QP stats not recorded for VP8 spatial idx 3"));
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].Find("VRTC.Video.Encoded.Qp.Vp8.S0"), 30);
  for (const SendStatsHistogramSample& sample : reports_[0].samples) {
    EXPECT_EQ(sample.name.find("Qp.Vp8.S3"), std::string::npos);
  }
}

TEST_F(SendStatisticsProxyTest, SendingStreamWithoutRtxReportsZeroRtxRateWithoutALogLine) {
  VideoSendStream::Config config = MakeConfig({kSsrc1});
  config.rtp.rtx.ssrcs = {kRtxSsrc1};
  auto proxy = std::make_unique<SendStatisticsProxy>(&clock_, config, ContentType::kRealtimeVideo,
                                                     "");
  proxy->SetReportObserver([this](const SendStatsReport& r) { reports_.push_back(r); });
  StreamDataCounters counters;
  for (int i = 0; i < 20; ++i) {
    counters.transmitted.Add(12, 1000, 0);
    proxy->DataCountersUpdated(counters, kSsrc1);
    clock_.AdvanceMs(1000);
  }
  proxy.reset();
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].Find("VRTC.Video.RtxBitrateSentInKbps"), 0);
  EXPECT_TRUE(reports_[0].Find("VRTC.Video.BitrateSentInKbps"));
  EXPECT_NE(reports_[0].summary.find("BitrateSentInBps "), std::string::npos);
  EXPECT_EQ(reports_[0].summary.find("RtxBitrateSentInBps"), std::string::npos);
}

TEST(LimitationReasonDurationTrackerTest, AccumulatesPerReason) {
  test::SimulatedClock clock(0);
  LimitationReasonDurationTracker tracker(&clock);
  clock.AdvanceMs(100);
  tracker.SetReason(2);
  clock.AdvanceMs(250);
  tracker.SetReason(2);  // same reason: no change
  clock.AdvanceMs(50);
  tracker.SetReason(1);
  clock.AdvanceMs(30);
  EXPECT_EQ(tracker.current_reason(), 1);
  EXPECT_EQ(tracker.DurationsMs(), (std::map<int, int64_t>{{0, 100}, {1, 30}, {2, 300}, {3, 0}}));
}

TEST_F(SendStatisticsProxyTest, AdaptationSetsLimitationReasonAndCounts) {
  auto proxy = Make({kSsrc1});
  VideoStreamEncoderObserver::AdaptationSteps cpu;
  VideoStreamEncoderObserver::AdaptationSteps quality;
  cpu.num_resolution_reductions = 1;
  proxy->OnAdaptationChanged(VideoStreamEncoderObserver::AdaptationReason::kCpu, cpu, quality);
  VideoSendStream::Stats stats = proxy->GetStats();
  EXPECT_EQ(stats.quality_limitation_reason, 1);
  EXPECT_TRUE(stats.cpu_limited_resolution);
  EXPECT_EQ(stats.number_of_cpu_adapt_changes, 1);
  quality.num_framerate_reductions = 2;
  proxy->OnAdaptationChanged(VideoStreamEncoderObserver::AdaptationReason::kQuality, cpu, quality);
  stats = proxy->GetStats();
  EXPECT_EQ(stats.quality_limitation_reason, 2);
  EXPECT_TRUE(stats.bw_limited_framerate);
  EXPECT_EQ(stats.number_of_quality_adapt_changes, 1);
}

}  // namespace
}  // namespace vrtc
