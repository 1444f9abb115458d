/*
 * Checks the frame operations against hand-computed values. Add is run over a table of saturation,
 * copy and classification cases. Mono up-mixing is tested with its overflow and muted paths, and
 * raw interleaved down-mixing includes an unsupported channel pair. Each table row runs under a
 * trace or streamed message, so a failure names its case.
 */
#include "audio/utility/audio_frame_operations.h"

#include <vector>

#include "gtest/gtest.h"

namespace vrtc {
namespace ovelo {
namespace {

// Every frame built here has timestamp 0 and a rate of 16000. Classification defaults to passive
// and normal speech, so rows that set neither stay neutral.
void Fill(AudioFrame* frame, size_t samples_per_channel, size_t channels, int16_t value,
          AudioFrame::VADActivity vad = AudioFrame::kVadPassive,
          AudioFrame::SpeechType speech = AudioFrame::kNormalSpeech) {
  std::vector<int16_t> pcm(samples_per_channel * channels, value);
  frame->UpdateFrame(0, pcm.data(), samples_per_channel, 16000, speech, vad, channels);
}

// Traces for the first two rows: 30000 + 10000 = 40000 clamps to 32767, and -30000 + -10000 =
// -40000 clamps to -32768. In the second row, passive and active voice activity give active, and
// CNG against PLC gives undefined.
TEST(OveloAudioFrameOperationsTest, AddSaturatesAndMergesClassification) {
  const struct {
    const char* name;
    int16_t result_value, added_value;
    bool result_muted, added_muted;
    size_t result_samples;
    AudioFrame::VADActivity result_vad, added_vad, expected_vad;
    AudioFrame::SpeechType result_speech, added_speech, expected_speech;
    int16_t expected_value;
    bool expected_muted;
  } kCases[] = {
      {"saturates up", 30000, 10000, false, false, 160, AudioFrame::kVadPassive,
       AudioFrame::kVadPassive, AudioFrame::kVadPassive, AudioFrame::kNormalSpeech,
       AudioFrame::kNormalSpeech, AudioFrame::kNormalSpeech, 32767, false},
      {"saturates down", -30000, -10000, false, false, 160, AudioFrame::kVadPassive,
       AudioFrame::kVadActive, AudioFrame::kVadActive, AudioFrame::kCNG, AudioFrame::kPLC,
       AudioFrame::kUndefined, -32768, false},
      {"muted result copies", 5, 9, true, false, 160, AudioFrame::kVadUnknown,
       AudioFrame::kVadPassive, AudioFrame::kVadUnknown, AudioFrame::kNormalSpeech,
       AudioFrame::kNormalSpeech, AudioFrame::kNormalSpeech, 9, false},
      {"other length copies", 5, 9, false, false, 80, AudioFrame::kVadPassive,
       AudioFrame::kVadPassive, AudioFrame::kVadPassive, AudioFrame::kNormalSpeech,
       AudioFrame::kNormalSpeech, AudioFrame::kNormalSpeech, 9, false},
      {"muted addend changes only the classification", 5, 9, false, true, 160,
       AudioFrame::kVadPassive, AudioFrame::kVadActive, AudioFrame::kVadActive,
       AudioFrame::kNormalSpeech, AudioFrame::kPLC, AudioFrame::kUndefined, 5, false},
      {"both muted stay muted", 5, 9, true, true, 160, AudioFrame::kVadPassive,
       AudioFrame::kVadPassive, AudioFrame::kVadPassive, AudioFrame::kNormalSpeech,
       AudioFrame::kNormalSpeech, AudioFrame::kNormalSpeech, 0, true},
  };
  // The 80-sample row takes the copy path, so the result holds the added 9, not 5 + 9.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    AudioFrame result, added;
    Fill(&result, c.result_samples, 1, c.result_value, c.result_vad, c.result_speech);
    if (c.result_muted) result.Mute();
    Fill(&added, 160, 1, c.added_value, c.added_vad, c.added_speech);
    if (c.added_muted) added.Mute();
    AudioFrameOperations::Add(added, &result);
    // Every row ends at 160 samples per channel: either both frames already had 160, or the result
    // took the added frame's count.
    EXPECT_EQ(result.samples_per_channel_, 160u);
    EXPECT_EQ(result.vad_activity_, c.expected_vad);
    EXPECT_EQ(result.speech_type_, c.expected_speech);
    EXPECT_EQ(result.muted(), c.expected_muted);
    // Checking the first and last sample catches a loop that stops early. For the both-muted row,
    // the test expects a muted frame's data to read 0.
    EXPECT_EQ(result.data()[0], c.expected_value);
    EXPECT_EQ(result.data()[159], c.expected_value);
  }
}

// A ramp of 0..479 makes each source index traceable: sample i must land at 2i and 2i + 1.
TEST(OveloAudioFrameOperationsTest, UpmixMono) {
  AudioFrame frame;
  std::vector<int16_t> pcm(480);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(i);
  frame.UpdateFrame(0, pcm.data(), 480, 48000, AudioFrame::kNormalSpeech, AudioFrame::kVadActive,
                    1);
  AudioFrameOperations::UpmixChannels(2, &frame);
  EXPECT_EQ(frame.num_channels_, 2u);
  for (size_t i = 0; i < 480; ++i) {
    ASSERT_EQ(frame.data()[2 * i], pcm[i]);
    ASSERT_EQ(frame.data()[2 * i + 1], pcm[i]);
  }
  // 7680 mono samples would not fit twice: nothing changes.
  AudioFrame full;
  // Doubling 7680 gives 15360 samples, which the test expects not to fit, so the frame stays mono.
  Fill(&full, 7680, 1, 3);
  AudioFrameOperations::UpmixChannels(2, &full);
  EXPECT_EQ(full.num_channels_, 1u);
  // A muted frame only changes its channel count; stereo is left alone.
  AudioFrame muted;
  // Null data makes the frame muted, so up-mixing only has its channel count to change.
  muted.UpdateFrame(0, nullptr, 480, 48000, AudioFrame::kNormalSpeech, AudioFrame::kVadActive, 1);
  AudioFrameOperations::UpmixChannels(2, &muted);
  EXPECT_EQ(muted.num_channels_, 2u);
  EXPECT_TRUE(muted.muted());
  // The frame now has 2 channels, not 1, so a request for 4 leaves it at 2.
  AudioFrameOperations::UpmixChannels(4, &muted);
  EXPECT_EQ(muted.num_channels_, 2u);
}

// Traces for the down-mix rows. Four to two: -1 + 0 = -1 halves arithmetically to -1, and 3 + 4 =
// 7 gives 3. Two to one: -1.5, 7.5 and 1 truncate toward zero to -1, 7 and 1. Four to one: 6 / 4
// gives 1.
TEST(OveloAudioFrameOperationsTest, Downmix) {
  const struct {
    std::vector<int16_t> src;
    size_t src_channels, dst_channels;
    std::vector<int16_t> expected;
  } kCases[] = {
      {{-1, 0, 3, 4}, 4, 2, {-1, 3}},
      {{-3, 0, 7, 8, 1, 1}, 2, 1, {-1, 7, 1}},
      {{-1, 0, 3, 4}, 4, 1, {1}},
      {{5, 6, 7}, 3, 2, {-9, -9}},  // no such downmix: nothing written
  };
  for (const auto& c : kCases) {
    // The sample count per channel comes from the array length, e.g. 6 values / 2 channels = 3.
    const size_t samples = c.src.size() / c.src_channels;
    // Prefilling with -9 makes unwritten entries visible, as in the 3-to-2 row.
    std::vector<int16_t> dst(samples * c.dst_channels, -9);
    AudioFrameOperations::DownmixChannels(c.src.data(), c.src_channels, samples, c.dst_channels,
                                          dst.data());
    EXPECT_EQ(dst, c.expected) << c.src_channels << " to " << c.dst_channels;
  }
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
