/*
 * Tests the real DFT in two ways: a forward and inverse round trip over growing and shrinking
 * sizes, and a comparison of its packed output with numpy's rfft.
 */
#include "common_audio/rdft.h"

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common_audio/test/reference_model.h"
#include "gtest/gtest.h"
#include "test/run_command.h"

namespace {

std::vector<float> RandomFloats(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (auto& x : v)
    x = dist(rng);
  return v;
}

TEST(VrtcRdftTest, ForwardThenInverseReproducesTheInput) {
  // Shared across all sizes, so each size finds the tables that earlier sizes built.
  size_t ip[2 + 32] = {0};
  float w[kVrtcRdftMaxSize / 2];
  // Growing sizes rebuild the tables; a smaller one after a larger reuses
  // them.
  for (size_t n : {4u, 8u, 64u, 512u, 128u, 1024u, 16u}) {
    const std::vector<float> x = RandomFloats(n, static_cast<uint32_t>(n));
    std::vector<float> a = x;
    Vrtc_rdft(n, 1, a.data(), ip, w);
    Vrtc_rdft(n, -1, a.data(), ip, w);
    // The inverse returns n / 2 times the input, so 2 / n undoes it; for example, n = 8 gives back
    // 4 times the input.
    for (size_t i = 0; i < n; ++i)
      ASSERT_NEAR(x[i], a[i] * 2.0f / n, 1e-5) << n << " " << i;
  }
  // 1024 is the largest size, so both tables hold 1024 / 4 = 256 entries, which together fill w's
  // 512 floats.
  EXPECT_EQ(256u, ip[0]);
  EXPECT_EQ(256u, ip[1]);
}

TEST(VrtcRdftTest, AgreesWithNumpy) {
  if (!test::ToolAvailable("python3:numpy"))
    TOOL_MISSING_SKIP_OR_FAIL("python3-numpy");
  size_t ip[2 + 32] = {0};
  float w[kVrtcRdftMaxSize / 2];
  std::ostringstream input;
  // Nine significant digits let each float pass through text unchanged.
  input.precision(9);
  for (size_t n : {2u, 4u, 8u, 32u, 128u, 256u, 512u, 1024u}) {
    const std::vector<float> x = RandomFloats(n, 77 + static_cast<uint32_t>(n));
    std::vector<float> a = x;
    Vrtc_rdft(n, 1, a.data(), ip, w);
    // Each size writes one line: n, then the n inputs, then the n outputs.
    input << n;
    for (float v : x)
      input << " " << v;
    for (float v : a)
      input << " " << v;
    input << "\n";
  }
  // Packing: a[0] = R_0, a[1] = R_{n/2}, a[2k] = R_k, a[2k+1] = I_k with
  // I_k the negated imaginary part of numpy's DFT.
  static const char kScript[] = R"(
import sys
import numpy as np
for line in open(sys.argv[1]):
    v = [float(t) for t in line.split()]
    n = int(v[0])
    x = np.array(v[1:1 + n])
    ours = np.array(v[1 + n:])
    X = np.fft.rfft(x)
    ref = np.zeros(n)
    ref[0] = X[0].real
    ref[1] = X[n // 2].real
    for k in range(1, n // 2):
        ref[2 * k] = X[k].real
        ref[2 * k + 1] = -X[k].imag
    print(n, "%.3g" % (np.max(np.abs(ours - ref)) / max(1.0, np.max(np.abs(ref)))))
)";
  const test::CommandResult result = test::RunPythonScript(kScript, input.str());
  ASSERT_EQ(0, result.exit_status) << result.output;
  std::istringstream lines(result.output);
  size_t n = 0;
  double error = 0;
  int count = 0;
  // The script prints one "n error" pair per size, where the error is relative to the larger of 1
  // and the reference's peak.
  while (lines >> n >> error) {
    EXPECT_LT(error, 1e-5) << n;
    ++count;
  }
  // Eight sizes go in, so eight lines must come out; fewer means some sizes went unchecked.
  EXPECT_EQ(8, count) << result.output;
}

}  // namespace
