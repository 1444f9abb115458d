/*
 * Tests the simulcast quality controller in two ways. The static helpers — profile parsing,
 * clarity tables and temporal splits — are called directly with worked numbers. A fixture builds
 * each controller from a map of config keys served through a process hook, a manual clock for its
 * notion of now, a simulated task queue for posted level changes, and a recording processor. The
 * tests cover construction, performance-level profiles, smoothing modes, holding at the lowest
 * layer, the reset interval, clarity-first frame rates, temporal splitting, the minimum downgrade
 * layer, codec shaping, and refusal outside scenario 1.
 */
#include "video/simulcast_video_quality_controller.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/process_hooks.h"
#include "test/scoped_log_capture.h"
#include "test/time_controller.h"

namespace vrtc {
namespace {

using Controller = SimulcastVideoQualityController;

// Counts reconfiguration requests and keeps each (layer, fps) input-rate request in call order.
class RecordingProcessor : public VideoQualityProcessor {
 public:
  void VQCNeedReconfigEncoder() override { ++reconfigurations; }
  void VQCSetCodecInputRate(int layer, int fps) override { input_rates.push_back({layer, fps}); }
  int reconfigurations = 0;
  std::vector<std::pair<int, int>> input_rates;
};

SimulcastStream MakeStream(int width, int height, unsigned min_kbps, unsigned target_kbps,
                           unsigned max_kbps, int temporal_layers = 1) {
  SimulcastStream stream{};
  stream.width = static_cast<unsigned short>(width);
  stream.height = static_cast<unsigned short>(height);
  stream.maxFramerate = 30;
  stream.numberOfTemporalLayers = static_cast<unsigned char>(temporal_layers);
  stream.minBitrate = min_kbps;
  stream.targetBitrate = target_kbps;
  stream.maxBitrate = max_kbps;
  stream.qpMax = 56;
  stream.active = true;
  return stream;
}

// 320x180, 640x360 and 1280x720, all active.
VideoCodec ThreeStreamCodec(int temporal_layers = 1) {
  // All three streams get the same temporal-layer count.
  VideoCodec codec;
  codec.codecType = kVideoCodecVP8;
  codec.numberOfSimulcastStreams = 3;
  codec.simulcastStream[0] = MakeStream(320, 180, 50, 150, 200, temporal_layers);
  codec.simulcastStream[1] = MakeStream(640, 360, 200, 500, 700, temporal_layers);
  codec.simulcastStream[2] = MakeStream(1280, 720, 600, 1500, 2500, temporal_layers);
  return codec;
}

class SimulcastVideoQualityControllerTest : public ::testing::Test {
 protected:
  SimulcastVideoQualityControllerTest()
      : time_(1000000),
        queue_(time_.task_queue_factory()->CreateTaskQueue("EncoderQueue",
                                                           TaskQueueFactory::Priority::NORMAL)) {
    clock_.SetMs(1000000);
    // The keys each test relies on, whatever the built-in defaults.
    config_values_ = {{"vqc_profile_level_config", "2,720,10|4,360,20|6,180,10|8,90,10"},
                      {"vqc_bitrate_change_mode", "0"},
                      {"min_vqc_reset_codec_interval", "2000"},
                      {"vqc_clarity_is_first", "false"},
                      {"vqc_clarity_is_first_min_fps", "5"},
                      {"vqc_encoder_use_max", "true"},
                      {"vqc_allocat_bitrate", "true"},
                      {"vqc_change_stream_on_mulit_stream_active", "true"}};
  }

  // The controller goes first, while the queue, clock, monitor and processor it points to still
  // exist, and before the config hook is removed.
  ~SimulcastVideoQualityControllerTest() override {
    controller_.reset();
    SetConfigValueHook(nullptr);
  }

  // Rebuilds the config, the monitor and the controller from config_values_ as they stand now.
  // Tests therefore edit config_values_ before calling Create or StartOneToOne.
  void Create(size_t configured_streams = 3) {
    controller_.reset();
    SetConfigValueHook([this](const std::string& key) {
      auto it = config_values_.find(key);
      return it == config_values_.end() ? std::string() : it->second;
    });
    global_config_ = VexoGlobalConfig::CreateForTesting();
    monitor_ = std::make_unique<rtc::VexoPerfMonitor>();
    config_.number_of_streams = configured_streams;
    Controller::Environment environment;
    environment.global_config = global_config_.get();
    environment.clock = &clock_;
    environment.perf_monitor = monitor_.get();
    controller_ = std::make_unique<Controller>(&processor_, &config_, &queue_, environment);
  }

  // One-to-one call with the remote side wanting up to layer 2; codec
  // shaped once and the reset interval passed.
  void StartOneToOne(VideoCodec codec = ThreeStreamCodec()) {
    Create();
    // Scenario 1 (one-to-one), feed on, spatial layer 2, temporal layer 0, and no minimum layer
    // (-1).
    controller_->SetFeedBackInfo(1, true, {2}, {0}, -1);
    codec_ = codec;
    controller_->VQCSetVideoCodec(&codec_);
    // 2000 ms equals the configured min_vqc_reset_codec_interval, so the first bitrate update may
    // already change the layer.
    clock_.AdvanceMs(2000);
  }

  // A fresh allocation each time keeps slots from earlier updates out of the checks.
  bool Update(int64_t kbps) {
    allocation_ = VideoBitrateAllocation();
    return controller_->VQCOnBitrateUpdated(DataRate::KilobitsPerSec(kbps), &allocation_);
  }

  void SetLevel(int level) {
    // From the monitor's thread: moved onto the queue.
    controller_->onPerfLevelChanged(level);
    // Runs the posted level task on the queue.
    time_.AdvanceTimeMs(0);
  }

  ::test::SimulatedTimeController time_;
  rtc::ManualMonotonicClock clock_;
  rtc::TaskQueue queue_;
  std::map<std::string, std::string> config_values_;
  std::unique_ptr<VexoGlobalConfig> global_config_;
  std::unique_ptr<rtc::VexoPerfMonitor> monitor_;
  VideoEncoderConfig config_;
  RecordingProcessor processor_;
  VideoCodec codec_;
  VideoBitrateAllocation allocation_;
  std::unique_ptr<Controller> controller_;
};

TEST(SimulcastVideoQualityControllerTables, ProfileTextParsing) {
  const auto defaults = Controller::ParseProfiles("2,720,10|4,360,20|6,180,10|8,90,10");
  ASSERT_EQ(defaults.size(), 4u);
  EXPECT_EQ(defaults.at(4).short_side, 360);
  EXPECT_EQ(defaults.at(4).fps, 20);
  // Malformed pieces and levels above 9 are skipped; a repeated level wins.
  const auto odd = Controller::ParseProfiles("1,720|12,90,5|3,540,15|3,480,12|x,1,2");
  ASSERT_EQ(odd.size(), 2u);
  EXPECT_EQ(odd.at(3).short_side, 480);
  EXPECT_EQ(odd.at(0).short_side, 1);  // "x" reads as 0
  EXPECT_TRUE(Controller::ParseProfiles("").empty());
}

TEST(SimulcastVideoQualityControllerTables, ClarityTableStepsTheFrameRateAndScalesBitrates) {
  SimulcastStream stream = MakeStream(1280, 720, 600, 1500, 2500);
  // At 30 fps and a 5 fps minimum, the variants step by 5 fps from 25 down to 5. Bitrates scale
  // with fps / 30: min 600 * 25 / 30 = 500, 600 * 5 / 30 = 100, and target 1500 * 25 / 30 = 1250.
  const auto table = Controller::BuildClarityTable(stream, 5);
  const std::vector<std::pair<float, uint32_t>> expected = {
      {25, 500}, {20, 400}, {15, 300}, {10, 200}, {5, 100}};
  ASSERT_EQ(table.size(), expected.size());
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].fps, expected[i].first) << i;
    EXPECT_EQ(table[i].min_kbps, expected[i].second) << i;
  }
  EXPECT_EQ(table[0].target_kbps, 1250u);
  // Below 20 fps the steps are 3 fps; nothing below 1 fps even when the
  // configured minimum is 0 or negative.
  stream.maxFramerate = 15;
  for (float min_fps : {0.0f, -4.0f}) {
    const auto slow = Controller::BuildClarityTable(stream, min_fps);
    ASSERT_EQ(slow.size(), 4u) << min_fps;  // 12, 9, 6, 3
    EXPECT_EQ(slow.back().fps, 3) << min_fps;
  }
}

TEST(SimulcastVideoQualityControllerTables, TemporalSplit) {
  struct Case {
    uint32_t kbps;
    int layers;
    std::vector<uint32_t> expected;
  };
  // Each expected vector holds increments that add up to kbps, for example 400 + 200 + 400 = 1000
  // for three layers. For 1 kbps over four layers, the shares come out 0, 0, 1.
  const Case cases[] = {{1000, 3, {400, 200, 400}},
                        {1000, 1, {1000}},
                        {1000, 2, {600, 400}},
                        {1000, 4, {250, 150, 200, 400}},
                        // Clamped to the table's 1..4 rows.
                        {1000, 7, {250, 150, 200, 400}},
                        {1000, 0, {1000}},
                        // Stops once the cumulative value reaches the total.
                        {1, 4, {0, 0, 1}}};
  for (const Case& c : cases) {
    EXPECT_EQ(Controller::SplitTemporalLayers(c.kbps, c.layers), c.expected)
        << c.kbps << "/" << c.layers;
  }
}

// With three configured streams, the active slot starts at the top index 2. IsEnabled stays false
// until SetFeedBackInfo sets a scenario.
TEST_F(SimulcastVideoQualityControllerTest, ConstructionAsksForAReconfiguration) {
  Create();
  EXPECT_EQ(processor_.reconfigurations, 1);
  EXPECT_EQ(controller_->active_stream_index(), 2);
  EXPECT_FALSE(controller_->IsEnabled());  // no scenario yet
}

TEST_F(SimulcastVideoQualityControllerTest, PerformanceLevelPicksTheProfileRow) {
  Create();
  codec_ = ThreeStreamCodec();
  // A shaped codec must exist before levels can map to streams; LevelWithoutACodecStopsEarly shows
  // the case without one.
  controller_->VQCSetVideoCodec(&codec_);
  {
    ::test::ScopedLogCapture log;
    // Level 1 is below the lowest row (2), so no profile is found and no maximum layer is set.
    SetLevel(1);
    EXPECT_TRUE(log.Contains("[VQC] [Profile] Can`t find Profile:1 Config Set:2,720,10|"));
    EXPECT_FALSE(controller_->profile_max_layer());
  }
  // Level 5 takes the level-4 row: 360 px, 20 fps, so stream 1.
  SetLevel(5);
  EXPECT_EQ(controller_->profile_max_layer(), 1);
  EXPECT_EQ(controller_->profile_fps(), 20);
  // Level 2: 720 px, stream 2, at most 10 fps once the codec is shaped.
  const int reconfigurations = processor_.reconfigurations;
  // Moving from level 5's row to level 2's row asks for exactly one reconfiguration.
  SetLevel(2);
  EXPECT_EQ(controller_->profile_max_layer(), 2);
  EXPECT_EQ(processor_.reconfigurations, reconfigurations + 1);
  codec_ = ThreeStreamCodec();
  EXPECT_TRUE(controller_->VQCSetVideoCodec(&codec_));
  EXPECT_EQ(codec_.simulcastStream[2].maxFramerate, 10);
  EXPECT_TRUE(codec_.simulcastStream[2].active);
  // The same level again changes nothing.
  SetLevel(2);
  EXPECT_EQ(processor_.reconfigurations, reconfigurations + 1);
}

TEST_F(SimulcastVideoQualityControllerTest, LevelWithoutACodecStopsEarly) {
  Create();
  ::test::ScopedLogCapture log;
  SetLevel(4);
  EXPECT_TRUE(log.Contains("[VQC] [Profile] Can`t find SetDefaultCodec:0"));
  EXPECT_FALSE(controller_->profile_max_layer());
}

TEST_F(SimulcastVideoQualityControllerTest, LevelChangeAfterTheControllerIsGoneTouchesNothing) {
  Create();
  codec_ = ThreeStreamCodec();
  controller_->VQCSetVideoCodec(&codec_);
  const int reconfigurations = processor_.reconfigurations;
  // The controller is destroyed before the posted task runs; the task then finds the alive flag
  // cleared and does nothing.
  controller_->onPerfLevelChanged(2);  // posted
  controller_.reset();                 // as the encoder's stop task does
  time_.AdvanceTimeMs(0);
  EXPECT_EQ(processor_.reconfigurations, reconfigurations);
}

TEST_F(SimulcastVideoQualityControllerTest, SmoothingFirstValueAndModeOneSnap) {
  struct Case {
    const char* mode;
    std::vector<int64_t> kbps;
    std::vector<int64_t> expected_bps;
  };
  // In mode 0 the target rises to 2,000,000, so smoothing adds 1,000,000 / 16 = 62,500, giving
  // 1,062,500. The target then falls to 1,000,000, so it removes 62,500 / 4 = 15,625, giving
  // 1,046,875. In mode 1, 2,001,000 is 1,001,000 above the smoothed value and snaps. The fall to
  // 1,200,000 moves by a third of 801,000, that is 267,000.
  const Case cases[] = {
      // Mode 0: slow up (1/16), quicker down (1/4).
      {"0", {1000, 2000, 1000}, {1000000, 1062500, 1046875}},
      // Mode 2: down by 1/8.
      {"2", {1000, 200}, {1000000, 900000}},
      // Mode 1: a jump of more than 1,000,000 bps snaps; smaller ones smooth.
      {"1", {1000, 2001, 1200}, {1000000, 2001000, 1734000}},
  };
  for (const Case& c : cases) {
    config_values_["vqc_bitrate_change_mode"] = c.mode;
    // Each case starts a fresh controller, so its first update sets the smoothed value straight to
    // the target.
    StartOneToOne();
    for (size_t i = 0; i < c.kbps.size(); ++i) {
      Update(c.kbps[i]);
      EXPECT_EQ(controller_->smoothed_bitrate_bps(), c.expected_bps[i]) << c.mode << " " << i;
      clock_.AdvanceMs(100);
    }
  }
}

TEST_F(SimulcastVideoQualityControllerTest, LowestLayerIsHeldBack) {
  StartOneToOne();
  EXPECT_TRUE(Update(100));  // below every stream's minimum
  EXPECT_EQ(controller_->bitrate_layers(), std::vector<uint16_t>({1}));
  // The allocation is the current layer's minimum, in the active slot.
  EXPECT_EQ(allocation_.GetBitrate(2, 0), 200000u);
  // Layer 0 is taken only once 5000 ms have passed since the update that first went below layer 1:
  // 4900 ms still keeps layer 1.
  clock_.AdvanceMs(4900);
  Update(100);
  EXPECT_EQ(controller_->bitrate_layers(), std::vector<uint16_t>({1}));
  clock_.AdvanceMs(100);
  Update(100);
  EXPECT_EQ(controller_->bitrate_layers(), std::vector<uint16_t>({0}));

  // Receivers that want layer 0 at most get it at once.
  StartOneToOne();
  // Feedback wanting at most layer 0 skips the hold.
  controller_->SetFeedBackInfo(1, true, {0}, {0}, -1);
  Update(100);
  EXPECT_EQ(controller_->bitrate_layers(), std::vector<uint16_t>({0}));
}

TEST_F(SimulcastVideoQualityControllerTest, LayerChangesWaitForTheResetIntervalButRatesFollow) {
  config_values_["vqc_bitrate_change_mode"] = "1";
  StartOneToOne();
  // Mode 1 snaps large jumps, so the fall from 3000 to 300 kbps reaches the decision in one
  // update.
  Update(3000);
  ASSERT_EQ(controller_->bitrate_layers(), std::vector<uint16_t>({2}));
  const int reconfigurations = processor_.reconfigurations;
  EXPECT_EQ(allocation_.GetBitrate(2, 0), 2500000u);  // capped at the maximum
  clock_.AdvanceMs(500);
  Update(300);  // layer 1 would do, but the last change was 500 ms ago
  EXPECT_EQ(controller_->bitrate_layers(), std::vector<uint16_t>({2}));
  EXPECT_EQ(processor_.reconfigurations, reconfigurations);
  // The allocation follows for the layer in force (raised to its minimum).
  EXPECT_EQ(allocation_.GetBitrate(2, 0), 600000u);
  // 500 + 1500 = 2000 ms, the configured reset interval, so the layer may now change.
  clock_.AdvanceMs(1500);
  Update(300);
  EXPECT_EQ(controller_->bitrate_layers(), std::vector<uint16_t>({1}));
  EXPECT_EQ(processor_.reconfigurations, reconfigurations + 1);
}

TEST_F(SimulcastVideoQualityControllerTest, ClarityFirstLowersTheFrameRateBeforeTheLayer) {
  config_values_["vqc_clarity_is_first"] = "true";
  config_values_["vqc_bitrate_change_mode"] = "1";
  StartOneToOne();
  Update(3000);
  // At 3000 kbps the top stream runs at its own rate, so no input rate is set.
  EXPECT_TRUE(processor_.input_rates.empty());
  clock_.AdvanceMs(500);
  // 500 kbps: stream 2's 10 fps variant (target 500) fits.
  Update(500);
  EXPECT_EQ(controller_->bitrate_layers(), std::vector<uint16_t>({2}));
  // Index 3 is the fourth variant of stream 2's table (25, 20, 15, 10), that is 10 fps.
  EXPECT_EQ(controller_->fps_index(), 3);
  ASSERT_EQ(processor_.input_rates.size(), 1u);
  EXPECT_EQ(processor_.input_rates[0], std::make_pair(2, 10));
  clock_.AdvanceMs(500);
  Update(1400);  // enough for the stream's own rate again
  ASSERT_EQ(processor_.input_rates.size(), 2u);
  // The return to the stream's 30 fps is reported as another input-rate call for stream 2.
  EXPECT_EQ(processor_.input_rates[1], std::make_pair(2, 30));
}

TEST_F(SimulcastVideoQualityControllerTest, ThreeTemporalLayersSplitTheAllocation) {
  StartOneToOne(ThreeStreamCodec(/*temporal_layers=*/3));
  Update(1000);
  EXPECT_EQ(controller_->bitrate_layers(), std::vector<uint16_t>({2}));
  // The 1000 kbps allocation is split as in TemporalSplit's three-layer case: 400, 200 and 400
  // kbps in temporal slots 0 to 2 of slot 2.
  EXPECT_EQ(allocation_.GetBitrate(2, 0), 400000u);
  EXPECT_EQ(allocation_.GetBitrate(2, 1), 200000u);
  EXPECT_EQ(allocation_.GetBitrate(2, 2), 400000u);
}

TEST_F(SimulcastVideoQualityControllerTest, MinimumDowngradeLayerCountsFromTheTop) {
  struct Case {
    int layer;
    int expected;
  };
  // Counting from the top of three streams, 0 maps to index 2, 1 to 1 and 2 to 0. Out-of-range -1
  // and 5 both map to 0.
  const Case cases[] = {{0, 2}, {1, 1}, {2, 0}, {-1, 0}, {5, 0}};
  for (const Case& c : cases) {
    Create(3);
    controller_->SetMinDownGradeLayer(c.layer);
    EXPECT_EQ(controller_->min_downgrade_layer(), c.expected) << c.layer;
  }
}

TEST_F(SimulcastVideoQualityControllerTest, CodecShapingMovesTheChosenStreamIntoTheActiveSlot) {
  StartOneToOne();
  Update(100);  // layer 1 (held above 0)
  ASSERT_EQ(controller_->bitrate_layers(), std::vector<uint16_t>({1}));
  codec_ = ThreeStreamCodec();
  // The update chose stream 1, so shaping moves stream 1's settings into slot 2.
  EXPECT_TRUE(controller_->VQCSetVideoCodec(&codec_));
  // Stream 1's settings run in slot 2, the only active one.
  EXPECT_EQ(codec_.simulcastStream[2].width, 640);
  EXPECT_TRUE(codec_.simulcastStream[2].active);
  EXPECT_FALSE(codec_.simulcastStream[1].active);
  EXPECT_FALSE(codec_.simulcastStream[0].active);
}

TEST_F(SimulcastVideoQualityControllerTest, WrongScenarioRefusesTheBitrateDecision) {
  Create();
  controller_->SetFeedBackInfo(2, true, {2}, {0}, -1);
  ::test::ScopedLogCapture log(rtc::LS_ERROR);
  // Scenario 2 is not the one-to-one case, so no allocation is written and an error is logged.
  EXPECT_FALSE(Update(1000));
  EXPECT_TRUE(log.Contains("VQCOnBitrateUpdated only support scenario 1 but 2"));
}

}  // namespace
}  // namespace vrtc
