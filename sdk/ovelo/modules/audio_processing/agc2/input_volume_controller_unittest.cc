/*
 * Tests the clipping predictor, its level buffer, the input volume controller and the volume stats
 * reporter through their calls, feeding each with synthetic 10 ms frames at 48 kHz. Predictor
 * tests push sine or square frames with Push and then ask EstimateVolumeStep for a step.
 * Controller tests go through the fixture, whose Frame helper calls AnalyzeInputAudio before
 * RecommendInputVolume, the order the controller expects. InputVolumeControllerTestPeer is a
 * friend of the controller and sets channel volumes directly to check how channels are combined.
 * The stats test enables the process-wide histogram store and reads one reported sample back.
 */
#include "modules/audio_processing/agc2/input_volume_controller.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_processing/agc/internal/gain_map.h"
#include "modules/audio_processing/agc2/clipping_predictor.h"
#include "modules/audio_processing/agc2/input_volume_stats_reporter.h"
#include "system_wrappers/include/metrics.h"

namespace vrtc {
namespace ovelo {
namespace {

// 480 samples at 48 kHz make one 10 ms frame, the frame size every helper below builds.
constexpr int kRate = 48000;
constexpr int kSamples = 480;

// ---- Clipping predictor ----

void Push(ClippingPredictor& predictor, float peak, int frames, int num_channels = 1) {
  // Each channel gets the same 1 kHz sine of amplitude `peak`. At 48 kHz one period is 48 samples,
  // so a frame holds ten whole periods and every pushed frame has the same peak and crest factor.
  std::vector<std::vector<float>> samples(num_channels, std::vector<float>(kSamples));
  for (auto& channel : samples) {
    for (int i = 0; i < kSamples; ++i) channel[i] = peak * std::sin(2 * 3.14159265f * 1000.0f * i / kRate);
  }
  std::vector<const float*> channels;
  for (auto& channel : samples) channels.push_back(channel.data());
  for (int f = 0; f < frames; ++f) {
    predictor.Analyze(AudioFrameView<const float>(channels.data(), num_channels, kSamples));
  }
}

// A default config yields no predictor, as the next test shows, so `enabled` must be set along
// with the mode.
ClippingPredictorConfig PredictorConfig(ClippingPredictorConfig::Mode mode) {
  ClippingPredictorConfig config;
  config.enabled = true;
  config.mode = mode;
  return config;
}

TEST(OveloClippingPredictorTest, DisabledMakesNone) {
  EXPECT_EQ(CreateClippingPredictor(1, ClippingPredictorConfig()), nullptr);
}

TEST(OveloClippingPredictorTest, EventPredictorNeedsTenFramesAndACrestFactorDrop) {
  auto predictor = CreateClippingPredictor(1, PredictorConfig(ClippingPredictorConfig::kClippingEventPrediction));
  const float peak = 32768.0f * std::pow(10.0f, -0.5f / 20.0f);  // -0.5 dBFS
  // The query comes before each push, so the ten queries see zero to nine frames and must all be
  // empty.
  for (int f = 0; f < 10; ++f) {
    EXPECT_FALSE(predictor->EstimateVolumeStep(0, 200, 15, 70, 255).has_value()) << f;
    Push(*predictor, peak, 1);
  }
  // A steady tone: equal crest factors, nothing predicted.
  EXPECT_FALSE(predictor->EstimateVolumeStep(0, 200, 15, 70, 255).has_value());
  // Square-ish loud frames after quiet sine ones: the crest factor drops by
  // about 3 dB while the peak is near full scale.
  predictor->Reset();
  // Five quiet sine frames serve as the reference, then five square frames follow near -0.5 dBFS.
  Push(*predictor, 20000.0f, 5);
  std::vector<float> square(kSamples);
  // The sign flips every 24 samples, giving a square wave with the same 48-sample period as the 1
  // kHz sine.
  for (int i = 0; i < kSamples; ++i) square[i] = (i / 24) % 2 ? peak : -peak;
  const float* channels[] = {square.data()};
  for (int f = 0; f < 5; ++f) predictor->Analyze(AudioFrameView<const float>(channels, 1, kSamples));
  EXPECT_EQ(predictor->EstimateVolumeStep(0, 200, 15, 70, 255), 15);
  // From 80 a full step of 15 would pass the floor of 70, so the step shrinks to 10. At 70 no step
  // is left.
  EXPECT_EQ(predictor->EstimateVolumeStep(0, 80, 15, 70, 255), 10);   // held at the minimum
  EXPECT_FALSE(predictor->EstimateVolumeStep(0, 70, 15, 70, 255).has_value());
}

TEST(OveloClippingPredictorTest, PeakPredictorProposesTheDefaultStepNearFullScale) {
  auto predictor = CreateClippingPredictor(1, PredictorConfig(ClippingPredictorConfig::kFixedStepClippingPeakPrediction));
  Push(*predictor, 32768.0f * std::pow(10.0f, -0.5f / 20.0f), 10);
  EXPECT_EQ(predictor->EstimateVolumeStep(0, 200, 15, 70, 255), 15);
}

TEST(OveloClippingPredictorTest, AdaptiveStepFollowsTheGainMap) {
  auto predictor =
      CreateClippingPredictor(1, PredictorConfig(ClippingPredictorConfig::kAdaptiveStepClippingPeakPrediction));
  // Reference: a sine peaking at 20000 (crest factor 3 dB); window: the
  // same shape 4.2 dB above full scale, so the projected peak is +4.2 dB.
  Push(*predictor, 20000.0f, 5);
  Push(*predictor, 32768.0f * std::pow(10.0f, 4.2f / 20.0f), 5);
  int u = 200;
  while (kGainMap[u] - kGainMap[200] > -5) --u;
  const auto step = predictor->EstimateVolumeStep(0, 200, 1, 70, 255);
  ASSERT_TRUE(step.has_value());
  EXPECT_EQ(*step, 200 - u);
}

// Infinite samples ask for the largest step; NaN ones give no estimate
// (and neither reaches an undefined conversion).
TEST(OveloClippingPredictorTest, NonFiniteFramesAreHandled) {
  struct Case {
    float sample;
    bool step;
  } const kCases[] = {{std::numeric_limits<float>::infinity(), true},
                      {std::numeric_limits<float>::quiet_NaN(), false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.sample);
    auto predictor =
        CreateClippingPredictor(1, PredictorConfig(ClippingPredictorConfig::kAdaptiveStepClippingPeakPrediction));
    Push(*predictor, 20000.0f, 5);
    // A near-full-scale frame with a single non-finite sample at index 7, fed five times after
    // five sine reference frames.
    std::vector<float> frame(kSamples, 32000.0f);
    frame[7] = c.sample;
    const float* channels[] = {frame.data()};
    for (int f = 0; f < 5; ++f) predictor->Analyze(AudioFrameView<const float>(channels, 1, kSamples));
    const absl::optional<int> step = predictor->EstimateVolumeStep(0, 200, 15, 70, 255);
    EXPECT_EQ(step.has_value(), c.step);
    // 15 dB down from 200 (gain 50): the first volume below with gain 35.
    if (c.step) {
      EXPECT_EQ(*step, 200 - 144);
    }
  }
}

TEST(OveloClippingPredictorTest, VolumesOutsideTheMapGetNoStep) {
  for (auto mode : {ClippingPredictorConfig::kClippingEventPrediction,
                    ClippingPredictorConfig::kAdaptiveStepClippingPeakPrediction}) {
    // The frames peak at 40000, beyond full scale, so a step would be due if the volume lay inside
    // 0..255. Both modes must still refuse volumes above 255 and negative ones.
    auto predictor = CreateClippingPredictor(1, PredictorConfig(mode));
    Push(*predictor, 40000.0f, 10);
    EXPECT_FALSE(predictor->EstimateVolumeStep(0, 256, 15, 70, 255).has_value());
    EXPECT_FALSE(predictor->EstimateVolumeStep(0, 1000, 15, 70, 255).has_value());
    EXPECT_FALSE(predictor->EstimateVolumeStep(0, -3, 15, -10, 255).has_value());
  }
}

TEST(OveloClippingPredictorLevelBufferTest, MetricsNeedEnoughHistory) {
  ClippingPredictorLevelBuffer buffer(10);
  for (int i = 1; i <= 5; ++i) buffer.Push({static_cast<float>(i), static_cast<float>(10 * i)});
  // Entries are (average, max) pairs. A delay of 0 starts at the newest push, so the newest five
  // give an average of 3 (1..5) and a max of 50. With only five entries, delay 5 reaches nothing.
  const auto newest = buffer.ComputePartialMetrics(0, 5);
  ASSERT_TRUE(newest.has_value());
  EXPECT_FLOAT_EQ(newest->average, 3.0f);
  EXPECT_FLOAT_EQ(newest->max, 50.0f);
  EXPECT_FALSE(buffer.ComputePartialMetrics(5, 5).has_value());
  for (int i = 6; i <= 10; ++i) buffer.Push({static_cast<float>(i), static_cast<float>(10 * i)});
  const auto delayed = buffer.ComputePartialMetrics(5, 5);
  ASSERT_TRUE(delayed.has_value());
  EXPECT_FLOAT_EQ(delayed->average, 3.0f);
  // Wrapping: two more pushes overwrite the oldest entries.
  buffer.Push({11.0f, 110.0f});
  buffer.Push({12.0f, 0.0f});
  EXPECT_FLOAT_EQ(buffer.ComputePartialMetrics(0, 3)->max, 110.0f);
  // After twelve pushes into ten slots the newest entry is 12. Delay 7 lands on 5, so entries 5, 4
  // and 3 average 4.
  EXPECT_FLOAT_EQ(buffer.ComputePartialMetrics(7, 3)->average, 4.0f);
}

TEST(OveloClippingPredictorLevelBufferTest, CapacityZeroOrOneHoldsOneEntry) {
  for (int capacity : {0, 1}) {
    // Both capacities become 1, so the second push replaces the first.
    ClippingPredictorLevelBuffer buffer(capacity);
    EXPECT_EQ(buffer.Capacity(), 1);
    buffer.Push({1.0f, 1.0f});
    buffer.Push({2.0f, 2.0f});
    EXPECT_EQ(buffer.Size(), 1);
    EXPECT_FLOAT_EQ(buffer.ComputePartialMetrics(0, 1)->average, 2.0f);
  }
}

// ---- Input volume controller ----

class InputVolumeControllerTest : public ::testing::Test {
 protected:
  // A mono buffer at 48 kHz for input, processing and output, filled at the start with an
  // alternating ±1000 signal that never clips.
  InputVolumeControllerTest() : buffer_(kRate, 1, kRate, 1, kRate, 1) { Fill(1000.0f, 0.0f); }

  void Fill(float amplitude, float clipped_ratio, AudioBuffer* buffer = nullptr) {
    AudioBuffer& b = buffer ? *buffer : buffer_;
    for (size_t c = 0; c < b.num_channels(); ++c) {
      float* x = b.channels()[c];
      // With clipped_ratio 0.2 the first 96 samples sit at 32767 and the rest alternate
      // ±amplitude. The default target is the fixture's own buffer.
      const int clipped = static_cast<int>(clipped_ratio * kSamples);
      for (int i = 0; i < kSamples; ++i) x[i] = i < clipped ? 32767.0f : amplitude * ((i % 2) ? 1.0f : -1.0f);
    }
  }

  // One frame: the device applied `applied`; returns the recommendation.
  absl::optional<int> Frame(InputVolumeController& controller, int applied, float probability,
                            absl::optional<float> level_dbfs) {
    controller.AnalyzeInputAudio(applied, buffer_);
    return controller.RecommendInputVolume(probability, level_dbfs);
  }

  // Without the predictor, only samples that really clip and the speech level can move the volume.
  static InputVolumeController::Config NoPredictor() {
    InputVolumeController::Config config;
    config.enable_clipping_predictor = false;
    return config;
  }

  AudioBuffer buffer_;
};

TEST_F(InputVolumeControllerTest, StartsAtTheMinimumVolume) {
  struct Case {
    int applied;
    int expected;
  } cases[] = {{0, 20}, {10, 20}, {128, 128}};
  for (const Case& c : cases) {
    InputVolumeController controller(1, NoPredictor());
    controller.Initialize();
    EXPECT_EQ(Frame(controller, c.applied, 0.0f, absl::nullopt), c.expected) << c.applied;
  }
}

TEST_F(InputVolumeControllerTest, MutedDeviceAfterStartIsLeftAlone) {
  InputVolumeController controller(1, NoPredictor());
  controller.Initialize();
  EXPECT_EQ(Frame(controller, 100, 0.0f, absl::nullopt), 100);
  // After the first frame, an applied 0 is passed back as 0 and not raised to the minimum.
  EXPECT_EQ(Frame(controller, 0, 0.0f, absl::nullopt), 0);
}

TEST_F(InputVolumeControllerTest, LoudSpeechLowersTheVolumeBy10Db) {
  InputVolumeController controller(1, NoPredictor());
  controller.Initialize();
  absl::optional<int> volume;
  for (int f = 0; f < 100; ++f) {
    // Seven of every ten frames have a probability of 0.9, above the 0.7 threshold, giving a
    // speech ratio of 0.7 against 0.6. A level of -20 dBFS lies 10 dB over the -30 dBFS top of the
    // range, and the decision comes on the 100th frame.
    volume = Frame(controller, 128, f % 10 < 7 ? 0.9f : 0.1f, -20.0f);
    if (f < 99) {
      ASSERT_EQ(volume, 128) << f;
    }
  }
  EXPECT_EQ(volume, 96);  // G[128] = 31, G[96] = 21
}

TEST_F(InputVolumeControllerTest, TooFewSpeechFramesDecideNothing) {
  InputVolumeController controller(1, NoPredictor());
  controller.Initialize();
  absl::optional<int> volume;
  // A speech ratio of 0.5 stays under 0.6, so two full windows of 100 frames change nothing.
  for (int f = 0; f < 200; ++f) volume = Frame(controller, 128, f % 10 < 5 ? 0.9f : 0.1f, -20.0f);
  EXPECT_EQ(volume, 128);
}

TEST_F(InputVolumeControllerTest, AUserMoveIsAdopted) {
  InputVolumeController controller(1, NoPredictor());
  controller.Initialize();
  // -40 dBFS lies inside the -50..-30 range, so these frames ask for no change.
  for (int f = 0; f < 50; ++f) Frame(controller, 128, 0.9f, -40.0f);
  // The user turns the volume up by 30: at the next decision the controller
  // takes it instead of correcting it, and counts 100 frames again.
  absl::optional<int> volume;
  for (int f = 0; f < 50; ++f) volume = Frame(controller, 158, 0.9f, -20.0f);
  EXPECT_EQ(volume, 158);
  for (int f = 0; f < 99; ++f) volume = Frame(controller, 158, 0.9f, -20.0f);
  EXPECT_EQ(volume, 158);
  // The 100th frame after the adoption is the next decision, and -20 dBFS is above the range, so
  // the volume falls.
  volume = Frame(controller, 158, 0.9f, -20.0f);
  EXPECT_LT(*volume, 158);
}

TEST_F(InputVolumeControllerTest, ClippingLowersByTheStepThenWaits) {
  InputVolumeController controller(1, NoPredictor());
  controller.Initialize();
  EXPECT_EQ(Frame(controller, 200, 0.0f, absl::nullopt), 200);
  // 20% clipped samples exceed the 0.1 ratio threshold, so the volume drops by the 15 step: 200 to
  // 185. The buffer keeps clipping from here on.
  Fill(1000.0f, 0.2f);
  EXPECT_EQ(Frame(controller, 200, 0.0f, absl::nullopt), 185);
  // No reaction for the next 300 frames, then again.
  for (int f = 0; f < 300; ++f) ASSERT_EQ(Frame(controller, 185, 0.0f, absl::nullopt), 185) << f;
  EXPECT_EQ(Frame(controller, 185, 0.0f, absl::nullopt), 170);
}

TEST_F(InputVolumeControllerTest, OutOfRangeVolumesChangeNothing) {
  InputVolumeController controller(1, InputVolumeController::Config());
  controller.Initialize();
  EXPECT_EQ(Frame(controller, 200, 0.0f, absl::nullopt), 200);
  Fill(40000.0f, 0.0f);
  for (int applied : {256, 1000, -1, -300}) {
    EXPECT_EQ(Frame(controller, applied, 0.9f, -20.0f), absl::nullopt) << applied;
  }
  Fill(1000.0f, 0.0f);
  EXPECT_EQ(Frame(controller, 200, 0.0f, absl::nullopt), 200);
}

TEST_F(InputVolumeControllerTest, PredictedClippingLowersTheVolume) {
  InputVolumeController controller(1, InputVolumeController::Config());
  controller.Initialize();
  EXPECT_TRUE(controller.use_clipping_predictor_step());
  // Sparse peaks (crest factor about 16 dB), then a square wave just below
  // full scale (crest factor 0 dB): clipping is near, though no sample
  // clips yet.
  for (int i = 0; i < kSamples; ++i) buffer_.channels()[0][i] = i % 48 == 0 ? 20000.0f : 1000.0f;
  for (int f = 0; f < 5; ++f) ASSERT_EQ(Frame(controller, 200, 0.0f, absl::nullopt), 200);
  Fill(32000.0f, 0.0f);
  for (int f = 0; f < 4; ++f) ASSERT_EQ(Frame(controller, 200, 0.0f, absl::nullopt), 200);
  // The tenth frame overall, the fifth square one, is the first from which the predictor proposes
  // the default step of 15.
  EXPECT_EQ(Frame(controller, 200, 0.0f, absl::nullopt), 185);
}

}  // namespace

// Puts one channel's volume apart from the others and aggregates again.
class InputVolumeControllerTestPeer {
 public:
  // Writes the channel's volume, then AggregateChannelLevels recomputes the recommendation and the
  // controlling channel from all channels.
  static void SetChannelVolume(InputVolumeController& controller, int channel, int volume) {
    controller.channel_controllers_[channel]->set_stream_analog_level(volume);
    controller.AggregateChannelLevels();
  }
};

namespace {

// The lowest channel volume is recommended, from the first channel holding
// it, and never below the minimum volume once a volume was applied.
TEST_F(InputVolumeControllerTest, TwoChannelsRecommendTheLowerVolume) {
  struct Case {
    int channel0;
    int channel1;
    int recommended;
    int controlling;
  } const kCases[] = {
      {120, 90, 90, 1},
      {90, 120, 90, 0},
      {90, 90, 90, 0},
      {120, 10, 20, 1},
      {120, 0, 20, 1},
  };
  AudioBuffer stereo(kRate, 2, kRate, 2, kRate, 2);
  Fill(1000.0f, 0.0f, &stereo);
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.channel0 << "/" << c.channel1);
    InputVolumeController controller(2, NoPredictor());
    controller.Initialize();
    // The applied volume sets both channels to 120 before the cases split them.
    controller.AnalyzeInputAudio(120, stereo);
    ASSERT_EQ(controller.recommended_input_volume(), 120);
    // Between the applied volume and the recommendation, as a decision
    // would leave them.
    InputVolumeControllerTestPeer::SetChannelVolume(controller, 0, c.channel0);
    InputVolumeControllerTestPeer::SetChannelVolume(controller, 1, c.channel1);
    EXPECT_EQ(controller.recommended_input_volume(), c.recommended);
    EXPECT_EQ(controller.channel_controlling_gain(), c.controlling);
  }
}

// The volumes change by -10, +5 and -35. The first call only records a previous value, and equal
// volumes count nothing.
TEST(OveloInputVolumeStatsReporterTest, CountsChangesAndReportsEveryMinute) {
  metrics::EnableForTesting();
  InputVolumeStatsReporter reporter(InputVolumeStatsReporter::InputVolumeType::kRecommended);
  for (int v : {100, 100, 90, 95, 95, 60}) reporter.UpdateStatistics(v);
  const auto stats = reporter.volume_update_stats();
  EXPECT_EQ(stats.num_decreases, 2);
  EXPECT_EQ(stats.sum_decreases, 45);
  EXPECT_EQ(stats.num_increases, 1);
  EXPECT_EQ(stats.sum_increases, 5);
  // This brings the total to 6000 calls. The last call reports the minute and clears the
  // statistics, and the update average gets one sample, (45 + 5) / 3 rounded.
  for (int f = 6; f < 6000; ++f) reporter.UpdateStatistics(60);
  EXPECT_EQ(reporter.volume_update_stats().num_decreases, 0);
  auto* average = metrics::HistogramFactoryGetCounts("VRTC.Audio.Apm.RecommendedInputVolume.UpdateAverage", 1, 255, 50);
  ASSERT_NE(average, nullptr);
  EXPECT_EQ(average->Samples(), (std::map<int, int>{{17, 1}}));  // nint(50 / 3)
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
