#include "modules/audio_coding/neteq/merge.h"

#include <math.h>

#include <vector>

#include <gtest/gtest.h>

#include "modules/audio_coding/neteq/audio_multi_vector.h"
#include "modules/audio_coding/neteq/test/signal_stage_fixture.h"

namespace vrtc {
namespace {

// A concealment period of `expands` calls played into the buffer, with
// `future` samples left unplayed.
void Conceal(test::SignalStageChain* chain, int expands, size_t future) {
  AudioMultiVector out(chain->sync_buffer.Channels());
  for (int k = 0; k < expands; ++k) {
    chain->expand->Process(&out);
    chain->sync_buffer.PushBack(out);
  }
  chain->sync_buffer.set_next_index(chain->sync_buffer.Size() - future);
}

TEST(MergeTest, ResultCoversTheBorrowedSamples) {
  for (int fs : {8000, 16000, 32000, 48000}) {
    for (size_t future_ms : {0, 3, 12}) {
      SCOPED_TRACE(::testing::Message() << fs << " Hz, " << future_ms << " ms unplayed");
      test::SignalStageChain chain(fs, 1);
      chain.FillWithSine(200.0, 10000.0);
      const size_t future = future_ms * static_cast<size_t>(fs / 1000);
      Conceal(&chain, 2, future);
      Merge merge(fs, 1, chain.expand.get(), &chain.sync_buffer);
      EXPECT_EQ(static_cast<size_t>(fs / 100), merge.RequiredFutureSamples());
      const size_t length = static_cast<size_t>(fs / 50);
      const std::vector<int16_t> decoded = test::Sine(200.0, fs, length, 10000.0, 0.7);
      AudioMultiVector output(1);
      const size_t added = merge.Process(decoded.data(), decoded.size(), &output);
      EXPECT_EQ(added, output.Size());
      // best + L >= B: the output holds at least the decoded samples'
      // worth beyond the borrowed part, and at least 10 ms + overlap overall.
      EXPECT_GE(added + future, static_cast<size_t>(fs / 100) + chain.expand->OverlapLength());
      // The last decoded samples come through unchanged.
      EXPECT_EQ(decoded.back(), output[0][output.Size() - 1]);
    }
  }
}

TEST(MergeTest, MoreThan1260UnplayedSamplesAreCutToZeros) {
  test::SignalStageChain chain(48000, 1);
  chain.FillWithSine(200.0, 10000.0);
  Conceal(&chain, 1, 2000);
  const size_t next_before = chain.sync_buffer.next_index();
  Merge merge(48000, 1, chain.expand.get(), &chain.sync_buffer);
  const std::vector<int16_t> decoded = test::Sine(200.0, 48000, 960, 10000.0);
  AudioMultiVector output(1);
  merge.Process(decoded.data(), decoded.size(), &output);
  // 740 zeros went in at the next index, pushing the last 740 out; 1260
  // remain borrowed and were rewritten from the next index on.
  EXPECT_EQ(next_before + 740, chain.sync_buffer.next_index());
  EXPECT_EQ(1260u, chain.sync_buffer.FutureLength());
  EXPECT_EQ(0, chain.sync_buffer[0][next_before]);
  EXPECT_EQ(0, chain.sync_buffer[0][next_before + 739]);
}

TEST(MergeTest, ShortInputUsesTheShortPathAndKeepsItsSamples) {
  test::SignalStageChain chain(8000, 1);
  chain.FillWithSine(200.0, 10000.0);
  Conceal(&chain, 2, 0);
  Merge merge(8000, 1, chain.expand.get(), &chain.sync_buffer);
  for (size_t length : {80u, 30u, 2u, 1u}) {
    SCOPED_TRACE(length);
    const std::vector<int16_t> decoded = test::Sine(200.0, 8000, length, 10000.0);
    AudioMultiVector output(1);
    const size_t added = merge.Process(decoded.data(), decoded.size(), &output);
    // Nothing was borrowed: the join still yields 10 ms plus the overlap.
    EXPECT_GE(added, 80u + 5u);
    EXPECT_EQ(added, output.Size());
  }
}

TEST(MergeTest, NoDecodedSamplesLeaveThePlayoutBufferAlone) {
  test::SignalStageChain chain(16000, 2);
  chain.FillWithSine(200.0, 10000.0);
  Conceal(&chain, 2, 50);
  std::vector<int16_t> before(chain.sync_buffer.Size() * 2);
  chain.sync_buffer.ReadInterleaved(chain.sync_buffer.Size(), before.data());
  const size_t next_before = chain.sync_buffer.next_index();
  Merge merge(16000, 2, chain.expand.get(), &chain.sync_buffer);
  const int16_t one[1] = {5};
  AudioMultiVector output(2);
  EXPECT_EQ(0u, merge.Process(one, 0, &output));
  EXPECT_EQ(0u, merge.Process(one, 1, &output));  // less than a frame
  EXPECT_EQ(next_before, chain.sync_buffer.next_index());
  std::vector<int16_t> after(before.size());
  chain.sync_buffer.ReadInterleaved(chain.sync_buffer.Size(), after.data());
  EXPECT_EQ(before, after);
}

TEST(MergeTest, NothingUnplayedJoinsTheConcealmentWithoutAPlayedSample) {
  // With every sample played, the signal the block joins is the merge's own
  // extra concealment period, repeated; a twin chain shows that period.
  for (int fs : {8000, 16000, 32000, 48000}) {
    SCOPED_TRACE(fs);
    test::SignalStageChain chain(fs, 1), twin(fs, 1);
    chain.FillWithSine(180.0, 10000.0);
    twin.FillWithSine(180.0, 10000.0);
    Conceal(&chain, 2, 0);
    Conceal(&twin, 2, 0);
    twin.expand->SetParametersForMergeAfterExpand();
    AudioMultiVector period(1);
    twin.expand->Process(&period);
    const int16_t last_played = chain.sync_buffer[0][chain.sync_buffer.Size() - 1];

    // A 5 ms block: the join starts at least 5 ms + the overlap into the
    // concealment, which comes through untouched up to there.
    const size_t length = static_cast<size_t>(fs / 200);
    const std::vector<int16_t> decoded = test::Sine(230.0, fs, length, 6000.0);
    Merge merge(fs, 1, chain.expand.get(), &chain.sync_buffer);
    AudioMultiVector output(1);
    const size_t added = merge.Process(decoded.data(), decoded.size(), &output);
    ASSERT_EQ(added, output.Size());
    const size_t untouched = length + chain.expand->OverlapLength();
    ASSERT_GE(output.Size(), untouched);
    ASSERT_NE(last_played, period[0][0]);
    for (size_t i = 0; i < untouched; ++i) {
      ASSERT_EQ(period[0][i % period.Size()], output[0][i]) << i;
    }
  }
}

TEST(MergeTest, QuieterInputAfterFullLevelConcealmentIsNotRamped) {
  test::SignalStageChain chain(8000, 1);
  // A tone doubling every period: an onset, whose first concealed period
  // keeps full level.
  const size_t size = chain.sync_buffer.Size();
  for (size_t n = 0; n < 256; ++n) {
    chain.sync_buffer[0][size - 256 + n] = static_cast<int16_t>(
        lround(300.0 * pow(2.0, n / 40.0) * sin(2.0 * M_PI * 200.0 * n / 8000.0)));
  }
  Merge merge(8000, 1, chain.expand.get(), &chain.sync_buffer);
  const std::vector<int16_t> decoded = test::Sine(200.0, 8000, 160, 100.0);
  AudioMultiVector output(1);
  const size_t added = merge.Process(decoded.data(), decoded.size(), &output);
  ASSERT_EQ(16384, chain.expand->MuteFactor(0));
  // The cross-fade spans at most 60 samples; after it the input is exact.
  for (size_t i = 0; i < 100; ++i) {
    ASSERT_EQ(decoded[159 - i], output[0][added - 1 - i]) << i;
  }
}

}  // namespace
}  // namespace vrtc
