// The pitch-based voice activity detector against outside references: the
// espeak-ng talkers of the spoken fixture kit with their energy labels, and
// a numpy autocorrelation pitch estimate of synthetic voiced input.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common_audio/test/reference_model.h"
#include "common_audio/test/spoken_fixture_kit.h"
#include "gtest/gtest.h"
#include "modules/audio_processing/vad/vad_feature_extractor.h"
#include "modules/audio_processing/vad/voice_activity_detector.h"
#include "test/run_command.h"

namespace vrtc {
namespace {

class PitchVadFixtureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kit_ = new test::SpokenFixtureKit("pitch_vad_fixtures"); }
  static void TearDownTestSuite() {
    delete kit_;
    kit_ = nullptr;
  }
  void SetUp() override {
    if (!kit_->missing_tool().empty()) TOOL_MISSING_SKIP_OR_FAIL(kit_->missing_tool());
    ASSERT_TRUE(kit_->ok()) << kit_->output();
  }
  static test::SpokenFixtureKit* kit_;
};

test::SpokenFixtureKit* PitchVadFixtureTest::kit_ = nullptr;

// Loose: the detector's mean probability is higher in the labelled speech
// than in the pauses, clean and in noise, at 16 and 48 kHz.
TEST_F(PitchVadFixtureTest, SpeechScoresAboveSilence) {
  std::ifstream labels_file(kit_->Path("talkers_labels_10ms.txt"));
  std::vector<int> labels;
  for (int label; labels_file >> label;) labels.push_back(label);
  ASSERT_GT(labels.size(), 300u);
  for (const char* name : {"talkers_16000.wav", "talkers_48000.wav",
                           "talkers_16000_pink_snr25.wav", "talkers_16000_white_snr15.wav"}) {
    const int rate = std::string(name).find("48000") != std::string::npos ? 48000 : 16000;
    const size_t chunk = rate / 100;
    const std::vector<int16_t> audio = test::ReadWavSamples(kit_->Path(name));
    ASSERT_GT(audio.size(), chunk * 300) << name;
    VoiceActivityDetector vad;
    double sum[2] = {0, 0};
    int count[2] = {0, 0};
    const size_t chunks = std::min(audio.size() / chunk, labels.size());
    for (size_t c = 0; c < chunks; c++) {
      vad.ProcessChunk(&audio[c * chunk], chunk, rate);
      const std::vector<double>& p = vad.chunkwise_voice_probabilities();
      // Results cover the last three chunks.
      for (size_t i = 0; i < p.size(); i++) {
        const int label = labels[c + 1 - p.size() + i];
        sum[label] += p[i];
        count[label]++;
      }
    }
    ASSERT_GT(count[0], 10) << name;
    ASSERT_GT(count[1], 10) << name;
    const double silence = sum[0] / count[0], speech = sum[1] / count[1];
    EXPECT_GT(speech, silence) << name;
    std::printf("%s: mean speech probability %.3f in speech, %.3f in pauses\n", name, speech,
                silence);
  }
}

// numpy: the shortest lag in the 60-400 Hz range whose normalised
// autocorrelation is a local peak within 10 % of the best (so multiples of
// the period do not win), refined by a parabola.
constexpr char kAutocorrelationPitch[] = R"(
import sys
import numpy as np
x = np.loadtxt(sys.argv[1])
x = x - x.mean()
r = np.correlate(x, x, mode='full')[len(x) - 1:]
lo, hi = 16000 // 400, 16000 // 60
r = r / np.arange(len(x), 0, -1)
best = r[lo:hi].max()
k = next(i for i in range(lo, hi) if r[i] >= 0.9 * best and r[i] >= r[i - 1] and r[i] >= r[i + 1])
a, b, c = r[k - 1], r[k], r[k + 1]
offset = 0.5 * (a - c) / (a - 2 * b + c)
print('%.6f' % (16000.0 / (k + offset)))
)";

std::vector<int16_t> Vowel(double f0_hz, size_t samples) {
  // Pulses through two resonances (700 and 1200 Hz) at 16 kHz.
  std::vector<int16_t> out(samples);
  const double pi = std::acos(-1.0);
  double phase = 0.0, y[2][2] = {{0, 0}, {0, 0}};
  const double formants[2] = {700.0, 1200.0};
  for (size_t n = 0; n < samples; n++) {
    phase += f0_hz / 16000.0;
    double x = 0.0;
    if (phase >= 1.0) {
      phase -= 1.0;
      x = 1.0;
    }
    for (int f = 0; f < 2; f++) {
      const double r = 0.96, a1 = -2 * r * std::cos(2 * pi * formants[f] / 16000), a2 = r * r;
      const double v = x - a1 * y[f][0] - a2 * y[f][1];
      y[f][1] = y[f][0];
      y[f][0] = v;
      x = v;
    }
    out[n] = static_cast<int16_t>(std::max(-30000.0, std::min(30000.0, 40.0 * x)));
  }
  return out;
}

TEST(PitchVadNumpyTest, PitchLagsMatchAutocorrelation) {
  if (!test::ToolAvailable("python3:numpy")) TOOL_MISSING_SKIP_OR_FAIL("python3:numpy");
  for (double f0 : {90.0, 130.0, 175.0, 240.0, 330.0}) {
    const std::vector<int16_t> audio = Vowel(f0, 16000);
    std::ostringstream text;
    for (int16_t v : audio) text << v << "\n";
    const test::CommandResult reference = test::RunPythonScript(kAutocorrelationPitch, text.str());
    ASSERT_EQ(reference.exit_status, 0) << reference.output;
    const double numpy_hz = std::stod(reference.output);

    VadFeatureExtractor extractor;
    VadFeatures features = {};
    std::vector<double> lags_hz;
    for (size_t c = 0; c + 160 <= audio.size(); c += 160) {
      extractor.ExtractFeatures(&audio[c], 160, &features);
      if (features.num_frames == 0 || c < 160 * 15) continue;  // Past the start-up.
      ASSERT_FALSE(features.silence);
      for (int n = 0; n < 3; n++) {
        // Single blocks stray a little further (2.4 % at 240 Hz, where the
        // 8 kHz lag is about 33 samples).
        EXPECT_NEAR(features.pitch_lag_hz[n], numpy_hz, 0.03 * numpy_hz)
            << "f0 " << f0 << " chunk " << c / 160;
        lags_hz.push_back(features.pitch_lag_hz[n]);
      }
    }
    ASSERT_GT(lags_hz.size(), 60u);
    std::nth_element(lags_hz.begin(), lags_hz.begin() + lags_hz.size() / 2, lags_hz.end());
    EXPECT_NEAR(lags_hz[lags_hz.size() / 2], numpy_hz, 0.02 * numpy_hz) << "f0 " << f0;
  }
}

}  // namespace
}  // namespace vrtc
