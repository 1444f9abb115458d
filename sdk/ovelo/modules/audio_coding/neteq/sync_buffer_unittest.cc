/*
 * Tests SyncBuffer's index bookkeeping through appends, zero insertions, replacements, reads and
 * flushes, checking that the size never changes and that next_index() and dtmf_index() follow the
 * samples. A ramp helper makes each value tell its channel and position. The last test checks
 * RandomVector's fixed table against listed entries and summary statistics, and how Generate
 * behaves after its seed increment is changed.
 */
#include "modules/audio_coding/neteq/sync_buffer.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "api/audio/audio_frame.h"
#include "gtest/gtest.h"
#include "modules/audio_coding/neteq/random_vector.h"

namespace vrtc {
namespace ovelo {
namespace {

// Sample i of channel c holds start + i + 1000 * c, so a read value names its channel and
// position.
std::unique_ptr<vrtc::AudioMultiVector> Ramp(size_t channels, size_t length, int16_t start) {
  auto vector = std::make_unique<vrtc::AudioMultiVector>(channels, length);
  for (size_t c = 0; c < channels; ++c) {
    for (size_t i = 0; i < length; ++i) {
      (*vector)[c][i] = static_cast<int16_t>(start + i + 1000 * c);
    }
  }
  return vector;
}

TEST(SyncBufferTest, StartsWithoutFuture) {
  SyncBuffer sync(2, 11520);
  EXPECT_EQ(11520u, sync.Size());
  EXPECT_EQ(2u, sync.Channels());
  EXPECT_EQ(0u, sync.FutureLength());
  EXPECT_EQ(0u, sync.end_timestamp());
  EXPECT_EQ(0u, sync.dtmf_index());
}

TEST(SyncBufferTest, AppendPushesOutTheFrontAndMovesTheIndices) {
  SyncBuffer sync(1, 1000);
  sync.set_next_index(300);
  sync.set_dtmf_index(600);
  sync.PushBack(*Ramp(1, 480, 1));
  EXPECT_EQ(1000u, sync.Size());
  EXPECT_EQ(0u, sync.next_index());  // not below 0
  EXPECT_EQ(120u, sync.dtmf_index());
  EXPECT_EQ(1000u, sync.FutureLength());
  // The 480 ramp values fill the last 480 slots, 520 to 999, so the first holds 1 and the last
  // 480.
  EXPECT_EQ(1, sync[0][520]);
  EXPECT_EQ(480, sync[0][999]);
}

TEST(SyncBufferTest, InsertZerosDropsFromTheFront) {
  SyncBuffer sync(1, 10);
  sync.PushBack(*Ramp(1, 10, 1));  // 1..10
  sync.set_next_index(6);
  sync.InsertZerosAtIndex(2, 5);
  // The first two samples are gone; the zeros sit at 5 of what is left.
  const std::vector<int16_t> expected = {3, 4, 5, 6, 7, 0, 0, 8, 9, 10};
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(expected[i], sync[0][i]) << i;
  EXPECT_EQ(8u, sync.next_index());
  // At the end nothing is inserted.
  sync.InsertZerosAtIndex(100, sync.Size());
  EXPECT_EQ(10, sync[0][9]);
  EXPECT_EQ(10u, sync.Size());
  sync.PushFrontZeros(3);
  EXPECT_EQ(0, sync[0][0]);
  EXPECT_EQ(10u, sync.Size());
}

TEST(SyncBufferTest, ReplaceKeepsTheSize) {
  SyncBuffer sync(2, 10);
  // Only 2 slots lie after position 8 in a buffer of 10, so the 3 requested become 2.
  sync.ReplaceAtIndex(*Ramp(2, 5, 1), 3, 8);  // capped to 2 samples
  EXPECT_EQ(10u, sync.Size());
  EXPECT_EQ(1, sync[0][8]);
  EXPECT_EQ(2, sync[0][9]);
  EXPECT_EQ(1001, sync[1][8]);
  sync.ReplaceAtIndex(*Ramp(2, 4, 50), 0);
  EXPECT_EQ(53, sync[0][3]);
  // Replacing at 0 writes the four values 50 to 53 and leaves sample 4 as it was.
  EXPECT_EQ(0, sync[0][4]);
}

TEST(SyncBufferTest, ReadsWhatFutureThereIs) {
  SyncBuffer sync(2, 1000);
  sync.PushBack(*Ramp(2, 200, 1));
  AudioFrame frame;
  sync.GetNextAudioInterleaved(480, &frame);
  EXPECT_EQ(200u, frame.samples_per_channel_);
  EXPECT_EQ(2u, frame.num_channels_);
  EXPECT_EQ(1, frame.data()[0]);
  EXPECT_EQ(1001, frame.data()[1]);
  // Interleaved index 398 is channel 0 of sample 199, which holds 200.
  EXPECT_EQ(200, frame.data()[398]);
  EXPECT_EQ(0u, sync.FutureLength());
}

TEST(SyncBufferTest, FlushLeavesNothingToPlay) {
  SyncBuffer sync(1, 100);
  sync.PushBack(*Ramp(1, 50, 1));
  sync.set_end_timestamp(0xFFFFFFF0u);
  sync.IncreaseEndTimestamp(0x20);
  // 0xFFFFFFF0 + 0x20 wraps modulo 2^32 to 0x10.
  EXPECT_EQ(0x10u, sync.end_timestamp());
  sync.set_dtmf_index(10);
  sync.Flush();
  EXPECT_EQ(0u, sync.FutureLength());
  EXPECT_EQ(0u, sync.end_timestamp());
  EXPECT_EQ(0u, sync.dtmf_index());
  EXPECT_EQ(0, sync[0][99]);
}

TEST(RandomVectorTest, EngineTableAndSeedWalk) {
  RandomVector random;
  random.Reset();
  int16_t out[3];
  random.Generate(3, out);
  // These three values equal table entries 10 to 12 of the list checked below.
  EXPECT_EQ(-10380, out[0]);
  EXPECT_EQ(-4959, out[1]);
  EXPECT_EQ(-1280, out[2]);
  const std::vector<int16_t> first = {2680, 5532, 441, 5520, 16170, -5146, -1024, -8733,
                                      3115, 9598, -10380, -4959, -1280, -21716, 7133, -1522};
  double sum = 0, squares = 0;
  int16_t low = 0, high = 0;
  for (size_t i = 0; i < RandomVector::kRandomTableSize; ++i) {
    const int16_t v = RandomVector::kRandomTable[i];
    if (i < first.size()) {
      EXPECT_EQ(first[i], v) << i;
    }
    sum += v;
    squares += static_cast<double>(v) * v;
    low = std::min(low, v);
    high = std::max(high, v);
  }
  const double mean = sum / 256;
  EXPECT_NEAR(-660, mean, 30);
  EXPECT_NEAR(8165, std::sqrt(squares / 256 - mean * mean), 60);
  EXPECT_EQ(-22969, low);
  EXPECT_EQ(24340, high);

  random.IncreaseSeedIncrement(255);  // 1 + 255 = 0 (mod 256)
  EXPECT_EQ(0, random.seed_increment());
  int16_t still[4];
  random.Generate(4, still);
  // With a zero increment the test expects all four generated values to be equal.
  for (int16_t v : still) EXPECT_EQ(still[0], v);
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
