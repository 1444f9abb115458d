// The SDK's limiter built into the engine's namespace, with the engine's
// faster envelope decay.
#include "modules/audio_processing/agc2/limiter.h"

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_processing/agc2/interpolated_gain_curve.h"
#include "test/run_command.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"

namespace vrtc {
namespace ovelo {
namespace {

constexpr int kRate = 48000;
constexpr size_t kFrame = 480;
// The tests assume 20 sub-frames per frame: three frames give 60 look-ups, and one frame of decay
// is the per-sub-frame factor raised to the 20th power.
constexpr size_t kSubFrame = kFrame / kSubFramesInFrame;

// Owns the per-channel samples and a pointer array for AudioFrameView. The pointers stay valid
// because the vectors are never resized after construction.
class Frame {
 public:
  explicit Frame(size_t channels) : samples_(channels, std::vector<float>(kFrame, 0.0f)) {
    for (auto& channel : samples_) pointers_.push_back(channel.data());
  }
  AudioFrameView<float> view() { return AudioFrameView<float>(pointers_.data(), pointers_.size(), kFrame); }
  std::vector<float>& channel(size_t c) { return samples_[c]; }

 private:
  std::vector<std::vector<float>> samples_;
  std::vector<float*> pointers_;
};

void FillSquare(std::vector<float>* samples, size_t from, float amplitude) {
  // Even indices get +amplitude and odd ones -amplitude, so the peak equals |amplitude| in every
  // sub-frame.
  for (size_t i = from; i < samples->size(); ++i) (*samples)[i] = (i % 2 ? -amplitude : amplitude);
}

TEST(OveloLimiterTest, BelowTheKneeLeavesTheSignal) {
  Limiter limiter(kRate, "Agc2", kFastEnvelopeDecay);
  Frame frame(2);
  // Both amplitudes lie in the identity region, so the output must match the input bit for bit.
  FillSquare(&frame.channel(0), 0, 30000.0f);
  FillSquare(&frame.channel(1), 0, -12345.0f);
  const std::vector<float> left = frame.channel(0), right = frame.channel(1);
  for (int i = 0; i < 3; ++i) limiter.Process(frame.view());
  EXPECT_EQ(frame.channel(0), left);
  EXPECT_EQ(frame.channel(1), right);
  EXPECT_EQ(limiter.GetGainCurveStats().look_ups_identity_region, 60u);
}

// A loud square wave starting half-way: the sub-frame before it already sees
// its peak, so the gain falls there while the signal is still quiet.
TEST(OveloLimiterTest, LooksOneSubFrameAhead) {
  Limiter limiter(kRate, "Agc2", kFastEnvelopeDecay);
  Frame frame(1);
  std::vector<float>& x = frame.channel(0);
  // Sample 240 starts a sub-frame (10 × 24), so the quiet half and the loud half fill whole
  // sub-frames.
  const size_t jump = kFrame / 2;
  for (size_t i = 0; i < jump; ++i) x[i] = 1000.0f;
  FillSquare(&x, jump, 32767.0f);
  limiter.Process(frame.view());
  // Samples more than one sub-frame before the jump are untouched.
  for (size_t i = 0; i + kSubFrame < jump; ++i) ASSERT_EQ(x[i], 1000.0f) << i;
  EXPECT_EQ(x[jump - kSubFrame], 1000.0f);  // the ramp starts from 1
  // The last quiet sample is already attenuated because the look-ahead has seen the loud peak.
  EXPECT_LT(x[jump - 1], 1000.0f);
  // From the jump on, the knee's gain for the square's peak throughout.
  InterpolatedGainCurve curve("Agc2");
  const float gain = curve.LookUpGainToApply(32767.0f);
  EXPECT_LT(gain, 1.0f);
  for (size_t i = jump; i < kFrame; ++i) ASSERT_NEAR(std::fabs(x[i]), 32767.0f * gain, 0.01f) << i;
}

// A loud frame right after silence starts with the attack curve from the
// last factor (1) towards the first sub-frame's factor.
TEST(OveloLimiterTest, AttackFollowsTheEighthPowerCurve) {
  Limiter limiter(kRate, "Agc2", kFastEnvelopeDecay);
  Frame silence(1);
  // The silent frame leaves the previous factor at 1, the start point of the attack ramp.
  limiter.Process(silence.view());
  Frame frame(1);
  FillSquare(&frame.channel(0), 0, 36000.0f);
  limiter.Process(frame.view());
  InterpolatedGainCurve curve("Agc2");
  const float s1 = curve.LookUpGainToApply(36000.0f);
  for (size_t i = 0; i < kSubFrame; ++i) {
    const float ratio = static_cast<float>(i) / kSubFrame;
    // At i = 0 the factor is 1. At i = 12, (0.5)^8 ≈ 0.0039, so the factor is already within 0.4%
    // of the way to s1.
    const float factor = s1 + (1.0f - s1) * std::pow(1.0f - ratio, 8.0f);
    // 36000 lies beyond the 16-bit range, so early samples with a factor near 1 are clamped.
    const float expected = std::min(32767.0f, std::max(-32768.0f, (i % 2 ? -36000.0f : 36000.0f) * factor));
    EXPECT_NEAR(frame.channel(0)[i], expected, 0.01f) << i;
  }
  EXPECT_NEAR(std::fabs(frame.channel(0)[kSubFrame]), 36000.0f * s1, 0.01f);
}

TEST(OveloLimiterTest, EnvelopeDecayAndReset) {
  const struct {
    EnvelopeDecay decay;
    float per_sub_frame;
  } kCases[] = {{kFastEnvelopeDecay, 0.9971259f}, {kSlowEnvelopeDecay, 0.9998849f}};
  for (const auto& c : kCases) {
    Limiter limiter(kRate, "Agc2", c.decay);
    Frame loud(1);
    FillSquare(&loud.channel(0), 0, 20000.0f);
    limiter.Process(loud.view());
    // After a loud frame the level equals the frame's peak exactly.
    EXPECT_EQ(limiter.LastAudioLevel(), 20000.0f);
    Frame silence(1);
    limiter.Process(silence.view());
    EXPECT_NEAR(limiter.LastAudioLevel(), 20000.0f * std::pow(c.per_sub_frame, 20.0f), 0.05f);
    limiter.Reset();
    EXPECT_EQ(limiter.LastAudioLevel(), 0.0f);
  }
}

TEST(OveloInterpolatedGainCurveTest, RegionsAndGains) {
  const float x0 = InterpolatedGainCurve::approximation_params_x_[0];
  const struct {
    float level;
    float gain;
    InterpolatedGainCurve::GainCurveRegion region;
  } kCases[] = {
      {1000.0f, 1.0f, InterpolatedGainCurve::GainCurveRegion::kIdentity},
      // The first knot counts as the knee but keeps the signal as it is.
      {x0, 1.0f, InterpolatedGainCurve::GainCurveRegion::kKnee},
      {40000.0f, 0.8192f, InterpolatedGainCurve::GainCurveRegion::kSaturation},
      {36766.30078125f, 32768.0f / 36766.30078125f, InterpolatedGainCurve::GainCurveRegion::kSaturation},
      // Between knots 26 and 27: segment 26.
      {35000.0f, -2.13373169e-05f * 35000.0f + 1.67385113f,
       InterpolatedGainCurve::GainCurveRegion::kLimiter},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.level);
    // A fresh curve per case makes `region` reflect only this one look-up.
    InterpolatedGainCurve curve("Agc2");
    // For example, 40000 maps to 0.8192, the gain that brings the output down to 32768.
    EXPECT_FLOAT_EQ(curve.LookUpGainToApply(c.level), c.gain);
    EXPECT_EQ(curve.get_stats().region, c.region);
  }
}

TEST(OveloLimiterDeathTest, RateMustBeAMultipleOf2000Hz) {
  // 44100 / 2000 is 22.05, so construction aborts with this message.
  EXPECT_DEATH(Limiter(44100, "Agc2", kFastEnvelopeDecay), "is not evenly divisible by");
}

// numpy's evaluation of the table: the C++ look-ups agree, and the output
// level is continuous, never falls and never passes full scale.
TEST(OveloInterpolatedGainCurveTest, MatchesNumpyAndStaysBelowFullScale) {
  // Without python3 and numpy the test is skipped instead of failed.
  if (test::RunCommand("/usr/bin/python3 -c 'import numpy' 2>&1").exit_status != 0) {
    NORVANE_SKIP_WITHOUT_TOOL("python3-numpy is not installed (scripts/install-deps.sh)");
  }
  std::ostringstream input;
  input.precision(12);
  // One "knot x m q" line per table point, with 12 significant digits so the script sees the same
  // values.
  for (size_t k = 0; k < kInterpolatedGainCurveTotalPoints; ++k) {
    input << "knot " << InterpolatedGainCurve::approximation_params_x_[k] << " "
          << InterpolatedGainCurve::approximation_params_m_[k] << " "
          << InterpolatedGainCurve::approximation_params_q_[k] << "\n";
  }
  InterpolatedGainCurve curve("Agc2");
  // Look-ups every 7.25 from 29000 up to 40000 span the knee, limiter and saturation regions.
  for (float level = 29000.0f; level < 40000.0f; level += 7.25f)
    input << "lookup " << level << " " << curve.LookUpGainToApply(level) << "\n";
  const test::CommandResult model =
      test::RunPythonScript(test::ReadWholeFile(OVELO_LIMITER_CURVE_REFERENCE), input.str());
  ASSERT_EQ(model.exit_status, 0) << model.output;
  std::istringstream lines(model.output);
  std::string name;
  // The starting values fail every expectation, so any value the script leaves unread cannot pass
  // by accident.
  double error = 1, jump = 1, monotone = 0, max_output = 1e9;
  lines >> name >> error >> name >> jump >> name >> monotone >> name >> max_output;
  ASSERT_FALSE(lines.fail()) << model.output;
  EXPECT_LT(error, 1e-6);
  EXPECT_LT(jump, 1e-4) << model.output;
  EXPECT_EQ(monotone, 1) << model.output;
  // The output may exceed full scale by a relative 1e-6 at most.
  EXPECT_LE(max_output, 32768.0 * (1 + 1e-6)) << model.output;
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
