/*
 * Checks RadixTwoFft in two ways: a forward-then-inverse round trip on pseudo-random input at
 * sizes 8 to 1024, and both directions against numpy at 512 points. Noise gives repeatable values
 * in [−1, 1) from a linear congruential step. The numpy test writes real then imaginary parts one
 * per line. The script rebuilds the complex vector and prints a "forward" line and an "inverse"
 * line of real and imaginary pairs, which are read back in that order. The test skips when python3
 * is not installed.
 */
#include "denoise/internal/fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "test/run_command.h"
#include "test/tool_check.h"

namespace vexo {
namespace {

std::vector<float> Noise(int count, unsigned seed) {
  std::vector<float> v(count);
  for (int i = 0; i < count; ++i) {
    seed = seed * 1664525u + 1013904223u;
    // The top 24 bits of the 32-bit state divided by 2^24 lie in [0, 1); doubling and subtracting
    // 1 maps them to [−1, 1).
    v[i] = static_cast<float>(seed >> 8) / (1 << 24) * 2.0f - 1.0f;
  }
  return v;
}

TEST(RadixTwoFftTest, ForwardThenInverseReturnsTheInput) {
  for (int size : {8, 64, 512, 1024}) {
    RadixTwoFft fft(size);
    const std::vector<float> re0 = Noise(size, 1), im0 = Noise(size, 2);
    std::vector<float> re = re0, im = im0;
    fft.Forward(re.data(), im.data());
    fft.Inverse(re.data(), im.data());
    for (int i = 0; i < size; ++i) {
      ASSERT_NEAR(re0[i], re[i], 1e-5) << size << " re " << i;
      ASSERT_NEAR(im0[i], im[i], 1e-5) << size << " im " << i;
    }
  }
}

constexpr char kNumpyFft[] = R"(
import sys
import numpy as np
v = np.loadtxt(sys.argv[1])
n = len(v) // 2
x = v[:n] + 1j * v[n:]
for name, y in (("forward", np.fft.fft(x)), ("inverse", np.fft.ifft(x))):
    print(name, " ".join("%.9g %.9g" % (c.real, c.imag) for c in y))
)";

// numpy.fft.fft is the forward transform, numpy.fft.ifft the inverse.
TEST(RadixTwoFftTest, MatchesNumpy) {
  if (test::FindTool("/usr/bin/python3").empty()) {
    NORVANE_SKIP_WITHOUT_TOOL("/usr/bin/python3 is not installed (scripts/install-deps.sh)");
  }
  constexpr int kSize = 512;
  const std::vector<float> re0 = Noise(kSize, 3), im0 = Noise(kSize, 4);
  std::ostringstream input;
  // Nine significant digits round-trip any float, so numpy sees exactly the values the transform
  // gets.
  input.precision(9);
  for (float v : re0) input << v << "\n";
  for (float v : im0) input << v << "\n";
  test::CommandResult numpy = test::RunPythonScript(kNumpyFft, input.str());
  ASSERT_EQ(0, numpy.exit_status) << numpy.output;
  std::istringstream lines(numpy.output);
  RadixTwoFft fft(kSize);
  for (bool inverse : {false, true}) {
    std::string name;
    lines >> name;
    ASSERT_EQ(inverse ? "inverse" : "forward", name);
    std::vector<float> re = re0, im = im0;
    if (inverse) {
      fft.Inverse(re.data(), im.data());
    } else {
      fft.Forward(re.data(), im.data());
    }
    const double scale = inverse ? 1.0 / kSize : 1.0;
    for (int k = 0; k < kSize; ++k) {
      double expected_re = 0, expected_im = 0;
      lines >> expected_re >> expected_im;
      // The bound is 2e-4·√N, scaled by 1/N for the inverse, whose values are N times smaller:
      // about 0.0045 forward and 8.8e-6 inverse at N = 512.
      ASSERT_NEAR(expected_re, re[k], 2e-4 * std::sqrt(kSize) * scale) << name << " bin " << k;
      ASSERT_NEAR(expected_im, im[k], 2e-4 * std::sqrt(kSize) * scale) << name << " bin " << k;
    }
  }
}

}  // namespace
}  // namespace vexo
