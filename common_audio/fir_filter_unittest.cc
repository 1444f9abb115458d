/*
 * Tests the FIR filter against a direct convolution, checks that the plain and SSE2 dot products
 * agree exactly, and checks that oversized input is fatal.
 */
#include "common_audio/fir_filter.h"

#include <cmath>
#include <random>
#include <vector>

#include "common_audio/internal/four_lane_dot.h"
#include "common_audio/resampler/sinc_convolve.h"
#include "gtest/gtest.h"
#include "rtc_base/checks.h"

namespace {

// Seeded, so each run draws the same values in [-1, 1).
std::vector<float> RandomFilterFloats(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (auto& x : v)
    x = dist(rng);
  return v;
}

TEST(VrtcFirFilterTest, FiltersAcrossCallsLikeOneConvolution) {
  const std::vector<float> taps = RandomFilterFloats(7, 1);  // padded to 8
  const std::vector<float> x = RandomFilterFloats(300, 2);
  vrtc::FIRFilterNEON filter(taps.data(), taps.size(), 160);
  std::vector<float> out(300);
  filter.Filter(x.data(), 160, out.data());
  // The second call continues from the first call's history, so 160 + 140 samples must match one
  // convolution of all 300.
  filter.Filter(x.data() + 160, 140, out.data() + 160);
  for (size_t i = 0; i < x.size(); ++i) {
    double expected = 0;
    // k <= i stands in for the zero history that a fresh filter starts from.
    for (size_t k = 0; k < taps.size() && k <= i; ++k)
      expected += taps[k] * x[i - k];
    EXPECT_NEAR(expected, out[i], 1e-5) << i;
  }
}

TEST(VrtcFirFilterTest, FourLaneFormsAreEqual) {
  for (size_t n : {4u, 32u, 128u}) {
    const std::vector<float> a = RandomFilterFloats(n, 3 + n), b = RandomFilterFloats(n, 4 + n);
    // Exact equality, not nearness: both forms add the products and combine the lanes in the same
    // order.
    EXPECT_EQ(vrtc::internal::FourLaneDotPlain(a.data(), b.data(), n),
              vrtc::internal::FourLaneDotSse2(a.data(), b.data(), n));
  }
  alignas(16) float input[32];
  const std::vector<float> x = RandomFilterFloats(32, 9);
  std::copy(x.begin(), x.end(), input);
  const std::vector<float> k1 = RandomFilterFloats(32, 10), k2 = RandomFilterFloats(32, 11);
  for (double f : {0.0, 0.3, 1.0}) {
    EXPECT_EQ(vrtc::SincConvolvePlain(input, k1.data(), k2.data(), f),
              vrtc::SincConvolve(input, k1.data(), k2.data(), f));
  }
}

TEST(VrtcFirFilterDeathTest, InputAboveTheMaximumIsFatal) {
  rtc::check_internal::SetFatalPauseMsForTesting(0);
  const float taps[] = {1.0f};
  vrtc::FIRFilterNEON filter(taps, 1, 10);
  std::vector<float> in(11), out(11);
  // Eleven samples exceed the maximum of 10, and the pattern matches the condition of the failed
  // check.
  EXPECT_DEATH(filter.Filter(in.data(), 11, out.data()), "length <= max_input_length_");
}

}  // namespace
