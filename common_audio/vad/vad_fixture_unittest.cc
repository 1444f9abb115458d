// The detector on spoken fixtures: two synthetic talkers in pink noise at
// 15 dB SNR, against the fixtures' speech labels.

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common_audio/test/reference_model.h"
#include "common_audio/vad/include/vad.h"
#include "common_audio/wav_file.h"
#include "gtest/gtest.h"
#include "test/run_command.h"
#include "test/temp_dir.h"

namespace {

TEST(VadFixtureTest, DetectsSpeechInNoiseAtFifteenDecibels) {
  for (const char* tool : {"espeak-ng", "sox", "python3:numpy"}) {
    if (!test::ToolAvailable(tool))
      TOOL_MISSING_SKIP_OR_FAIL(tool);
  }
  test::TempDir dir("vad_fixtures");
  const test::CommandResult made =
      test::RunCommand("/usr/bin/python3 " + test::ShellQuoted(NORVANE_AUDIO_FIXTURES_SCRIPT) +
                       " " + test::ShellQuoted(dir.path()) + " 2>&1");
  ASSERT_EQ(0, made.exit_status) << made.output;

  for (int rate : {16000, 48000}) {
    const std::string prefix = dir.path() + "/talkers_" + std::to_string(rate);
    vrtc::WavReader reader(prefix + "_pink_snr15.wav");
    ASSERT_EQ(rate, reader.sample_rate());
    // One label per 10 ms: 1 speech, 0 silence.
    std::ifstream labels_file(dir.path() + "/talkers_labels_10ms.txt");
    std::vector<int> labels;
    int label = 0;
    while (labels_file >> label)
      labels.push_back(label);
    ASSERT_GT(labels.size(), 100u);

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
    EXPECT_GE(detected, speech * 80 / 100) << rate;
    EXPECT_LE(false_alarms, silence * 30 / 100) << rate;
  }
}

}  // namespace
