/*
 * Tests the 128-point real transform in both its SSE2 and plain forms against closed-form inputs,
 * its own inverse, the general real DFT and numpy's rfft. Input blocks are pseudo-random values in
 * -1000..1000 from fixed seeds, so every run sees the same data.
 */
#include "modules/audio_processing/utility/fft128.h"

#include <array>
#include <cmath>
#include <random>
#include <sstream>
#include <string>

#include "common_audio/rdft.h"
#include "gtest/gtest.h"
#include "test/run_command.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

using Block = std::array<float, 128>;

Block RandomBlock(unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1000.0f, 1000.0f);
  Block x;
  for (float& v : x)
    v = dist(rng);
  return x;
}

struct Kernel {
  const char* name;
  void (*forward)(float*);
  void (*inverse)(float*);
};
// Every test that loops over this table checks both kernels with the same expectations.
const Kernel kKernels[] = {
    {"sse2", Fft128Forward, Fft128Inverse},
    {"plain", internal::Fft128ForwardPlain, internal::Fft128InversePlain},
};

TEST(Fft128Test, ImpulseAndConstantInputs) {
  for (const Kernel& kernel : kKernels) {
    SCOPED_TRACE(kernel.name);
    Block impulse{};
    impulse[0] = 1.0f;
    // An impulse at sample 0 gives cos 0 = 1 and sin 0 = 0 in every bin, so each R_k is 1 and each
    // I_k is 0, including the packed Nyquist value a[1].
    kernel.forward(impulse.data());
    EXPECT_FLOAT_EQ(impulse[0], 1.0f);
    EXPECT_FLOAT_EQ(impulse[1], 1.0f);
    for (int k = 1; k < 64; ++k) {
      EXPECT_NEAR(impulse[2 * k], 1.0f, 1e-6f);
      EXPECT_NEAR(impulse[2 * k + 1], 0.0f, 1e-6f);
    }
    Block constant;
    constant.fill(3.0f);
    kernel.forward(constant.data());
    // A constant 3 sums to 128 * 3 = 384 at DC; every other bin, and the Nyquist slot a[1], is
    // zero.
    EXPECT_FLOAT_EQ(constant[0], 128 * 3.0f);
    for (int i = 1; i < 128; ++i)
      EXPECT_NEAR(constant[i], 0.0f, 1e-4f) << i;
  }
}

TEST(Fft128Test, RoundTripScaledByTwoOver128) {
  for (const Kernel& kernel : kKernels) {
    const Block x = RandomBlock(1);
    Block y = x;
    kernel.forward(y.data());
    kernel.inverse(y.data());
    for (int i = 0; i < 128; ++i)
      EXPECT_NEAR(y[i] * 2.0f / 128, x[i], 1e-3f) << kernel.name << " " << i;
  }
}

TEST(Fft128Test, Sse2AndPlainAgreeAndMatchTheGeneralRealDft) {
  const Block x = RandomBlock(2);
  Block sse2 = x;
  Block plain = x;
  Block general = x;
  Fft128Forward(sse2.data());
  internal::Fft128ForwardPlain(plain.data());
  size_t ip[2] = {0, 0};
  float w[64];
  // The same ip and w arrays are passed to the inverse call below.
  Vrtc_rdft(128, 1, general.data(), ip, w);
  for (int i = 0; i < 128; ++i) {
    EXPECT_NEAR(sse2[i], plain[i], 1e-3f) << i;
    // The looser bound against the general transform allows for bin values summing up to 128
    // inputs of up to 1000 each.
    EXPECT_NEAR(sse2[i], general[i], 5e-2f) << i;
  }
  Fft128Inverse(sse2.data());
  internal::Fft128InversePlain(plain.data());
  Vrtc_rdft(128, -1, general.data(), ip, w);
  for (int i = 0; i < 128; ++i) {
    EXPECT_NEAR(sse2[i], plain[i], 1e-2f) << i;
    // After the inverse the samples are 64 times inputs of up to 1000, up to about 64000 in
    // magnitude, so 0.5 is a small relative tolerance.
    EXPECT_NEAR(sse2[i], general[i], 5e-1f) << i;
  }
}

// numpy's rfft: R_k = Re X_k, I_k = -Im X_k.
TEST(Fft128Test, MatchesNumpy) {
  // Without python3 the numpy comparison is skipped.
  if (test::FindTool("/usr/bin/python3").empty())
    NORVANE_SKIP_WITHOUT_TOOL("/usr/bin/python3 is missing");
  const Block x = RandomBlock(3);
  std::string input;
  // std::to_string prints six decimals, so numpy receives rounded values.
  for (float v : x)
    input += std::to_string(v) + " ";
  const test::CommandResult result = test::RunPythonScript(R"PY(
import sys
import numpy as np
x = np.array([float(v) for v in open(sys.argv[1]).read().split()])
X = np.fft.rfft(x)
packed = [X[0].real, X[64].real]
for k in range(1, 64):
    packed += [X[k].real, -X[k].imag]
print(" ".join("%.6f" % v for v in packed))
)PY",
                                                           input);
  ASSERT_EQ(result.exit_status, 0) << result.output;
  std::istringstream values(result.output);
  Block expected;
  for (float& v : expected)
    ASSERT_TRUE(values >> v);
  // The transform of the values as printed, which is what numpy saw.
  Block y;
  std::istringstream parsed(input);
  for (float& v : y)
    parsed >> v;
  Fft128Forward(y.data());
  for (int i = 0; i < 128; ++i)
    EXPECT_NEAR(y[i], expected[i], 2e-2f) << i;
}

}  // namespace
}  // namespace vrtc
