/*
 * Tests SampleGainScaler's constant scaling, clamping, unity bypass and one-frame ramps, and
 * CaptureLevelsAdjuster's level clamping, emulated analog gain and independent pre and post
 * stages. A small Frame helper owns per-channel sample vectors and builds the AudioFrameView each
 * call takes.
 */
#include "modules/audio_processing/capture_levels_adjuster/capture_levels_adjuster.h"

#include <vector>

#include "gtest/gtest.h"

namespace vrtc {
namespace ovelo {
namespace {

// pointers_ holds each inner vector's data(); samples_ is never resized after construction, so the
// pointers stay valid.
class Frame {
 public:
  Frame(size_t channels, size_t samples, float value)
      : samples_(channels, std::vector<float>(samples, value)) {
    for (auto& channel : samples_) pointers_.push_back(channel.data());
  }
  // Takes the frame length from channel 0, so a Frame needs at least one channel.
  AudioFrameView<float> view() {
    return AudioFrameView<float>(pointers_.data(), pointers_.size(), samples_[0].size());
  }
  std::vector<float>& channel(size_t c) { return samples_[c]; }

 private:
  std::vector<std::vector<float>> samples_;
  std::vector<float*> pointers_;
};

// 20000 * 2 = 40000 clamps to 32767, and -20000 * 2 clamps to -32768, while -100 * 2 = -200 stays
// within range.
TEST(OveloSampleGainScalerTest, ConstantGainScalesAndClamps) {
  SampleGainScaler scaler(2.0f);
  Frame frame(2, 160, 20000.0f);
  frame.channel(1).assign(160, -100.0f);
  frame.channel(1)[3] = -20000.0f;
  scaler.Process(frame.view());
  EXPECT_EQ(frame.channel(0), std::vector<float>(160, 32767.0f));
  EXPECT_EQ(frame.channel(1)[0], -200.0f);
  EXPECT_EQ(frame.channel(1)[3], -32768.0f);
}

// A gain of exactly 1 with no pending change returns early, so 40000 escapes the clamp.
TEST(OveloSampleGainScalerTest, UnityLeavesOutOfRangeSamples) {
  SampleGainScaler scaler(1.0f);
  Frame frame(1, 160, 40000.0f);
  scaler.Process(frame.view());
  EXPECT_EQ(frame.channel(0), std::vector<float>(160, 40000.0f));
}

// Increment 1/160 = 0.00625: sample 0 gets gain 1.00625, giving 100.625; sample 80 gets 1.50625,
// giving 150.625; sample 159 is clamped to exactly 2, giving 200.
TEST(OveloSampleGainScalerTest, RampsOverOneFrameOnEveryChannel) {
  SampleGainScaler scaler(1.0f);
  scaler.SetGain(2.0f);
  Frame frame(2, 160, 100.0f);
  scaler.Process(frame.view());
  for (size_t c = 0; c < 2; ++c) {
    SCOPED_TRACE(c);
    EXPECT_FLOAT_EQ(frame.channel(c)[0], 100.625f);
    // The gain adds up its steps in float: within rounding of the line.
    EXPECT_NEAR(frame.channel(c)[80], 150.625f, 1e-3f);
    EXPECT_EQ(frame.channel(c)[159], 200.0f);
  }
  // After the ramp, the gain stays at 2 on the constant branch.
  Frame next(1, 160, 100.0f);
  scaler.Process(next.view());
  EXPECT_EQ(next.channel(0), std::vector<float>(160, 200.0f));
  // Down again: the ramp never passes below its target.
  scaler.SetGain(0.5f);
  Frame down(1, 160, 100.0f);
  scaler.Process(down.view());
  // From 2 to 0.5 the increment is -1.5/160 = -0.009375; max holds the gain at or above 0.5, so no
  // sample drops below 50.
  EXPECT_NEAR(down.channel(0)[159], 50.0f, 1e-3f);
  for (float v : down.channel(0)) EXPECT_GE(v, 50.0f);
  Frame after(1, 160, 100.0f);
  scaler.Process(after.view());
  EXPECT_EQ(after.channel(0), std::vector<float>(160, 50.0f));
}

// 255 * 0.003921569 is about 1, so the pre-adjustment gain is about 2.
TEST(OveloCaptureLevelsAdjusterTest, AnalogGainEmulation) {
  CaptureLevelsAdjuster adjuster(true, 255, 2.0f, 1.0f);
  EXPECT_NEAR(adjuster.GetPreAdjustmentGain(), 2.0f, 1e-6f);

  const struct {
    int requested;
    int stored;
  } kLevels[] = {{300, 255}, {-4, 0}, {128, 128}, {255, 255}};
  for (const auto& level : kLevels) {
    adjuster.SetAnalogMicGainLevel(level.requested);
    EXPECT_EQ(adjuster.GetAnalogMicGainLevel(), level.stored);
    EXPECT_NEAR(adjuster.GetPreAdjustmentGain(), 2.0f * level.stored / 255.0f, 1e-6f);
  }

  // The target becomes 0. The last ramped sample lands exactly on 0 because the gain clamps at the
  // target, and the next frame multiplies by 0.
  adjuster.SetAnalogMicGainLevel(0);
  Frame ramp(1, 160, 1000.0f);
  adjuster.ApplyPreLevelAdjustment(ramp.view());  // ramps down to 0
  EXPECT_EQ(ramp.channel(0)[159], 0.0f);
  Frame silent(1, 160, 1000.0f);
  adjuster.ApplyPreLevelAdjustment(silent.view());
  EXPECT_EQ(silent.channel(0), std::vector<float>(160, 0.0f));

  // Without emulation the level does not enter the gain.
  CaptureLevelsAdjuster plain(false, 0, 1.5f, 1.0f);
  // Exactly 1.5, since emulation is off and the level never enters the product.
  EXPECT_EQ(plain.GetPreAdjustmentGain(), 1.5f);
  plain.SetAnalogMicGainLevel(10);
  EXPECT_EQ(plain.GetPreAdjustmentGain(), 1.5f);
  EXPECT_EQ(plain.GetAnalogMicGainLevel(), 10);
}

// A pre-gain of 1 takes the unity bypass, leaving 1000; a post-gain of 0.5 halves it to 500.
TEST(OveloCaptureLevelsAdjusterTest, PreAndPostGainsAreSeparate) {
  CaptureLevelsAdjuster adjuster(false, 255, 1.0f, 0.5f);
  Frame frame(1, 480, 1000.0f);
  adjuster.ApplyPreLevelAdjustment(frame.view());
  EXPECT_EQ(frame.channel(0), std::vector<float>(480, 1000.0f));
  adjuster.ApplyPostLevelAdjustment(frame.view());
  EXPECT_EQ(frame.channel(0), std::vector<float>(480, 500.0f));

  // Both stages now ramp over 480 samples: pre from 1 to 3, post from 0.5 to 1.
  adjuster.SetPreGain(3.0f);
  adjuster.SetPostGain(1.0f);
  Frame next(1, 480, 1000.0f);
  adjuster.ApplyPreLevelAdjustment(next.view());
  EXPECT_NEAR(next.channel(0)[479], 3000.0f, 0.05f);
  adjuster.ApplyPostLevelAdjustment(next.view());
  EXPECT_NEAR(next.channel(0)[479], 3000.0f, 0.05f);
  // Sample 0 takes one step of each ramp: pre-gain 1 + 2/480 times post-gain 0.5 + 0.5/480.
  EXPECT_FLOAT_EQ(next.channel(0)[0], (1000.0f * (1.0f + 2.0f / 480)) * (0.5f + 0.5f / 480));
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
