/*
 * Checks the layer arithmetic twice: with hand-worked cases for each function, and against a
 * separate Python model fed 5000 seeded random records. Each record is one line of
 * whitespace-separated integers: three layer samples, the lowest layer, the down limit, b, u and
 * `layer`, nine stream figures, then the code's upgrade, downgrade and required-bitrate answers.
 * The script recomputes the three answers and prints a mismatch count. The model hard-codes the
 * default profile, screen bitrate and feedback thresholds, so the random settings leave those
 * fields at their defaults.
 */
#include "call/internal/mas_layer_math.h"

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "test/run_command.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

TEST(MASLayerMathTest, LayerSteps) {
  MASLayerSettings settings;  // valid layers 0, 1, 3; lowest 0; four down
  struct Case {
    int b, u, up, down;
  };
  const Case cases[] = {
      {1, 3, 3, 0},  // 1 → 3 straight (2 is not valid); 1 → floor 0
      {3, 3, 3, 1},  // 3 → 1 → 0
      {0, 3, 1, 0},
      {2, 3, 3, 1},
      {0, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.b << "/" << c.u);
    EXPECT_EQ(MASUpgradeLayer(settings, c.b, c.u), c.up);
    EXPECT_EQ(MASDowngradeLayer(settings, c.b, c.u), c.down);
  }
}

TEST(MASLayerMathTest, MaxDownLayerBlocksLowering) {
  MASLayerSettings settings;
  // With a limit of one the floor is 2, so lowering from 3 needs a valid layer at 2 or above.
  settings.max_down_layers = 1;
  // The next valid layer, 1, lies two below the user's 3.
  EXPECT_FALSE(MASLayerMayBeLowered(settings, 3, 3));
  settings.max_down_layers = 2;
  EXPECT_TRUE(MASLayerMayBeLowered(settings, 3, 3));
  EXPECT_FALSE(MASLayerMayBeLowered(settings, 0, 3));  // at the lowest already
  settings.max_down_layers = 1;
  // The floor max(0, 3 − 1) = 2 lies above every valid layer below b, so the floor itself is
  // returned.
  EXPECT_EQ(MASDowngradeLayer(settings, 3, 3), 2);  // the floor, not a valid layer
}

TEST(MASLayerMathTest, LossScaledSourceBitrate) {
  EXPECT_EQ(MASLossScaledSourceBitrate(1000, 0), 1200u);
  // All lost divides by 1, not by zero.
  EXPECT_EQ(MASLossScaledSourceBitrate(1000, 255), 1000u * 255 * 6 / 5);
  // 32-bit steps would wrap above 16,843,009 bps; these saturate instead.
  EXPECT_EQ(MASLossScaledSourceBitrate(20000000, 0), 24000000u);
  // 4e9 × 255 × 6 ÷ 5 far exceeds 2^32 − 1, so the result saturates.
  EXPECT_EQ(MASLossScaledSourceBitrate(4000000000u, 255), 4294967295u);
}

TEST(MASLayerMathTest, RequiredBitrateBounds) {
  MASLayerSettings settings;
  MASStreamFigures figures;
  figures.current_layer = 3;
  figures.source_estimate_bps = 800000;
  // Camera at layer 1 of 0..3 sends two of four layers' worth: 400 kbps.
  EXPECT_EQ(MASRequiredBitrate(settings, figures, 1), 400000u);
  // Capped at six times the layer's nominal rate.
  figures.source_estimate_bps = 8000000;
  // 8000000 × 1 ÷ 4 = 2000000 exceeds the cap of 6 × 100000.
  EXPECT_EQ(MASRequiredBitrate(settings, figures, 0), 600000u);
  // Muted by bandwidth: only the floor.
  figures.muted_by_bandwidth = true;
  // The estimate becomes 0, so layer 3's nominal 1100000 is the floor and the answer.
  EXPECT_EQ(MASRequiredBitrate(settings, figures, 3), 1100000u);
  // A screen share's floor is the screen bitrate, at its preferred layer.
  figures = MASStreamFigures();
  figures.is_screen = true;
  figures.bwe_prefer_spatial = 3;
  // The source estimate is 0, so only the 500000 screen floor remains at preferred layer 3.
  EXPECT_EQ(MASRequiredBitrate(settings, figures, 0), 500000u);
  // Fresh feedback counts.
  const std::vector<std::vector<uint32_t>> lists = {{}, {}, {}, {900000, 1}};
  figures.source_bitrates = &lists;
  figures.send_side_rtt_ms = 100;
  // Layer 3's first entry gives 900000 × 255 ÷ 255 × 6 ÷ 5 = 1080000, which lies under the cap of
  // 6 × 1100000.
  EXPECT_EQ(MASRequiredBitrate(settings, figures, 0), 1080000u);
  figures.since_send_side_feedback_ms = 3000;  // stale
  // The age check is strict, so an age equal to the 3000 ms threshold drops the feedback.
  EXPECT_EQ(MASRequiredBitrate(settings, figures, 0), 500000u);
}

TEST(MASLayerMathTest, SourceBitrateEstimate) {
  EXPECT_EQ(MASSourceBitrateEstimate(1000000, 0.0, 0.0), 1000000u);
  // 50 % loss implies redundancy 1.0, so the received rate doubles.
  EXPECT_EQ(MASSourceBitrateEstimate(1000000, 0.0, 50.0), 2000000u);
  // The stated 1.5 exceeds the implied 1.0, so it is used: 2.5 × 1000000.
  EXPECT_EQ(MASSourceBitrateEstimate(1000000, 1.5, 50.0), 2500000u);
  // Loss is capped at 85 %.
  EXPECT_EQ(MASSourceBitrateEstimate(100000, 0.0, 99.0), MASSourceBitrateEstimate(100000, 0.0, 85.0));
}

// The formulas again, written independently in Python, over seeded random
// records: each line holds the inputs and this code's three answers.
constexpr char kReferenceModel[] = R"PY(
import sys

U32 = 2**32 - 1

def up(valid, b, u):
    if b + 1 >= u:
        return u
    c = [l for l in valid if b + 1 <= l <= u - 1]
    return min(c) if c else u

def down(valid, lowest, maxdown, b, u):
    floor = max(lowest, u - maxdown)
    if b - 1 <= floor:
        return floor
    c = [l for l in valid if floor + 1 <= l <= b - 1]
    return max(c) if c else floor

def required(valid, lowest, profile, screen_bps, fig, layer):
    screen, muted, bwe, cur, src, rtt, since, fl, first = fig
    highest = valid[-1]
    i = bwe if screen else min(max(layer, lowest), highest)
    e = 0
    if not muted:
        e = src
        if not screen:
            e = 0 if cur < lowest else int(src * (i - lowest + 1) / (cur - lowest + 1))
    f = 0
    if rtt < 5000 and since < 3000 and first >= 0 and 0 <= i <= 3:
        d = 1 if fl == 255 else 255 - fl
        f = min(first * 255 // d * 6 // 5, U32)
    def prof(k):
        return profile[0] if k < 0 else profile[min(k, len(profile) - 1)]
    floor = screen_bps if screen else prof(i)
    cap = 6 * prof(i)
    return max(0, min(min(cap, max(floor, max(e, f))), U32))

bad = 0
for n, line in enumerate(open(sys.argv[1])):
    v = [int(x) for x in line.split()]
    valid = sorted(set(v[0:3]))
    lowest, maxdown, b, u, layer = v[3:8]
    fig = v[8:17]
    got = v[17:20]
    want = [up(valid, b, u), down(valid, lowest, maxdown, b, u),
            required(valid, lowest, [100000, 200000, 550000, 1100000], 500000, fig, layer)]
    if got != want:
        bad += 1
        if bad < 10:
            print("line", n, "inputs", v[:17], "code", got, "model", want)
print("mismatches", bad)
)PY";

TEST(MASLayerMathTest, MatchesIndependentModel) {
  // The model runs only where /usr/bin/python3 is found; otherwise the test is skipped.
  if (test::FindTool("/usr/bin/python3").empty()) {
    NORVANE_SKIP_WITHOUT_TOOL("/usr/bin/python3 is not installed");
  }
  // A fixed seed keeps the 5000 records the same on every run, so a reported mismatch line can be
  // reproduced.
  std::mt19937 rng(84);
  auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::ostringstream input;
  for (int n = 0; n < 5000; ++n) {
    MASLayerSettings settings;
    // Three draws from 0..3 after normalizing leave one to three distinct layers.
    settings.valid_layers = NormalizeValidLayers({pick(0, 3), pick(0, 3), pick(0, 3)});
    // The model takes the lowest layer from the record, so it is set to the smallest valid layer
    // for the code as well.
    settings.lowest_valid_layer = settings.valid_layers.front();
    settings.max_down_layers = pick(0, 4);
    // `layer` reaches −1 and 4 so that clamping below the lowest and above the highest valid layer
    // gets exercised.
    const int b = pick(0, 3), u = pick(0, 3), layer = pick(-1, 4);
    MASStreamFigures figures;
    figures.is_screen = pick(0, 3) == 0;
    figures.muted_by_bandwidth = pick(0, 4) == 0;
    figures.bwe_prefer_spatial = pick(0, 3);
    // −1 reaches the branch where a camera sends below the lowest layer.
    figures.current_layer = pick(-1, 3);
    figures.source_estimate_bps = static_cast<uint32_t>(pick(0, 20000000));
    figures.send_side_rtt_ms = static_cast<uint16_t>(pick(0, 6000));
    figures.since_send_side_feedback_ms = pick(0, 4000);
    figures.send_side_fraction_lost = static_cast<uint8_t>(pick(0, 255));
    // −1 stands for a null list pointer. Otherwise every layer gets {first, 7}, so the trailing 7
    // checks that only the first entry matters, and the model's 0..3 index bound matches the four
    // lists.
    const int first = pick(-1, 30000000);  // -1: no list announced
    std::vector<std::vector<uint32_t>> lists;
    if (first >= 0) {
      lists.assign(4, std::vector<uint32_t>{static_cast<uint32_t>(first), 7});
      figures.source_bitrates = &lists;
    }
    // Front, middle and back together hold every distinct layer of a normalized list of at most
    // three, which lets the model rebuild the list by sorting a set.
    input << settings.valid_layers.front() << ' ' << settings.valid_layers[settings.valid_layers.size() / 2]
          << ' ' << settings.valid_layers.back() << ' ' << settings.lowest_valid_layer << ' '
          << settings.max_down_layers << ' ' << b << ' ' << u << ' ' << layer << ' '
          << int{figures.is_screen} << ' ' << int{figures.muted_by_bandwidth} << ' '
          << figures.bwe_prefer_spatial << ' ' << figures.current_layer << ' '
          << figures.source_estimate_bps << ' ' << figures.send_side_rtt_ms << ' '
          << figures.since_send_side_feedback_ms << ' ' << int{figures.send_side_fraction_lost}
          << ' ' << first << ' ' << MASUpgradeLayer(settings, b, u) << ' '
          << MASDowngradeLayer(settings, b, u) << ' ' << MASRequiredBitrate(settings, figures, layer)
          << '\n';
  }
  const test::CommandResult result = test::RunPythonScript(kReferenceModel, input.str());
  // A nonzero exit status fails the test with the script's output attached.
  ASSERT_EQ(result.exit_status, 0) << result.output;
  // The script exits normally even on mismatches, so the test also searches its output for a zero
  // count.
  EXPECT_NE(result.output.find("mismatches 0"), std::string::npos) << result.output;
}

}  // namespace
}  // namespace vrtc
