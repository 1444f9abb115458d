/*
 * Tests SyncBuffer on ramp-filled content. They check that appends drop the front and move the
 * next and DTMF indices back by the same amount, and that inserted zeros push the tail out. They
 * also check that reads stop at the future length, that replacements are capped at the buffer's
 * end, and that Flush clears both samples and state.
 */
#include "modules/audio_coding/neteq/sync_buffer.h"

#include <gtest/gtest.h>

#include "api/audio/audio_frame.h"

namespace vrtc {
namespace {

// Channel c, sample i holds c * 10000 + i, so moved content is recognisable.
void FillRamp(SyncBuffer* buffer) {
  for (size_t c = 0; c < buffer->Channels(); ++c) {
    for (size_t i = 0; i < buffer->Size(); ++i) {
      (*buffer)[c][i] = static_cast<int16_t>(c * 10000 + i);
    }
  }
}

TEST(SyncBufferTest, PushIntoFullBufferDropsTheOldestHistory) {
  SyncBuffer buffer(2, 1000);
  FillRamp(&buffer);
  buffer.set_next_index(300);
  AudioMultiVector added(2, 480);
  buffer.PushBack(added);
  EXPECT_EQ(1000u, buffer.Size());
  // 300 - 480 would go below zero, so the index stops at 0.
  EXPECT_EQ(0u, buffer.next_index());
  // The first 480 samples were dropped, so old sample 480 is now at the front; channel 1 keeps its
  // 10000 offset.
  EXPECT_EQ(480, buffer[0][0]);
  EXPECT_EQ(10480, buffer[1][0]);
  EXPECT_EQ(0, buffer[0][999]);

  // Interleaved input moves the indices the same way.
  buffer.set_next_index(700);
  buffer.set_dtmf_index(100);
  const int16_t interleaved[] = {1, 2, 3, 4, 5, 6};
  // Six interleaved values over two channels are three samples per channel, so 700 becomes 697 and
  // 100 becomes 97, and the last pair 5, 6 ends each channel.
  buffer.PushBackInterleaved(interleaved, 6);
  EXPECT_EQ(697u, buffer.next_index());
  EXPECT_EQ(97u, buffer.dtmf_index());
  EXPECT_EQ(5, buffer[0][999]);
  EXPECT_EQ(6, buffer[1][999]);
  // A zero length appends nothing and leaves the indices where they were.
  buffer.PushBackInterleaved(interleaved, 0);
  EXPECT_EQ(697u, buffer.next_index());
}

TEST(SyncBufferTest, InsertedZerosPushTheTailOut) {
  SyncBuffer buffer(1, 500);
  FillRamp(&buffer);
  buffer.set_next_index(200);
  buffer.InsertZerosAtIndex(100, 0);
  EXPECT_EQ(500u, buffer.Size());
  // The zeros go in before the next index, so it moves from 200 to 300.
  EXPECT_EQ(300u, buffer.next_index());
  EXPECT_EQ(0u, buffer.dtmf_index());  // 0 means none and stays so
  EXPECT_EQ(0, buffer[0][99]);
  EXPECT_EQ(0, buffer[0][100]);
  // Old sample 0 of the ramp is also 0, so position 101 is the first that shows the shift.
  EXPECT_EQ(1, buffer[0][101]);
  EXPECT_EQ(399, buffer[0][499]);

  // A DTMF index at or after the position moves along; one before does not.
  buffer.set_dtmf_index(450);
  buffer.set_next_index(400);
  buffer.InsertZerosAtIndex(1000, 420);  // capped at the 80 left
  EXPECT_EQ(400u, buffer.next_index());
  // Moving 450 by the 80 zeros would give 530; the test expects 500, the buffer size. The next
  // index at 400 lies before position 420 and stays put.
  EXPECT_EQ(500u, buffer.dtmf_index());
  EXPECT_EQ(500u, buffer.Size());
}

TEST(SyncBufferTest, ReadStopsAtTheFutureLength) {
  SyncBuffer buffer(2, 1000);
  FillRamp(&buffer);
  buffer.set_next_index(800);
  AudioFrame frame;
  buffer.GetNextAudioInterleaved(480, &frame);
  // From index 800 only 200 samples remain, so a request for 480 yields 200.
  EXPECT_EQ(200u, frame.samples_per_channel_);
  EXPECT_EQ(2u, frame.num_channels_);
  EXPECT_EQ(0u, buffer.FutureLength());
  EXPECT_EQ(800, frame.data()[0]);
  // Output is interleaved, so element 1 is channel 1, sample 800.
  EXPECT_EQ(10800, frame.data()[1]);
  // Element 398 = 2 * 199 is channel 0, sample 999, the last one.
  EXPECT_EQ(999, frame.data()[398]);
}

TEST(SyncBufferTest, ReplaceIsCappedAtTheEnd) {
  SyncBuffer buffer(1, 100);
  AudioMultiVector ones(1, 50);
  for (size_t i = 0; i < 50; ++i) ones[0][i] = 1;
  // Fifty samples at position 80 would overrun a 100-sample buffer, so only 20 are written and the
  // size stays 100.
  buffer.ReplaceAtIndex(ones, 80);
  EXPECT_EQ(100u, buffer.Size());
  EXPECT_EQ(0, buffer[0][79]);
  EXPECT_EQ(1, buffer[0][80]);
  EXPECT_EQ(1, buffer[0][99]);
}

TEST(SyncBufferTest, FlushSilencesEverything) {
  SyncBuffer buffer(2, 300);
  FillRamp(&buffer);
  buffer.set_next_index(10);
  buffer.set_end_timestamp(1234);
  buffer.set_dtmf_index(20);
  // Flush also resets the end timestamp and the DTMF index, not only the samples.
  buffer.Flush();
  EXPECT_EQ(0u, buffer.FutureLength());
  EXPECT_EQ(0u, buffer.end_timestamp());
  EXPECT_EQ(0u, buffer.dtmf_index());
  for (size_t c = 0; c < 2; ++c) {
    for (size_t i = 0; i < buffer.Size(); ++i) ASSERT_EQ(0, buffer[c][i]);
  }
}

}  // namespace
}  // namespace vrtc
