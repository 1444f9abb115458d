/*
 * Drives a Limiter with 48 kHz stereo frames and checks the output samples against gains read from
 * the same table the limiter uses. Death tests cover sample rates that do not split into 20
 * sub-frames. A Python script with numpy recomputes the curve independently over a sweep of
 * levels.
 */
#include "modules/audio_processing/agc2/limiter.h"

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_processing/agc2/interpolated_gain_curve.h"
#include "test/run_command.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

// One 10 ms frame at 48 kHz, so each sub-frame is 24 samples.
constexpr size_t kFrame = 480;
constexpr size_t kSubFrame = kFrame / kSubFramesInFrame;

struct Stereo {
  Stereo() : left(kFrame, 0.0f), right(kFrame, 0.0f), pointers{left.data(), right.data()} {}
  AudioFrameView<float> view() { return AudioFrameView<float>(pointers, 2, kFrame); }
  // Fill makes the right channel the negated left, so checks also cover negative samples and the
  // clamp at -32768.
  void Fill(float value) {
    left.assign(kFrame, value);
    right.assign(kFrame, -value);
  }
  std::vector<float> left;
  std::vector<float> right;
  float* pointers[2];
};

// A separate curve per call keeps these look-ups out of the limiter's own region statistics.
float CurveGain(float level) {
  InterpolatedGainCurve curve("Test");
  return curve.LookUpGainToApply(level);
}

TEST(LimiterTest, LevelsUpToTheKneePassUnchanged) {
  Limiter limiter(48000, "Test");
  Stereo frame;
  for (int i = 0; i < 10; ++i) {
    // The knee start is the table's first point, where the gain is exactly 1, so exact equality
    // holds frame after frame.
    frame.Fill(30057.297f);
    limiter.Process(frame.view());
    for (size_t j = 0; j < kFrame; ++j) {
      ASSERT_EQ(frame.left[j], 30057.297f);
      ASSERT_EQ(frame.right[j], -30057.297f);
    }
  }
}

TEST(LimiterTest, SteadyLevelsScaleByTheirCurveSegment) {
  for (float level : {32767.0f, 34000.0f, 36766.3f, 50000.0f}) {
    SCOPED_TRACE(level);
    Limiter limiter(48000, "Test");
    Stereo frame;
    // The first frame ramps from the initial factor 1. In later frames every sub-frame factor is
    // the curve gain, so every sample is scaled alike.
    for (int i = 0; i < 3; ++i) {
      frame.Fill(level);
      limiter.Process(frame.view());
    }
    const float gain = CurveGain(level);
    // From 36766.3 up the curve is in saturation. At 50000 the gain is 0.65536, and the positive
    // side still clamps to 32767.
    if (level >= 36766.3f)
      EXPECT_FLOAT_EQ(gain, 32768.0f / level);
    else
      EXPECT_LT(gain, 1.0f);
    for (size_t j = 0; j < kFrame; ++j) {
      ASSERT_FLOAT_EQ(frame.left[j], std::min(32767.0f, level * gain));
      ASSERT_FLOAT_EQ(frame.right[j], std::max(-32768.0f, -level * gain));
    }
  }
}

TEST(LimiterTest, OnsetIsAttenuatedOneSubFrameAhead) {
  Limiter limiter(48000, "Test");
  Stereo frame;
  frame.Fill(1000.0f);
  limiter.Process(frame.view());
  // Quiet up to sub-frame 10, loud from there.
  for (size_t j = 0; j < kFrame; ++j) {
    // The look-ahead makes sub-frame 9's envelope loud, so its samples ramp from factor 1 toward
    // the loud gain while sub-frame 8 stays at exactly 1.
    const float v = j < 10 * kSubFrame ? 1000.0f : 36000.0f;
    frame.left[j] = v;
    frame.right[j] = v;
  }
  limiter.Process(frame.view());
  EXPECT_EQ(frame.left[9 * kSubFrame - 1], 1000.0f);
  EXPECT_LT(frame.left[10 * kSubFrame - 1], 1000.0f * 0.99f);
  // Sample 239 is the last of sub-frame 9's ramp: 1 + (g - 1) * 23 / 24, where g is the curve gain
  // at 36000.
  EXPECT_FLOAT_EQ(frame.left[10 * kSubFrame - 1],
                  1000.0f * (1.0f + (CurveGain(36000.0f) - 1.0f) / kSubFrame * (kSubFrame - 1)));
}

TEST(LimiterTest, AttackFollowsThePowerEightCurve) {
  Limiter limiter(48000, "Test");
  Stereo frame;
  frame.Fill(1000.0f);
  limiter.Process(frame.view());
  frame.Fill(36000.0f);
  // The previous factor is 1 and the new one is below it, which makes this an attack.
  limiter.Process(frame.view());
  const float current = CurveGain(36000.0f);
  // Sample 0 still gets factor 1 and clamps to 32767; by sample 23 the power curve has brought it
  // below full scale.
  EXPECT_LT(frame.left[kSubFrame - 1], 32767.0f);
  for (size_t j = 0; j < kSubFrame; ++j) {
    const float factor =
        std::pow(1.0f - static_cast<float>(j) / kSubFrame, 8.0f) * (1.0f - current) + current;
    EXPECT_FLOAT_EQ(frame.left[j], std::min(32767.0f, 36000.0f * factor)) << j;
  }
}

TEST(LimiterTest, EnvelopeDecaysPerSubFrameAfterTheSignalFalls) {
  Limiter limiter(48000, "Test");
  Stereo frame;
  frame.Fill(20000.0f);
  limiter.Process(frame.view());
  EXPECT_EQ(limiter.LastAudioLevel(), 20000.0f);
  frame.Fill(0.0f);
  // Silence adds nothing, so each sub-frame multiplies the level by 0.9998849, and 20000 becomes
  // about 19954 after 20.
  limiter.Process(frame.view());
  // The look-ahead stays within a frame, so all 20 sub-frames decay.
  EXPECT_NEAR(limiter.LastAudioLevel(), 20000.0f * std::pow(0.9998849f, 20.0f), 0.05f);
}

TEST(LimiterTest, FullScaleRandomInputStaysInInt16Range) {
  Limiter limiter(48000, "Test");
  Stereo frame;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(-32768.0f, 32767.0f);
  for (int i = 0; i < 200; ++i) {
    for (size_t j = 0; j < kFrame; ++j) {
      frame.left[j] = dist(rng);
      frame.right[j] = dist(rng);
    }
    limiter.Process(frame.view());
    // Process clamps every scaled sample, so these hold even where a ramped factor lags a peak.
    for (size_t j = 0; j < kFrame; ++j) {
      ASSERT_GE(frame.left[j], -32768.0f);
      ASSERT_LE(frame.left[j], 32767.0f);
      ASSERT_GE(frame.right[j], -32768.0f);
      ASSERT_LE(frame.right[j], 32767.0f);
    }
  }
}

TEST(LimiterTest, RegionStatistics) {
  InterpolatedGainCurve curve("Test");
  EXPECT_FALSE(curve.get_stats().available);
  // Two identity look-ups, then one each in knee (31000), limiter (35000) and saturation (40000).
  curve.LookUpGainToApply(100.0f);
  curve.LookUpGainToApply(100.0f);
  curve.LookUpGainToApply(31000.0f);
  curve.LookUpGainToApply(35000.0f);
  curve.LookUpGainToApply(40000.0f);
  const auto stats = curve.get_stats();
  EXPECT_TRUE(stats.available);
  EXPECT_EQ(stats.look_ups_identity_region, 2u);
  EXPECT_EQ(stats.look_ups_knee_region, 1u);
  EXPECT_EQ(stats.look_ups_limiter_region, 1u);
  EXPECT_EQ(stats.look_ups_saturation_region, 1u);
  EXPECT_EQ(stats.region, InterpolatedGainCurve::GainCurveRegion::kSaturation);
  EXPECT_EQ(stats.region_duration_frames, 0u);
}

TEST(LimiterDeathTest, RatesThatDoNotSplitIntoSubFramesAreFatal) {
  // 44110 gives 441.1 samples per frame and 44100 gives 441, which 20 does not divide; 22050 gives
  // 220.5.
  EXPECT_DEATH(Limiter(44110, "Test"), "is not evenly divisible by");
  EXPECT_DEATH(Limiter(44100, "Test"), "is not evenly divisible by");
  Limiter limiter(48000, "Test");
  EXPECT_DEATH(limiter.SetSampleRate(22050), "is not evenly divisible by");
}

// The gain curve against a numpy model of the look-up over a sweep of levels,
// which also checks that the table's pieces join up (a continuous curve) and
// that the output level never exceeds full scale past the knee.
TEST(LimiterTest, GainCurveMatchesNumpyModel) {
  if (test::FindTool("/usr/bin/python3").empty())
    NORVANE_SKIP_WITHOUT_TOOL("/usr/bin/python3 is missing");
  std::ostringstream input;
  input.precision(9);
  // One row per table point with nine significant digits, enough to read each float back exactly.
  for (size_t k = 0; k < kInterpolatedGainCurveTotalPoints; ++k) {
    input << InterpolatedGainCurve::approximation_params_x_[k] << " "
          << InterpolatedGainCurve::approximation_params_m_[k] << " "
          << InterpolatedGainCurve::approximation_params_q_[k] << "\n";
  }
  std::vector<float> levels;
  // A sweep from below the knee to well into saturation, plus the exact boundary levels and the
  // last table point.
  for (float level = 29000.0f; level < 40000.0f; level += 37.3f)
    levels.push_back(level);
  levels.insert(levels.end(), {30057.297f, 33724.844f, 36766.3f, 36575.0312f});
  std::ostringstream level_line;
  level_line.precision(9);
  for (float level : levels)
    level_line << level << " ";
  // searchsorted with side left matches std::lower_bound, so k - 1 is the piece the C++ code
  // picks. The clip only affects levels that the outer selections replace.
  const test::CommandResult result = test::RunPythonScript(R"PY(
import sys
import numpy as np
lines = open(sys.argv[1]).read().strip().split("\n")
table = np.array([[float(v) for v in l.split()] for l in lines[:32]], dtype=np.float32)
x, m, q = table[:, 0], table[:, 1], table[:, 2]
levels = np.array([float(v) for v in lines[32].split()], dtype=np.float32)
knee_start, max_input = np.float32(30057.297), np.float32(36766.3)
k = np.searchsorted(x, levels, side="left")
inside = m[np.clip(k - 1, 0, 31)] * levels + q[np.clip(k - 1, 0, 31)]
gain = np.where(levels <= knee_start, np.float32(1),
                np.where(levels >= max_input, np.float32(32768) / levels, inside))
# The pieces meet at the table points, and the curve is continuous into
# saturation.
joins = np.abs(m[:-1] * x[1:] + q[:-1] - (m[1:] * x[1:] + q[1:]))
assert joins.max() < 2e-3, joins.max()
assert abs(m[-1] * max_input + q[-1] - 32768 / max_input) < 2e-3
assert abs(m[0] * knee_start + q[0] - 1) < 1e-3
assert (levels[levels > 33724.844] * gain[levels > 33724.844]).max() <= 32768.5
print(" ".join("%.9g" % g for g in gain))
)PY",
                                                           input.str() + level_line.str());
  // A failed assertion in the script exits non-zero, and its output shows the offending value.
  ASSERT_EQ(result.exit_status, 0) << result.output;
  std::istringstream values(result.output);
  for (float level : levels) {
    double expected = 0;
    ASSERT_TRUE(values >> expected);
    EXPECT_NEAR(CurveGain(level), expected, 2e-6) << level;
  }
}

}  // namespace
}  // namespace vrtc
