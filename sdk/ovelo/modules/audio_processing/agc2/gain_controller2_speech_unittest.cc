// Spoken talkers in noise at -40, -30 and -20 dBFS through the engine's gain
// controller 2 with its adaptive digital gain. The speech probability comes
// from the clean signal's labels: the detector's weights are not trained
// yet, so its probability says nothing about speech.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "common_audio/test/spoken_fixture_kit.h"
#include "gtest/gtest.h"
#include "modules/audio_processing/agc2/gain_controller2.h"
#include "test/tool_check.h"

namespace vrtc {
namespace ovelo {
namespace {

constexpr int kAgcSpeechRate = 48000;
constexpr int kAgcSpeechFrameSamples = 480;

class GainController2SpeechTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { kit_ = new test::SpokenFixtureKit("ovelo_agc2_fixtures"); }
  static void TearDownTestSuite() {
    delete kit_;
    kit_ = nullptr;
  }
  void SetUp() override {
    if (!kit_->missing_tool().empty()) NORVANE_SKIP_WITHOUT_TOOL("tool missing: " << kit_->missing_tool());
    ASSERT_TRUE(kit_->ok()) << kit_->output();
  }
  static test::SpokenFixtureKit* kit_;
};

test::SpokenFixtureKit* GainController2SpeechTest::kit_ = nullptr;

double Dbfs(double mean_square) { return 10.0 * std::log10(std::max(mean_square, 1e-3)) - 90.309; }

// Settled within 10 s: over the following 10 s, no clipped sample, the
// speech level stays in the window the controller aims at (headroom 6 dB
// plus the learnt 12..25 dB of peak headroom) and moves little.
TEST_F(GainController2SpeechTest, SettlesNearItsTargetWithoutClipping) {
  std::ifstream labels_file(kit_->Path("talkers_labels_10ms.txt"));
  std::vector<int> labels;
  for (int label; labels_file >> label;) labels.push_back(label);
  const std::vector<int16_t> noisy = test::ReadWavSamples(kit_->Path("talkers_48000_white_snr25.wav"));
  const size_t frames_in_file = std::min(noisy.size() / kAgcSpeechFrameSamples, labels.size());
  ASSERT_GT(frames_in_file, 300u);
  // The speech frames' level of the file.
  double speech_energy = 0;
  int speech_frames = 0;
  for (size_t f = 0; f < frames_in_file; ++f) {
    if (!labels[f]) continue;
    for (int i = 0; i < kAgcSpeechFrameSamples; ++i) speech_energy += double(noisy[f * kAgcSpeechFrameSamples + i]) * noisy[f * kAgcSpeechFrameSamples + i];
    ++speech_frames;
  }
  const double file_speech_dbfs = Dbfs(speech_energy / (speech_frames * kAgcSpeechFrameSamples));

  for (double input_dbfs : {-40.0, -30.0, -20.0}) {
    SCOPED_TRACE(input_dbfs);
    const float scale = static_cast<float>(std::pow(10.0, (input_dbfs - file_speech_dbfs) / 20.0));
    GainController2Config config;
    config.adaptive_digital.enabled = true;
    GainController2 agc2(config, {}, kAgcSpeechRate, 1, /*use_internal_vad=*/false);
    AudioBuffer buffer(kAgcSpeechRate, 1, kAgcSpeechRate, 1, kAgcSpeechRate, 1);
    int clipped = 0;
    std::vector<double> second_levels;  // speech level of each second after 10 s
    double second_energy = 0;
    int second_speech_frames = 0;
    for (int frame = 0; frame < 2000; ++frame) {  // 20 s, the file looped
      const size_t f = frame % frames_in_file;
      for (int i = 0; i < kAgcSpeechFrameSamples; ++i) buffer.channels()[0][i] = scale * noisy[f * kAgcSpeechFrameSamples + i];
      agc2.Process(labels[f] ? 1.0f : 0.0f, false, &buffer);
      if (frame < 1000) continue;
      for (int i = 0; i < kAgcSpeechFrameSamples; ++i) {
        const float x = buffer.channels()[0][i];
        if (std::fabs(x) >= 32767.0f) ++clipped;
        if (labels[f]) second_energy += double(x) * x;
      }
      second_speech_frames += labels[f];
      if (frame % 100 == 99 && second_speech_frames > 0) {
        second_levels.push_back(Dbfs(second_energy / (second_speech_frames * kAgcSpeechFrameSamples)));
        second_energy = 0;
        second_speech_frames = 0;
      }
    }
    ASSERT_FALSE(second_levels.empty());
    const auto [low, high] = std::minmax_element(second_levels.begin(), second_levels.end());
    std::printf("input %.0f dBFS: speech output %.1f..%.1f dBFS over 10..20 s, %d clipped samples\n", input_dbfs,
                *low, *high, clipped);
    EXPECT_EQ(clipped, 0);
    EXPECT_GE(*low, -6.0 - 25.0 - 3.0);
    EXPECT_LE(*high, -6.0 - 12.0 + 3.0);
  }
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
