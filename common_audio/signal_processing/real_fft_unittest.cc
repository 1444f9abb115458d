// The 16-bit FFTs: refusals, the scaling contract and agreement with
// numpy.fft.

#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common_audio/signal_processing/real_fft.h"
#include "common_audio/test/reference_model.h"
#include "gtest/gtest.h"
#include "test/run_command.h"

namespace {

TEST(VrtcSplFftTest, RefusesMoreThan1024Points) {
  std::vector<int16_t> data(4096, 7);
  const std::vector<int16_t> before = data;
  EXPECT_EQ(-1, VrtcSpl_ComplexFFT(data.data(), 11, 0));
  EXPECT_EQ(-1, VrtcSpl_ComplexIFFT(data.data(), 11, 1));
  EXPECT_EQ(before, data);
  EXPECT_EQ(nullptr, VrtcSpl_CreateRealFFT(11));
  EXPECT_EQ(nullptr, VrtcSpl_CreateRealFFT(-1));
}

TEST(VrtcSplFftTest, ForwardThenInverseReturnsTheScaledInput) {
  RealFFT* fft = VrtcSpl_CreateRealFFT(7);
  ASSERT_NE(nullptr, fft);
  std::vector<int16_t> x(128);
  for (size_t i = 0; i < x.size(); ++i)
    x[i] = static_cast<int16_t>(std::lround(20000 * std::sin(2 * M_PI * 5 * i / 128.0)));
  std::vector<int16_t> spectrum(130 + 2, 12345);
  EXPECT_EQ(0, VrtcSpl_RealForwardFFT(fft, x.data(), spectrum.data()));
  // Exactly 130 values written.
  EXPECT_EQ(12345, spectrum[130]);
  // The DFT of A sin(2 pi 5 i / n) is -i A n / 2 at bin 5; the forward
  // transform divides it by n, leaving -i A / 2.
  EXPECT_NEAR(0, spectrum[10], 2);
  EXPECT_NEAR(-10000, spectrum[11], 40);

  std::vector<int16_t> back(128);
  const int scaling = VrtcSpl_RealInverseFFT(fft, spectrum.data(), back.data());
  ASSERT_GE(scaling, 0);
  // The unnormalised inverse of DFT / n is the input itself; the inverse
  // divides only by its stage shifts, so back = x / 2^scaling.
  for (size_t i = 0; i < x.size(); ++i)
    EXPECT_NEAR(x[i] / std::ldexp(1.0, scaling), back[i], 3.0) << i;
  VrtcSpl_FreeRealFFT(fft);
}

TEST(VrtcSplFftTest, AgreesWithNumpy) {
  if (!test::ToolAvailable("python3:numpy"))
    TOOL_MISSING_SKIP_OR_FAIL("python3-numpy");
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> dist(-16000, 16000);
  std::ostringstream input;
  std::vector<std::vector<int16_t>> outputs;
  for (int order : {1, 4, 7, 8, 10}) {
    RealFFT* fft = VrtcSpl_CreateRealFFT(order);
    const int n = 1 << order;
    std::vector<int16_t> x(n), spectrum(n + 2);
    for (auto& v : x)
      v = static_cast<int16_t>(dist(rng));
    VrtcSpl_RealForwardFFT(fft, x.data(), spectrum.data());
    input << n;
    for (int16_t v : x)
      input << " " << v;
    for (int16_t v : spectrum)
      input << " " << v;
    input << "\n";
    VrtcSpl_FreeRealFFT(fft);
  }
  // The forward transform is the DFT divided by n; each stage rounds once.
  static const char kScript[] = R"(
import sys
import numpy as np
for line in open(sys.argv[1]):
    v = [int(t) for t in line.split()]
    n = v[0]
    x = np.array(v[1:1 + n], dtype=float)
    ours = np.array(v[1 + n:], dtype=float)
    ref = np.fft.rfft(x) / n
    ref = np.column_stack([ref.real, ref.imag]).ravel()
    err = np.max(np.abs(ours - ref))
    print(n, "%.2f" % err)
)";
  const test::CommandResult result = test::RunPythonScript(kScript, input.str());
  ASSERT_EQ(0, result.exit_status) << result.output;
  std::istringstream lines(result.output);
  int n = 0;
  double error = 0;
  int count = 0;
  while (lines >> n >> error) {
    // One unit of rounding per stage at most.
    EXPECT_LE(error, 1.0 + std::log2(n)) << n;
    ++count;
  }
  EXPECT_EQ(5, count);
}

TEST(VrtcSplFftTest, InverseScalesOnlyAsFarAsNeeded) {
  // A small spectrum needs no stage shift; a loud one does.
  std::vector<int16_t> quiet(2 * 16, 0), loud(2 * 16, 0);
  quiet[2] = 100;
  loud[0] = 30000;
  loud[2] = 30000;
  EXPECT_EQ(0, VrtcSpl_ComplexIFFT(quiet.data(), 4, 0));
  EXPECT_GT(VrtcSpl_ComplexIFFT(loud.data(), 4, 1), 0);
}

}  // namespace
