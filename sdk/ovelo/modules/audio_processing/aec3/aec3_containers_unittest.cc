// The block shapes, transforms and containers the engine's echo canceller
// takes from the SDK, as built into the engine, and the engine's own
// convergence analyzer.
#include <array>
#include <cmath>
#include <random>
#include <sstream>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_processing/aec3/aec3_common.h"
#include "modules/audio_processing/aec3/block_fft.h"
#include "modules/audio_processing/aec3/echo_path_delay_search.h"
#include "modules/audio_processing/aec3/filter_convergence_analyzer.h"
#include "modules/audio_processing/aec3/internal/echo_canceller3_parts.h"
#include "modules/audio_processing/aec3/render_decimator.h"
#include "test/run_command.h"
#include "test/tool_check.h"

namespace vrtc {
namespace ovelo {
namespace {

// FastLog2 is an approximation: it gives about 0.0573 at 1 and 1.0573 at 2, the same offset at
// both points, so their difference is still exactly 1.
TEST(OveloAec3CommonTest, FastLog2IsExactEnoughAtOneAndTwo) {
  EXPECT_NEAR(FastLog2(1.0f), 0.0573f, 5e-5f);
  EXPECT_NEAR(FastLog2(2.0f), 1.0573f, 5e-5f);
}

// The inverse returns the input scaled by 64, with no normalization. The tolerance, 64 x 32768 x
// 1e-5 (about 21), covers float rounding at full 16-bit scale. A real input must give zero
// imaginary parts at DC and at bin kFftLengthBy2.
TEST(OveloAec3CommonTest, FftThenIfftGivesSixtyFourTimesTheInput) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> sample(-32768.f, 32767.f);
  std::array<float, kFftLength> x, original;
  for (float& v : x) v = sample(rng);
  original = x;
  BlockFft fft;
  ComplexSpectrum X;
  fft.Fft(&x, &X);
  EXPECT_EQ(X.im[0], 0.f);
  EXPECT_EQ(X.im[kFftLengthBy2], 0.f);
  std::array<float, kFftLength> back;
  fft.Ifft(X, &back);
  for (size_t i = 0; i < kFftLength; ++i) {
    EXPECT_NEAR(back[i], 64.f * original[i], 64.f * 32768.f * 1e-5f) << i;
  }
}

// With the rectangular window, the DC bin is the plain sum of the block's ones, 64, and the zero
// padding adds nothing.
TEST(OveloAec3CommonTest, ZeroPaddedFftOfOnesHasSixtyFourAtDc) {
  std::array<float, kBlockSize> ones;
  ones.fill(1.f);
  BlockFft fft;
  ComplexSpectrum X;
  fft.ZeroPaddedFft(ones, BlockFft::Window::kRectangular, &X);
  EXPECT_FLOAT_EQ(X.re[0], 64.f);
  EXPECT_EQ(X.im[0], 0.f);
  EXPECT_EQ(X.im[kFftLengthBy2], 0.f);
}

// One channel of two bands through the fixed capture delay, over three
// frames: delay 0 leaves the frame alone, delay 1 shifts by one sample across
// frame boundaries, and a delay longer than a frame carries whole frames.
TEST(OveloAec3CommonTest, CaptureDelayLineDelaysEveryBandAcrossCalls) {
  constexpr size_t kFrame = 160;
  // Delay 200 is longer than a 160-sample frame. The first output frame and samples 160..199 are
  // zeros, and input sample 0 (value 1) comes out at index 200.
  for (size_t delay : {size_t{0}, size_t{1}, size_t{200}}) {
    aec3_internal::CaptureDelayLine line(/*num_bands=*/2, kFrame, delay);
    std::vector<float> input(3 * kFrame);
    for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>(i + 1);
    std::vector<float> out0, out1;
    for (size_t f = 0; f < 3; ++f) {
      std::vector<float> band0(input.begin() + f * kFrame, input.begin() + (f + 1) * kFrame);
      std::vector<float> band1 = band0;
      for (float& v : band1) v = -v;
      float* bands[] = {band0.data(), band1.data()};
      line.Delay(bands);
      out0.insert(out0.end(), band0.begin(), band0.end());
      out1.insert(out1.end(), band1.begin(), band1.end());
    }
    for (size_t n = 0; n < out0.size(); ++n) {
      // With delay 1, out0[160] is input[159], 160: the last sample of frame 0 carried into frame
      // 1.
      const float expected = n < delay ? 0.f : input[n - delay];
      EXPECT_EQ(out0[n], expected) << "delay " << delay << " sample " << n;
      EXPECT_EQ(out1[n], -expected) << "delay " << delay << " sample " << n;
    }
  }
}

TEST(OveloAec3CommonTest, FirstSubFrameHoldsTheBlockOfZerosThenTheFirstBlock) {
  aec3_internal::BlockToFrameConverter assembler(/*num_bands=*/1, /*num_channels=*/2);
  Aec3Block block = MakeAec3Block(1, 2);
  for (size_t ch = 0; ch < 2; ++ch) {
    for (size_t i = 0; i < kBlockSize; ++i) block[0][ch][i] = 1.f + i + 100.f * ch;
  }
  // The -1 fill shows that every element gets written.
  std::vector<float> channel0(aec3_internal::kSubFrameLength, -1.f);
  std::vector<float> channel1(aec3_internal::kSubFrameLength, -1.f);
  // The first sub-frame lags by one block. Indices 0..63 hold zeros, and index 64 on holds the
  // block: 1, 2, ... in channel 0 and 101, 102, ... in channel 1.
  assembler.InsertBlockAndExtractSubFrame(block, {{channel0.data(), channel1.data()}});
  for (size_t i = 0; i < aec3_internal::kSubFrameLength; ++i) {
    EXPECT_EQ(channel0[i], i < 64 ? 0.f : 1.f + (i - 64)) << i;
    EXPECT_EQ(channel1[i], i < 64 ? 0.f : 101.f + (i - 64)) << i;
  }
}

// Only the three energies the analyzer reads are set; every other field keeps its default.
SubtractorResult Output(float y2, float e2_refined, float e2_coarse) {
  SubtractorResult r;
  r.y2 = y2;
  r.e2_refined = e2_refined;
  r.e2_coarse = e2_coarse;
  return r;
}

// Each row gives one result per channel. A channel counts as converged only when y2 is above
// 160000 (160000 fails, 160001 passes). The coarse flag needs y2 above 25600, and divergence needs
// y2 above 57600. Error energies of 90001 at y2 60000 count as diverged, but 1e9 at 57600 does
// not. With no channels, nothing converges and all_diverged holds vacuously.
TEST(OveloFilterConvergenceAnalyzerTest, ThresholdsAndChannelsAsTabled) {
  struct Case {
    const char* what;
    std::vector<SubtractorResult> outputs;
    std::vector<bool> converged;
    bool any_converged, any_coarse, all_diverged;
  };
  const Case kCases[] = {
      {"no channel", {}, {}, false, false, true},
      {"at 160000 exactly", {Output(160000.f, 0.f, 0.f)}, {false}, false, true, false},
      {"just above", {Output(160001.f, 0.f, 1e9f)}, {true}, true, false, false},
      {"strict coarse", {Output(200000.f, 1e9f, 9000.f)}, {true}, true, true, false},
      {"relaxed coarse only", {Output(30000.f, 1e9f, 5000.f)}, {false}, false, true, false},
      {"relaxed needs 25600+", {Output(25600.f, 1e9f, 0.f)}, {false}, false, false, false},
      {"diverged", {Output(60000.f, 90001.f, 90001.f)}, {false}, false, false, true},
      {"diverged needs 57600+", {Output(57600.f, 1e9f, 1e9f)}, {false}, false, false, false},
      {"one of two diverged",
       {Output(60000.f, 1e9f, 1e9f), Output(200000.f, 1000.f, 1e9f)},
       {false, true},
       true,
       false,
       false},
  };
  for (const Case& c : kCases) {
    FilterConvergenceAnalyzer analyzer(c.outputs.size());
    // Most rows expect different flags than these start values, so a flag Update failed to write
    // shows up as a mismatch.
    bool any = true, coarse = true, diverged = false;
    analyzer.Update(c.outputs, &any, &coarse, &diverged);
    EXPECT_EQ(analyzer.filters_converged(), c.converged) << c.what;
    EXPECT_EQ(any, c.any_converged) << c.what;
    EXPECT_EQ(coarse, c.any_coarse) << c.what;
    EXPECT_EQ(diverged, c.all_diverged) << c.what;
    // Resetting clears every channel's converged flag but keeps the channel count.
    analyzer.OnEchoPathChange();
    EXPECT_EQ(analyzer.filters_converged(), std::vector<bool>(c.outputs.size(), false));
  }
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc

// The SDK's clock-drift detector, decimator and call-jitter statistics as the
// engine builds them.
namespace vrtc {
namespace ovelo {
namespace {

// Feeds the delays in order and returns the level after the last one.
DelayDriftDetector::Level LevelAfter(DelayDriftDetector* detector, std::vector<int> delays) {
  for (int d : delays) detector->Update(d);
  return detector->level();
}

TEST(OveloAec3SharedLeavesTest, DriftDetectorCases) {
  using Level = DelayDriftDetector::Level;
  {
    DelayDriftDetector d;
    // Delays rising one step at a time go none, probable, verified; the later steps to 4 and 6
    // leave it verified.
    EXPECT_EQ(LevelAfter(&d, {1}), Level::kNone);
    EXPECT_EQ(LevelAfter(&d, {2}), Level::kProbable);
    EXPECT_EQ(LevelAfter(&d, {3}), Level::kVerified);
    EXPECT_EQ(LevelAfter(&d, {4, 6}), Level::kVerified);  // probable never lowers it
  }
  // Four consecutive delays 10..13 reach verified in any of these orders, while steps of 10 never
  // do.
  for (const std::vector<int>& history :
       {std::vector<int>{10, 11, 12, 13}, {10, 12, 11, 13}, {13, 11, 12, 10}}) {
    DelayDriftDetector d;
    EXPECT_EQ(LevelAfter(&d, history), Level::kVerified) << history[3];
  }
  {
    DelayDriftDetector d;
    EXPECT_EQ(LevelAfter(&d, {10, 20, 30, 40}), Level::kNone);
  }
  {
    DelayDriftDetector d;
    LevelAfter(&d, {1, 2, 3});
    // Verified survives 7500 repeats of the same delay and falls to none on the 7501st.
    EXPECT_EQ(LevelAfter(&d, std::vector<int>(7500, 3)), Level::kVerified);
    EXPECT_EQ(LevelAfter(&d, {3}), Level::kNone);  // the 7501st repeat
  }
  {
    DelayDriftDetector d;
    LevelAfter(&d, {1, 2, 3});
    LevelAfter(&d, std::vector<int>(7000, 3));
    // A changed delay restarts the repeat count, so the next 7000 repeats of 50 stay under the
    // limit and the level stays verified.
    LevelAfter(&d, {50});  // restarts the count
    EXPECT_EQ(LevelAfter(&d, std::vector<int>(7000, 50)), Level::kVerified);
  }
}

TEST(OveloAec3SharedLeavesTest, DecimatorAndRingOffsets) {
  for (size_t factor : {size_t{2}, size_t{4}, size_t{8}}) {
    RenderDecimator decimator(factor);
    std::array<float, kBlockSize> block{};
    std::vector<float> out(kBlockSize / factor, -1.f);
    // Each call yields kBlockSize / factor samples, e.g. 64 / 4 = 16, and a zero block gives
    // zeros.
    decimator.Decimate(rtc::ArrayView<const std::array<float, kBlockSize>>(&block, 1), false,
                       absl::MakeSpan(out));
    EXPECT_EQ(out, std::vector<float>(kBlockSize / factor, 0.f)) << factor;
    // DC is blocked at every factor.
    block.fill(1000.f);
    // After 200 blocks of a constant 1000, outputs within 1 of zero show the decimator passes no
    // DC.
    for (int n = 0; n < 200; ++n) {
      decimator.Decimate(rtc::ArrayView<const std::array<float, kBlockSize>>(&block, 1), false,
                         absl::MakeSpan(out));
    }
    for (float v : out) EXPECT_NEAR(v, 0.f, 1.f) << factor;
  }
  // The ring holds 2448 samples, so offsets wrap: 5 - 16 + 2448 = 2437, and 2440 + 16 - 2448 = 8.
  DownsampledRenderRing ring(2448, 0.f);
  EXPECT_EQ(ring.Offset(5, -16), 2437);
  EXPECT_EQ(ring.Offset(2440, 16), 8);
}

TEST(OveloAec3SharedLeavesTest, CallJitterStatisticsRuns) {
  struct Case {
    int renders_per_capture;
    int render_run;
  };
  // With one render before each capture, render runs are 1; with two, they are 2. Capture runs
  // stay 1 because captures never follow each other directly.
  for (const Case& c : {Case{1, 1}, Case{2, 2}}) {
    aec3_internal::CallJitterStatistics stats;
    for (int capture = 0; capture < 999; ++capture) {
      for (int r = 0; r < c.renders_per_capture; ++r) stats.OnRenderCall();
      stats.OnCaptureCall();
    }
    // 999 captures produce no report; the 1000th capture below produces the first.
    EXPECT_EQ(stats.reports(), 0);
    EXPECT_EQ(stats.render_run().max, c.render_run);
    EXPECT_EQ(stats.render_run().min, c.render_run);
    EXPECT_EQ(stats.capture_run().max, 1);
    for (int r = 0; r < c.renders_per_capture; ++r) stats.OnRenderCall();
    stats.OnCaptureCall();
    EXPECT_EQ(stats.reports(), 1);
  }
  aec3_internal::CallJitterStatistics capture_only;
  // 5000 capture calls with no render call produce no report at all.
  for (int n = 0; n < 5000; ++n) capture_only.OnCaptureCall();
  EXPECT_EQ(capture_only.reports(), 0);
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc

namespace vrtc {
namespace ovelo {
namespace {

// scipy's sosfilt over the decimator's filter tables, written out from their
// zeros, poles and gains, then every factor-th sample.
constexpr char kDecimatorModel[] = R"py(
import sys
import numpy as np
from scipy.signal import sosfilt
v = open(sys.argv[1]).read().split()
factor = int(v[0])
x = np.array([float(t) for t in v[1:]], dtype=np.float64)
def section(zero, pole, gain, mirror):
    if mirror:
        b = [gain, 0.0, -gain * zero[0] ** 2]
    else:
        b = [gain, -2 * zero[0] * gain, gain * (zero[0] ** 2 + zero[1] ** 2)]
    return b + [1.0, -2 * pole[0], pole[0] ** 2 + pole[1] ** 2]
if factor == 8:
    sos = [section((1, 0), (0.7601815, 0.46423542), 0.10330478, True)] * 5
elif factor == 4:
    sos = [section((-0.08873842, 0.99605495), (0.75916225, 0.23841065), 0.26250696, False),
           section((0.6227383, 0.7824302), (0.7489211, 0.5410152), 0.26250696, False),
           section((0.7110769, 0.7031142), (0.74895537, 0.63924617), 0.26250696, False)]
else:
    sos = [section((-1, 0), (0.1383323, 0.40743175), 0.22711797, False)] * 3
if factor != 8:
    sos.append(section((1, 0), (0.7271218, 0.21296903), 0.7570764, False))
y = sosfilt(np.array(sos), x)[::factor]
print(" ".join("%.9g" % t for t in y))
)py";

TEST(OveloAec3SharedLeavesTest, DecimatorMatchesScipySosfilt) {
  // Compares the decimator against scipy's sosfilt run by the model script on the same samples;
  // the test is skipped when python3 is absent.
  if (test::FindTool("/usr/bin/python3").empty()) {
    NORVANE_SKIP_WITHOUT_TOOL("Debian's python3 is not installed (scripts/install-deps.sh)");
  }
  // A fixed seed gives the same 20 blocks of noise (sigma 3000) on every run.
  std::mt19937 rng(21);
  std::normal_distribution<float> noise(0.f, 3000.f);
  constexpr int kBlocks = 20;
  std::vector<std::array<float, kBlockSize>> blocks(kBlocks);
  for (auto& block : blocks) {
    for (float& v : block) v = noise(rng);
  }
  for (size_t factor : {size_t{2}, size_t{4}, size_t{8}}) {
    RenderDecimator decimator(factor);
    std::vector<float> decimated;
    std::ostringstream input;
    // Nine significant digits are enough to round-trip a float, so the script filters the same
    // values the decimator saw.
    input.precision(9);
    input << factor;
    for (const auto& block : blocks) {
      for (float v : block) input << " " << v;
      std::vector<float> out(kBlockSize / factor);
      decimator.Decimate(rtc::ArrayView<const std::array<float, kBlockSize>>(&block, 1), false,
                         absl::MakeSpan(out));
      decimated.insert(decimated.end(), out.begin(), out.end());
    }
    const test::CommandResult result = test::RunPythonScript(kDecimatorModel, input.str());
    ASSERT_EQ(result.exit_status, 0) << result.output;
    std::istringstream model(result.output);
    // The decimator's output is 20 x 64 / factor samples, e.g. 160 at factor 8. The script must
    // supply one value within 0.05 for each, and running out of values fails the read check.
    for (size_t i = 0; i < decimated.size(); ++i) {
      double expected = 0;
      model >> expected;
      ASSERT_TRUE(model) << factor;
      ASSERT_NEAR(decimated[i], expected, 0.05) << factor << " " << i;
    }
  }
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
