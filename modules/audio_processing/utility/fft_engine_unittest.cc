/*
 * Checks FftEngine and NewFftSetup against exact references: which sizes get a setup, forward then
 * backward transforms returning the input times the size, SIMD and plain lanes agreeing,
 * FrequencyDomainConvolve matching a directly computed circular convolution, and ordered spectra
 * matching numpy. Each transform test loops over kConfigs, labels its failures with Name through
 * SCOPED_TRACE, and fills its inputs with FillRandom under a fixed seed, so buffers filled with
 * the same seed hold the same values.
 */
#include "modules/audio_processing/utility/fft_engine.h"

#include <cmath>
#include <complex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "test/run_command.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

// Within one build, a given seed yields the same sequence of values in [-1, 1), so a buffer
// refilled with the same seed matches the first one exactly.
void FillRandom(FloatBuffer* buffer, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  for (float& v : buffer->view())
    v = dist(rng);
}

struct Config {
  size_t size;
  FftType type;
  FftEngine::Lanes lanes;
};
// Plain lanes are exercised only for real transforms; both complex configurations use SIMD lanes.
const Config kConfigs[] = {
    {480, FftType::kReal, FftEngine::Lanes::kSimd},
    {512, FftType::kReal, FftEngine::Lanes::kSimd},
    {480, FftType::kReal, FftEngine::Lanes::kPlain},
    {512, FftType::kReal, FftEngine::Lanes::kPlain},
    {480, FftType::kComplex, FftEngine::Lanes::kSimd},
    {512, FftType::kComplex, FftEngine::Lanes::kSimd},
};

std::string Name(const Config& c) {
  return std::to_string(c.size) + (c.type == FftType::kReal ? " real" : " complex") +
         (c.lanes == FftEngine::Lanes::kSimd ? " simd" : " plain");
}

TEST(FftEngineTest, SetupOnlyForSizesWithSmallFactors) {
  EXPECT_TRUE(NewFftSetup(480, FftType::kReal));
  EXPECT_TRUE(NewFftSetup(512, FftType::kReal));
  EXPECT_TRUE(NewFftSetup(480, FftType::kComplex));
  // 4 * 7 * 32 = 896 gives n / 4 = 224 = 32 * 7, with the prime 7 above 5; likewise 4 * 11 * 16 =
  // 704 gives n / 4 = 176 = 16 * 11.
  EXPECT_FALSE(NewFftSetup(4 * 7 * 32, FftType::kReal));  // 7 divides n / 4
  EXPECT_FALSE(NewFftSetup(4 * 11 * 16, FftType::kComplex));
  EXPECT_FALSE(NewFftSetup(0, FftType::kReal));
  const auto setup = NewFftSetup(480, FftType::kReal);
  // A real 480-point transform has 480 / 2 = 240 complex values, which fill 240 / 4 = 60 four-lane
  // vectors, and ifac begins with that count.
  EXPECT_EQ(setup->ncvec, 60);
  EXPECT_EQ(setup->ifac[0], 60);
}

TEST(FftEngineTest, ForwardBackwardRoundTripsScaleBySize) {
  for (const Config& c : kConfigs) {
    SCOPED_TRACE(Name(c));
    FftEngine fft(c.size, c.type, c.lanes);
    auto in = fft.CreateBuffer();
    auto spectrum = fft.CreateBuffer();
    auto out = fft.CreateBuffer();
    FillRandom(in.get(), 1);
    // Both layouts must round-trip. The transforms are unscaled, so backward(forward(x)) is
    // fft_size times x, hence the division by c.size; in->size() counts floats, which is twice
    // fft_size for complex buffers.
    for (bool ordered : {true, false}) {
      fft.ForwardTransform(*in, spectrum.get(), ordered);
      fft.BackwardTransform(*spectrum, out.get(), ordered);
      for (size_t i = 0; i < in->size(); ++i)
        ASSERT_NEAR(out->data()[i] / c.size, in->data()[i], 1e-5f) << ordered << " " << i;
    }
    // In place.
    auto inplace = fft.CreateBuffer();
    // This uses the same seed as `in`, so the in-place result is checked against `in`'s values
    // without a copy.
    FillRandom(inplace.get(), 1);
    fft.ForwardTransform(*inplace, inplace.get(), false);
    fft.BackwardTransform(*inplace, inplace.get(), false);
    for (size_t i = 0; i < in->size(); ++i)
      ASSERT_NEAR(inplace->data()[i] / c.size, in->data()[i], 1e-5f);
  }
}

TEST(FftEngineTest, SimdAndPlainAgree) {
  for (size_t size : {480u, 512u}) {
    FftEngine simd(size, FftType::kReal, FftEngine::Lanes::kSimd);
    FftEngine plain(size, FftType::kReal, FftEngine::Lanes::kPlain);
    auto in = simd.CreateBuffer();
    auto a = simd.CreateBuffer();
    auto b = simd.CreateBuffer();
    FillRandom(in.get(), 2);
    simd.ForwardTransform(*in, a.get(), true);
    plain.ForwardTransform(*in, b.get(), true);
    // Only the first `size` floats are compared, which is the whole buffer for these real engines;
    // the 1e-4 tolerance allows for rounding differences between the two lane forms.
    for (size_t i = 0; i < size; ++i)
      ASSERT_NEAR(a->data()[i], b->data()[i], 1e-4f);
  }
}

// Spectra multiplied with FrequencyDomainConvolve and transformed back give
// the circular convolution, computed here directly.
TEST(FftEngineTest, ConvolutionEqualsDirectCircularConvolution) {
  for (const Config& c : kConfigs) {
    SCOPED_TRACE(Name(c));
    FftEngine fft(c.size, c.type, c.lanes);
    auto x = fft.CreateBuffer();
    auto y = fft.CreateBuffer();
    auto X = fft.CreateBuffer();
    auto Y = fft.CreateBuffer();
    auto acc = fft.CreateBuffer();
    auto result = fft.CreateBuffer();
    FillRandom(x.get(), 3);
    FillRandom(y.get(), 4);
    fft.ForwardTransform(*x, X.get(), false);
    fft.ForwardTransform(*y, Y.get(), false);
    for (float& v : acc->view())
      v = 0.0f;
    // The two half-scaled calls must add up to one full product, which shows that the accumulator
    // is added to rather than overwritten; acc was zeroed first, so the sum starts at zero.
    fft.FrequencyDomainConvolve(*X, *Y, acc.get(), 0.5f);
    fft.FrequencyDomainConvolve(*X, *Y, acc.get(), 0.5f);
    fft.BackwardTransform(*acc, result.get(), false);
    const size_t n = c.size;
    // Every seventh index is checked, and each check costs n products. The expected value is the
    // sum over j of x[j] y[(k - j) mod n], written as k + n - j so it stays non-negative in
    // size_t; the engine's result is divided by n because the backward transform is unscaled.
    for (size_t k = 0; k < n; k += 7) {
      if (c.type == FftType::kReal) {
        double sum = 0;
        for (size_t j = 0; j < n; ++j)
          sum += static_cast<double>(x->data()[j]) * y->data()[(k + n - j) % n];
        ASSERT_NEAR(result->data()[k] / n, sum, 1e-3) << k;
      } else {
        std::complex<double> sum = 0;
        for (size_t j = 0; j < n; ++j) {
          // Complex buffers interleave (re, im), so sample j sits at 2 j and 2 j + 1.
          const size_t m = (k + n - j) % n;
          sum += std::complex<double>(x->data()[2 * j], x->data()[2 * j + 1]) *
                 std::complex<double>(y->data()[2 * m], y->data()[2 * m + 1]);
        }
        ASSERT_NEAR(result->data()[2 * k] / n, sum.real(), 1e-3) << k;
        ASSERT_NEAR(result->data()[2 * k + 1] / n, sum.imag(), 1e-3) << k;
      }
    }
  }
}

TEST(FftEngineTest, OrderedSpectraMatchNumpy) {
  if (test::FindTool("/usr/bin/python3").empty())
    NORVANE_SKIP_WITHOUT_TOOL("/usr/bin/python3 is missing");
  std::ostringstream input;
  // Nine significant digits are enough for each float to read back as the same value, so numpy
  // transforms the same inputs as the engine.
  input.precision(9);
  std::vector<std::vector<float>> ours;
  for (const Config& c : kConfigs) {
    // SimdAndPlainAgree already ties plain lanes to SIMD lanes for real data, so only SIMD engines
    // are compared with numpy.
    if (c.lanes != FftEngine::Lanes::kSimd)
      continue;
    FftEngine fft(c.size, c.type);
    auto in = fft.CreateBuffer();
    auto out = fft.CreateBuffer();
    FillRandom(in.get(), 5);
    fft.ForwardTransform(*in, out.get(), true);
    ours.emplace_back(out->data(), out->data() + out->size());
    input << (c.type == FftType::kReal ? "real" : "complex");
    for (float v : in->view())
      input << " " << v;
    input << "\n";
  }
  // The script reads one line per configuration from the file named by its first argument. It
  // rearranges numpy's result into the engine's ordered layout, turning interleaved pairs into
  // complex samples for complex data.
  const test::CommandResult result = test::RunPythonScript(R"PY(
import sys
import numpy as np
for line in open(sys.argv[1]):
    f = line.split()
    x = np.array([float(v) for v in f[1:]])
    if f[0] == "real":
        X = np.fft.rfft(x)
        out = [X[0].real, X[-1].real]
        for k in range(1, len(x) // 2):
            out += [X[k].real, X[k].imag]
    else:
        X = np.fft.fft(x[0::2] + 1j * x[1::2])
        out = []
        for v in X:
            out += [v.real, v.imag]
    print(" ".join("%.7f" % v for v in out))
)PY",
                                                           input.str());
  ASSERT_EQ(result.exit_status, 0) << result.output;
  std::istringstream lines(result.output);
  // Output lines come in the same order as `ours`, one per SIMD configuration.
  for (const auto& spectrum : ours) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    std::istringstream values(line);
    for (size_t i = 0; i < spectrum.size(); ++i) {
      double expected = 0;
      ASSERT_TRUE(values >> expected);
      ASSERT_NEAR(spectrum[i], expected, 1e-3) << i;
    }
  }
}

TEST(FftEngineDeathTest, SizesWithoutSetupAreFatal) {
  // 896 has no setup, as checked above, so the constructor must abort with output matching
  // "setup_".
  EXPECT_DEATH(FftEngine(4 * 7 * 32, FftType::kReal), "setup_");
}

}  // namespace
}  // namespace vrtc
