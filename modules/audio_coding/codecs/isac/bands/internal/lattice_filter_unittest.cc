#include "modules/audio_coding/codecs/isac/bands/internal/lattice_filter.h"

#include <cmath>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/codecs/isac/bands/internal/upper_band_lpc.h"
#include "modules/audio_coding/codecs/isac/parameters/lpc_conversions.h"

namespace vrtc {
namespace {

// Stable random models: random reflection coefficients stepped up to the
// direct form (an independent route from the filter's own step-down).
std::vector<double> RandomModels(int order, int subframes, std::mt19937* rng) {
  std::uniform_real_distribution<double> reflection(-0.85, 0.85);
  std::uniform_real_distribution<double> gain(0.2, 3.0);
  std::vector<double> models;
  for (int sub = 0; sub < subframes; ++sub) {
    std::vector<double> a(order + 1, 0.0);
    a[0] = 1.0;
    for (int i = 1; i <= order; ++i) {
      const double k = reflection(*rng);
      std::vector<double> previous = a;
      for (int j = 1; j < i; ++j)
        a[j] = previous[j] + k * previous[i - j];
      a[i] = k;
    }
    models.push_back(gain(*rng));
    models.insert(models.end(), a.begin() + 1, a.end());
  }
  return models;
}

TEST(IsacLatticeFilterTest, AnalysisIsTheGainTimesTheDirectFormFilter) {
  std::mt19937 rng(3);
  std::normal_distribution<float> noise(0.0f, 1000.0f);
  for (int order : {4, 6, 12}) {
    // One model throughout: a lattice whose coefficients change is not a
    // direct-form filter with changing coefficients.
    const int subframes = 6;
    const std::vector<double> one = RandomModels(order, 1, &rng);
    std::vector<double> models;
    for (int sub = 0; sub < subframes; ++sub)
      models.insert(models.end(), one.begin(), one.end());
    std::vector<float> in(40 * subframes);
    for (float& x : in)
      x = noise(rng);
    std::vector<float> out(in.size());
    IsacLatticeState state{};
    IsacLatticeAnalysis(models.data(), order, subframes, in.data(), out.data(),
                        &state);
    // Direct form in double precision over the whole signal (zero history).
    for (size_t n = 0; n < in.size(); ++n) {
      const double* model = &models[(n / 40) * (order + 1)];
      double y = in[n];
      for (int i = 1; i <= order && i <= static_cast<int>(n); ++i)
        y += model[i] * in[n - i];
      y *= model[0];
      EXPECT_NEAR(out[n], y, 1e-3 * (std::fabs(y) + 1000.0))
          << "order " << order << " sample " << n;
    }
  }
}

TEST(IsacLatticeFilterTest, SynthesisRestoresTheAnalysisInputAcrossCalls) {
  std::mt19937 rng(5);
  std::normal_distribution<float> noise(0.0f, 3000.0f);
  for (int order : {4, 6, 12}) {
    IsacLatticeState analysis{};
    IsacLatticeState synthesis{};
    // Several frames, so the state carries across calls and model changes.
    for (int frame = 0; frame < 4; ++frame) {
      const std::vector<double> models = RandomModels(order, 6, &rng);
      float in[240], filtered[240], restored[240];
      for (float& x : in)
        x = noise(rng);
      IsacLatticeAnalysis(models.data(), order, 6, in, filtered, &analysis);
      IsacLatticeSynthesis(models.data(), order, 6, filtered, restored,
                           &synthesis);
      for (int n = 0; n < 240; ++n)
        // Single precision: a few parts in 10^4 of the signal level.
        ASSERT_NEAR(restored[n], in[n], 0.5) << "order " << order;
    }
  }
}

TEST(IsacUpperBandLpcTest, InterpolationHitsTheVectorsAtTheirSubframes) {
  double lars16[16];
  double lars12[8];
  for (int i = 0; i < 16; ++i)
    lars16[i] = 0.1 * ((i * 7) % 11) - 0.4;
  for (int i = 0; i < 8; ++i)
    lars12[i] = lars16[i + 4];
  double polys16[12 * 5];
  double polys12[6 * 5];
  ASSERT_EQ(IsacInterpolateUpperBandLars(lars16, 16, polys16), 12);
  ASSERT_EQ(IsacInterpolateUpperBandLars(lars12, 12, polys12), 6);
  EXPECT_EQ(IsacInterpolateUpperBandLars(lars12, 8, polys12), 0);
  auto expect_filter = [](const double* lar, const double* poly) {
    double a[5];
    IsacLarToPoly(lar, 4, a);
    for (int i = 0; i < 5; ++i)
      EXPECT_NEAR(poly[i], a[i], 1e-12);
  };
  // 16 kHz: the three new vectors at sub-frames 3, 7 and 11; sub-frame 1
  // lies halfway between the previous vector and the first new one.
  expect_filter(lars16 + 4, polys16 + 3 * 5);
  expect_filter(lars16 + 8, polys16 + 7 * 5);
  expect_filter(lars16 + 12, polys16 + 11 * 5);
  double halfway[4];
  for (int i = 0; i < 4; ++i)
    halfway[i] = 0.5 * (lars16[i] + lars16[4 + i]);
  expect_filter(halfway, polys16 + 1 * 5);
  // 12 kHz: the two vectors at the first and last sub-frame.
  expect_filter(lars12, polys12);
  expect_filter(lars12 + 4, polys12 + 5 * 5);
}

}  // namespace
}  // namespace vrtc
