/*
 * Checks SparseFIRFilter against a direct sum over the whole signal, with the input fed in chunks
 * of various sizes so that the history carried between calls is exercised. It also compares it
 * with the dense filter from CreateFirFilter at sparsity 1 and offset 0, and checks that the
 * factory and the constructor refuse empty or zero arguments.
 */
#include "common_audio/sparse_fir_filter.h"

#include <memory>
#include <random>
#include <vector>

#include "common_audio/fir_filter_factory.h"
#include "gtest/gtest.h"

namespace vrtc {
namespace {

// A fixed seed makes the taps and the signal the same on every run.
std::vector<float> Random(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> x(n);
  for (float& v : x)
    v = dist(rng);
  return x;
}

// Direct evaluation over the whole signal, history included.
std::vector<float> Reference(const std::vector<float>& x, const std::vector<float>& taps,
                             size_t sparsity, size_t offset) {
  std::vector<float> y(x.size(), 0.0f);
  for (size_t i = 0; i < x.size(); ++i) {
    for (size_t j = 0; j < taps.size(); ++j) {
      // A negative k lies before the signal start and adds nothing, which matches the filter's
      // zero-filled initial history.
      const long k = static_cast<long>(i) - static_cast<long>(j * sparsity + offset);
      if (k >= 0)
        y[i] += taps[j] * x[k];
    }
  }
  return y;
}

TEST(SparseFIRFilterTest, MatchesDirectEvaluationAcrossCallSizes) {
  struct Case {
    size_t taps;
    size_t sparsity;
    size_t offset;
    size_t chunk;
  } const kCases[] = {{1, 1, 0, 7}, {3, 1, 0, 1}, {4, 3, 1, 5}, {3, 3, 2, 40}, {5, 2, 0, 3}};
  for (const Case& c : kCases) {
    const std::vector<float> taps = Random(c.taps, 1);
    const std::vector<float> x = Random(120, 2);
    const std::vector<float> expected = Reference(x, taps, c.sparsity, c.offset);
    SparseFIRFilter filter(taps.data(), taps.size(), c.sparsity, c.offset);
    std::vector<float> y(x.size());
    for (size_t i = 0; i < x.size(); i += c.chunk) {
      // The last chunk can be short: 120 samples in chunks of 7 end with a single sample.
      const size_t n = std::min(c.chunk, x.size() - i);
      filter.Filter(x.data() + i, n, y.data() + i);
    }
    for (size_t i = 0; i < x.size(); ++i)
      ASSERT_NEAR(y[i], expected[i], 1e-5f) << c.taps << "/" << c.sparsity << "/" << c.offset;
  }
}

TEST(SparseFIRFilterTest, SparsityOneOffsetZeroEqualsTheDenseFilter) {
  const std::vector<float> taps = Random(9, 3);
  const std::vector<float> x = Random(480, 4);
  SparseFIRFilter sparse(taps.data(), taps.size(), 1, 0);
  // The dense filter is built for blocks of at most 160 samples, which matches the calls below.
  std::unique_ptr<FIRFilter> dense(CreateFirFilter(taps.data(), taps.size(), 160));
  ASSERT_TRUE(dense);
  std::vector<float> y_sparse(160);
  std::vector<float> y_dense(160);
  for (size_t b = 0; b < 3; ++b) {
    sparse.Filter(x.data() + b * 160, 160, y_sparse.data());
    dense->Filter(x.data() + b * 160, 160, y_dense.data());
    for (size_t i = 0; i < 160; ++i)
      ASSERT_NEAR(y_sparse[i], y_dense[i], 1e-5f);
  }
}

// The factory returns null for zero taps, null taps or a zero maximum block length.
TEST(FirFilterFactoryTest, RefusesEmptyInput) {
  const float taps[] = {1.0f};
  EXPECT_EQ(CreateFirFilter(taps, 0, 10), nullptr);
  EXPECT_EQ(CreateFirFilter(nullptr, 1, 10), nullptr);
  EXPECT_EQ(CreateFirFilter(taps, 1, 0), nullptr);
}

TEST(SparseFIRFilterDeathTest, NeedsTapsAndSparsity) {
  const float taps[] = {1.0f};
  // The death messages match the text of the constructor's checks.
  EXPECT_DEATH(SparseFIRFilter(taps, 0, 1, 0), "num_nonzero_coeffs >= 1");
  EXPECT_DEATH(SparseFIRFilter(taps, 1, 0, 0), "sparsity >= 1");
}

}  // namespace
}  // namespace vrtc
