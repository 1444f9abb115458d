// The voice detector's trained weight table: the generator, run on the same
// tools, writes exactly the checked-in file; and the detector, with that
// table, tells speech from noise on talkers it was not trained on.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "common_audio/test/reference_model.h"
#include "gtest/gtest.h"
#include "test/run_command.h"
#include "test/temp_dir.h"

namespace {

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

class RnnVadWeightsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"python3:numpy", "espeak-ng", "sox"}) {
      if (!test::ToolAvailable(tool)) TOOL_MISSING_SKIP_OR_FAIL(tool);
    }
  }
};

TEST_F(RnnVadWeightsTest, GeneratorReproducesTheCheckedInTable) {
  const test::TempDir dir("norvane_rnn_vad_weights");
  ASSERT_TRUE(dir.ok());
  const std::string out = dir.path() + "/rnn_vad_weights.cc";
  const test::CommandResult result = test::RunCommand(
      "/usr/bin/python3 " + test::ShellQuoted(NORVANE_RNN_VAD_TRAINER) + " --dump " +
      test::ShellQuoted(NORVANE_RNN_VAD_FEATURE_DUMP) + " --workdir " + test::ShellQuoted(dir.path() + "/corpus") +
      " --out " + test::ShellQuoted(out) + " 2>&1");
  ASSERT_EQ(0, result.exit_status) << result.output;
  EXPECT_EQ(ReadWholeFile(NORVANE_RNN_VAD_WEIGHTS), ReadWholeFile(out)) << result.output;
}

// Held-out voices, texts and noise at 15 and 5 dB SNR, through the SDK's and
// the audio engine's feature extraction; speexdsp's preprocessor VAD and the
// fixed-point vrtc::Vad run on the same frames as yardsticks.
TEST_F(RnnVadWeightsTest, DetectsHeldOutTalkersInNoise) {
  const test::CommandResult result =
      test::RunCommand("/usr/bin/python3 " + test::ShellQuoted(NORVANE_RNN_VAD_EVALUATOR) + " --dump " +
                       test::ShellQuoted(NORVANE_RNN_VAD_FEATURE_DUMP) + " 2>&1");
  ASSERT_EQ(0, result.exit_status) << result.output;
  std::istringstream lines(result.output);
  std::string word;
  int snr = 0, frames = 0;
  double rnn = 0, engine = 0, speex = 0;
  int seen = 0;
  while (lines >> word) {
    if (word != "snr") continue;
    lines >> snr >> word >> frames >> word >> rnn >> word >> engine >> word >> speex;
    ++seen;
    RecordProperty("accuracy_snr" + std::to_string(snr), std::to_string(rnn));
    EXPECT_GT(frames, 1000) << result.output;
    // Both libraries' detectors (they differ only in how the pitch search
    // weighs lags); at 5 dB they still decide most frames right.
    const double least = snr == 15 ? 0.90 : 0.80;
    EXPECT_GE(rnn, least) << result.output;
    EXPECT_GE(engine, least) << result.output;
  }
  EXPECT_EQ(2, seen) << result.output;
  std::cout << result.output;
}

}  // namespace
