/*
 * Tests GainControlImpl on its settings, its Q16 knot ramp, its packing of render audio and its
 * multi-channel rule, then checks the legacy fixed-point core it wraps. Several tests feed fixed
 * inputs and compare exact numbers, so they pin the current rounding and clamping. Two tests
 * compare against outside references, a numpy model of the ramp and recorded speech fixtures. Each
 * of them skips when python3 with numpy, or the fixture kit's tool, cannot be found.
 */
#include "modules/audio_processing/gain_control_impl.h"

#include <array>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common_audio/test/spoken_fixture_kit.h"
#include "gtest/gtest.h"
#include "modules/audio_processing/agc/legacy/gain_control.h"
#include "modules/audio_processing/agc/legacy/internal/digital_agc.h"
#include "platform/android/log.h"
#include "rtc_base/logging.h"
#include "test/run_command.h"
#include "test/tool_check.h"

namespace vrtc {
namespace ovelo {
namespace {

// Writes `value` into the first 160 samples of every band of every channel, which is one 10 ms
// frame of a band at 16 kHz.
void Fill(AudioBuffer& buffer, float value) {
  for (size_t ch = 0; ch < buffer.num_channels(); ++ch)
    for (size_t b = 0; b < buffer.num_bands(); ++b)
      std::fill(buffer.split_bands(b)[ch], buffer.split_bands(b)[ch] + 160, value);
}

// The refused 300 leaves the level at the accepted 100 and does not stop the frame after it from
// processing.
TEST(OveloGainControlTest, OutOfRangeLevelIsRefusedButCountsAsSet) {
  GainControlImpl agc;
  agc.Initialize(1, 16000);
  AudioBuffer buffer(16000, 1, 16000, 1, 16000, 1);
  Fill(buffer, 1000.f);
  ASSERT_EQ(agc.set_stream_analog_level(100), 0);
  EXPECT_EQ(agc.set_stream_analog_level(300), GainControl::kBadParameterError);
  EXPECT_EQ(agc.stream_analog_level(), 100);
  EXPECT_EQ(agc.AnalyzeCaptureAudio(buffer), 0);
  EXPECT_EQ(agc.ProcessCaptureAudio(&buffer, false), 0);
  // One level serves one frame.
  EXPECT_EQ(agc.ProcessCaptureAudio(&buffer, false), GainControl::kStreamParameterNotSetError);
}

// The threshold is lowered to LS_ERROR so that the refusal's error log reaches the captured
// Android log. It is set back to LS_NONE at the end.
TEST(OveloGainControlTest, SettingsOutsideTheirRangesAreRefused) {
  rtc::ovelo::SetLogSeverityThreshold(rtc::ovelo::LS_ERROR);
  platform::ScopedAndroidLogCapture log;
  GainControlImpl agc;
  agc.Initialize(1, 16000);
  struct Case {
    int (GainControlImpl::*set)(int);
    int value;
    // Each setter appears twice, first with the smallest refused value and then with the largest
    // accepted one. -6 is kBadParameterError.
    int result;
  } const kCases[] = {
      {&GainControlImpl::set_target_level_dbfs, 32, -6},
      {&GainControlImpl::set_target_level_dbfs, 31, 0},
      {&GainControlImpl::set_compression_gain_db, 91, -6},
      {&GainControlImpl::set_compression_gain_db, 90, 0},
      {&GainControlImpl::set_mode, 3, -6},
      {&GainControlImpl::set_mode, 2, 0},
  };
  for (const Case& c : kCases)
    EXPECT_EQ((agc.*c.set)(c.value), c.result) << c.value;
  // The refused 32 and 91 left the last accepted values, 31 and 90, in place.
  EXPECT_EQ(agc.target_level_dbfs(), 31);
  EXPECT_EQ(agc.compression_gain_db(), 90);
  // A minimum above the maximum is refused. A maximum of 65536 is refused while 65535 passes, so
  // the upper limit fits in 16 bits unsigned.
  EXPECT_EQ(agc.set_analog_level_limits(10, 5), -6);
  EXPECT_EQ(agc.set_analog_level_limits(0, 65536), -6);
  EXPECT_EQ(agc.set_analog_level_limits(0, 65535), 0);
  // Only the refusal for 91 is looked for, with its exact message text.
  bool logged = false;
  for (const auto& entry : log.entries())
    logged = logged || entry.text.find("set_compression_gain_db(91) failed.") != std::string::npos;
  EXPECT_TRUE(logged);
  rtc::ovelo::SetLogSeverityThreshold(rtc::ovelo::LS_NONE);
}

// Initialize keeps the mode and the level limits set before it rather than going back to the
// defaults.
TEST(OveloGainControlTest, SettingsBeforeInitializeAreKeptForIt) {
  GainControlImpl agc;
  EXPECT_EQ(agc.set_mode(GainControl::kFixedDigital), 0);
  EXPECT_EQ(agc.set_analog_level_limits(0, 100), 0);
  agc.Initialize(1, 16000);
  EXPECT_EQ(agc.mode(), GainControl::kFixedDigital);
  EXPECT_EQ(agc.analog_level_maximum(), 100);
}

TEST(OveloGainControlTest, KnotRampMultipliesFirstSampleByOneAndLastBy1_9375) {
  std::array<int32_t, kAgcGainKnots> gains;
  gains.fill(65536);
  gains[4] = 65536;
  gains[5] = 131072;
  for (size_t k = 5; k < kAgcGainKnots; ++k)
    gains[k] = 131072;
  std::vector<float> samples(160, 100.f);
  GainControlImpl::ApplyGains(gains, samples.data());
  EXPECT_FLOAT_EQ(samples[4 * 16], 100.f);
  EXPECT_FLOAT_EQ(samples[4 * 16 + 15], 193.75f);
  EXPECT_FLOAT_EQ(samples[5 * 16], 200.f);
  // Clamped to the 16-bit range.
  std::vector<float> loud(160, 30000.f);
  // In section 9 the gain is 2.0, so 30000 becomes 60000, which is clamped to 32767.
  GainControlImpl::ApplyGains(gains, loud.data());
  EXPECT_EQ(loud[159], 32767.f);
}

// numpy's double-precision ramp between the knots agrees within 1e-6
// (relative) on random gains and samples.
TEST(OveloGainControlTest, KnotInterpolationMatchesNumpy) {
  // The test is skipped when numpy cannot be imported.
  if (test::RunCommand("/usr/bin/python3 -c 'import numpy' 2>&1").exit_status != 0)
    NORVANE_SKIP_WITHOUT_TOOL("python3-numpy is not installed (scripts/install-deps.sh)");
  // The fixed seed makes all 50 rows the same on every run.
  std::mt19937 rng(8);
  // Gains run from 0 to 4.0 in Q16.
  std::uniform_int_distribution<int32_t> gain(0, 4 * 65536);
  std::uniform_real_distribution<float> sample(-8000.f, 8000.f);
  // Each row is one line holding 11 gains and then 160 samples. Nine significant digits let the
  // floats come back exact in Python.
  std::ostringstream input;
  input.precision(9);
  std::vector<std::vector<float>> outputs;
  for (int row = 0; row < 50; ++row) {
    std::array<int32_t, kAgcGainKnots> gains;
    for (int32_t& g : gains)
      g = gain(rng);
    std::vector<float> x(160);
    for (float& v : x)
      v = sample(rng);
    for (int32_t g : gains)
      input << g << " ";
    for (float v : x)
      input << v << " ";
    input << "\n";
    // The row is written to `input` before ApplyGains overwrites `x` in place.
    GainControlImpl::ApplyGains(gains, x.data());
    outputs.push_back(x);
  }
  // The script reads its rows from the file named by its first argument. It divides the gains by
  // 65536, builds the same 16-step ramp per section and clips to the 16-bit range.
  const char* kModel = R"(
import sys
import numpy as np
for line in open(sys.argv[1]):
    v = line.split()
    if not v:
        continue
    g = np.array(v[:11], float) / 65536.0
    x = np.array(v[11:], float)
    ramp = np.concatenate([g[k] + (g[k + 1] - g[k]) * np.arange(16) / 16.0 for k in range(10)])
    print(" ".join("%.9g" % y for y in np.clip(x * ramp, -32768, 32767)))
)";
  const test::CommandResult model = test::RunPythonScript(kModel, input.str());
  ASSERT_EQ(model.exit_status, 0) << model.output;
  std::istringstream lines(model.output);
  double worst = 0;
  for (const auto& row : outputs) {
    for (float y : row) {
      double reference = 0;
      ASSERT_TRUE(static_cast<bool>(lines >> reference));
      // The error is relative, but the divisor is at least 1. An output near zero, such as 0.3, is
      // therefore compared by its absolute error.
      worst = std::max(worst, std::fabs(reference - y) / std::max(std::fabs(reference), 1.0));
    }
  }
  EXPECT_LT(worst, 1e-6);
}

TEST(OveloGainControlTest, StereoRenderIsPackedAsTheTruncatedMeanOfRoundedSamples) {
  AudioBuffer buffer(16000, 2, 16000, 2, 16000, 2);
  Fill(buffer, 0.f);
  buffer.split_bands(0)[0][0] = 3.5f;
  buffer.split_bands(0)[1][0] = -1.5f;
  buffer.split_bands(0)[0][1] = 40000.f;  // clamped first
  buffer.split_bands(0)[1][1] = 40000.f;
  // The vector starts with 7 nines to show that packing resizes it to 160 and overwrites every
  // entry.
  std::vector<int16_t> packed(7, 9);
  GainControlImpl::PackRenderAudioBuffer(buffer, &packed);
  ASSERT_EQ(packed.size(), 160u);
  // 3.5 rounds to 4 and -1.5 to -2. Their sum, 2, halved gives 1.
  EXPECT_EQ(packed[0], 1);  // (4 + -2) / 2
  EXPECT_EQ(packed[1], 32767);
}

TEST(OveloGainControlTest, TheChannelWithTheLargestLastGainLeadsAndTheLowestLevelWins) {
  // Two channels in adaptive analog mode: a quiet one (more gain) and a
  // loud one; the quiet one's gains apply to both, so the loud channel's
  // output is the loud input times the quiet channel's gains.
  GainControlImpl agc;
  agc.Initialize(2, 16000);
  // This mono instance sees only the quiet signal and serves as the reference for what the leading
  // channel's gains should be.
  GainControlImpl quiet_alone;
  quiet_alone.Initialize(1, 16000);
  AudioBuffer stereo(16000, 2, 16000, 2, 16000, 2);
  AudioBuffer mono(16000, 1, 16000, 1, 16000, 1);
  for (int frame = 0; frame < 50; ++frame) {
    for (size_t i = 0; i < 160; ++i) {
      // The sine's phase continues across frames, 0.2 radians a sample, so frame edges add no
      // jumps.
      const float s = static_cast<float>(std::sin(0.2 * (frame * 160 + i)));
      stereo.split_bands(0)[0][i] = 300.f * s;
      stereo.split_bands(0)[1][i] = 20000.f * s;
      mono.split_bands(0)[0][i] = 300.f * s;
    }
    // The loud input is copied because processing overwrites the buffer in place.
    const std::vector<float> loud_in(stereo.split_bands(0)[1], stereo.split_bands(0)[1] + 160);
    // The level is set anew every frame because each level serves only one frame.
    ASSERT_EQ(agc.set_stream_analog_level(128), 0);
    ASSERT_EQ(quiet_alone.set_stream_analog_level(128), 0);
    agc.AnalyzeCaptureAudio(stereo);
    quiet_alone.AnalyzeCaptureAudio(mono);
    ASSERT_EQ(agc.ProcessCaptureAudio(&stereo, false), 0);
    ASSERT_EQ(quiet_alone.ProcessCaptureAudio(&mono, false), 0);
    for (size_t i = 0; i < 160; ++i) {
      // The quiet channel comes out exactly as it does alone, so its gains lead.
      ASSERT_EQ(stereo.split_bands(0)[0][i], mono.split_bands(0)[0][i]) << frame;
      // Only samples where the quiet output is above 50 and the loud one is unclamped are
      // compared. There the loud channel's gain ratio must match the quiet channel's.
      if (std::fabs(mono.split_bands(0)[0][i]) > 50.f && std::fabs(stereo.split_bands(0)[1][i]) < 32767.f) {
        ASSERT_NEAR(stereo.split_bands(0)[1][i] / loud_in[i],
                    mono.split_bands(0)[0][i] / (300.f * static_cast<float>(std::sin(0.2 * (frame * 160 + i)))),
                    1e-3f);
      }
    }
    // The stereo recommendation is the lower of the channels' asks, so it cannot exceed the quiet
    // channel's own.
    EXPECT_LE(agc.stream_analog_level(), quiet_alone.stream_analog_level());
  }
}

class LegacyCoreSpeechTest : public ::testing::Test {
 protected:
  // The fixture kit is built once for the whole suite and freed after it.
  static void SetUpTestSuite() { kit_ = new test::SpokenFixtureKit("ovelo_agc1_fixtures"); }
  static void TearDownTestSuite() {
    delete kit_;
    kit_ = nullptr;
  }
  // Each test skips when the kit lacks a tool and fails with the kit's output when it could not
  // prepare the fixtures.
  void SetUp() override {
    if (!kit_->missing_tool().empty())
      NORVANE_SKIP_WITHOUT_TOOL("tool missing: " << kit_->missing_tool());
    ASSERT_TRUE(kit_->ok()) << kit_->output();
  }
  static test::SpokenFixtureKit* kit_;
};

test::SpokenFixtureKit* LegacyCoreSpeechTest::kit_ = nullptr;

// The one-step processing equals the analysis followed by the fixed-point
// application of its gains, bit for bit, in every mode.
TEST_F(LegacyCoreSpeechTest, ProcessIsAnalysisThenFixedPointApplication) {
  const std::vector<int16_t> speech = test::ReadWavSamples(kit_->Path("talkers_16000.wav"));
  // More than five seconds of 16 kHz speech are required.
  ASSERT_GT(speech.size(), 16000u * 5);
  // Mode 1 feeds the microphone through LegacyAgcAddMic, mode 2 runs the virtual microphone and
  // carries its level forward, and mode 3 calls neither.
  for (int16_t mode = 1; mode <= 3; ++mode) {
    void* whole = LegacyAgcCreate();
    void* split = LegacyAgcCreate();
    // Both cores start identically, with levels 0 to 255 at 16 kHz, so any difference comes from
    // the two paths.
    ASSERT_EQ(LegacyAgcInit(whole, 0, 255, mode, 16000), 0);
    ASSERT_EQ(LegacyAgcInit(split, 0, 255, mode, 16000), 0);
    int32_t level_whole = 128, level_split = 128;
    size_t differing = 0;
    for (size_t f = 0; f + 160 <= speech.size(); f += 160) {
      std::array<int16_t, 160> a, b;
      std::copy(speech.begin() + f, speech.begin() + f + 160, a.begin());
      b = a;
      int16_t* pa = a.data();
      int16_t* pb = b.data();
      if (mode == 1) {
        LegacyAgcAddMic(whole, &pa, 1, 160);
        LegacyAgcAddMic(split, &pb, 1, 160);
      } else if (mode == 2) {
        int32_t out_a = 0, out_b = 0;
        LegacyAgcVirtualMic(whole, &pa, 1, 160, level_whole, &out_a);
        LegacyAgcVirtualMic(split, &pb, 1, 160, level_split, &out_b);
        level_whole = out_a;
        level_split = out_b;
      }
      uint8_t sat_a = 0, sat_b = 0;
      int32_t new_a = 0, new_b = 0;
      // The whole path processes in place, passing the same pointer as input and output.
      const int ra = VrtcAgc_Process(whole, &pa, 1, 160, &pa, level_whole, &new_a, 0, &sat_a);
      int32_t gains[kAgcGainKnots];
      // The split path only analyses. It fills the 11 knot gains that the next line applies in
      // fixed point.
      const int rb = LegacyAgcAnalyze(split, &pb, 1, 160, level_split, &new_b, 0, &sat_b, gains);
      agc_legacy::ApplyDigitalGains(gains, 16000, &pb, 1);
      ASSERT_EQ(ra, rb);
      ASSERT_EQ(new_a, new_b);
      ASSERT_EQ(sat_a, sat_b);
      // Frames are counted rather than asserted so that every mode runs to the end.
      differing += a != b;
      // The new level feeds the next frame, as the analog loop would.
      level_whole = new_a;
      level_split = new_b;
    }
    EXPECT_EQ(differing, 0u) << "mode " << mode;
    LegacyAgcFree(whole);
    LegacyAgcFree(split);
  }
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
