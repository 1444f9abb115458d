// The level analysers on the espeak-ng talkers of the spoken fixture kit: the
// error they report follows the speech level measured directly from the
// labelled speech frames, and a quieter talker asks for more gain by as much.

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "common_audio/test/reference_model.h"
#include "common_audio/test/spoken_fixture_kit.h"
#include "gtest/gtest.h"
#include "modules/audio_processing/agc/agc.h"

namespace vrtc {
namespace {

class AgcFixtureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kit_ = new test::SpokenFixtureKit("agc_fixtures"); }
  static void TearDownTestSuite() {
    delete kit_;
    kit_ = nullptr;
  }
  void SetUp() override {
    if (!kit_->missing_tool().empty()) TOOL_MISSING_SKIP_OR_FAIL(kit_->missing_tool());
    ASSERT_TRUE(kit_->ok()) << kit_->output();
    audio_ = test::ReadWavSamples(kit_->Path("talkers_16000.wav"));
    std::ifstream labels_file(kit_->Path("talkers_labels_10ms.txt"));
    for (int label; labels_file >> label;) labels_.push_back(label);
    ASSERT_GT(audio_.size(), 16000u * 3);
  }

  std::vector<int16_t> Scaled(double gain_db) const {
    const double gain = std::pow(10.0, gain_db / 20.0);
    std::vector<int16_t> out(audio_.size());
    for (size_t i = 0; i < out.size(); i++)
      out[i] = static_cast<int16_t>(std::lround(audio_[i] * gain));
    return out;
  }

  // The mean 10 ms RMS of the labelled speech, in dB over one int16 step.
  double SpeechLevelDb(const std::vector<int16_t>& audio) const {
    double sum = 0.0;
    int count = 0;
    for (size_t c = 0; c < labels_.size() && (c + 1) * 160 <= audio.size(); c++) {
      if (!labels_[c]) continue;
      double energy = 0.0;
      for (size_t n = 0; n < 160; n++) energy += double(audio[c * 160 + n]) * audio[c * 160 + n];
      sum += std::sqrt(energy / 160);
      count++;
    }
    return 20.0 * std::log10(sum / count);
  }

  // The errors the analyser reports over the whole signal, played twice.
  static std::vector<int> Errors(Agc& agc, const std::vector<int16_t>& audio) {
    std::vector<int> errors;
    for (int pass = 0; pass < 2; pass++) {
      for (size_t c = 0; (c + 1) * 160 <= audio.size(); c++) {
        agc.Process(&audio[c * 160], 160, 16000);
        int error = 0;
        if (agc.GetRmsErrorDb(&error)) errors.push_back(error);
      }
    }
    return errors;
  }

  static test::SpokenFixtureKit* kit_;
  std::vector<int16_t> audio_;
  std::vector<int> labels_;
};

test::SpokenFixtureKit* AgcFixtureTest::kit_ = nullptr;

// The histogram weighs the louder, voiced frames most, so its level sits a
// few dB above the plain mean over the labelled frames; a 10 dB quieter
// talker must move the error by 10 dB.
TEST_F(AgcFixtureTest, LoudnessErrorFollowsSpeechLevel) {
  double means[2];
  const double gains_db[2] = {0.0, -10.0};
  for (int i = 0; i < 2; i++) {
    const std::vector<int16_t> audio = Scaled(gains_db[i]);
    Agc agc;
    const std::vector<int> errors = Errors(agc, audio);
    ASSERT_GT(errors.size(), 5u) << gains_db[i];
    double mean = 0.0;
    for (int e : errors) mean += e;
    mean /= errors.size();
    means[i] = mean;
    // The -18 dBFS target is 72 dB over one int16 step.
    const double expected = 72.0 - SpeechLevelDb(audio);
    EXPECT_NEAR(mean, expected, 6.0) << "gain " << gains_db[i] << " dB";
    std::printf("gain %.0f dB: %zu errors, mean %.1f dB, from the labels %.1f dB\n", gains_db[i],
                errors.size(), mean, expected);
  }
  EXPECT_NEAR(means[1] - means[0], 10.0, 1.5);
}

// The AGC2 analyser answers only after more than 700 ms of confident speech
// since its last answer, and then with target (-1 dBFS) minus its estimate.
TEST_F(AgcFixtureTest, Agc2AnalyserAnswersRarely) {
  AdaptiveModeLevelEstimatorAgc agc;
  const std::vector<int> errors = Errors(agc, audio_);
  // At most one answer per 710 ms of audio.
  EXPECT_LE(errors.size(), 2 * audio_.size() / 16000 * 100 / 71 + 1);
  for (int e : errors) {
    EXPECT_GT(e, 0);
    EXPECT_LT(e, 60);
  }
  std::printf("AGC2 analyser: %zu errors\n", errors.size());
}

}  // namespace
}  // namespace vrtc
