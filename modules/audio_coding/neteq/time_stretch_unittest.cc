/*
 * Exercises the accelerate and pre-emptive expand stretchers through Process on synthetic 200 Hz
 * tones, noisy tones and constant blocks. Each test builds a stretcher from its factory over a
 * BackgroundNoise with the same channel count, runs one block, and checks three things: the return
 * code, the reported change, and that the output holds the input length minus (accelerate) or plus
 * (expand) that change. NoisyTone sets how alike two periods are, so its cases fall on either side
 * of the correlation threshold.
 */
#include <math.h>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "modules/audio_coding/neteq/accelerate.h"
#include "modules/audio_coding/neteq/background_noise.h"
#include "modules/audio_coding/neteq/preemptive_expand.h"
#include "modules/audio_coding/neteq/test/signal_stage_fixture.h"

namespace vrtc {
namespace {

// A 200 Hz tone (period 40 samples at 8 kHz) with uniform white noise
// mixed in, so that two consecutive periods correlate at about
// P_tone / (P_tone + P_noise).
std::vector<int16_t> NoisyTone(int fs, size_t length, double correlation) {
  // Tone power is amplitude²/2 = 5e7, and noise power is chosen so that tone/(tone+noise) equals
  // `correlation`: at 0.96 noise power is 5e7 * (1/0.96 - 1) ≈ 2.08e6.
  const double amplitude = 10000.0;
  const double noise_power = amplitude * amplitude / 2 * (1.0 / correlation - 1.0);
  // Uniform noise on [-h, h] has power h²/3, so h = sqrt(3 * power): 2500 at 0.96, about 5345 at
  // 0.84, which keeps every sample inside int16 range.
  const double half_width = sqrt(3.0 * noise_power);
  std::vector<int16_t> out = test::Sine(200.0, fs, length, amplitude);
  // A fixed seed and a linear congruential step make the noise, and so each test's outcome, the
  // same on every run.
  uint32_t seed = 12345;
  for (int16_t& s : out) {
    seed = seed * 1664525u + 1013904223u;
    // Takes the top 24 bits of the seed as a fraction in [0, 1) and maps it onto [-1, 1).
    const double u = (seed >> 8) / 16777216.0 * 2.0 - 1.0;
    s = static_cast<int16_t>(lround(s + u * half_width));
  }
  return out;
}

// The shortest accepted block is 239 samples per 8 kHz step (239, 478, 956, 1434); one sample
// fewer is an error at every rate.
TEST(AccelerateTest, NeedsAlmostThirtyMilliseconds) {
  BackgroundNoise noise(1);
  for (int fs : {8000, 16000, 32000, 48000}) {
    const size_t fs_mult = static_cast<size_t>(fs / 8000);
    std::unique_ptr<Accelerate> accelerate = AccelerateFactory().Create(fs, 1, noise);
    std::vector<int16_t> input = test::Sine(200.0, fs, 239 * fs_mult, 10000);
    AudioMultiVector output(1);
    // Starts away from 0 so the test sees Process reset it on error.
    size_t change = 99;
    EXPECT_EQ(TimeStretch::kError,
              accelerate->Process(input.data(), input.size() - 1, false, &output, &change));
    EXPECT_EQ(0u, change);
    // Even on error the input is copied to the output unchanged.
    EXPECT_EQ(input.size() - 1, output.Size());
    output.Clear();
    EXPECT_NE(TimeStretch::kError,
              accelerate->Process(input.data(), input.size(), false, &output, &change));
  }
}

// 0.96 is above the normal threshold and 0.84 below it, while fast mode still accepts 0.84.
TEST(AccelerateTest, CorrelationThresholdDependsOnFastMode) {
  BackgroundNoise noise(1);
  std::unique_ptr<Accelerate> accelerate = AccelerateFactory().Create(8000, 1, noise);
  const struct {
    double correlation;
    bool fast;
    TimeStretch::ReturnCodes expected;
  } cases[] = {{0.96, false, TimeStretch::kSuccess},
               {0.84, false, TimeStretch::kNoStretch},
               {0.84, true, TimeStretch::kSuccess}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.correlation << (c.fast ? " fast" : ""));
    // 240 samples is 30 ms at 8 kHz, six 40-sample periods.
    const std::vector<int16_t> input = NoisyTone(8000, 240, c.correlation);
    AudioMultiVector output(1);
    size_t change = 0;
    EXPECT_EQ(c.expected, accelerate->Process(input.data(), input.size(), c.fast, &output, &change));
    // Also holds for kNoStretch, where the change is 0 and the output equals the input.
    EXPECT_EQ(input.size() - change, output.Size());
  }
}

TEST(AccelerateTest, FastModeRemovesWholePeriodsUpTo15Ms) {
  BackgroundNoise noise(1);
  std::unique_ptr<Accelerate> accelerate = AccelerateFactory().Create(8000, 1, noise);
  const std::vector<int16_t> input = test::Sine(200.0, 8000, 240, 10000);
  AudioMultiVector output(1);
  size_t change = 0;
  // On a clean tone fast mode removes three periods, 3 * 40 = 120 samples, which is 15 ms at 8
  // kHz.
  EXPECT_EQ(TimeStretch::kSuccess, accelerate->Process(input.data(), 240, true, &output, &change));
  EXPECT_EQ(120u, change);
  EXPECT_EQ(120u, output.Size());
  output.Clear();
  // Without fast mode exactly one 40-sample period goes.
  EXPECT_EQ(TimeStretch::kSuccess, accelerate->Process(input.data(), 240, false, &output, &change));
  EXPECT_EQ(40u, change);
  EXPECT_EQ(200u, output.Size());
}

TEST(AccelerateTest, SilenceIsStretchedAsLowEnergy) {
  BackgroundNoise noise(2);
  std::unique_ptr<Accelerate> accelerate = AccelerateFactory().Create(16000, 2, noise);
  // A constant 3 on both channels, interleaved: 960 values, 480 per channel. The length passed is
  // the interleaved total, while the output size and change count per channel.
  const std::vector<int16_t> input(2 * 480, 3);
  AudioMultiVector output(2);
  size_t change = 0;
  EXPECT_EQ(TimeStretch::kSuccessLowEnergy,
            accelerate->Process(input.data(), input.size(), false, &output, &change));
  EXPECT_GT(change, 0u);
  EXPECT_EQ(480u - change, output.Size());
}

TEST(PreemptiveExpandTest, InsertsOnePeriodOnSpeech) {
  BackgroundNoise noise(1);
  std::unique_ptr<PreemptiveExpand> expand = PreemptiveExpandFactory().Create(8000, 1, noise, 5);
  const std::vector<int16_t> input = test::Sine(200.0, 8000, 240, 10000);
  AudioMultiVector output(1);
  size_t change = 0;
  // The third argument is 40 samples; one 40-sample period is inserted, 240 + 40 = 280.
  EXPECT_EQ(TimeStretch::kSuccess, expand->Process(input.data(), 240, 40, &output, &change));
  EXPECT_EQ(40u, change);
  EXPECT_EQ(280u, output.Size());
}

TEST(PreemptiveExpandTest, SpeechWithMoreThan15MsPlayedIsNotStretched) {
  BackgroundNoise noise(1);
  std::unique_ptr<PreemptiveExpand> expand = PreemptiveExpandFactory().Create(8000, 1, noise, 5);
  const std::vector<int16_t> input = test::Sine(200.0, 8000, 240, 10000);
  AudioMultiVector output(1);
  size_t change = 7;
  // 121 samples is one more than 15 ms at 8 kHz, so the speech block is passed through with no
  // change.
  EXPECT_EQ(TimeStretch::kNoStretch, expand->Process(input.data(), 240, 121, &output, &change));
  EXPECT_EQ(0u, change);
  EXPECT_EQ(240u, output.Size());
  // Too little new data at all: an error, passed through.
  output.Clear();
  // With 235 of 240 samples given as the third argument, Process returns the error yet still
  // copies the whole input out.
  EXPECT_EQ(TimeStretch::kError, expand->Process(input.data(), 240, 235, &output, &change));
  EXPECT_EQ(240u, output.Size());
}

}  // namespace
}  // namespace vrtc
