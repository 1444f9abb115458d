#include <array>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common_audio/test/reference_model.h"
#include "gtest/gtest.h"
#include "modules/audio_processing/agc2/rnn_vad/features.h"
#include "modules/audio_processing/agc2/rnn_vad/pitch_search.h"
#include "modules/audio_processing/agc2/rnn_vad/rnn.h"
#include "modules/audio_processing/agc2/vad_level_analyzer.h"
#include "test/run_command.h"

namespace vrtc {
namespace rnn_vad {
namespace {

TEST(RnnVadPitchTest, ZeroBufferGivesPeriod766AndNoGain) {
  std::vector<float> zeros(kBufSize24kHz, 0.0f), residual(kBufSize24kHz, 1.0f);
  float lpc[kNumLpcCoefficients] = {1, 1, 1, 1, 1};
  ComputeAndPostProcessLpcCoefficients(zeros.data(), lpc);
  for (float c : lpc) EXPECT_EQ(0.0f, c);
  ComputeLpResidual(lpc, zeros.data(), residual.data());
  for (float r : residual) EXPECT_EQ(0.0f, r);
  PitchEstimator estimator;
  const PitchInfo info = estimator.Estimate(residual.data());
  EXPECT_EQ(766, info.period);
  EXPECT_EQ(0.0f, info.gain);
}

// A pulse train: strong harmonics with a clear period.
std::vector<float> Voiced(double period_24k, int frames, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 30.0f);
  std::vector<float> x(frames * kFrameSize10ms24kHz);
  for (size_t n = 0; n < x.size(); ++n) {
    // Harmonics falling as 1/k: a glottal-like spectrum.
    double v = 0;
    for (int k = 1; k <= 8; ++k) v += std::sin(2 * M_PI * k * n / period_24k + 0.7 * k) / k;
    x[n] = static_cast<float>(3000.0 * v) + noise(rng);
  }
  return x;
}

PitchInfo PitchOf(const std::vector<float>& signal) {
  FeaturesExtractor extractor;
  std::array<float, kFeatureVectorSize> features;
  for (size_t pos = 0; pos + kFrameSize10ms24kHz <= signal.size(); pos += kFrameSize10ms24kHz) {
    extractor.CheckSilenceComputeFeatures(&signal[pos], features.data());
  }
  return extractor.pitch_info();
}

// The period of the last 36 ms by the plain normalised autocorrelation.
constexpr char kAutocorrelationPitch[] = R"PY(
import sys
import numpy as np
for line in open(sys.argv[1]):
    x = np.array(list(map(float, line.split())))
    ref = x[384:]
    corr = {}
    for lag in range(30, 385):
        seg = x[384 - lag:864 - lag]
        corr[lag] = float(np.dot(ref, seg)) / np.sqrt(float(np.dot(seg, seg)) * float(np.dot(ref, ref)) + 1.0)
    top = max(corr.values())
    # The shortest lag close to the best: multiples of the period score alike.
    best_lag = min(l for l, c in corr.items() if c >= 0.95 * top)
    # Refine around it.
    best_lag = max(range(max(30, best_lag - 3), min(384, best_lag + 3) + 1), key=lambda l: corr[l])
    print(2 * best_lag)
)PY";

TEST(RnnVadPitchTest, PeriodAgreesWithAnAutocorrelationModel) {
  if (!test::ToolAvailable("python3:numpy")) TOOL_MISSING_SKIP_OR_FAIL("python3:numpy");
  std::string cases;
  std::vector<int> ours;
  for (double period : {45.0, 60.0, 97.5, 120.0, 160.0, 200.0}) {
    const std::vector<float> x = Voiced(period, 12, static_cast<uint32_t>(period));
    ours.push_back(PitchOf(x).period);
    std::ostringstream line;
    for (size_t i = x.size() - kBufSize24kHz; i < x.size(); ++i) line << x[i] << " ";
    cases += line.str() + "\n";
  }
  const test::CommandResult result = test::RunPythonScript(kAutocorrelationPitch, cases);
  ASSERT_EQ(0, result.exit_status) << result.output;
  std::istringstream lines(result.output);
  for (int period : ours) {
    int reference = 0;
    ASSERT_TRUE(lines >> reference);
    EXPECT_NEAR(reference, period, 0.02 * reference);
  }
}

TEST(RnnVadTest, TansigMatchesTanh) {
  for (float x = -9.0f; x <= 9.0f; x += 0.013f) EXPECT_NEAR(std::tanh(x), TansigApproximated(x), 2e-4) << x;
  EXPECT_EQ(1.0f, TansigApproximated(std::nanf("")));
}

TEST(RnnVadTest, SilentFrameGivesZeroProbabilityFloorLevelsAndClearsTheState) {
  VadLevelAnalyzer vad;
  std::vector<float> speech(480);
  for (int f = 0; f < 20; ++f) {
    for (size_t n = 0; n < speech.size(); ++n) speech[n] = 5000.0f * std::sin(0.07f * (n + f * 480)) * std::sin(0.003f * n);
    const float* ptr = speech.data();
    vad.AnalyzeFrame(AudioFrameView<const float>(&ptr, 1, speech.size()));
  }
  std::vector<float> silence(480, 0.0f);
  const float* ptr = silence.data();
  // The pitch buffer needs 864 samples of silence before the frame is silent.
  VadLevelAnalyzer::Result r;
  for (int f = 0; f < 4; ++f) r = vad.AnalyzeFrame(AudioFrameView<const float>(&ptr, 1, silence.size()));
  EXPECT_EQ(0.0f, r.speech_probability);
  EXPECT_NEAR(-90.309f, r.speech_rms_dbfs, 1e-3);
  EXPECT_NEAR(-90.309f, r.speech_peak_dbfs, 1e-3);
  for (float s : vad.rnn().hidden_state()) EXPECT_EQ(0.0f, s);
}

TEST(RnnVadTest, EveryRateGives240SamplesAt24kHz) {
  for (int rate : {8000, 16000, 24000, 32000, 44100, 48000}) {
    VadLevelAnalyzer vad;
    const size_t n = rate / 100;
    std::vector<float> tone(n);
    for (int f = 0; f < 30; ++f) {
      for (size_t i = 0; i < n; ++i) tone[i] = 3000.0f * std::sin(2 * M_PI * 200.0 * (f * n + i) / rate);
      const float* ptr = tone.data();
      const VadLevelAnalyzer::Result r = vad.AnalyzeFrame(AudioFrameView<const float>(&ptr, 1, n));
      EXPECT_GE(r.speech_probability, 0.0f);
      EXPECT_LE(r.speech_probability, 1.0f);
      EXPECT_NEAR(20 * std::log10(3000.0 / std::sqrt(2.0)) - 90.309, r.speech_rms_dbfs, 0.2);
    }
  }
}

}  // namespace
}  // namespace rnn_vad
}  // namespace vrtc
