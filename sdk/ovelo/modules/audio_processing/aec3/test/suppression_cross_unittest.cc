// The shared suppression classes as the engine builds them give the SDK's
// results sample for sample on the same inputs (one capture channel, the
// SDK's defaults): the suppression filter's three bands, the averaged
// near end, the comfort noise spectrum and the nearend decisions.
#include <random>

#include "gtest/gtest.h"
#include "sdk/ovelo/modules/audio_processing/aec3/test/suppression_cross_runner.h"
#include "sdk/ovelo/modules/audio_processing/aec3/test/suppression_probe.h"

namespace {

ovelo_test::SuppressionCrossInput RandomSuppressionInput(int blocks) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> unit(0.f, 1.f);
  std::normal_distribution<float> sample(0.f, 1000.f);
  ovelo_test::SuppressionCrossInput in;
  for (int b = 0; b < blocks; ++b) {
    ovelo_test::Bins65 g, re, im, power, nearend, echo;
    // Phases of near-end talk (echo well below it) and of strong echo.
    const bool talk = (b / 100) % 2 == 0;
    for (size_t k = 0; k < 65; ++k) {
      g[k] = unit(rng);
      re[k] = sample(rng);
      im[k] = sample(rng);
      power[k] = 1e4f * unit(rng);
      nearend[k] = (talk ? 1e7f : 1e4f) * (0.5f + unit(rng));
      echo[k] = (talk ? 1e5f : 1e6f) * (0.5f + unit(rng));
    }
    ovelo_test::Samples64 band1, band2;
    for (size_t i = 0; i < 64; ++i) {
      band1[i] = sample(rng);
      band2[i] = sample(rng);
    }
    in.gain.push_back(g);
    in.E_re.push_back(re);
    in.E_im.push_back(im);
    in.high_bands_gain.push_back(unit(rng));
    in.band1.push_back(band1);
    in.band2.push_back(band2);
    in.capture_power.push_back(power);
    in.nearend.push_back(nearend);
    in.residual_echo.push_back(echo);
    in.saturated.push_back(b % 37 == 0);
  }
  return in;
}

TEST(OveloSuppressionCrossTest, EngineBuildGivesTheSdkResults) {
  const ovelo_test::SuppressionCrossInput in = RandomSuppressionInput(1200);
  const ovelo_test::SuppressionCrossOutput sdk = vrtc::suppression_cross::Run(in);
  const ovelo_test::SuppressionCrossOutput engine = ovelo_test::RunEngineSuppression(in);
  ASSERT_EQ(engine.blocks.size(), sdk.blocks.size());
  int nearend_blocks = 0;
  for (size_t b = 0; b < sdk.blocks.size(); ++b) {
    ASSERT_EQ(engine.blocks[b], sdk.blocks[b]) << b;
    ASSERT_EQ(engine.averaged_nearend[b], sdk.averaged_nearend[b]) << b;
    ASSERT_EQ(engine.noise_spectrum[b], sdk.noise_spectrum[b]) << b;
    ASSERT_EQ(engine.nearend_state[b], sdk.nearend_state[b]) << b;
    nearend_blocks += sdk.nearend_state[b];
  }
  // Both decisions occur.
  EXPECT_GT(nearend_blocks, 100);
  EXPECT_LT(nearend_blocks, 1100);
}

}  // namespace
