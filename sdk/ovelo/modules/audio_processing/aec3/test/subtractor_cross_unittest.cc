// The engine's linear stage against the SDK's: with one render and one
// capture channel, the default configuration and the coarse-filter reset
// hangover switched off, the engine's subtractor gives the SDK subtractor's
// outputs sample for sample over the same aligned render and capture (this
// test is built against the SDK's headers; the engine side comes through a
// plain-typed probe). With the hangover on, the refined filter's leakage
// differs after a reseed, and so do the outputs.
#include <array>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_processing/aec3/aec3_settings.h"
#include "modules/audio_processing/aec3/echo_subtractor.h"
#include "modules/audio_processing/aec3/narrow_band_detector.h"
#include "sdk/ovelo/modules/audio_processing/aec3/test/aligned_render_rings.h"
#include "sdk/ovelo/modules/audio_processing/aec3/test/subtractor_probe.h"

namespace {

using Block = std::array<float, 64>;

constexpr int kCrossExitInitialStateBlock = 300;

// Speech-like bursts of noise through a two-tap echo path, near-end noise,
// and a loud stretch that clips the error.
void MakeCrossSignals(std::vector<Block>* render, std::vector<Block>* capture) {
  std::mt19937 rng(21);
  std::normal_distribution<float> unit(0.f, 1.f);
  std::vector<float> x_line(400, 0.f);
  const size_t blocks = 2000;
  render->resize(blocks);
  capture->resize(blocks);
  for (size_t b = 0; b < blocks; ++b) {
    const float level = (b / 150) % 3 == 2 ? 100.f : 4000.f;
    // A loud near-end stretch that the filters cannot remove.
    const float near_end = b >= 1700 && b < 1720 ? 40000.f : 20.f;
    for (size_t i = 0; i < 64; ++i) {
      const float x = level * unit(rng);
      x_line.erase(x_line.begin());
      x_line.push_back(x);
      (*render)[b][i] = x;
      (*capture)[b][i] =
          0.6f * x_line[399 - 37] - 0.2f * x_line[399 - 130] + near_end * unit(rng);
    }
  }
}

std::vector<ovelo_test::SubtractorBlock> RunSdkSubtractor(const std::vector<Block>& render,
                                                          const std::vector<Block>& capture) {
  const vrtc::Aec3Settings settings;
  vrtc::EchoSubtractor subtractor(settings, 1, 1, vrtc::DetectAec3Optimization());
  vrtc::NarrowBandDetector detector(settings);
  vrtc::aec3_test_rings::AlignedRenderRings rings(40, 1);
  std::vector<vrtc::SubtractorResult> results(1);
  std::vector<ovelo_test::SubtractorBlock> out(render.size());
  for (size_t b = 0; b < render.size(); ++b) {
    if (static_cast<int>(b) == kCrossExitInitialStateBlock)
      subtractor.ExitInitialState();
    const vrtc::RenderHistoryView& history = rings.Push({render[b]});
    detector.Update(history, size_t{0});
    subtractor.Process(history, std::vector<Block>{capture[b]}, detector, false, &results);
    const vrtc::SubtractorResult& r = results[0];
    out[b] = {r.e_refined, r.e_coarse,   r.s_refined,
              r.s_coarse,  r.E2_refined, r.E2_coarse, subtractor.coarse_filter_reseeded(0)};
  }
  return out;
}

TEST(OveloSubtractorCrossTest, WithoutTheHangoverTheEngineGivesTheSdkOutputs) {
  std::vector<Block> render, capture;
  MakeCrossSignals(&render, &capture);
  const auto sdk = RunSdkSubtractor(render, capture);
  const auto engine = ovelo_test::RunEngineSubtractor(render, capture, /*kill_hangover=*/true,
                                                      kCrossExitInitialStateBlock);
  ASSERT_EQ(engine.size(), sdk.size());
  int reseeds = 0;
  bool clipped = false;
  for (size_t b = 0; b < sdk.size(); ++b) {
    ASSERT_EQ(engine[b].e_refined, sdk[b].e_refined) << b;
    ASSERT_EQ(engine[b].e_coarse, sdk[b].e_coarse) << b;
    ASSERT_EQ(engine[b].s_refined, sdk[b].s_refined) << b;
    ASSERT_EQ(engine[b].s_coarse, sdk[b].s_coarse) << b;
    ASSERT_EQ(engine[b].E2_refined, sdk[b].E2_refined) << b;
    ASSERT_EQ(engine[b].E2_coarse, sdk[b].E2_coarse) << b;
    ASSERT_EQ(engine[b].coarse_reseeded, sdk[b].coarse_reseeded) << b;
    reseeds += sdk[b].coarse_reseeded ? 1 : 0;
    for (float e : sdk[b].e_refined)
      clipped = clipped || e == 32767.f || e == -32768.f;
  }
  // The run exercised the reseed and the clamp.
  EXPECT_GT(reseeds, 0);
  EXPECT_TRUE(clipped);

  const auto with_hangover = ovelo_test::RunEngineSubtractor(
      render, capture, /*kill_hangover=*/false, kCrossExitInitialStateBlock);
  bool differs = false;
  for (size_t b = 0; b < sdk.size() && !differs; ++b)
    differs = with_hangover[b].e_refined != sdk[b].e_refined;
  EXPECT_TRUE(differs);
}

}  // namespace
