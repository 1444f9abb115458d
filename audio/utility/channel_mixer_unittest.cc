/*
 * Tests for ChannelMixingMatrix weights and ChannelMixer::Transform. Matrix() builds the weights
 * for a layout pair, taking the channel counts from the layouts. The fixture clears field trials
 * in its destructor, so a kill switch enabled in one test does not reach the next. The tests check
 * the VoIP mono mapping in both trial states, fixed weights for common pairs, saturation and
 * relabelling in Transform, the muted, same-layout and discrete cases, and fatal checks. They also
 * compare every accepted layout pair with the output of a Python script.
 */
#include "audio/utility/channel_mixer.h"

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "audio/utility/channel_mixing_matrix.h"
#include "gtest/gtest.h"
#include "system_wrappers/include/field_trial.h"
#include "test/run_command.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

// 1/sqrt(2) as a float, the same float as kEqualPowerScale, so exact EXPECT_EQ comparisons hold.
constexpr float kH = 0.70710677f;

class ChannelMixerTest : public ::testing::Test {
 protected:
  ~ChannelMixerTest() override { ReplaceFieldTrials(""); }
};

// A new builder is made on each call, so it reads the field trial state as it is at that moment.
std::vector<std::vector<float>> Matrix(ChannelLayout in, ChannelLayout out) {
  ChannelMixingMatrix builder(in, ChannelLayoutToChannelCount(in), out,
                              ChannelLayoutToChannelCount(out));
  std::vector<std::vector<float>> m;
  builder.CreateTransformationMatrix(&m);
  return m;
}

TEST_F(ChannelMixerTest, MonoTo51GoesToTheFrontPairUnlessTheKillSwitchIsOn) {
  using M = std::vector<std::vector<float>>;
  // Rows are outputs in 5.1 order L R FC LFE SL SR; with the adjustment on, mono feeds the first
  // two.
  EXPECT_EQ(Matrix(CHANNEL_LAYOUT_MONO, CHANNEL_LAYOUT_5_1),
            (M{{1}, {1}, {0}, {0}, {0}, {0}}));
  EXPECT_EQ(Matrix(CHANNEL_LAYOUT_MONO, CHANNEL_LAYOUT_STEREO), (M{{1}, {1}}));
  ReplaceFieldTrials("VRTC-VoIPChannelRemixingAdjustmentKillSwitch/Enabled/");
  // With the kill switch on, mono takes the general path and lands on the centre channel, which is
  // row 2.
  EXPECT_EQ(Matrix(CHANNEL_LAYOUT_MONO, CHANNEL_LAYOUT_5_1),
            (M{{0}, {0}, {1}, {0}, {0}, {0}}));
  // Mono to stereo gives the same result either way, because the general path copies mono's centre
  // to both sides at weight 1.
  EXPECT_EQ(Matrix(CHANNEL_LAYOUT_MONO, CHANNEL_LAYOUT_STEREO), (M{{1}, {1}}));
}

TEST_F(ChannelMixerTest, StereoToMonoAtHalfAnd51ToStereoAtHalfPower) {
  using M = std::vector<std::vector<float>>;
  // Stereo to mono uses 0.5 rather than kH, so full-scale stereo cannot clip.
  EXPECT_EQ(Matrix(CHANNEL_LAYOUT_STEREO, CHANNEL_LAYOUT_MONO), (M{{0.5f, 0.5f}}));
  // L R FC LFE SL SR.
  EXPECT_EQ(Matrix(CHANNEL_LAYOUT_5_1, CHANNEL_LAYOUT_STEREO),
            (M{{1, 0, kH, kH, kH, 0}, {0, 1, kH, kH, 0, kH}}));
}

TEST_F(ChannelMixerTest, TransformMixesSaturatesAndRelabels) {
  AudioFrame frame;
  const int16_t stereo[] = {32767, 32767, -100, 300, 1, 2};
  frame.UpdateFrame(0, stereo, 3, 16000, AudioFrame::kNormalSpeech, AudioFrame::kVadActive, 2);
  ChannelMixer to_mono(CHANNEL_LAYOUT_STEREO, CHANNEL_LAYOUT_MONO);
  to_mono.Transform(&frame);
  EXPECT_EQ(frame.num_channels_, 1u);
  EXPECT_EQ(frame.channel_layout_, CHANNEL_LAYOUT_MONO);
  EXPECT_EQ(frame.data()[0], 32767);
  // (-100 + 300) * 0.5 = 100, and (32767 + 32767) * 0.5 = 32767.
  EXPECT_EQ(frame.data()[1], 100);
  EXPECT_EQ(frame.data()[2], 1);  // 1.5 truncated toward zero

  const int16_t surround[] = {30000, 30000, 30000, 30000, 30000, 30000};
  frame.UpdateFrame(0, surround, 1, 16000, AudioFrame::kNormalSpeech, AudioFrame::kVadActive, 6);
  ChannelMixer to_stereo(CHANNEL_LAYOUT_5_1, CHANNEL_LAYOUT_STEREO);
  to_stereo.Transform(&frame);
  // 30000 * (1 + 3 * kH) is about 93640, which saturates to 32767.
  EXPECT_EQ(frame.data()[0], 32767);
  EXPECT_EQ(frame.data()[1], 32767);
}

TEST_F(ChannelMixerTest, MutedFrameOnlyChangesCountAndLayout) {
  AudioFrame frame;
  // No samples are written, so the frame starts out muted, and 160 * 6 stays within the up-mix
  // size check.
  frame.samples_per_channel_ = 160;
  frame.num_channels_ = 2;
  frame.channel_layout_ = CHANNEL_LAYOUT_STEREO;
  ChannelMixer mixer(CHANNEL_LAYOUT_STEREO, CHANNEL_LAYOUT_5_1);
  mixer.Transform(&frame);
  EXPECT_TRUE(frame.muted());
  EXPECT_EQ(frame.num_channels_, 6u);
  EXPECT_EQ(frame.channel_layout_, CHANNEL_LAYOUT_5_1);
  EXPECT_EQ(frame.samples_per_channel_, 160u);
}

TEST_F(ChannelMixerTest, SameLayoutLeavesTheFrameAlone) {
  AudioFrame frame;
  const int16_t samples[] = {1, 2, 3, 4};
  frame.UpdateFrame(0, samples, 2, 8000, AudioFrame::kNormalSpeech, AudioFrame::kVadActive, 2);
  ChannelMixer mixer(CHANNEL_LAYOUT_STEREO, CHANNEL_LAYOUT_STEREO);
  mixer.Transform(&frame);
  EXPECT_EQ(std::vector<int16_t>(frame.data(), frame.data() + 4),
            std::vector<int16_t>(samples, samples + 4));
}

TEST_F(ChannelMixerTest, DiscreteLayoutsMapByIndex) {
  // Discrete layouts skip validation and map input i to output i for min(3, 2) = 2 channels, so
  // the third input is dropped.
  ChannelMixingMatrix builder(CHANNEL_LAYOUT_DISCRETE, 3, CHANNEL_LAYOUT_DISCRETE, 2);
  std::vector<std::vector<float>> m;
  EXPECT_TRUE(builder.CreateTransformationMatrix(&m));
  EXPECT_EQ(m, (std::vector<std::vector<float>>{{1, 0, 0}, {0, 1, 0}}));
}

TEST(ChannelMixerDeathTest, RefusedLayoutsAndOversizeUpmixesAreFatal) {
  // The death messages are the text of the failed checks: STEREO_DOWNMIX is refused as an output,
  // and NONE and the keyboard-mic layout are refused by validation.
  EXPECT_DEATH(Matrix(CHANNEL_LAYOUT_STEREO, CHANNEL_LAYOUT_STEREO_DOWNMIX),
               "output_layout != CHANNEL_LAYOUT_STEREO_DOWNMIX");
  EXPECT_DEATH(Matrix(CHANNEL_LAYOUT_NONE, CHANNEL_LAYOUT_STEREO),
               "layout != CHANNEL_LAYOUT_NONE");
  EXPECT_DEATH(Matrix(CHANNEL_LAYOUT_STEREO_AND_KEYBOARD_MIC, CHANNEL_LAYOUT_STEREO),
               "layout != CHANNEL_LAYOUT_STEREO_AND_KEYBOARD_MIC");
  AudioFrame frame;
  // 1920 samples per channel from stereo to 5.1 makes 11520 samples, which fails the up-mix size
  // check.
  std::vector<int16_t> samples(2 * 1920, 1);
  frame.UpdateFrame(0, samples.data(), 1920, 48000, AudioFrame::kNormalSpeech,
                    AudioFrame::kVadActive, 2);
  ChannelMixer mixer(CHANNEL_LAYOUT_STEREO, CHANNEL_LAYOUT_5_1);
  EXPECT_DEATH(mixer.Transform(&frame), "kMaxDataSizeSamples");
}

// Every accepted layout pair against tools/audio_quality/channel_mixing_reference.py,
// with and without the VoIP adjustment.
TEST_F(ChannelMixerTest, AllLayoutPairsMatchThePythonTranscription) {
  // The test is skipped when python3 cannot be found.
  if (test::FindTool("/usr/bin/python3").empty())
    NORVANE_SKIP_WITHOUT_TOOL("/usr/bin/python3 is missing");
  // voip 1 runs with no trials, so the adjustment is on; voip 0 enables the kill switch. The same
  // flag is passed to the script.
  for (int voip : {1, 0}) {
    ReplaceFieldTrials(voip ? "" : "VRTC-VoIPChannelRemixingAdjustmentKillSwitch/Enabled/");
    const test::CommandResult result = test::RunCommand(
        "/usr/bin/python3 " + test::ShellQuoted(NORVANE_CHANNEL_MIXING_SCRIPT) + " " +
        std::to_string(voip) + " 2>&1");
    ASSERT_EQ(result.exit_status, 0) << result.output;
    std::istringstream lines(result.output);
    std::string line;
    int pairs = 0;
    // Each output line gives the input and output layout numbers, then the weights row by row.
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      int in = 0;
      int out = 0;
      fields >> in >> out;
      const auto m = Matrix(static_cast<ChannelLayout>(in), static_cast<ChannelLayout>(out));
      std::vector<float> flat;
      // Flattened output row by output row to match the script's order; floats are compared
      // exactly.
      for (const auto& row : m)
        flat.insert(flat.end(), row.begin(), row.end());
      std::vector<float> expected;
      float w = 0;
      while (fields >> w)
        expected.push_back(w);
      EXPECT_EQ(flat, expected) << "layout " << in << " -> " << out << " voip " << voip;
      ++pairs;
    }
    EXPECT_EQ(pairs, 28 * 27);
  }
}

}  // namespace
}  // namespace vrtc
