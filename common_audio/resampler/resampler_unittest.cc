/*
 * Checks vrtc::Resampler's contract. Unsupported rate pairs and channel counts are refused with a
 * warning and leave an earlier working setup in place. Each mode accepts only whole input blocks
 * and needs exactly enough output room. ResetIfNeeded keeps filter state for the same kilohertz
 * pair, and stereo behaves as two mono channels. The last test runs every mode over three
 * consecutive blocks and compares the output sample for sample with an external Python integer
 * model.
 */
#include "common_audio/resampler/resampler.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common_audio/test/reference_model.h"
#include "gtest/gtest.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

// mt19937 with a fixed seed gives the same sequence on every run, and values within ±20000 fit
// int16 without clipping.
std::vector<int16_t> Noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> dist(-20000, 20000);
  std::vector<int16_t> x(n);
  for (auto& v : x)
    v = static_cast<int16_t>(dist(rng));
  return x;
}

TEST(ResamplerTest, RefusesUnsupportedRatesAndChannelsWithWarnings) {
  struct Case {
    int in;
    int out;
    size_t channels;
    const char* warning;
  } const kCases[] = {
      {48000, 44100, 1,
       "Reset() called with unsupported sample rates, inFreq = 48000, outFreq = 44100"},
      {22050, 16000, 1,
       "Reset() called with unsupported sample rates, inFreq = 22050, outFreq = 16000"},
      {16000, 16000, 3, "Reset() called with unsupported channel count, num_channels = 3"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.warning);
    // Captures warnings for this case only, so each expected message is looked for in its own log.
    test::ScopedLogCapture log(rtc::LS_WARNING);
    Resampler resampler;
    EXPECT_EQ(resampler.Reset(c.in, c.out, c.channels), -1);
    EXPECT_TRUE(log.Contains(c.warning));
    int16_t in[160] = {};
    int16_t out[480];
    size_t out_length = 0;
    // A resampler that was never set up successfully refuses Push as well.
    EXPECT_EQ(resampler.Push(in, 160, out, 480, out_length), -1);
  }
}

TEST(ResamplerTest, RefusalKeepsTheWorkingConfiguration) {
  Resampler resampler(32000, 16000, 1);
  EXPECT_EQ(resampler.Reset(48000, 44100, 1), -1);
  int16_t in[320] = {};
  int16_t out[160];
  size_t out_length = 0;
  // 32 kHz to 16 kHz still works after the refusal: 320 samples in give 160 out.
  ASSERT_EQ(resampler.Push(in, 320, out, 160, out_length), 0);
  EXPECT_EQ(out_length, 160u);
}

TEST(ResamplerTest, LengthsBlockConditionsAndCapacity) {
  struct Case {
    int in;
    int out;
    size_t length_in;
    int result;
    size_t length_out;
  } const kCases[] = {
      {16000, 48000, 160, 0, 480}, {16000, 48000, 100, -1, 0}, {32000, 16000, 320, 0, 160},
      {22000, 16000, 220, 0, 160}, {22000, 16000, 440, 0, 320}, {22000, 16000, 200, -1, 0},
      {8000, 8000, 80, 0, 80},     {48000, 8000, 480, 0, 80},  {8000, 48000, 80, 0, 480},
      {32000, 16000, 321, -1, 0},  {48000, 32000, 480, 0, 320}, {8000, 48000, 40, -1, 0},
  };
  // Each mode takes whole multiples of its block and yields length_in * out / in. For example, 440
  // samples at 22000 to 16000 are two 220-sample blocks giving 320. Lengths 200, 321, 100 and 40
  // are not whole blocks for their modes, so they are refused.
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.in) + " -> " + std::to_string(c.out) + ", " +
                 std::to_string(c.length_in));
    Resampler resampler(c.in, c.out, 1);
    const std::vector<int16_t> in = Noise(c.length_in, 1);
    // 6000 samples of room exceed every expected length here, so only the block rule can cause a
    // refusal.
    std::vector<int16_t> out(6000);
    size_t out_length = 0;
    const int result = resampler.Push(in.data(), in.size(), out.data(), out.size(), out_length);
    EXPECT_EQ(result, c.result);
    if (c.result == 0) {
      EXPECT_EQ(out_length, c.length_out);
      // One sample too little room is refused, in every mode including 1:1.
      EXPECT_EQ(resampler.Push(in.data(), in.size(), out.data(), c.length_out - 1, out_length),
                -1);
    }
  }
}

TEST(ResamplerTest, ResetIfNeededKeepsStateForTheSameKilohertz) {
  const std::vector<int16_t> first = Noise(440, 2);
  const std::vector<int16_t> second = Noise(440, 3);
  int16_t out_continued[220];
  int16_t out_fresh[220];
  size_t length = 0;

  Resampler continued(44100, 22050, 1);
  ASSERT_EQ(continued.Push(first.data(), 440, out_continued, 220, length), 0);
  // 44100 to 22050 and 44000 to 22000 count as the same configuration, so this returns 0 without
  // clearing the history left by the first push.
  ASSERT_EQ(continued.ResetIfNeeded(44000, 22000, 1), 0);
  ASSERT_EQ(continued.Push(second.data(), 440, out_continued, 220, length), 0);

  Resampler fresh(44000, 22000, 1);
  ASSERT_EQ(fresh.Push(second.data(), 440, out_fresh, 220, length), 0);
  // The kept filter history makes the outputs differ.
  EXPECT_NE(std::vector<int16_t>(out_continued, out_continued + 220),
            std::vector<int16_t>(out_fresh, out_fresh + 220));

  // A real change resets.
  ASSERT_EQ(continued.ResetIfNeeded(48000, 24000, 1), 0);
  ASSERT_EQ(continued.Push(second.data(), 440, out_continued, 220, length), 0);
  // After the real reset the history is gone, so the test expects the same samples as the fresh
  // 44000 to 22000 resampler gives on the same 440 samples.
  EXPECT_EQ(std::vector<int16_t>(out_continued, out_continued + 220),
            std::vector<int16_t>(out_fresh, out_fresh + 220));
}

TEST(ResamplerTest, StereoEqualsTwoMonoResamplers) {
  const std::vector<int16_t> left = Noise(480, 4);
  const std::vector<int16_t> right = Noise(480, 5);
  std::vector<int16_t> interleaved(960);
  for (size_t i = 0; i < 480; ++i) {
    interleaved[2 * i] = left[i];
    interleaved[2 * i + 1] = right[i];
  }
  // Each channel of the stereo resampler must match its own mono resampler. The 960 interleaved
  // samples are 480 frames, and length counts interleaved samples, so 160 frames give 320.
  Resampler stereo(48000, 16000, 2);
  Resampler mono_left(48000, 16000, 1);
  Resampler mono_right(48000, 16000, 1);
  std::vector<int16_t> out(320);
  std::vector<int16_t> out_left(160);
  std::vector<int16_t> out_right(160);
  size_t length = 0;
  size_t mono_length = 0;
  ASSERT_EQ(stereo.Push(interleaved.data(), 960, out.data(), 320, length), 0);
  ASSERT_EQ(length, 320u);
  ASSERT_EQ(mono_left.Push(left.data(), 480, out_left.data(), 160, mono_length), 0);
  ASSERT_EQ(mono_right.Push(right.data(), 480, out_right.data(), 160, mono_length), 0);
  for (size_t i = 0; i < 160; ++i) {
    EXPECT_EQ(out[2 * i], out_left[i]);
    EXPECT_EQ(out[2 * i + 1], out_right[i]);
  }
  // An odd interleaved length would split a sample pair.
  EXPECT_EQ(stereo.Push(interleaved.data(), 959, out.data(), 320, length), -1);
}

// Every mode against the integer model of tools/audio_quality/spl_reference.py,
// over three pushes so that the carried states are checked too.
TEST(ResamplerTest, EveryModeIsBitExactWithTheIntegerModel) {
  // Without python3 the reference model cannot run, and TOOL_MISSING_SKIP_OR_FAIL handles that
  // case.
  if (!test::ToolAvailable("/usr/bin/python3"))
    TOOL_MISSING_SKIP_OR_FAIL("/usr/bin/python3");
  struct Mode {
    int in;
    int out;
    // block is 10 ms of input, which is in / 100 samples.
    size_t block;
  } const kModes[] = {
      {16000, 16000, 160}, {8000, 16000, 80},   {16000, 48000, 160}, {8000, 32000, 80},
      {8000, 48000, 80},   {4000, 48000, 40},   {32000, 48000, 320}, {8000, 44000, 80},
      {16000, 44000, 160}, {16000, 22000, 160}, {22000, 32000, 220}, {11000, 32000, 110},
      {32000, 16000, 320}, {48000, 16000, 480}, {32000, 8000, 320},  {48000, 8000, 480},
      {48000, 4000, 480},  {48000, 32000, 480}, {44000, 8000, 440},  {44000, 16000, 440},
      {22000, 16000, 220},
  };
  test::ReferenceCases cases;
  std::vector<std::vector<int16_t>> outputs;
  for (size_t m = 0; m < sizeof(kModes) / sizeof(kModes[0]); ++m) {
    const Mode& mode = kModes[m];
    // Three blocks per mode, with seed 10 + m so that each mode sees different noise.
    const std::vector<int16_t> input = Noise(3 * mode.block, 10 + static_cast<uint32_t>(m));
    cases.Add("resampler", {mode.in, mode.out, static_cast<int>(mode.block)}, input);
    Resampler resampler(mode.in, mode.out, 1);
    std::vector<int16_t> all;
    for (size_t b = 0; b < 3; ++b) {
      // block * 12 gives room for the largest ratio listed, 4000 to 48000, where 40 samples become
      // 480.
      std::vector<int16_t> out(mode.block * 12);
      size_t length = 0;
      ASSERT_EQ(resampler.Push(input.data() + b * mode.block, mode.block, out.data(), out.size(),
                               length),
                0)
          << mode.in << " -> " << mode.out;
      // Only the produced samples are kept, so the three pushes join into one continuous stream.
      all.insert(all.end(), out.begin(), out.begin() + length);
    }
    outputs.push_back(all);
  }
  std::vector<std::vector<int64_t>> expected;
  std::string error;
  ASSERT_TRUE(test::RunReferenceModel(cases, &expected, &error)) << error;
  // Results come back in the order of cases.Add, so index m pairs each mode with its expected
  // output.
  ASSERT_EQ(expected.size(), outputs.size());
  for (size_t m = 0; m < outputs.size(); ++m) {
    SCOPED_TRACE(std::to_string(kModes[m].in) + " -> " + std::to_string(kModes[m].out));
    // The int16 output is widened to int64 so it can be compared with the model's values.
    EXPECT_EQ(std::vector<int64_t>(outputs[m].begin(), outputs[m].end()), expected[m]);
  }
}

}  // namespace
}  // namespace vrtc
