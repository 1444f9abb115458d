// The detector on spoken fixtures (two synthetic talkers in pink noise at
// 15 dB SNR, against the fixtures' speech labels), and the fixture kit's
// echo path.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common_audio/test/reference_model.h"
#include "common_audio/test/spoken_fixture_kit.h"
#include "common_audio/vad/include/vad.h"
#include "common_audio/wav_file.h"
#include "gtest/gtest.h"
#include "test/run_command.h"
#include "test/temp_dir.h"

namespace {

using test::ReadWavSamples;

class AudioFixtureTest : public ::testing::Test {
 protected:
  // The fixtures are made once for the suite: espeak-ng and sox take a
  // second or two.
  static void SetUpTestSuite() { kit_ = new test::SpokenFixtureKit("audio_fixtures"); }
  static void TearDownTestSuite() {
    delete kit_;
    kit_ = nullptr;
  }
  void SetUp() override {
    if (!kit_->missing_tool().empty()) TOOL_MISSING_SKIP_OR_FAIL(kit_->missing_tool());
    ASSERT_TRUE(kit_->ok()) << kit_->output();
  }
  static std::string Path(const std::string& name) { return kit_->Path(name); }

  static test::SpokenFixtureKit* kit_;
};

test::SpokenFixtureKit* AudioFixtureTest::kit_ = nullptr;

TEST_F(AudioFixtureTest, VadModeZeroDetectsSpeechAtFifteenDecibels) {
  // One label per 10 ms: 1 speech, 0 silence.
  std::ifstream labels_file(Path("talkers_labels_10ms.txt"));
  std::vector<int> labels;
  int label = 0;
  while (labels_file >> label)
    labels.push_back(label);
  ASSERT_GT(labels.size(), 100u);

  for (int rate : {8000, 16000, 32000, 48000}) {
    vrtc::WavReader reader(Path("talkers_" + std::to_string(rate) + "_pink_snr15.wav"));
    ASSERT_EQ(rate, reader.sample_rate());
    std::unique_ptr<vrtc::Vad> vad = vrtc::CreateVad(vrtc::Vad::kVadNormal);
    const size_t frame = static_cast<size_t>(rate / 100);
    std::vector<int16_t> samples(frame);
    int speech = 0, detected = 0, silence = 0, false_alarms = 0;
    for (size_t f = 0; f < labels.size(); ++f) {
      if (reader.ReadSamples(frame, samples.data()) != frame)
        break;
      const bool active = vad->VoiceActivity(samples.data(), frame, rate) == vrtc::Vad::kActive;
      if (labels[f]) {
        ++speech;
        detected += active;
      } else {
        ++silence;
        false_alarms += active;
      }
    }
    ASSERT_GT(speech, 50);
    ASSERT_GT(silence, 50);
    printf("%d Hz: detected %d of %d speech frames, %d false alarms in %d\n", rate, detected,
           speech, false_alarms, silence);
    EXPECT_GE(detected, speech * 80 / 100) << rate;
    // The noise is scaled to the SNR over each file's whole band; at 8 kHz
    // all of it lies in the detector's band, at the higher rates part of it
    // lies above 4 kHz. So 8 kHz is the hardest case and gets 35 %.
    const int allowed_percent = rate == 8000 ? 35 : 30;
    EXPECT_LE(false_alarms, silence * allowed_percent / 100) << rate;
  }
}

// The echo fixture is the far-end signal through its documented impulse
// response (bulk delay, direct tap, tail) at half level: the kit's echo
// paths are known exactly.
TEST_F(AudioFixtureTest, EchoIsTheFarEndThroughTheKnownImpulseResponse) {
  const std::vector<int16_t> far = ReadWavSamples(Path("far_16000.wav"));
  const std::vector<int16_t> echo = ReadWavSamples(Path("echo_only_16000.wav"));
  std::ifstream ir_file(Path("echo_ir_16000.txt"));
  std::vector<double> ir;
  double tap = 0;
  while (ir_file >> tap)
    ir.push_back(tap);
  ASSERT_GT(far.size(), 16000u);
  ASSERT_EQ(far.size() + 640u, echo.size());
  // 640 zeros, then the direct path.
  ASSERT_GT(ir.size(), 641u);
  EXPECT_EQ(0.0, ir[639]);
  EXPECT_EQ(1.0, ir[640]);
  double worst = 0;
  for (size_t n = 0; n < echo.size(); n += 7) {
    double expected = 0;
    for (size_t k = 0; k < ir.size() && k <= n; ++k) {
      if (n - k < far.size())
        expected += ir[k] * far[n - k];
    }
    worst = std::max(worst, std::abs(0.5 * expected - echo[n]));
  }
  EXPECT_LE(worst, 1.0);
  // The mix adds the near-end talker.
  EXPECT_GE(ReadWavSamples(Path("echo_16000.wav")).size(), echo.size());
}

}  // namespace
