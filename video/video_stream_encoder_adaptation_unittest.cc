// The video stream encoder's adaptation: what each degradation preference
// asks of the source, the layer adaptation of the encode task, the counts
// reported to the statistics observer, and the quality scaler's set-up with
// the initial frame drop. Runs on simulated time; the overuse detector and
// the quality scaler are driven through the encoder's AdaptDown / AdaptUp,
// which is what they call.
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/video/builtin_video_bitrate_allocator_factory.h"
#include "api/video/video_bitrate_allocator_factory.h"
#include "gtest/gtest.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/vexo_global_config.h"
#include "test/map_key_value_config.h"
#include "test/time_controller.h"
#include "video/overuse_frame_detector.h"
#include "video/test/fake_video_encoder.h"
#include "video/test/video_stream_encoder_test_helpers.h"
#include "video/video_stream_encoder.h"

namespace vrtc {
namespace {

constexpr int kIntMax = std::numeric_limits<int>::max();
constexpr int64_t kStartMs = 1000000;
constexpr auto kCpu = AdaptationObserverInterface::kCpu;
constexpr auto kQuality = AdaptationObserverInterface::kQuality;
using Reason = VideoStreamEncoderObserver::AdaptationReason;

// Records the sink wants the encoder pushes.
class RecordingSource : public rtc::VideoSourceInterface<VideoFrame> {
 public:
  void AddOrUpdateSink(rtc::VideoSinkInterface<VideoFrame>*,
                       const rtc::VideoSinkWants& wants) override {
    last_wants = wants;
    ++updates;
  }
  void RemoveSink(rtc::VideoSinkInterface<VideoFrame>*) override {}
  rtc::VideoSinkWants last_wants;
  int updates = 0;
};

// The monotonic time of the simulated clock.
class SimulatedMonotonicClock : public rtc::MonotonicClock {
 public:
  explicit SimulatedMonotonicClock(::test::SimulatedClock* clock) : clock_(clock) {}
  int64_t NowMillis() const override { return clock_->NowMs(); }
  int64_t NowMicros() const override { return clock_->NowUs(); }

 private:
  ::test::SimulatedClock* const clock_;
};

// Four streams; `min_kbps` are their minimum bitrates.
VideoEncoderConfig FourStreamConfig(std::vector<int> min_kbps = {30, 30, 30, 30}) {
  VideoEncoderConfig config;
  config.codec_type = kVideoCodecVP8;
  config.video_format = SdpVideoFormat("VP8");
  config.number_of_streams = 4;
  config.simulcast_layers.resize(4);
  std::vector<VideoStream> streams = {
      ::test::MakeStream(160, 90, 100000), ::test::MakeStream(320, 180, 300000),
      ::test::MakeStream(640, 360, 800000), ::test::MakeStream(1280, 720, 1500000)};
  for (size_t i = 0; i < streams.size(); ++i) streams[i].min_bitrate_bps = min_kbps[i] * 1000;
  config.video_stream_factory =
      new rtc::RefCountedObject<::test::FixedStreamFactory>(std::move(streams));
  return config;
}

VideoEncoderConfig OneStreamConfig() {
  VideoEncoderConfig config;
  config.codec_type = kVideoCodecVP8;
  config.video_format = SdpVideoFormat("VP8");
  config.number_of_streams = 1;
  config.simulcast_layers.resize(1);
  return config;
}

class VideoStreamEncoderAdaptationTest : public ::testing::Test {
 protected:
  VideoStreamEncoderAdaptationTest()
      : time_(kStartMs), monotonic_clock_(time_.clock()), send_config_(nullptr) {
    // Layer choices here are the adaptation's; the quality controller's
    // own test turns it on.
    config_values_["enable_video_quality_control"] = "false";
  }

  ~VideoStreamEncoderAdaptationTest() override {
    encoder_.reset();
    SetConfigValueHook(nullptr);
  }

  void CreateEncoder() {
    encoder_.reset();
    SetConfigValueHook([this](const std::string& key) {
      auto it = config_values_.find(key);
      return it == config_values_.end() ? std::string() : it->second;
    });
    global_config_ = VexoGlobalConfig::CreateForTesting();
    VideoStreamEncoderSettings settings(VideoEncoder::Capabilities(false));
    settings.encoder_factory = &factory_;
    settings.bitrate_allocator_factory = allocator_factory_.get();
    settings.global_config = global_config_.get();
    settings.field_trials = &field_trials_;
    settings.monotonic_clock = &monotonic_clock_;
    auto detector =
        std::make_unique<OveruseFrameDetector>(&stats_, &monotonic_clock_, &field_trials_);
    detector_ = detector.get();
    encoder_ = std::make_unique<VideoStreamEncoder>(&send_config_, time_.clock(), 1, &stats_,
                                                    settings, time_.task_queue_factory(),
                                                    std::move(detector));
    encoder_->SetSink(&sink_, false);
    time_.AdvanceTimeMs(0);
  }

  // Encoder with a source under `preference`, configured and running at
  // 1 Mbps, one frame of `width` x `height` seen.
  void StartWith(DegradationPreference preference, VideoEncoderConfig config, int width,
                 int height) {
    CreateEncoder();
    encoder_->SetSource(&source_, preference);
    encoder_->ConfigureEncoder(std::move(config), 1200);
    SetTarget(1000000);
    SendFrame(width, height);
  }

  void SetTarget(int64_t bps, int scenario = 0, std::vector<uint16_t> spatial_layers = {}) {
    encoder_->OnBitrateUpdated(DataRate::BitsPerSec(bps), DataRate::BitsPerSec(bps),
                               DataRate::BitsPerSec(bps), 0, 50, /*feedback=*/true,
                               std::move(spatial_layers), {0}, -1, scenario, -1);
    time_.AdvanceTimeMs(0);
  }

  void SendFrame(int width, int height) {
    encoder_->OnFrame(::test::MakeI420Frame(width, height, time_.clock()->NowMs()));
    time_.AdvanceTimeMs(33);
  }

  // The simulated queue runs on this thread inside AdvanceTime, so calling
  // in between is calling on the encoder queue.
  bool Down(AdaptationObserverInterface::AdaptReason reason) { return encoder_->AdaptDown(reason); }
  void Up(AdaptationObserverInterface::AdaptReason reason) { encoder_->AdaptUp(reason); }

  std::vector<bool> ActiveStreams() const {
    std::vector<bool> active;
    for (const VideoStream& stream : sink_.last_streams()) active.push_back(stream.active);
    return active;
  }

  ::test::SimulatedTimeController time_;
  SimulatedMonotonicClock monotonic_clock_;
  std::map<std::string, std::string> config_values_;
  ::test::MapKeyValueConfig field_trials_;
  std::unique_ptr<VexoGlobalConfig> global_config_;
  ::test::FakeVideoEncoderFactory factory_;
  std::unique_ptr<VideoBitrateAllocatorFactory> allocator_factory_ =
      CreateBuiltinVideoBitrateAllocatorFactory();
  VideoSendStream::Config send_config_;
  ::test::RecordingEncoderObserver stats_;
  ::test::RecordingEncoderSink sink_;
  RecordingSource source_;
  OveruseFrameDetector* detector_ = nullptr;
  std::unique_ptr<VideoStreamEncoder> encoder_;
};

TEST_F(VideoStreamEncoderAdaptationTest, MaintainFramerateAsksForThreeFifthsOncePerFrameSize) {
  StartWith(DegradationPreference::MAINTAIN_FRAMERATE, OneStreamConfig(), 1280, 720);
  EXPECT_TRUE(Down(kCpu));
  EXPECT_EQ(source_.last_wants.max_pixel_count, 552960);
  const std::vector<::test::RecordingEncoderObserver::AdaptationReport> reports =
      stats_.adaptation_reports();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().reason, Reason::kCpu);
  EXPECT_EQ(reports.back().cpu.num_resolution_reductions, 1);
  // This preference never lowers the frame rate, so that count is not shown.
  EXPECT_FALSE(reports.back().cpu.num_framerate_reductions);

  // The source has not delivered the smaller frames yet: no new request.
  const int updates = source_.updates;
  EXPECT_TRUE(Down(kCpu));
  EXPECT_EQ(source_.updates, updates);
  EXPECT_EQ(source_.last_wants.max_pixel_count, 552960);

  // Once it has, the next step cuts again from the new size, and the way up
  // asks for four times the current size and five thirds as the target.
  SendFrame(960, 540);
  EXPECT_TRUE(Down(kCpu));
  EXPECT_EQ(source_.last_wants.max_pixel_count, 960 * 540 * 3 / 5);
  SendFrame(640, 360);
  Up(kCpu);
  EXPECT_EQ(source_.last_wants.max_pixel_count, 640 * 360 * 4);
  EXPECT_EQ(source_.last_wants.target_pixel_count, 640 * 360 * 5 / 3);
  // The last step up removes the limit.
  SendFrame(960, 540);
  Up(kCpu);
  EXPECT_EQ(source_.last_wants.max_pixel_count, kIntMax);
  EXPECT_FALSE(source_.last_wants.target_pixel_count);
  Up(kCpu);  // nothing left to undo
  EXPECT_EQ(source_.last_wants.max_pixel_count, kIntMax);
}

TEST_F(VideoStreamEncoderAdaptationTest, MaintainFramerateReportsTheCodecsMinimumPixels) {
  factory_.encoder_info.scaling_settings.min_pixels_per_frame = 320 * 180;
  StartWith(DegradationPreference::MAINTAIN_FRAMERATE, OneStreamConfig(), 320, 180);
  EXPECT_TRUE(Down(kCpu));
  EXPECT_EQ(source_.last_wants.max_pixel_count, kIntMax);
  EXPECT_EQ(stats_.min_pixel_limit_reports(), 1);
}

TEST_F(VideoStreamEncoderAdaptationTest, MaintainResolutionCutsAThirdAndNeverGoesBelowTwoFps) {
  struct Case {
    int measured_fps;
    int expected_max_fps;
  };
  const Case cases[] = {{30, 20}, {2, 2}, {3, 2}};
  for (const Case& c : cases) {
    StartWith(DegradationPreference::MAINTAIN_RESOLUTION, OneStreamConfig(), 640, 360);
    stats_.input_frame_rate = c.measured_fps;
    EXPECT_TRUE(Down(kCpu));
    EXPECT_EQ(source_.last_wants.max_framerate_fps, c.expected_max_fps) << c.measured_fps;
    // The resolution is never limited under this preference.
    EXPECT_EQ(source_.last_wants.max_pixel_count, kIntMax);
  }
}

TEST_F(VideoStreamEncoderAdaptationTest, MaintainResolutionDoesNothingAtOneFpsWithADownPending) {
  StartWith(DegradationPreference::MAINTAIN_RESOLUTION, OneStreamConfig(), 640, 360);
  // Without adaptation the wants carry the configured stream's cap.
  const int configured_max_fps = source_.last_wants.max_framerate_fps;
  stats_.input_frame_rate = 30;
  EXPECT_TRUE(Down(kCpu));
  ASSERT_EQ(source_.last_wants.max_framerate_fps, 20);
  stats_.input_frame_rate = 1;
  const int updates = source_.updates;
  const size_t reports = stats_.adaptation_reports().size();
  EXPECT_TRUE(Down(kCpu));
  EXPECT_EQ(source_.updates, updates);
  EXPECT_EQ(stats_.adaptation_reports().size(), reports);

  // Up: the last frame-rate step removes the adaptation's limit.
  stats_.input_frame_rate = 20;
  Up(kCpu);
  EXPECT_EQ(source_.last_wants.max_framerate_fps, configured_max_fps);
}

TEST_F(VideoStreamEncoderAdaptationTest, BalancedStepsTheFrameRateFirstAndLeavingItResetsAll) {
  StartWith(DegradationPreference::BALANCED, OneStreamConfig(), 640, 360);
  const int configured_max_fps = source_.last_wants.max_framerate_fps;
  ASSERT_GT(configured_max_fps, 15);
  // 640x360 falls in the default ladder's 640x480 step: 15 fps.
  EXPECT_TRUE(Down(kCpu));
  EXPECT_EQ(source_.last_wants.max_framerate_fps, 15);
  EXPECT_EQ(source_.last_wants.max_pixel_count, kIntMax);
  // The frame rate is at the step already: the resolution goes next.
  EXPECT_TRUE(Down(kCpu));
  EXPECT_EQ(source_.last_wants.max_pixel_count, 640 * 360 * 3 / 5);
  ASSERT_FALSE(stats_.adaptation_reports().empty());
  EXPECT_EQ(stats_.adaptation_reports().back().cpu.num_framerate_reductions, 1);
  EXPECT_EQ(stats_.adaptation_reports().back().cpu.num_resolution_reductions, 1);

  // Leaving balanced: unlimited wants and no counts left.
  encoder_->SetSource(&source_, DegradationPreference::MAINTAIN_FRAMERATE);
  time_.AdvanceTimeMs(0);
  EXPECT_EQ(source_.last_wants.max_pixel_count, kIntMax);
  EXPECT_EQ(source_.last_wants.max_framerate_fps, configured_max_fps);
  EXPECT_FALSE(source_.last_wants.target_pixel_count);
  Up(kCpu);  // nothing to undo
  EXPECT_EQ(source_.last_wants.max_pixel_count, kIntMax);
  EXPECT_TRUE(Down(kCpu));
  EXPECT_EQ(stats_.adaptation_reports().back().cpu.num_resolution_reductions, 1);
}

TEST_F(VideoStreamEncoderAdaptationTest, BalancedSmallFrameRateCutIsNotRelief) {
  // A ladder whose step asks for at least 5 fps of difference.
  field_trials_.Set("VRTC-Video-BalancedDegradationSettings",
                    "pixels:230400|921600,fps:28|30,kbps:0|0,fps_diff:5|5");
  StartWith(DegradationPreference::BALANCED, OneStreamConfig(), 640, 360);
  stats_.input_frame_rate = 30;
  // 30 -> 28 is a cut of 2 fps only.
  EXPECT_FALSE(Down(kCpu));
  EXPECT_EQ(source_.last_wants.max_framerate_fps, 28);
}

TEST_F(VideoStreamEncoderAdaptationTest, AdaptLayersSwitchesTheTopLayerOffPerCpuStep) {
  config_values_["enable_simulcast_fallback"] = "true";
  StartWith(DegradationPreference::ADAPT_LAYERS, FourStreamConfig(), 1280, 720);
  encoder_->UpdateDynamicSimulcast({true, true, true, true});
  time_.AdvanceTimeMs(0);
  SendFrame(1280, 720);
  EXPECT_EQ(ActiveStreams(), std::vector<bool>({true, true, true, true}));

  const std::vector<std::vector<bool>> expected = {{true, true, true, false},
                                                   {true, true, false, false},
                                                   {true, false, false, false},
                                                   // The lowest layer stays on.
                                                   {true, false, false, false}};
  for (size_t step = 0; step < expected.size(); ++step) {
    EXPECT_TRUE(Down(kCpu));
    // Nothing changes until the next frame.
    SendFrame(1280, 720);
    EXPECT_EQ(ActiveStreams(), expected[step]) << step;
    // Later frames keep the reduced set although all layers are wanted.
    SendFrame(1280, 720);
    EXPECT_EQ(ActiveStreams(), expected[step]) << step;
  }
  const auto report = stats_.adaptation_reports().back();
  EXPECT_EQ(report.reason, Reason::kCpu);
  EXPECT_FALSE(report.cpu.num_resolution_reductions);

  // A step up lets the next frame apply the wanted layers again.
  Up(kCpu);
  SendFrame(1280, 720);
  EXPECT_EQ(ActiveStreams(), std::vector<bool>({true, true, true, true}));
}

TEST_F(VideoStreamEncoderAdaptationTest, AdaptLayersStartsFromTheRemoteWish) {
  config_values_["enable_simulcast_fallback"] = "true";
  StartWith(DegradationPreference::ADAPT_LAYERS, FourStreamConfig(), 1280, 720);
  encoder_->UpdateDynamicSimulcast({true, true, true, false});
  time_.AdvanceTimeMs(0);
  SendFrame(1280, 720);
  EXPECT_EQ(ActiveStreams(), std::vector<bool>({true, true, true, false}));
  EXPECT_TRUE(Down(kCpu));
  SendFrame(1280, 720);
  EXPECT_EQ(ActiveStreams(), std::vector<bool>({true, true, false, false}));
}

TEST_F(VideoStreamEncoderAdaptationTest, RemoteWishGoesStraightInWithoutLayerAdaptation) {
  struct Case {
    const char* name;
    DegradationPreference preference;
    const char* fallback_switch;
  };
  const Case cases[] = {
      {"other preference", DegradationPreference::MAINTAIN_FRAMERATE, "true"},
      {"switch off", DegradationPreference::ADAPT_LAYERS, "false"},
  };
  for (const Case& c : cases) {
    config_values_["enable_simulcast_fallback"] = c.fallback_switch;
    StartWith(c.preference, FourStreamConfig(), 1280, 720);
    encoder_->UpdateDynamicSimulcast({true, false, true, false});
    time_.AdvanceTimeMs(0);
    SendFrame(1280, 720);
    EXPECT_EQ(ActiveStreams(), std::vector<bool>({true, false, true, false})) << c.name;
    // CPU steps under these settings switch no layer off.
    Down(kCpu);
    SendFrame(1280, 720);
    EXPECT_EQ(ActiveStreams(), std::vector<bool>({true, false, true, false})) << c.name;
  }
}

TEST_F(VideoStreamEncoderAdaptationTest, OveruseDetectorGetsTheThresholdsOfTheCodecKind) {
  struct Case {
    bool hardware;
    int low;
    int high;
  };
  const Case cases[] = {{true, 150, 200}, {false, 42, 85}};
  for (const Case& c : cases) {
    factory_.encoder_info.is_hardware_accelerated = c.hardware;
    StartWith(DegradationPreference::MAINTAIN_FRAMERATE, OneStreamConfig(), 640, 360);
    EXPECT_EQ(detector_->options().low_encode_usage_threshold_percent, c.low) << c.hardware;
    EXPECT_EQ(detector_->options().high_encode_usage_threshold_percent, c.high) << c.hardware;
  }
}

TEST_F(VideoStreamEncoderAdaptationTest, QualityCountsShowOnlyWithAQualityScaler) {
  struct Case {
    bool codec_has_thresholds;
    bool quality_resolution_shown;
  };
  const Case cases[] = {{true, true}, {false, false}};
  for (const Case& c : cases) {
    factory_.encoder_info.scaling_settings.thresholds =
        c.codec_has_thresholds ? absl::make_optional(VideoEncoder::QpThresholds(24, 37))
                               : absl::nullopt;
    StartWith(DegradationPreference::MAINTAIN_FRAMERATE, OneStreamConfig(), 1280, 720);
    // Set-up reports with no reason.
    const auto reports = stats_.adaptation_reports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().reason, Reason::kNone);
    EXPECT_TRUE(Down(kQuality));
    const auto report = stats_.adaptation_reports().back();
    EXPECT_EQ(report.reason, Reason::kQuality);
    EXPECT_EQ(report.quality.num_resolution_reductions.has_value(), c.quality_resolution_shown);
    EXPECT_FALSE(report.quality.num_framerate_reductions);
  }
}

// A start bitrate far from the first estimate re-arms the initial frame drop
// while a quality scaler runs: at 1,000,000 bps a first estimate of 650,000
// (a 35 % change) does, 750,000 (25 %) does not.
TEST_F(VideoStreamEncoderAdaptationTest, FirstSignificantEstimateReArmsTheInitialDrop) {
  struct Case {
    int64_t first_estimate_bps;
    bool dropped_after;
  };
  const Case cases[] = {{650000, true}, {750000, false}};
  for (const Case& c : cases) {
    field_trials_.Set("VRTC-InitialFramedrop", "Enabled");
    factory_.encoder_info.scaling_settings.thresholds = VideoEncoder::QpThresholds(24, 37);
    // Frames of 1280x720 need 2 Mbps to start.
    factory_.encoder_info.resolution_bitrate_limits = {
        VideoEncoder::ResolutionBitrateLimits(1280 * 720, 2000000, 100000, 4000000)};
    CreateEncoder();
    const int initial_quality_downs = stats_.initial_quality_downs();
    encoder_->SetSource(&source_, DegradationPreference::MAINTAIN_FRAMERATE);
    encoder_->SetStartBitrate(1000000);
    encoder_->ConfigureEncoder(OneStreamConfig(), 1200);
    SetTarget(1000000);
    // Four initial drops, then frames go through.
    for (int i = 0; i < 5; ++i) SendFrame(1280, 720);
    ASSERT_NE(factory_.last(), nullptr);
    ASSERT_EQ(factory_.last()->encode_calls().size(), 1u) << c.first_estimate_bps;
    // The first drop stepped the resolution down for quality, once.
    EXPECT_EQ(stats_.initial_quality_downs() - initial_quality_downs, 1);
    EXPECT_EQ(source_.last_wants.max_pixel_count, 1280 * 720 * 3 / 5);

    SetTarget(c.first_estimate_bps);
    SendFrame(1280, 720);
    EXPECT_EQ(factory_.last()->encode_calls().size(), c.dropped_after ? 1u : 2u)
        << c.first_estimate_bps;
  }
}

// The simulcast quality controller in a one-to-one call: one stream is
// encoded, in the top slot, and a low estimate moves a lower stream's
// settings there once the reset interval has passed.
TEST_F(VideoStreamEncoderAdaptationTest, QualityControllerEncodesOneStreamInTheTopSlot) {
  config_values_["enable_video_quality_control"] = "true";
  config_values_["vqc_encoder_use_max"] = "true";
  config_values_["vqc_allocat_bitrate"] = "true";
  config_values_["min_vqc_reset_codec_interval"] = "2000";
  config_values_["vqc_bitrate_change_mode"] = "1";
  StartWith(DegradationPreference::MAINTAIN_FRAMERATE, FourStreamConfig({30, 300, 700, 1200}),
            1280, 720);
  SetTarget(3000000, /*scenario=*/1, {3});
  SendFrame(1280, 720);
  ASSERT_NE(factory_.last(), nullptr);
  ASSERT_FALSE(factory_.last()->active_updates().empty());
  EXPECT_EQ(factory_.last()->active_updates().back(),
            std::vector<bool>({false, false, false, true}));
  EXPECT_EQ(factory_.last()->last_codec().simulcastStream[3].width, 1280);

  time_.AdvanceTimeMs(2000);
  SetTarget(400000, 1, {3});  // enough for the 320x180 stream only
  SendFrame(1280, 720);
  SendFrame(1280, 720);
  const VideoCodec codec = factory_.last()->last_codec();
  EXPECT_EQ(codec.simulcastStream[3].width, 320);
  EXPECT_TRUE(codec.simulcastStream[3].active);
  EXPECT_FALSE(codec.simulcastStream[1].active);
}

// With the bitrate adjuster asked for, the codec gets the allocation divided
// by 1.2 while the layout is new (its first 30 frames).
TEST_F(VideoStreamEncoderAdaptationTest, BitrateAdjusterHoldsBackTheRatesAfterALayoutChange) {
  uint32_t codec_rate_bps[2] = {0, 0};
  for (int with_adjuster = 0; with_adjuster < 2; ++with_adjuster) {
    field_trials_.Set("VRTC-VideoRateControl", with_adjuster ? "bitrate_adjuster:true" : "");
    StartWith(DegradationPreference::MAINTAIN_FRAMERATE, OneStreamConfig(), 640, 360);
    SetTarget(400000);
    ASSERT_NE(factory_.last(), nullptr);
    ASSERT_FALSE(factory_.last()->rates().empty());
    codec_rate_bps[with_adjuster] = factory_.last()->rates().back().bitrate.get_sum_bps();
  }
  ASSERT_GT(codec_rate_bps[0], 0u);
  EXPECT_NEAR(static_cast<double>(codec_rate_bps[1]), codec_rate_bps[0] / 1.2,
              codec_rate_bps[0] * 0.01);
}

TEST_F(VideoStreamEncoderAdaptationTest, SceneChangeReportsOveruseAfterAStepDown) {
  class RecordingSceneChange : public SceneChangeFeedback {
   public:
    void OnSceneChanged(int32_t, bool over_using) override { last_over_using = over_using; }
    bool last_over_using = false;
  };
  rtc::scoped_refptr<rtc::RefCountedObject<RecordingSceneChange>> scene_change(
      new rtc::RefCountedObject<RecordingSceneChange>());
  RecordingSceneChange& feedback = *scene_change;
  StartWith(DegradationPreference::MAINTAIN_FRAMERATE, OneStreamConfig(), 1280, 720);
  encoder_->SetSceneChangeObserver(scene_change);
  time_.AdvanceTimeMs(0);
  encoder_->OnSceneChanged(30);
  EXPECT_FALSE(feedback.last_over_using);
  Down(kCpu);
  encoder_->OnSceneChanged(30);
  EXPECT_TRUE(feedback.last_over_using);
  SendFrame(640, 360);
  Up(kCpu);
  encoder_->OnSceneChanged(30);
  EXPECT_FALSE(feedback.last_over_using);
  encoder_->SetSceneChangeObserver(nullptr);
  time_.AdvanceTimeMs(0);
}

}  // namespace
}  // namespace vrtc
