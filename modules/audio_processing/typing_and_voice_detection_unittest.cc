/*
 * Tests typing detection call by call against hand-traced penalties, and voice detection on
 * stereo, unsupported-rate and band-split capture buffers.
 */
#include <cmath>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/typing_detection.h"
#include "modules/audio_processing/voice_detection.h"

namespace vrtc {
namespace {

TEST(TypingDetectionTest, KeyPressesEarlyInSpeechAddUpToTyping) {
  struct Step {
    bool key;
    bool voice;
    bool typing;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } const kCases[] = {
      // Penalties 100, 199, 298, 397: only the fourth is above 300. The
      // frame after the last press still counts (496); the one after that
      // adds nothing and the report ends.
      {"four presses on voiced frames",
       {{true, true, false}, {true, true, false}, {true, true, false}, {true, true, true},
        {false, true, true}, {false, true, false}}},
      {"presses during silence never count",
       {{true, false, false}, {true, false, false}, {true, false, false}, {true, false, false},
        {true, false, false}}},
      {"a press counts for the next frame too",
       {{true, true, false}, {false, true, false}, {true, true, false}, {false, true, true}}},
  };
  // In the third case each press also counts on the following voiceless-key frame, so penalties
  // reach 100, 199, 298 and then 397 on call 4, above 300.
  for (const Case& c : kCases) {
    TypingDetection typing;
    for (size_t i = 0; i < c.steps.size(); ++i)
      EXPECT_EQ(typing.Process(c.steps[i].key, c.steps[i].voice), c.steps[i].typing)
          << c.name << ", call " << i + 1;
  }
}

TEST(TypingDetectionTest, PressesLateInSpeechAddNothing) {
  TypingDetection typing;
  for (int i = 0; i < 10; ++i)
    typing.Process(false, true);
  // Ten voiced frames brought time_active_ to 10, the window's end, so these presses add no
  // penalty.
  for (int i = 0; i < 20; ++i)
    EXPECT_FALSE(typing.Process(true, true)) << i;
}

// Stereo chunks of loud noise at 16 kHz, the right channel `right_sign`
// times the left.
bool VoiceInStereoNoise(float right_sign) {
  AudioBuffer buffer(16000, 2, 16000, 2, 16000, 2);
  VoiceDetection vad(16000, VoiceDetection::kVeryLowLikelihood);
  // Fixed seed, so both calls build the same left channel and differ only in the sign of the
  // right.
  std::mt19937 rng(5);
  std::normal_distribution<float> noise(0.f, 0.2f);
  bool any_voice = false;
  for (int chunk = 0; chunk < 50; ++chunk) {
    std::vector<float> left(160), right(160);
    for (size_t i = 0; i < 160; ++i) {
      // A voiced-like buzz: a 150 Hz pulse train plus noise.
      left[i] = noise(rng) * static_cast<float>(0.3 + 0.7 * std::fabs(std::sin(M_PI * 150 * (chunk * 160 + i) / 16000)));
      right[i] = right_sign * left[i];
    }
    const float* data[2] = {left.data(), right.data()};
    buffer.CopyFromFloat(data, StreamConfig(16000, 2));
    any_voice |= vad.ProcessCaptureAudio(buffer);
  }
  return any_voice;
}

TEST(VoiceDetectionTest, OppositeStereoChannelsAverageToSilence) {
  EXPECT_TRUE(VoiceInStereoNoise(1.f));
  // With sign -1 the channels sum to zero at every sample, and no voice is found, although each
  // channel alone matches the first call's.
  EXPECT_FALSE(VoiceInStereoNoise(-1.f));
}

TEST(VoiceDetectionTest, AChunkTheDetectorRejectsCountsAsVoice) {
  // 44.1 kHz chunks of 441 samples are no rate the detector takes.
  AudioBuffer buffer(44100, 1, 44100, 1, 44100, 1);
  std::vector<float> silence(441, 0.f);
  const float* data[1] = {silence.data()};
  buffer.CopyFromFloat(data, StreamConfig(44100, 1));
  VoiceDetection vad(44100, VoiceDetection::kModerateLikelihood);
  // Silence is still reported as voice when the detector is given chunks at this rate.
  EXPECT_TRUE(vad.ProcessCaptureAudio(buffer));
}

TEST(VoiceDetectionTest, ThirtyTwoKilohertzCaptureIsJudgedOnItsLowBand) {
  AudioBuffer buffer(32000, 1, 32000, 1, 32000, 1);
  // A 16 kHz detector on a 32 kHz buffer, split into bands first; each of five silent chunks must
  // read as no voice.
  VoiceDetection vad(16000, VoiceDetection::kHighLikelihood);
  std::vector<float> silence(320, 0.f);
  const float* data[1] = {silence.data()};
  for (int i = 0; i < 5; ++i) {
    buffer.CopyFromFloat(data, StreamConfig(32000, 1));
    buffer.SplitIntoBands();
    EXPECT_FALSE(vad.ProcessCaptureAudio(buffer));
  }
}

}  // namespace
}  // namespace vrtc
