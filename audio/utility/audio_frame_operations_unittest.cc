/*
 * Unit tests for AudioFrameOps and UpdateVoiceActivityBits, run on small 16-bit frames with known
 * samples. Fill builds the input frames, and the numbers they expect show how adding, up-mixing,
 * swapping, quad folding, scaling, down-mixing and fading round and saturate.
 * ScopedAdaptiveDownmix sets the global DownmixerConvertDataEnable flag for one block and restores
 * it afterwards, so DownmixFrame can be tested in both modes without one test changing the flag
 * for the next.
 */
#include "audio/utility/audio_frame_operations.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "api/audio/audio_frame.h"
#include "gtest/gtest.h"
#include "rtc_base/checks.h"
#include "rtc_base/vexo_global_config.h"

namespace vrtc {
namespace {

// Builds interleaved samples by repeating `pattern` across all channels, so {1, 2} on two channels
// gives left 1 and right 2. `pattern` must not be empty, because the index is taken modulo its
// size. The frame gets timestamp 0, 48 kHz, normal speech and passive VAD.
void Fill(AudioFrame* frame, size_t samples_per_channel, size_t channels,
          const std::vector<int16_t>& pattern) {
  std::vector<int16_t> data(samples_per_channel * channels);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = pattern[i % pattern.size()];
  frame->UpdateFrame(0, data.data(), samples_per_channel, 48000, AudioFrame::kNormalSpeech,
                     AudioFrame::kVadPassive, channels);
}

// Turns the adaptive stereo-to-mono switch on for one scope.
class ScopedAdaptiveDownmix {
 public:
  // Keeps the old flag value so the destructor can restore it when the scope ends.
  explicit ScopedAdaptiveDownmix(bool on)
      : previous_(VexoGlobalConfig::GetInstance()->DownmixerConvertDataEnable) {
    VexoGlobalConfig::GetInstance()->DownmixerConvertDataEnable = on;
  }
  ~ScopedAdaptiveDownmix() {
    VexoGlobalConfig::GetInstance()->DownmixerConvertDataEnable = previous_;
  }

 private:
  const bool previous_;
};

TEST(AudioFrameOpsTest, AddFramesCopiesIntoAnEmptyTargetAndSaturates) {
  AudioFrame source, target;
  Fill(&source, 160, 1, {30000, -30000});
  source.vad_activity_ = AudioFrame::kVadActive;
  // A target with zero samples per channel makes AddFrames copy the source, including its VAD
  // state, instead of summing into it.
  target.num_channels_ = 1;
  target.samples_per_channel_ = 0;
  AudioFrameOps::AddFrames(source, &target);
  EXPECT_EQ(160u, target.samples_per_channel_);
  EXPECT_EQ(30000, target.data()[0]);
  EXPECT_EQ(AudioFrame::kVadActive, target.vad_activity_);
  // The second add sums 30000 + 30000 = 60000, which saturates to 32767, and -60000 saturates to
  // -32768.
  AudioFrameOps::AddFrames(source, &target);
  EXPECT_EQ(32767, target.data()[0]);
  EXPECT_EQ(-32768, target.data()[1]);

  // A muted source changes no sample, but flags still combine.
  AudioFrame muted;
  // Setting no samples leaves this frame muted.
  muted.num_channels_ = 1;
  muted.samples_per_channel_ = 160;
  muted.speech_type_ = AudioFrame::kCNG;
  AudioFrameOps::AddFrames(muted, &target);
  EXPECT_EQ(32767, target.data()[0]);
  // kCNG added to the target's kNormalSpeech gives kUndefined.
  EXPECT_EQ(AudioFrame::kUndefined, target.speech_type_);
}

TEST(AudioFrameOpsTest, VadActivityCombination) {
  struct Case {
    AudioFrame::VADActivity a, b, result;
  } const kCases[] = {
      {AudioFrame::kVadPassive, AudioFrame::kVadPassive, AudioFrame::kVadPassive},
      {AudioFrame::kVadPassive, AudioFrame::kVadUnknown, AudioFrame::kVadUnknown},
      {AudioFrame::kVadUnknown, AudioFrame::kVadActive, AudioFrame::kVadActive},
  };
  // Each row gives the source VAD, the target VAD and the result of adding them.
  for (const Case& c : kCases) {
    AudioFrame source, target;
    Fill(&source, 80, 1, {1});
    Fill(&target, 80, 1, {1});
    source.vad_activity_ = c.a;
    target.vad_activity_ = c.b;
    AudioFrameOps::AddFrames(source, &target);
    EXPECT_EQ(c.result, target.vad_activity_);
  }
}

TEST(AudioFrameOpsTest, UpmixQuadSwapAndScale) {
  AudioFrame frame;
  Fill(&frame, 4, 1, {1, 2, 3, 4});
  AudioFrameOps::UpmixMono(2, &frame);
  EXPECT_EQ(2u, frame.num_channels_);
  EXPECT_EQ((std::vector<int16_t>{1, 1, 2, 2, 3, 3, 4, 4}),
            std::vector<int16_t>(frame.data(), frame.data() + 8));
  // Both channels hold the same values after the up-mix, so this swap leaves sample 0 at 1.
  AudioFrameOps::SwapStereo(&frame);
  EXPECT_EQ(1, frame.data()[0]);

  AudioFrame quad;
  Fill(&quad, 2, 4, {10, 20, -30, -41});
  // QuadToStereo refuses a frame that does not have four channels and returns -1.
  EXPECT_EQ(-1, AudioFrameOps::QuadToStereo(&frame));
  EXPECT_EQ(0, AudioFrameOps::QuadToStereo(&quad));
  EXPECT_EQ(2u, quad.num_channels_);
  EXPECT_EQ(15, quad.data()[0]);
  // (-30 + -41) = -71 gives -36, so the halving rounds toward negative infinity and not toward
  // zero.
  EXPECT_EQ(-36, quad.data()[1]);
  Fill(&quad, 2, 2, {1, -2});
  AudioFrameOps::SwapStereo(&quad);
  EXPECT_EQ(-2, quad.data()[0]);

  AudioFrame loud;
  Fill(&loud, 4, 1, {20000, -20000, 3, -3});
  // 20000 * 2 saturates to 32767 and -20000 * 2 saturates to -32768, while small values just
  // double.
  EXPECT_EQ(0, AudioFrameOps::ScaleSaturated(2.0f, &loud));
  EXPECT_EQ((std::vector<int16_t>{32767, -32768, 6, -6}),
            std::vector<int16_t>(loud.data(), loud.data() + 4));
  AudioFrameOps::ScaleSaturated(0.5f, &loud);
  EXPECT_EQ(3, loud.data()[2]);
}

TEST(AudioFrameOpsTest, AdaptiveStereoToMono) {
  AudioFrame inverted;
  std::vector<int16_t> pattern;
  for (int i = 0; i < 160; ++i) {
    // Left gets v and right gets -v, so a plain average of the two channels is silence.
    const int16_t v = static_cast<int16_t>(1000 * std::sin(i * 0.1) + 1);
    pattern.push_back(v);
    pattern.push_back(static_cast<int16_t>(-v));
  }
  AudioFrame one_sided;
  std::vector<int16_t> right_only;
  for (int i = 0; i < 160; ++i) {
    right_only.push_back(0);
    right_only.push_back(static_cast<int16_t>(2000 + i));
  }
  {
    ScopedAdaptiveDownmix on(true);
    Fill(&inverted, 160, 2, pattern);
    AudioFrameOps::DownmixFrame(1, &inverted);
    EXPECT_EQ(1u, inverted.num_channels_);
    for (int i = 0; i < 160; ++i)
      ASSERT_EQ(pattern[2 * i], inverted.data()[i]) << i;  // the left channel, not silence
    Fill(&one_sided, 160, 2, right_only);
    AudioFrameOps::DownmixFrame(1, &one_sided);
    // With the left channel silent, the adaptive mode takes the right channel as it stands.
    EXPECT_EQ(2000, one_sided.data()[0]);
    EXPECT_EQ(2159, one_sided.data()[159]);
  }
  {
    ScopedAdaptiveDownmix off(false);
    Fill(&one_sided, 160, 2, right_only);
    AudioFrameOps::DownmixFrame(1, &one_sided);
    // With the switch off, (0 + 2000) / 2 = 1000.
    EXPECT_EQ(1000, one_sided.data()[0]);  // averaged
    Fill(&inverted, 160, 2, pattern);
    AudioFrameOps::DownmixFrame(1, &inverted);
    // At i = 10, v = 1000 * sin(1.0) + 1, which truncates to 842, so (842 + -842) / 2 = 0.
    EXPECT_EQ(0, inverted.data()[10]);
  }
}

TEST(AudioFrameOpsTest, MuteWithFade) {
  struct Case {
    size_t samples_per_channel;
    size_t faded;
  } const kCases[] = {{480, 128}, {100, 100}};
  for (const Case& c : kCases) {
    AudioFrame frame;
    Fill(&frame, c.samples_per_channel, 2, {10000});
    AudioFrameOps::MuteWithFade(&frame, false, true);  // fade out
    const int16_t* d = frame.data();
    const size_t n = c.samples_per_channel;
    // Untouched before the fade, last sample at 1 - count * step = 0.
    if (c.faded < n) {
      EXPECT_EQ(10000, d[2 * (n - c.faded - 1)]);
    }
    EXPECT_LT(d[2 * (n - c.faded)], 10000);
    EXPECT_EQ(0, d[2 * (n - 1)]);
    EXPECT_EQ(0, d[2 * (n - 1) + 1]);
    const float step = 1.0f / c.faded;
    // The first faded sample gets a gain of 1 - step. For 128 samples that is (127 / 128) * 10000
    // = 9921.875, which truncates to 9921.
    EXPECT_EQ(static_cast<int16_t>((1.0f - step) * 10000), d[2 * (n - c.faded)]);

    Fill(&frame, c.samples_per_channel, 2, {10000});
    AudioFrameOps::MuteWithFade(&frame, true, false);  // fade in
    // The fade-in starts at one step of gain, not at zero. For 128 samples, 10000 / 128 truncates
    // to 78, and for 100 samples it gives 100.
    EXPECT_EQ(static_cast<int16_t>(step * 10000), frame.data()[0]);
    EXPECT_EQ(static_cast<int16_t>(step * 10000), frame.data()[1]);
    if (c.faded < n) {
      EXPECT_EQ(10000, frame.data()[2 * c.faded]);
    } else {
      // All of a short frame is faded: its last sample gets the full gain,
      // up to the float sum of the steps.
      EXPECT_NEAR(10000, frame.data()[2 * (n - 1)], 1);
    }
  }
  AudioFrame both;
  Fill(&both, 80, 1, {5});
  // Fading in and out at once leaves the frame fully muted.
  AudioFrameOps::MuteWithFade(&both, true, true);
  EXPECT_TRUE(both.muted());
}

TEST(AudioFrameOpsDeathTest, NaNScaleIsFatal) {
  rtc::check_internal::SetFatalPauseMsForTesting(0);
  AudioFrame frame;
  Fill(&frame, 4, 1, {1});
  EXPECT_DEATH(AudioFrameOps::ScaleSaturated(std::numeric_limits<float>::quiet_NaN(), &frame),
               "FATAL\\(\\)");
}

TEST(VoiceActivityBitsTest, TwentyVoicedFramesSetOneBit) {
  // -20 dBFS: amplitude 32768 * 10^-1 * sqrt(2) for a sine.
  std::vector<int16_t> voiced(480);
  // The peak is about 4634.
  for (size_t i = 0; i < voiced.size(); ++i)
    voiced[i] = static_cast<int16_t>(32768 * 0.1 * std::sqrt(2.0) * std::sin(i * 0.3));
  uint64_t history = 0;
  int counter = 0;
  for (uint64_t index = 1; index <= 20; ++index)
    UpdateVoiceActivityBits(480, 1, voiced.data(), index, &history, &counter);
  // Twenty voiced frames at indices 1 to 20 leave only bit 1 set, and the counter goes back to 0.
  EXPECT_EQ(uint64_t{1} << 1, history);
  EXPECT_EQ(0, counter);

  const std::vector<int16_t> silence(480 * 2, 0);
  history = 0;
  // Silence over 200 stereo frames leaves the history empty.
  for (uint64_t index = 1; index <= 200; ++index)
    UpdateVoiceActivityBits(480, 2, silence.data(), index, &history, &counter);
  EXPECT_EQ(0u, history);
  // Frames above 480 samples per channel are ignored.
  std::vector<int16_t> long_frame(960, 3000);
  counter = 0;
  // The counter stays at 0 even though every sample is 3000.
  UpdateVoiceActivityBits(960, 1, long_frame.data(), 1, &history, &counter);
  EXPECT_EQ(0, counter);
}

}  // namespace
}  // namespace vrtc
