#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_processing/aec3/aec3_test_util.h"
#include "modules/audio_processing/aec3/render_delay_buffer.h"
#include "modules/audio_processing/aec3/reverb_model.h"
#include "modules/audio_processing/aec3/stationarity_estimator.h"

namespace vrtc {
namespace {

using Spectrum = std::array<float, kFftLengthBy2Plus1>;
constexpr float kReverbPi = 3.14159265358979f;

class StationarityTest : public ::testing::Test {
 protected:
  StationarityTest()
      : buffer_(RenderDelayBuffer::Create(settings_, 16000, 1)),
        audibility_(settings_),
        block_(MakeAec3Block(1, 1)) {}

  void Step(const std::array<float, kBlockSize>& x, bool delay_seen) {
    block_[0][0] = x;
    buffer_->InsertRenderBlock(block_);
    if (!started_) {
      started_ = true;
      buffer_->ResetAlignment();
    }
    buffer_->PrepareCaptureProcessing();
    audibility_.Update(buffer_->RenderHistory(), reverb_, /*delay_blocks=*/0, delay_seen);
  }

  Spectrum Scaling() const {
    Spectrum s;
    audibility_.GetResidualEchoScaling(true, &s);
    return s;
  }

  const Aec3Settings settings_;
  std::unique_ptr<RenderDelayBuffer> buffer_;
  EchoAudibilityTracker audibility_;
  Aec3Block block_;
  Spectrum reverb_{};
  bool started_ = false;
};

TEST_F(StationarityTest, OffByDefaultGivesAllOnes) {
  EXPECT_FALSE(settings_.echo_audibility.use_stationarity_properties);
  EXPECT_FALSE(settings_.echo_audibility.use_stationarity_properties_at_init);
  aec3_test::NoiseSource noise(1, 3000.f);
  std::array<float, kBlockSize> x;
  // Stationary noise, but no delay estimate and no use at start: no flags.
  for (int i = 0; i < 200; ++i) {
    noise.Fill(&x);
    Step(x, /*delay_seen=*/false);
  }
  for (float s : Scaling())
    EXPECT_EQ(1.f, s);
  EXPECT_FALSE(audibility_.IsBlockStationary());
}

TEST_F(StationarityTest, WhiteNoiseBecomesStationaryAndALoudBlockClearsItsBins) {
  aec3_test::NoiseSource noise(2, 3000.f);
  std::array<float, kBlockSize> x;
  // Render content is seen before the delay estimate arrives.
  for (int i = 0; i < 600; ++i) {
    noise.Fill(&x);
    Step(x, /*delay_seen=*/i >= 2);
  }
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    EXPECT_TRUE(audibility_.stationarity().IsBandStationary(k)) << k;
    EXPECT_EQ(0.f, Scaling()[k]);
  }
  EXPECT_TRUE(audibility_.IsBlockStationary());
  // Without time to converge the scaling stays at one.
  Spectrum early;
  audibility_.GetResidualEchoScaling(false, &early);
  EXPECT_EQ(1.f, early[10]);

  // One block with a loud 2500 Hz tone on top (bin 20).
  noise.Fill(&x);
  for (size_t i = 0; i < kBlockSize; ++i)
    x[i] += 30000.f * std::sin(2 * kReverbPi * 20 * i / 128.f);
  Step(x, true);
  int cleared = audibility_.stationarity().IsBandStationary(20) ? 0 : 1;
  for (int i = 0; i < 60; ++i) {
    noise.Fill(&x);
    Step(x, true);
    cleared += audibility_.stationarity().IsBandStationary(20) ? 0 : 1;
    EXPECT_TRUE(audibility_.stationarity().IsBandStationary(50)) << i;
  }
  // In the 13-spectrum window for 13 blocks; the 12-block hangover counts
  // down from the first block without it, the 12th is stationary again.
  EXPECT_EQ(13 + 11, cleared);
  EXPECT_TRUE(audibility_.stationarity().IsBandStationary(20));
}

// The noise floor starts learning only from render content seen before a
// delay estimate: quiet render (every sample below 10) or a delay from the
// first update keep it at its start value however loud the render turns.
TEST(StationarityStartTest, ADelayBeforeRenderContentKeepsTheNoiseFloorUnlearnt) {
  struct Case {
    const char* name;
    float first_level;      // the first 10 blocks
    bool first_delay_seen;  // during them
    bool learns;
  };
  const Case cases[] = {
      {"loud render, no delay yet", 3000.f, false, true},
      {"loud render, delay from the start", 3000.f, true, false},
      {"quiet render, then a delay", 9.f, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Aec3Settings settings;
    auto buffer = RenderDelayBuffer::Create(settings, 16000, 1);
    EchoAudibilityTracker audibility(settings);
    Aec3Block block = MakeAec3Block(1, 1);
    const Spectrum reverb{};
    aec3_test::NoiseSource first(3, c.first_level);
    aec3_test::NoiseSource loud(4, 3000.f);
    for (int i = 0; i < 60; ++i) {
      (i < 10 ? first : loud).Fill(&block[0][0]);
      buffer->InsertRenderBlock(block);
      if (i == 0)
        buffer->ResetAlignment();
      buffer->PrepareCaptureProcessing();
      audibility.Update(buffer->RenderHistory(), reverb, /*delay_blocks=*/0,
                        /*external_delay_seen=*/i >= 10 || c.first_delay_seen);
    }
    const Spectrum& noise = audibility.stationarity().noise_spectrum();
    if (c.learns) {
      EXPECT_GT(noise[10], 1000.f);
    } else {
      for (float n : noise)
        ASSERT_EQ(10.f, n);
    }
  }
}

TEST_F(StationarityTest, LoudRenderStartsTheNoiseEstimateWithoutADelay) {
  aec3_test::NoiseSource noise(4, 3000.f);
  std::array<float, kBlockSize> x;
  for (int i = 0; i < 5; ++i) {
    noise.Fill(&x);
    Step(x, false);
  }
  EXPECT_GT(audibility_.stationarity().noise_spectrum()[10], 1000.f);
}

TEST(ReverbTailModelTest, ConstantPowerSettlesAtPowerTimesDecayOverOneMinusDecay) {
  for (const float a : {0.5f, 0.83f, 0.95f}) {
    ReverbTailModel tail;
    ReverbTailModel shaped;
    Spectrum power, shape;
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
      power[k] = 1000.f * (k + 1);
      shape[k] = 0.5f;
    }
    for (int i = 0; i < 2000; ++i) {
      tail.UpdateReverbNoFreqShaping(power, 1.f, a);
      shaped.UpdateReverb(power, shape, a);
    }
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
      EXPECT_NEAR(power[k] * a / (1 - a), tail.reverb()[k], 1e-4f * power[k] / (1 - a));
      EXPECT_NEAR(0.5f * power[k] * a / (1 - a), shaped.reverb()[k], 1e-4f * power[k] / (1 - a));
    }
    // A zero decay leaves the tail alone.
    const float before = tail.reverb()[3];
    tail.UpdateReverbNoFreqShaping(power, 1.f, 0.f);
    EXPECT_EQ(before, tail.reverb()[3]);
  }
}

// A filter with its peak at `peak_block` and a tail decaying by `decay` in
// power per block.
std::vector<float> DecayingImpulseResponse(int blocks, int peak_block, float decay) {
  std::vector<float> h(blocks * kBlockSize, 0.f);
  const float per_sample = std::sqrt(std::pow(decay, 1.f / kBlockSize));
  float amplitude = 1.f;
  for (size_t i = peak_block * kBlockSize; i < h.size(); ++i) {
    h[i] = (i % 2 ? -1.f : 1.f) * amplitude;
    amplitude *= per_sample;
  }
  return h;
}

float RunDecayEstimation(const Aec3Settings& settings, int peak_block, int updates) {
  ReverbEstimator estimator(settings, 1);
  const int L = static_cast<int>(settings.filter.refined.partitions);
  const std::vector<std::vector<float>> h = {DecayingImpulseResponse(L, peak_block, 0.5f)};
  std::vector<std::vector<Spectrum>> H2(1, std::vector<Spectrum>(L));
  for (int p = 0; p < L; ++p)
    H2[0][p].fill(p == peak_block ? 1.f : 0.1f);
  for (int i = 0; i < updates; ++i)
    estimator.Update(h, H2, {1.f}, {peak_block}, {true}, false);
  return estimator.ReverbDecay();
}

TEST(ReverbEstimatorTest, ConfiguredDecayStaysWithoutAdaptiveEstimation) {
  Aec3Settings settings;
  EXPECT_EQ(0.83f, RunDecayEstimation(settings, 2, 2000));
}

TEST(ReverbEstimatorTest, NegativeLengthEstimatesOnlyWithThePeakPastBlockZero) {
  Aec3Settings settings;
  settings.ep_strength.default_len = -0.9f;
  // Peak in block 0: the delay must be positive, nothing is estimated.
  EXPECT_EQ(0.9f, RunDecayEstimation(settings, 0, 2000));
  // Peak in block 2: the decay moves towards the tail's 0.5 per block.
  const float estimated = RunDecayEstimation(settings, 2, 2000);
  EXPECT_LT(estimated, 0.8f);
  EXPECT_GE(estimated, 0.5f * 0.97f);
}

TEST(ReverbEstimatorTest, ShapeFollowsTheTailOverTheDirectPath) {
  Aec3Settings settings;
  ReverbEstimator estimator(settings, 1);
  std::vector<std::vector<Spectrum>> H2(1, std::vector<Spectrum>(13));
  for (int p = 0; p < 13; ++p)
    H2[0][p].fill(p == 3 ? 2.f : 0.2f);
  const std::vector<std::vector<float>> h(1, std::vector<float>(13 * kBlockSize, 0.f));
  // Without a quality nothing is learned.
  estimator.Update(h, H2, {absl::nullopt}, {3}, {true}, false);
  EXPECT_EQ(0.f, estimator.GetReverbFrequencyResponse()[10]);
  for (int i = 0; i < 200; ++i)
    estimator.Update(h, H2, {1.f}, {3}, {true}, false);
  EXPECT_NEAR(0.2f, estimator.GetReverbFrequencyResponse()[10], 1e-3f);
  // Stationary blocks are skipped.
  H2[0][12].fill(2.f);
  estimator.Update(h, H2, {1.f}, {3}, {true}, true);
  EXPECT_NEAR(0.2f, estimator.GetReverbFrequencyResponse()[10], 1e-3f);
}

}  // namespace
}  // namespace vrtc
