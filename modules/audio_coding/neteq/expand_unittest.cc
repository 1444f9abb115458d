/*
 * Unit tests for the concealment, its random table and the background-noise model. A
 * SignalStageChain fixture provides a sync buffer filled with a sine and an Expand over it, and
 * the tests call Process directly. They check the lags chosen for a tone with a whole-sample
 * period, the expansion vectors shared by stereo channels, the mute-slope floors and the fall of
 * the mute factor, the expand cap and the overlap per rate. The random table is checked for its
 * statistics and against its generator, and the noise model for its threshold, its learning and
 * its rendering.
 */
#include "modules/audio_coding/neteq/expand.h"

#include <math.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common_audio/test/reference_model.h"
#include "modules/audio_coding/neteq/audio_multi_vector.h"
#include "modules/audio_coding/neteq/background_noise.h"
#include "modules/audio_coding/neteq/random_vector.h"
#include "modules/audio_coding/neteq/test/signal_stage_fixture.h"
#include "test/run_command.h"
#include "test/temp_dir.h"

namespace vrtc {
namespace {

// A 200 Hz tone at 8 kHz repeats every 40 samples, so both lag searches should settle on 40 and
// the three expansion lags coincide. Process writes one pitch period, so the output is 40 samples
// long.
TEST(ExpandTest, FiveMillisecondSineGivesFortySampleLags) {
  test::SignalStageChain chain(8000, 1);
  chain.FillWithSine(200.0, 10000.0);
  AudioMultiVector output(1);
  EXPECT_EQ(0, chain.expand->Process(&output));
  EXPECT_EQ(40u, chain.expand->distortion_lag());
  EXPECT_EQ(40u, chain.expand->correlation_lag());
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(40u, chain.expand->expand_lag(i));
  EXPECT_EQ(40u, output.Size());
  // A clean tone continues as a tone: the output is close to the next
  // period of the sine (same phase, since the period is whole).
  const std::vector<int16_t> next = test::Sine(200.0, 8000, chain.sync_buffer.Size() + 40, 10000);
  // Energy adds 10000^2 / 2 per sample, the mean square of a sine of amplitude 10000, so error /
  // energy is the error relative to the tone's power; the limit is 5%.
  double error = 0, energy = 0;
  for (size_t i = 0; i < 40; ++i) {
    const double d = output[0][i] - next[chain.sync_buffer.Size() + i];
    error += d * d;
    energy += 1e8 / 2;
  }
  EXPECT_LT(error / energy, 0.05);
}

// The two channels differ in phase by 1.3 rad, so identical expansion vectors on both show that
// both were taken from one channel's history.
TEST(ExpandTest, StereoChannelsShareChannelZerosAnalysis) {
  test::SignalStageChain chain(16000, 2);
  chain.FillWithSine(250.0, 8000.0, /*channel_phase=*/1.3);
  AudioMultiVector output(2);
  chain.expand->Process(&output);
  const AudioVector& v0 = chain.expand->expand_vector0(0);
  const AudioVector& v1 = chain.expand->expand_vector0(1);
  ASSERT_EQ(v0.Size(), v1.Size());
  ASSERT_GT(v0.Size(), 0u);
  for (size_t i = 0; i < v0.Size(); ++i) ASSERT_EQ(v0[i], v1[i]) << i;
  for (size_t i = 0; i < v0.Size(); ++i) {
    ASSERT_EQ(chain.expand->expand_vector1(0)[i], chain.expand->expand_vector1(1)[i]);
  }
}

// Runs a concealment period of `calls` calls and records the mute factor
// and slope after each.
struct PeriodTrace {
  std::vector<int> mute_factor;
  std::vector<int32_t> mute_slope;
  std::vector<double> energy;
};

// Each concealment is pushed back into the sync buffer, as in expand.h's usage, so later calls see
// their own output as history. The energy is the mean square of channel 0.
PeriodTrace RunPeriod(test::SignalStageChain* chain, int calls) {
  PeriodTrace trace;
  AudioMultiVector output(chain->sync_buffer.Channels());
  for (int k = 0; k < calls; ++k) {
    chain->expand->Process(&output);
    chain->sync_buffer.PushBack(output);
    trace.mute_factor.push_back(chain->expand->MuteFactor(0));
    trace.mute_slope.push_back(chain->expand->mute_slope(0));
    double e = 0;
    for (size_t i = 0; i < output.Size(); ++i) e += output[0][i] * output[0][i];
    trace.energy.push_back(e / output.Size());
  }
  return trace;
}

TEST(ExpandTest, SlopeFloorsAndMuteFactorNeverSticks) {
  for (int fs : {8000, 16000, 32000, 48000}) {
    SCOPED_TRACE(fs);
    test::SignalStageChain chain(fs, 1);
    chain.FillWithSine(200.0, 12000.0);
    const PeriodTrace trace = RunPeriod(&chain, 150);
    const int fs_mult = fs / 8000;
    // Calls 4 and 8 are indices 3 and 7. The floors are per 8 kHz and divided by fs/8000, e.g.
    // 2097 / 6 = 349 at 48 kHz.
    EXPECT_GE(trace.mute_slope[3], 1049 / fs_mult);
    EXPECT_GE(trace.mute_slope[7], 2097 / fs_mult);
    // From the fifth call, the factor falls every call or drops to 0.
    for (size_t k = 4; k < trace.mute_factor.size(); ++k) {
      EXPECT_TRUE(trace.mute_factor[k] == 0 || trace.mute_factor[k] < trace.mute_factor[k - 1])
          << "call " << k + 1;
    }
    // 150 periods of a 200 Hz tone are 750 ms of concealment, and the factor must have reached
    // silence by then.
    EXPECT_EQ(0, trace.mute_factor.back());
    EXPECT_TRUE(chain.expand->Muted());
  }
}

// The default cap is 200: after 199 calls the count is still below it, the 200th call reaches it,
// and later calls leave it at 200. The duration stops at 16000 samples, although 500 calls of 40
// samples would give 20000.
TEST(ExpandTest, CountAndDurationAreCapped) {
  test::SignalStageChain chain(8000, 1);
  chain.FillWithSine(200.0, 10000.0);
  AudioMultiVector output(1);
  for (int k = 0; k < 199; ++k) chain.expand->Process(&output);
  EXPECT_FALSE(chain.expand->TooManyExpands());
  chain.expand->Process(&output);
  EXPECT_TRUE(chain.expand->TooManyExpands());
  for (int k = 0; k < 300; ++k) chain.expand->Process(&output);
  EXPECT_EQ(200, chain.expand->consecutive_expands());
  EXPECT_EQ(16000u, chain.expand->expand_duration_samples());
}

// Muted is false before any analysis and again after Reset, even with the mute factor at 0, so it
// reports silence only inside a running period.
TEST(ExpandTest, MutedOnlyWithinARunningPeriod) {
  test::SignalStageChain chain(8000, 1);
  EXPECT_FALSE(chain.expand->Muted());  // first expand pending
  chain.FillWithSine(200.0, 10000.0);
  RunPeriod(&chain, 150);
  EXPECT_TRUE(chain.expand->Muted());
  chain.expand->Reset();
  EXPECT_EQ(0, chain.expand->MuteFactor(0));
  EXPECT_FALSE(chain.expand->Muted());
  chain.expand->SetParametersForNormalAfterExpand();
  EXPECT_FALSE(chain.expand->Muted());
}

TEST(ExpandTest, OverlapLengthFollowsTheRate) {
  const struct {
    int fs;
    size_t overlap;
  } cases[] = {{8000, 5}, {16000, 10}, {32000, 20}, {48000, 30}};
  for (const auto& c : cases) {
    test::SignalStageChain chain(c.fs, 1);
    EXPECT_EQ(c.overlap, chain.expand->OverlapLength());
  }
}

TEST(RandomVectorTest, TableStatisticsAndFixedStart) {
  const int16_t kStart[] = {2680, 5532, 441, 5520, 16170, -5146, -1024, -8733};
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(kStart[i], RandomVector::kRandomTable[i]);
  double sum = 0, sum_sq = 0;
  for (size_t i = 0; i < RandomVector::kRandomTableSize; ++i) {
    sum += RandomVector::kRandomTable[i];
    sum_sq += static_cast<double>(RandomVector::kRandomTable[i]) * RandomVector::kRandomTable[i];
  }
  EXPECT_NEAR(0.0, sum / 256, 50.0);
  EXPECT_NEAR(8192.0, sqrt(sum_sq / 256), 20.0);
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

TEST(RandomVectorTest, GeneratorReproducesTheCheckedInTable) {
  // Regenerates the table with the Python generator into a temporary file and compares it with the
  // checked-in source in full. Without python3 and numpy, the tool-missing macro decides whether
  // the test skips or fails.
  if (!test::ToolAvailable("python3:numpy")) TOOL_MISSING_SKIP_OR_FAIL("python3:numpy");
  const test::TempDir dir("norvane_random_table");
  ASSERT_TRUE(dir.ok());
  const std::string out = dir.path() + "/random_vector_table.cc";
  const test::CommandResult result =
      test::RunCommand("/usr/bin/python3 " + test::ShellQuoted(NORVANE_NETEQ_RANDOM_TABLE_GENERATOR) +
                       " " + test::ShellQuoted(out) + " 2>&1");
  ASSERT_EQ(0, result.exit_status) << result.output;
  EXPECT_EQ(ReadWholeFile(NORVANE_NETEQ_RANDOM_TABLE), ReadWholeFile(out));
}

TEST(RandomVectorTest, WalksTheTableAndWrapsTheIncrement) {
  RandomVector random;
  random.Reset();
  int16_t out[3];
  random.Generate(3, out);
  // Seed 777 + 1, + 2, + 3, modulo 256: entries 10, 11, 12.
  EXPECT_EQ(RandomVector::kRandomTable[10], out[0]);
  EXPECT_EQ(RandomVector::kRandomTable[12], out[2]);
  // Starting from 250, adding 10 gives 260, which wraps modulo 256 to 4.
  random.set_seed_increment(250);
  random.IncreaseSeedIncrement(10);
  EXPECT_EQ(4, random.seed_increment());
}

// Every block is louder than the threshold, so the model stays unlearned. Each update raises the
// threshold by a factor of 1 + 229/65536 (about 0.35%, within 2) and keeps it at or above
// MaxEnergy / 2^20 rounded to the nearest integer.
TEST(BackgroundNoiseTest, ThresholdRisesByAbout229Per65536WhileLoud) {
  BackgroundNoise noise(1);
  int32_t previous = noise.EnergyUpdateThreshold(0);
  for (int k = 0; k < 40; ++k) {
    // Louder every call: always above the threshold.
    const std::vector<int16_t> s = test::Sine(440.0, 8000, 256, 3000.0 + 100.0 * k);
    AudioMultiVector input(1);
    input.PushBackInterleaved(s.data(), s.size());
    EXPECT_FALSE(noise.Update(input));
    const int32_t threshold = noise.EnergyUpdateThreshold(0);
    const double expected = previous * (1.0 + 229.0 / 65536.0);
    EXPECT_NEAR(expected, threshold, 2.0) << k;
    EXPECT_GE(threshold, (noise.MaxEnergy(0) + 524288) >> 20);
    previous = threshold;
  }
  EXPECT_FALSE(noise.initialized());
}

TEST(BackgroundNoiseTest, LearnsQuietWhiteNoiseAndRendersIt) {
  BackgroundNoise noise(1);
  std::vector<int16_t> white(256);
  uint32_t seed = 1;
  for (int16_t& s : white) {
    seed = seed * 1664525u + 1013904223u;
    s = static_cast<int16_t>(static_cast<int32_t>(seed >> 16) % 200 - 100);
  }
  AudioMultiVector input(1);
  input.PushBackInterleaved(white.data(), white.size());
  // A single 256-sample block of noise within ±100 is quiet enough to be learned at once.
  EXPECT_TRUE(noise.Update(input));
  EXPECT_TRUE(noise.initialized());
  // Mean square of uniform ±100 is about 3300.
  EXPECT_NEAR(3300, noise.Energy(0), 800);

  noise.SetMuteFactor(0, 16384);
  RandomVector random;
  random.Reset();
  std::vector<int16_t> excitation(400);
  random.Generate(excitation.size(), excitation.data());
  std::vector<int16_t> buffer(8 + 400);
  noise.GenerateBackgroundNoise(excitation.data(), 0, 0, false, 400, buffer.data());
  // Only the 400 samples after the first 8 are measured. Any mean square within a factor of 4 of
  // the learned energy is accepted, since the rendered noise comes from a different excitation.
  double e = 0;
  for (size_t i = 8; i < buffer.size(); ++i) e += buffer[i] * buffer[i];
  e /= 400;
  EXPECT_GT(e, 3300 / 4.0);
  EXPECT_LT(e, 3300 * 4.0);

  // Too short a block is not learned from.
  AudioMultiVector short_input(1);
  short_input.PushBackInterleaved(white.data(), 100);
  EXPECT_FALSE(noise.Update(short_input));
}

TEST(BackgroundNoiseTest, TheVoiceDetectorsVerdictDecidesAboveTheThreshold) {
  // A loud flat noise, well above the starting threshold of 500000.
  std::vector<int16_t> white(256);
  uint32_t seed = 7;
  for (int16_t& s : white) {
    seed = seed * 1664525u + 1013904223u;
    s = static_cast<int16_t>(static_cast<int32_t>(seed >> 16) % 8000 - 4000);
  }
  AudioMultiVector input(1);
  input.PushBackInterleaved(white.data(), white.size());
  const struct {
    BackgroundNoise::Speech speech;
    bool learned;
  } kVerdicts[] = {
      {BackgroundNoise::Speech::kNoDetector, false},
      {BackgroundNoise::Speech::kDetected, false},
      {BackgroundNoise::Speech::kNotDetected, true},
  };
  // A noise this loud is learned only when the detector reports no speech. Both a missing detector
  // and detected speech leave the model unlearned.
  for (const auto& c : kVerdicts) {
    SCOPED_TRACE(static_cast<int>(c.speech));
    BackgroundNoise noise(1);
    EXPECT_EQ(c.learned, noise.Update(input, c.speech));
    EXPECT_EQ(c.learned, noise.initialized());
  }
}

TEST(BackgroundNoiseTest, WithoutAModelTheNoiseIsSilence) {
  BackgroundNoise noise(2);
  std::vector<int16_t> excitation(80, 1000);
  std::vector<int16_t> buffer(88, 7);
  // Without a learned model, rendering for channel 1 of two overwrites all 88 samples with zeros,
  // including the first 8 and the 7s they started with.
  noise.GenerateBackgroundNoise(excitation.data(), 1, 0, false, 80, buffer.data());
  for (int16_t s : buffer) ASSERT_EQ(0, s);
}

}  // namespace
}  // namespace vrtc
