/*
 * Tests AudioFrame from several angles. They cover a new frame's defaults, the shared zero block
 * and when mutable_data() zeroes, and how UpdateFrame and CopyFrom move values, samples and the
 * packet list. Further tests cover the fatal size checks, the two kinds of reset, profile timing,
 * and the zero block seen from several threads. The two helpers build recognisable ramps and check
 * for silence.
 */
#include "api/audio/audio_frame.h"

#include <stdint.h>

#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/checks.h"

namespace vrtc {
namespace {

// True when the first count samples are all zero; used on the silent view and on cleared buffers.
bool AllZero(const int16_t* samples, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (samples[i] != 0) return false;
  }
  return true;
}

std::vector<int16_t> Ramp(size_t count) {
  std::vector<int16_t> v(count);
  // Values start at 1, so index i reads i + 1 and a zero can only mean silence; for example, index
  // 959 reads 960.
  for (size_t i = 0; i < count; ++i) v[i] = static_cast<int16_t>(i + 1);
  return v;
}

TEST(AudioFrameTest, NewFrameIsMutedAndReadsAsSharedSilence) {
  AudioFrame frame;
  EXPECT_TRUE(frame.muted());
  EXPECT_EQ(frame.timestamp_, 0u);
  EXPECT_EQ(frame.elapsed_time_ms_, -1);
  EXPECT_EQ(frame.ntp_time_ms_, -1);
  EXPECT_EQ(frame.samples_per_channel_, 0u);
  EXPECT_EQ(frame.sample_rate_hz_, 0);
  EXPECT_EQ(frame.num_channels_, 0u);
  EXPECT_EQ(frame.channel_layout_, CHANNEL_LAYOUT_NONE);
  EXPECT_EQ(frame.speech_type_, AudioFrame::kUndefined);
  EXPECT_EQ(frame.playout_mode_, -1);
  EXPECT_EQ(frame.vad_activity_, AudioFrame::kVadUnknown);
  EXPECT_TRUE(frame.packet_infos_.empty());
  EXPECT_TRUE(AllZero(frame.data(), AudioFrame::kMaxDataSizeSamples));

  // The silent view is one block shared by every muted frame, not the
  // frame's own buffer.
  AudioFrame other;
  // Two distinct muted frames return the same pointer, so data() cannot be pointing at either
  // frame's own buffer.
  EXPECT_EQ(frame.data(), other.data());
  // Asking for the writable buffer unmutes the frame and returns its own zeroed memory, which
  // data() then returns too.
  int16_t* own = frame.mutable_data();
  EXPECT_NE(own, other.data());
  EXPECT_FALSE(frame.muted());
  EXPECT_TRUE(AllZero(own, AudioFrame::kMaxDataSizeSamples));
  EXPECT_EQ(frame.data(), own);
}

TEST(AudioFrameTest, MutableDataZeroesStaleSamplesOnlyWhenMuted) {
  AudioFrame frame;
  const std::vector<int16_t> samples = Ramp(160);
  frame.UpdateFrame(1, samples.data(), 160, 16000, AudioFrame::kNormalSpeech,
                    AudioFrame::kVadActive);
  // The frame is already unmuted, so mutable_data() hands back the copied ramp untouched: index 10
  // holds 11.
  EXPECT_EQ(frame.mutable_data()[10], 11);  // unmuted: contents kept

  frame.Reset();
  EXPECT_TRUE(frame.muted());
  // Reset left the ramp in the buffer, so all zeros here shows that mutable_data() cleared it on
  // unmuting.
  EXPECT_TRUE(AllZero(frame.mutable_data(), AudioFrame::kMaxDataSizeSamples));
}

TEST(AudioFrameTest, UpdateFrameStoresValuesAndMutesOnNullSamples) {
  AudioFrame frame;
  // Set beforehand to show that UpdateFrame leaves the NTP and elapsed times as they were.
  frame.ntp_time_ms_ = 1234;
  frame.elapsed_time_ms_ = 99;
  const std::vector<int16_t> samples = Ramp(480 * 2);
  frame.UpdateFrame(777, samples.data(), 480, 48000, AudioFrame::kCNG,
                    AudioFrame::kVadPassive, 2);
  EXPECT_FALSE(frame.muted());
  EXPECT_EQ(frame.timestamp_, 777u);
  EXPECT_EQ(frame.samples_per_channel_, 480u);
  EXPECT_EQ(frame.sample_rate_hz_, 48000);
  EXPECT_EQ(frame.speech_type_, AudioFrame::kCNG);
  EXPECT_EQ(frame.vad_activity_, AudioFrame::kVadPassive);
  EXPECT_EQ(frame.num_channels_, 2u);
  EXPECT_EQ(frame.channel_layout_, CHANNEL_LAYOUT_STEREO);
  EXPECT_EQ(frame.data()[959], 960);
  // Left alone by UpdateFrame.
  EXPECT_EQ(frame.ntp_time_ms_, 1234);
  EXPECT_EQ(frame.elapsed_time_ms_, 99);

  // A null pointer with the same sizes mutes the frame, so data() reads zeros for all 960 samples.
  frame.UpdateFrame(778, nullptr, 480, 48000, AudioFrame::kNormalSpeech,
                    AudioFrame::kVadActive, 2);
  EXPECT_TRUE(frame.muted());
  EXPECT_TRUE(AllZero(frame.data(), 960));
}

TEST(AudioFrameTest, ChannelLayoutFollowsChannelCount) {
  const ChannelLayout expected[] = {
      CHANNEL_LAYOUT_UNSUPPORTED, CHANNEL_LAYOUT_MONO, CHANNEL_LAYOUT_STEREO,
      CHANNEL_LAYOUT_SURROUND,    CHANNEL_LAYOUT_QUAD, CHANNEL_LAYOUT_5_0,
      CHANNEL_LAYOUT_5_1,         CHANNEL_LAYOUT_6_1,  CHANNEL_LAYOUT_7_1,
      CHANNEL_LAYOUT_UNSUPPORTED};
  // The numeric codes of the expected layouts, which pin the enum values; for example, 7 channels
  // give 6.1, code 23.
  const int codes[] = {1, 2, 3, 5, 8, 9, 10, 23, 14, 1};
  AudioFrame frame;
  // Counts 0 through 9 cover both unsupported ends around 1..8; null samples keep each update
  // cheap.
  for (size_t channels = 0; channels <= 9; ++channels) {
    frame.UpdateFrame(0, nullptr, 10, 8000, AudioFrame::kNormalSpeech,
                      AudioFrame::kVadActive, channels);
    EXPECT_EQ(frame.channel_layout_, expected[channels]) << channels;
    EXPECT_EQ(static_cast<int>(frame.channel_layout_), codes[channels]) << channels;
  }
}

TEST(AudioFrameTest, LargestFrameFitsExactly) {
  AudioFrame frame;
  const std::vector<int16_t> samples = Ramp(960 * 8);
  // 960 per channel times 8 channels is 7680, exactly kMaxDataSizeSamples, so the last sample at
  // index 7679 must survive both UpdateFrame and CopyFrom.
  frame.UpdateFrame(0, samples.data(), 960, 48000, AudioFrame::kNormalSpeech,
                    AudioFrame::kVadActive, 8);
  EXPECT_EQ(frame.data()[960 * 8 - 1], static_cast<int16_t>(960 * 8));
  AudioFrame copy;
  copy.CopyFrom(frame);
  EXPECT_EQ(copy.data()[960 * 8 - 1], static_cast<int16_t>(960 * 8));
}

class AudioFrameDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { rtc::check_internal::SetFatalPauseMsForTesting(0); }
};

TEST_F(AudioFrameDeathTest, UpdateFrameAboveTheLimitIsFatal) {
  AudioFrame frame;
  // 961 * 8 = 7688 samples, eight more than the buffer holds.
  EXPECT_DEATH(frame.UpdateFrame(0, nullptr, 961, 48000, AudioFrame::kNormalSpeech,
                                 AudioFrame::kVadActive, 8),
               "Check failed: length <= kMaxDataSizeSamples");
}

TEST_F(AudioFrameDeathTest, CopyFromAboveTheLimitIsFatal) {
  AudioFrame source;
  // Only the sizes are set: 961 * 8 = 7688 exceeds the limit, and CopyFrom checks this before its
  // muted source would skip the copy.
  source.samples_per_channel_ = 961;
  source.num_channels_ = 8;
  AudioFrame frame;
  EXPECT_DEATH(frame.CopyFrom(source), "Check failed: length <= kMaxDataSizeSamples");
}

TEST(AudioFrameTest, CopyFromCopiesFieldsAndSharesPackets) {
  AudioFrame source;
  const std::vector<int16_t> samples = Ramp(320);
  source.UpdateFrame(42, samples.data(), 320, 32000, AudioFrame::kPLC,
                     AudioFrame::kVadPassive, 1);
  source.elapsed_time_ms_ = 500;
  source.ntp_time_ms_ = 600;
  // Set on the source to show that CopyFrom does not carry profile_timestamp_ms_ or playout_mode_
  // across.
  source.profile_timestamp_ms_ = 700;
  source.playout_mode_ = 3;
  source.packet_infos_ = RtpPacketInfos({RtpPacketInfo()});

  AudioFrame copy;
  copy.CopyFrom(source);
  EXPECT_FALSE(copy.muted());
  EXPECT_EQ(copy.timestamp_, 42u);
  EXPECT_EQ(copy.elapsed_time_ms_, 500);
  EXPECT_EQ(copy.ntp_time_ms_, 600);
  EXPECT_EQ(copy.samples_per_channel_, 320u);
  EXPECT_EQ(copy.sample_rate_hz_, 32000);
  EXPECT_EQ(copy.speech_type_, AudioFrame::kPLC);
  EXPECT_EQ(copy.vad_activity_, AudioFrame::kVadPassive);
  EXPECT_EQ(copy.num_channels_, 1u);
  EXPECT_EQ(copy.channel_layout_, CHANNEL_LAYOUT_MONO);
  // The copy must share the source's packet list rather than hold a separate duplicate.
  EXPECT_TRUE(copy.packet_infos_.SharesDataWith(source.packet_infos_));
  EXPECT_EQ(copy.data()[319], 320);
  // Not copied.
  EXPECT_EQ(copy.profile_timestamp_ms_, 0);
  EXPECT_EQ(copy.playout_mode_, -1);

  copy.CopyFrom(copy);  // self-copy is a no-op
  EXPECT_EQ(copy.data()[319], 320);
}

TEST(AudioFrameTest, CopyFromMutedSourceLeavesSampleMemoryAlone) {
  AudioFrame dest;
  int16_t* own = dest.mutable_data();
  // Marks the destination's own buffer so the test can tell afterwards whether CopyFrom wrote to
  // it.
  for (size_t i = 0; i < 160; ++i) own[i] = 1000;

  AudioFrame muted_source;
  muted_source.UpdateFrame(5, nullptr, 160, 16000, AudioFrame::kNormalSpeech,
                           AudioFrame::kVadActive, 1);
  dest.CopyFrom(muted_source);
  EXPECT_TRUE(dest.muted());
  EXPECT_TRUE(AllZero(dest.data(), 160));
  // The buffer itself was not written.
  for (size_t i = 0; i < 160; ++i) ASSERT_EQ(own[i], 1000) << i;
}

TEST(AudioFrameTest, ResetWithoutMutingKeepsSamplesAndMuteState) {
  AudioFrame frame;
  const std::vector<int16_t> samples = Ramp(80);
  frame.UpdateFrame(9, samples.data(), 80, 8000, AudioFrame::kNormalSpeech,
                    AudioFrame::kVadActive, 1);
  // These are fields that ResetWithoutMuting must leave alone (playout_mode_) or clear (profile
  // time, packets).
  frame.playout_mode_ = 2;
  frame.profile_timestamp_ms_ = 5;
  frame.packet_infos_ = RtpPacketInfos({RtpPacketInfo()});
  frame.ResetWithoutMuting();
  EXPECT_FALSE(frame.muted());
  EXPECT_EQ(frame.data()[79], 80);
  EXPECT_EQ(frame.timestamp_, 0u);
  EXPECT_EQ(frame.samples_per_channel_, 0u);
  EXPECT_EQ(frame.speech_type_, AudioFrame::kUndefined);
  EXPECT_EQ(frame.vad_activity_, AudioFrame::kVadUnknown);
  EXPECT_EQ(frame.profile_timestamp_ms_, 0);
  EXPECT_EQ(frame.playout_mode_, 2);
  EXPECT_TRUE(frame.packet_infos_.empty());
}

TEST(AudioFrameTest, ElapsedProfileTime) {
  AudioFrame frame;
  EXPECT_EQ(frame.ElapsedProfileTimeMs(), -1);
  frame.UpdateProfileTimeStamp();
  // Right after stamping, the elapsed time is at least 0, showing that the -1 sentinel is gone.
  EXPECT_GE(frame.ElapsedProfileTimeMs(), 0);
  // Milliseconds, not micro- or nanoseconds: a few at most on any machine.
  EXPECT_LT(frame.ElapsedProfileTimeMs(), 10 * 1000);
}

TEST(AudioFrameTest, MutedFramesOnManyThreadsShareOneZeroBlock) {
  std::vector<const int16_t*> seen(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    // Each thread reads data() of its own muted frame; every thread must get the same block
    // pointer.
    threads.emplace_back([&seen, i] {
      AudioFrame frame;
      seen[i] = frame.data();
    });
  }
  for (auto& t : threads) t.join();
  for (const int16_t* p : seen) EXPECT_EQ(p, seen[0]);
}

}  // namespace
}  // namespace vrtc
