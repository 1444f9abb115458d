/*
 * Checks HighPassFilter and BiquadCascade against hand-computed values and against scipy's
 * sosfilt. One test feeds constant signals through the filter and looks at the final sample, two
 * check the cascade's copy behaviour and its pole-zero to coefficient conversion, and the last
 * runs a Python script on the same input and compares output sample by sample. The Python test is
 * skipped where /usr/bin/python3 is not found.
 */
#include "modules/audio_processing/high_pass_filter.h"

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_processing/utility/biquad_cascade.h"
#include "test/run_command.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

// Uniform values in [-10000, 10000] from a seeded generator, so each seed gives the same vector on
// every run.
std::vector<float> Random(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-10000.0f, 10000.0f);
  std::vector<float> x(n);
  for (float& v : x)
    v = dist(rng);
  return x;
}

// 100 chunks of 160 samples give the filter 16000 samples of constant input; only the final sample
// of each channel is compared, with tolerances of 1 % of 1000 and 500.
TEST(HighPassFilterTest, DcDecaysToZeroOnEveryChannel) {
  HighPassFilter filter(2);
  std::vector<std::vector<float>> channels(2);
  float last[2] = {0, 0};
  for (int chunk = 0; chunk < 100; ++chunk) {
    channels[0].assign(160, 1000.0f);
    channels[1].assign(160, -500.0f);
    filter.Process(&channels);
    last[0] = channels[0].back();
    last[1] = channels[1].back();
  }
  // The rounded coefficients leave the zero just off DC: the residual is
  // (b0 + b1 + b2) / (1 + a1 + a2), under 1 % (-43 dB).
  EXPECT_NEAR(last[0], 0.0f, 10.0f);
  EXPECT_NEAR(last[1], 0.0f, 5.0f);
}

// With an empty section list the output must equal the input exactly.
TEST(BiquadCascadeTest, NoSectionsCopies) {
  BiquadCascade cascade(std::vector<BiquadPoleZero>{});
  const std::vector<float> x = Random(50, 1);
  std::vector<float> y(50);
  cascade.Process(x, rtc::ArrayView<float>(y));
  EXPECT_EQ(y, x);
}

// The expected values follow from a zero at 0.5 ± 0.25i with gain 2: b = 2·(1, -2·0.5, 0.5² +
// 0.25²), and a = (-2·0.8, 0.8² + 0.1²); the mirrored case expects zeros at ±0.5, that is 2·(z² -
// 0.25).
TEST(BiquadCascadeTest, PoleZeroConversion) {
  BiquadPoleZero conjugate;
  conjugate.zero = {0.5f, 0.25f};
  conjugate.pole = {0.8f, 0.1f};
  conjugate.gain = 2.0f;
  const BiquadCoefficients c = BiquadCascade::FromPoleZero(conjugate);
  EXPECT_FLOAT_EQ(c.b[0], 2.0f);
  EXPECT_FLOAT_EQ(c.b[1], -2.0f);
  EXPECT_FLOAT_EQ(c.b[2], 2.0f * (0.25f + 0.0625f));
  EXPECT_FLOAT_EQ(c.a[0], -1.6f);
  EXPECT_FLOAT_EQ(c.a[1], 0.64f + 0.01f);
  BiquadPoleZero mirrored = conjugate;
  mirrored.mirror_zero = true;
  const BiquadCoefficients m = BiquadCascade::FromPoleZero(mirrored);
  EXPECT_FLOAT_EQ(m.b[1], 0.0f);
  EXPECT_FLOAT_EQ(m.b[2], -2.0f * 0.25f);
}

// A three-section cascade and the high-pass filter against scipy's sosfilt,
// fed in chunks so that the carried histories count.
TEST(BiquadCascadeTest, MatchesScipySosfilt) {
  if (test::FindTool("/usr/bin/python3").empty())
    NORVANE_SKIP_WITHOUT_TOOL("/usr/bin/python3 is missing");
  std::vector<BiquadPoleZero> sections(3);
  sections[0].zero = {-1.0f, 0.0f};
  sections[0].pole = {0.6f, 0.3f};
  sections[0].gain = 0.5f;
  sections[1].zero = {0.9f, 0.0f};
  sections[1].pole = {0.7f, -0.2f};
  sections[1].mirror_zero = true;
  sections[2].zero = {0.2f, 0.9f};
  sections[2].pole = {-0.3f, 0.5f};
  sections[2].gain = 1.5f;
  const std::vector<float> x = Random(480, 2);

  // Processing in three chunks of 160 makes the result depend on history carried between calls,
  // which a single call would not test.
  BiquadCascade cascade(sections);
  std::vector<float> y(480);
  for (size_t i = 0; i < 480; i += 160)
    cascade.Process(rtc::ArrayView<const float>(&x[i], 160), rtc::ArrayView<float>(&y[i], 160));
  HighPassFilter hpf(1);
  std::vector<float> z = x;
  for (size_t i = 0; i < 480; i += 160)
    hpf.Process(0, rtc::ArrayView<float>(&z[i], 160));

  std::ostringstream input;
  // Nine significant digits so each float reaches Python unchanged.
  input.precision(9);
  for (const auto& s : sections) {
    const BiquadCoefficients c = BiquadCascade::FromPoleZero(s);
    // Each sosfilt row is b0 b1 b2 a0 a1 a2, with a0 fixed at 1.
    input << c.b[0] << " " << c.b[1] << " " << c.b[2] << " 1 " << c.a[0] << " " << c.a[1] << " ";
  }
  input << "\n0.97261 -1.94523 0.97261 1 -1.94448 0.94598\n";
  for (float v : x)
    input << v << " ";
  const test::CommandResult result = test::RunPythonScript(R"PY(
import sys
import numpy as np
from scipy.signal import sosfilt
lines = open(sys.argv[1]).read().split("\n")
sos = np.array([float(v) for v in lines[0].split()]).reshape(-1, 6)
hpf = np.array([float(v) for v in lines[1].split()]).reshape(-1, 6)
x = np.array([float(v) for v in lines[2].split()])
print(" ".join("%.6f" % v for v in sosfilt(sos, x)))
print(" ".join("%.6f" % v for v in sosfilt(hpf, x)))
)PY",
                                                           input.str());
  ASSERT_EQ(result.exit_status, 0) << result.output;
  std::istringstream values(result.output);
  // The output is read in the script's print order: the cascade's result first, then the filter's.
  for (const std::vector<float>* ours : {&y, &z}) {
    for (size_t i = 0; i < 480; ++i) {
      double expected = 0;
      ASSERT_TRUE(values >> expected);
      // Float against double arithmetic on inputs of up to 10^4.
      EXPECT_NEAR((*ours)[i], expected, 0.2) << i;
    }
  }
}

}  // namespace
}  // namespace vrtc
