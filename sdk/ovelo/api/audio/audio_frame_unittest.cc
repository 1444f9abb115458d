/*
 * Exercises AudioFrame's mute behaviour, its two reset paths, how the channel layout is derived,
 * the sharing of packet info lists between frames, and the fatal size check. Each test builds
 * frames on the stack and inspects the public fields directly after each call.
 */
#include "api/audio/audio_frame.h"

#include <algorithm>
#include <vector>

#include "gtest/gtest.h"

namespace vrtc {
namespace ovelo {
namespace {

bool AllZero(const int16_t* data, size_t n) {
  return std::all_of(data, data + n, [](int16_t s) { return s == 0; });
}

TEST(OveloAudioFrameTest, MutedFrameReadsAsZerosUntilWritten) {
  AudioFrame frame;
  EXPECT_TRUE(frame.muted());
  // 480 × 16 = 7680 samples fills the buffer exactly, so the copy passes the size check and index
  // 7679 below is the last slot.
  std::vector<int16_t> pcm(480 * 16, 7);
  frame.UpdateFrame(1, pcm.data(), 480, 48000, AudioFrame::kNormalSpeech,
                    AudioFrame::kVadActive, 16);
  EXPECT_FALSE(frame.muted());
  EXPECT_EQ(frame.data()[7679], 7);
  // Null data mutes the frame but does not clear the buffer, which still holds the 7s. data()
  // reads zeros only because it switches to the shared block.
  frame.UpdateFrame(2, nullptr, 480, 48000, AudioFrame::kNormalSpeech, AudioFrame::kVadActive, 2);
  EXPECT_TRUE(frame.muted());
  EXPECT_TRUE(AllZero(frame.data(), AudioFrame::kMaxDataSizeSamples));
  int16_t* writable = frame.mutable_data();
  EXPECT_FALSE(frame.muted());
  // The old samples are gone: writing starts from silence.
  EXPECT_TRUE(AllZero(writable, AudioFrame::kMaxDataSizeSamples));
}

TEST(OveloAudioFrameTest, ResetsAndLayouts) {
  AudioFrame frame;
  std::vector<int16_t> pcm(960, 1);
  frame.UpdateFrame(99, pcm.data(), 480, 48000, AudioFrame::kPLC, AudioFrame::kVadPassive, 2);
  frame.set_absolute_capture_timestamp_ms(1234);
  frame.packet_infos_ = RtpPacketInfos({RtpPacketInfo(1, {2, 3}, 4, 5)});
  EXPECT_EQ(frame.channel_layout_, CHANNEL_LAYOUT_STEREO);
  frame.ResetWithoutMuting();
  // ResetWithoutMuting leaves the flag alone, so the frame stays unmuted from the UpdateFrame call
  // with real data above.
  EXPECT_FALSE(frame.muted());
  EXPECT_EQ(frame.timestamp_, 0u);
  EXPECT_EQ(frame.elapsed_time_ms_, -1);
  EXPECT_EQ(frame.speech_type_, AudioFrame::kUndefined);
  EXPECT_EQ(frame.vad_activity_, AudioFrame::kVadUnknown);
  EXPECT_TRUE(frame.packet_infos_.empty());
  EXPECT_FALSE(frame.absolute_capture_timestamp_ms().has_value());
  frame.Reset();
  EXPECT_TRUE(frame.muted());

  const struct {
    size_t channels;
    ChannelLayout layout;
  } kLayouts[] = {{0, CHANNEL_LAYOUT_UNSUPPORTED}, {1, CHANNEL_LAYOUT_MONO},
                  {2, CHANNEL_LAYOUT_STEREO},      {3, CHANNEL_LAYOUT_SURROUND},
                  {4, CHANNEL_LAYOUT_QUAD},        {5, CHANNEL_LAYOUT_5_0},
                  {6, CHANNEL_LAYOUT_5_1},         {7, CHANNEL_LAYOUT_6_1},
                  {8, CHANNEL_LAYOUT_7_1},         {9, CHANNEL_LAYOUT_UNSUPPORTED}};
  // Null data keeps each call under the size check, since 10 samples × at most 9 channels is 90.
  // Only the layout is checked.
  for (const auto& c : kLayouts) {
    frame.UpdateFrame(0, nullptr, 10, 8000, AudioFrame::kNormalSpeech, AudioFrame::kVadActive,
                      c.channels);
    EXPECT_EQ(frame.channel_layout_, c.layout) << c.channels;
  }
  // The codes themselves travel between the libraries.
  const std::vector<int> kCodes = {1, 2, 3, 5, 8, 9, 10, 23, 14, 1};
  // Indexes kCodes by channel count, which pins the raw integer behind each guessed layout rather
  // than the enum name.
  for (size_t channels = 0; channels < kCodes.size(); ++channels) {
    EXPECT_EQ(static_cast<int>(GuessChannelLayout(static_cast<int>(channels))), kCodes[channels]);
  }
}

TEST(OveloAudioFrameTest, PacketInfosAreShared) {
  RtpPacketInfo info(11, {1, 2}, 3000, 123456789);
  PacketSideInfo side{};
  side[19] = 5;
  info.set_side_info(side);
  info.set_absolute_capture_time(AbsoluteCaptureTime{42, -7});
  AudioFrame a, b;
  a.packet_infos_ = RtpPacketInfos({info});
  b.packet_infos_ = a.packet_infos_;
  // Assigning the list shares it, so both frames hold the one entry and the count is 2.
  EXPECT_EQ(a.packet_infos_.use_count(), 2);
  EXPECT_EQ(b.packet_infos_[0].receive_time_us(), 123456789);
  EXPECT_EQ((*b.packet_infos_[0].side_info())[19], 5);
  EXPECT_EQ(b.packet_infos_[0].absolute_capture_time()->estimated_capture_clock_offset, -7);
  a.Reset();
  // Reset replaces a's list with an empty one, which leaves b as the only holder.
  EXPECT_EQ(b.packet_infos_.use_count(), 1);
}

TEST(OveloAudioFrameDeathTest, TooManySamplesIsFatal) {
  AudioFrame frame;
  // 17 channels × 480 samples = 8160, the figure the expected message quotes against the 7680
  // limit.
  EXPECT_DEATH(frame.UpdateFrame(0, nullptr, 480, 48000, AudioFrame::kNormalSpeech,
                                 AudioFrame::kVadActive, 17),
               "# Check failed: length <= kMaxDataSizeSamples \\(8160 vs. 7680\\)");
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
