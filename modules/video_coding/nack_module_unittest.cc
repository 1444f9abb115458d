/*
 * Exercises NackModule against a simulated clock that starts at 10000 ms and a recording double
 * that serves as both the NACK sender and the key-frame request sender. Each test feeds sequence
 * numbers through OnReceivedPacket, moves the clock and calls Process by hand. It then checks the
 * batches sent, their buffering flag, the key-frame requests, the logged lines and the spans taken
 * from TakeGivenUpPackets. The fixture's retry limit lets a subclass build the module with a limit
 * of 3, and the config test builds modules directly.
 */
#include "modules/video_coding/nack_module.h"

#include <stdint.h>

#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "system_wrappers/include/field_trial.h"
#include "test/scoped_log_capture.h"
#include "test/simulated_clock.h"

namespace vrtc {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Records each SendNack call in order, so index i of batches and of buffering belongs to the same
// call.
class RecordingFeedback : public NackSender, public KeyFrameRequestSender {
 public:
  void SendNack(const std::vector<uint16_t>& seqs, bool buffering_allowed) override {
    batches.push_back(seqs);
    buffering.push_back(buffering_allowed);
  }
  void RequestKeyFrame() override { ++keyframe_requests; }
  // Flattens the batches in send order, so a number NACKed three times appears three times.
  std::vector<uint16_t> AllNacked() const {
    std::vector<uint16_t> all;
    for (const auto& batch : batches) all.insert(all.end(), batch.begin(), batch.end());
    return all;
  }
  std::vector<std::vector<uint16_t>> batches;
  std::vector<bool> buffering;
  int keyframe_requests = 0;
};

// What the module gave up since the last call, as (first, last) pairs.
std::vector<std::pair<uint16_t, uint16_t>> TakeGivenUpSpans(NackModule* nack) {
  std::vector<std::pair<uint16_t, uint16_t>> spans;
  for (const NackModule::SeqNumSpan& span : nack->TakeGivenUpPackets())
    spans.emplace_back(span.first, span.last);
  return spans;
}

class NackModuleTest : public ::testing::Test {
 protected:
  // -1 selects kDefaultRetryLimit. clock_ and feedback_ are declared before nack_, so both exist
  // for the module's whole life.
  explicit NackModuleTest(int retry_limit = -1)
      : clock_(10000), nack_(&clock_, &feedback_, &feedback_, retry_limit) {}

  ::test::SimulatedClock clock_;
  RecordingFeedback feedback_;
  NackModule nack_;
};

TEST_F(NackModuleTest, GapIsNackedByTheFirstPacketAfterAThirdOfTheRtt) {
  nack_.OnReceivedPacket(1, false, false);
  nack_.OnReceivedPacket(2, false, false);
  nack_.OnReceivedPacket(5, false, false);  // 3 and 4 are missing from now
  // With the default RTT of 100 ms, packet 6 (20 ms) and packet 7 (33 ms) find 3 and 4 not yet
  // due. Packet 8 (34 ms) sends them. Packet 9 sends nothing, because repeats only come from
  // Process.
  struct Step {
    int64_t advance_ms;
    uint16_t seq;
    size_t batches;
  };
  // Due once older than RTT / 3 = 33 ms (and the 20 ms delay): 34 ms.
  const Step steps[] = {{20, 6, 0}, {13, 7, 0}, {1, 8, 1}, {1, 9, 1}};
  for (const Step& step : steps) {
    clock_.AdvanceMs(step.advance_ms);
    nack_.OnReceivedPacket(step.seq, false, false);
    EXPECT_EQ(feedback_.batches.size(), step.batches) << step.seq;
  }
  EXPECT_THAT(feedback_.batches[0], ElementsAre(3, 4));
  EXPECT_TRUE(feedback_.buffering[0]);
}

TEST_F(NackModuleTest, RepeatsComeFromProcessEveryRtt) {
  nack_.OnReceivedPacket(1, false, false);
  nack_.OnReceivedPacket(3, false, false);
  clock_.AdvanceMs(34);
  nack_.OnReceivedPacket(4, false, false);
  ASSERT_EQ(feedback_.batches.size(), 1u);
  // Another packet does not repeat it, and neither does Process before
  // an RTT has passed.
  nack_.OnReceivedPacket(5, false, false);
  // 99 ms after the first NACK is less than the 100 ms RTT, so Process sends nothing; at 100 ms it
  // repeats.
  clock_.AdvanceMs(99);
  nack_.Process();
  EXPECT_EQ(feedback_.batches.size(), 1u);
  clock_.AdvanceMs(1);
  nack_.Process();
  ASSERT_EQ(feedback_.batches.size(), 2u);
  EXPECT_THAT(feedback_.batches[1], ElementsAre(2));
  EXPECT_FALSE(feedback_.buffering[1]);
}

TEST_F(NackModuleTest, WaitGrowsByAThirdOfTheRttEveryThreeRetries) {
  // With an RTT of 90 the first NACK is due after more than 30 ms, so 31 ms is enough.
  nack_.UpdateRtt(90);
  nack_.OnReceivedPacket(1, false, false);
  nack_.OnReceivedPacket(3, false, false);
  clock_.AdvanceMs(31);
  nack_.OnReceivedPacket(4, false, false);
  ASSERT_EQ(feedback_.AllNacked().size(), 1u);
  std::vector<int64_t> waits;
  int64_t since_last = 0;
  // Only 2 is listed, so each NACK adds exactly one entry and the time since the previous one is
  // the wait before that retry.
  while (feedback_.AllNacked().size() < 7) {
    clock_.AdvanceMs(1);
    ++since_last;
    nack_.Process();
    if (feedback_.AllNacked().size() > waits.size() + 1) {
      waits.push_back(since_last);
      since_last = 0;
    }
  }
  // Retries 1, 2: 90 ms; 3, 4, 5: 120 ms; 6: 150 ms.
  EXPECT_THAT(waits, ElementsAre(90, 90, 120, 120, 120, 150));
}

TEST_F(NackModuleTest, LatePacketReturnsItsRetriesAndLeaves) {
  nack_.OnReceivedPacket(1, false, false);
  nack_.OnReceivedPacket(3, false, false);
  clock_.AdvanceMs(40);
  nack_.OnReceivedPacket(4, false, false);
  clock_.AdvanceMs(100);
  nack_.Process();
  EXPECT_THAT(feedback_.AllNacked(), ElementsAre(2, 2));
  // The late packet reports the two NACKs already sent and leaves the list. A second copy finds no
  // entry and returns 0, and no NACK follows even after 500 ms.
  EXPECT_EQ(nack_.OnReceivedPacket(2, false, false), 2);
  EXPECT_EQ(nack_.OnReceivedPacket(2, false, false), 0);
  clock_.AdvanceMs(500);
  nack_.Process();
  EXPECT_EQ(feedback_.AllNacked().size(), 2u);
}

TEST_F(NackModuleTest, RecoveredIsNeverNackedNorNewest) {
  nack_.OnReceivedPacket(1, false, false);
  EXPECT_EQ(nack_.OnReceivedPacket(3, false, /*is_recovered=*/true), 0);
  clock_.AdvanceMs(50);
  nack_.OnReceivedPacket(2, false, false);  // still newer than 1: 3 did not move the newest
  // Nothing was ever listed: 2 came in order after 1, and 3 opened no gap.
  EXPECT_THAT(feedback_.batches, IsEmpty());
  nack_.OnReceivedPacket(5, false, false);  // 3 is recovered, 4 is missing
  clock_.AdvanceMs(50);
  nack_.OnReceivedPacket(6, false, false);
  EXPECT_THAT(feedback_.AllNacked(), ElementsAre(4));
}

TEST_F(NackModuleTest, OverflowWithoutKeyFrameClearsAndRequestsOne) {
  test::ScopedLogCapture log(rtc::LS_WARNING);
  nack_.OnReceivedPacket(0, false, false);
  // 1..1000 is exactly 1000 entries, which is allowed. Packet 1003 adds 1002, and with no key
  // frame listed the module clears everything.
  nack_.OnReceivedPacket(1001, false, false);  // 1000 missing: fits
  EXPECT_EQ(feedback_.keyframe_requests, 0);
  nack_.OnReceivedPacket(1003, false, false);  // one more
  EXPECT_EQ(feedback_.keyframe_requests, 1);
  EXPECT_TRUE(log.Contains("NACK list full, clearing NACK list and requesting keyframe."));
  // Everything listed and the new gap are given up (1001 arrived).
  EXPECT_THAT(TakeGivenUpSpans(&nack_),
              ElementsAre(std::make_pair(1, 1000), std::make_pair(1002, 1002)));
  // Taking empties the store, so a second call returns nothing.
  EXPECT_THAT(TakeGivenUpSpans(&nack_), IsEmpty());
  // The emptied list and the gap-free 1004 leave nothing to NACK, even 200 ms later.
  clock_.AdvanceMs(200);
  nack_.OnReceivedPacket(1004, false, false);
  nack_.Process();
  EXPECT_THAT(feedback_.batches, IsEmpty());
}

TEST_F(NackModuleTest, OverflowTrimsUpToTheOldestKeyFrame) {
  nack_.OnReceivedPacket(0, false, false);
  nack_.OnReceivedPacket(500, /*is_keyframe=*/true, false);  // 1..499 missing
  // 1..499 plus 501..1099 would be 1098 entries. Dropping everything before key frame 500 leaves
  // 599, so no key frame is requested.
  nack_.OnReceivedPacket(1100, false, false);                // 600 more: trims 1..499
  EXPECT_EQ(feedback_.keyframe_requests, 0);
  EXPECT_THAT(TakeGivenUpSpans(&nack_), ElementsAre(std::make_pair(1, 499)));
  clock_.AdvanceMs(40);
  nack_.OnReceivedPacket(1101, false, false);
  const std::vector<uint16_t> nacked = feedback_.AllNacked();
  // 599 entries: 501 through 1099, in order.
  ASSERT_EQ(nacked.size(), 599u);
  EXPECT_EQ(nacked.front(), 501);
  EXPECT_EQ(nacked.back(), 1099);
}

TEST_F(NackModuleTest, RttFallsBackTo100AfterThreeSeconds) {
  // An RTT of 300 makes the first NACK due after more than 100 ms: 50 ms is too early, 101 ms is
  // enough.
  nack_.UpdateRtt(300);
  nack_.OnReceivedPacket(1, false, false);
  nack_.OnReceivedPacket(3, false, false);
  clock_.AdvanceMs(50);
  nack_.OnReceivedPacket(4, false, false);
  EXPECT_THAT(feedback_.batches, IsEmpty());  // 50 < 300 / 3
  clock_.AdvanceMs(51);
  nack_.OnReceivedPacket(5, false, false);
  ASSERT_EQ(feedback_.batches.size(), 1u);
  // Without updates for over 3000 ms the RTT is 100 again: a repeat after
  // 100 ms rather than 300.
  clock_.AdvanceMs(2900);
  // At 13001 the RTT was set 3001 ms ago. This repeat goes out either way; the next one, only 100
  // ms later, shows the fallback.
  nack_.Process();
  ASSERT_EQ(feedback_.batches.size(), 2u);
  clock_.AdvanceMs(100);
  nack_.Process();
  EXPECT_EQ(feedback_.batches.size(), 3u);
}

TEST_F(NackModuleTest, JitterDelaysTheFirstNack) {
  // The first-NACK wait is the longer of the two thirds: 300 / 3 = 100 beats 100 / 3 = 33. Packet
  // 4 at 100 ms sends nothing; packet 5 at 101 ms sends the batch.
  nack_.UpdateJitter(300);
  nack_.OnReceivedPacket(1, false, false);
  nack_.OnReceivedPacket(3, false, false);
  clock_.AdvanceMs(100);
  nack_.OnReceivedPacket(4, false, false);
  EXPECT_THAT(feedback_.batches, IsEmpty());
  clock_.AdvanceMs(1);
  nack_.OnReceivedPacket(5, false, false);
  EXPECT_EQ(feedback_.batches.size(), 1u);
}

TEST_F(NackModuleTest, ClearUpToForgetsOlderEntries) {
  nack_.OnReceivedPacket(1, false, false);
  nack_.OnReceivedPacket(10, false, false);
  // The gap 2..9 loses the numbers older than 6 and keeps 6 itself.
  nack_.ClearUpTo(6);
  clock_.AdvanceMs(40);
  nack_.OnReceivedPacket(11, false, false);
  EXPECT_THAT(feedback_.AllNacked(), ElementsAre(6, 7, 8, 9));
}

TEST_F(NackModuleTest, AcrossTheWrap) {
  nack_.OnReceivedPacket(65534, false, false);
  nack_.OnReceivedPacket(1, false, false);
  clock_.AdvanceMs(40);
  nack_.OnReceivedPacket(2, false, false);
  // The missing 65535 and 0 come out older first, across the wrap.
  EXPECT_THAT(feedback_.AllNacked(), ElementsAre(65535, 0));
}

TEST_F(NackModuleTest, ProcessRunsOnA20MsGrid) {
  // The first call is due at once; afterwards the times stay on a 20 ms grid from 10000.
  EXPECT_EQ(nack_.TimeUntilNextProcess(), 0);
  nack_.Process();  // at 10000: next at 10020
  EXPECT_EQ(nack_.TimeUntilNextProcess(), 20);
  clock_.AdvanceMs(27);  // late by 7
  nack_.Process();       // next stays on the grid: 10040
  EXPECT_EQ(nack_.TimeUntilNextProcess(), 13);
  // At 10087 the next slot is 10100, so 13 ms remain.
  clock_.AdvanceMs(60);  // 10087: missed two slots
  nack_.Process();
  EXPECT_EQ(nack_.TimeUntilNextProcess(), 13);
}

TEST(NackModuleConfigTest, RetryLimitAndDelay) {
  struct Case {
    int configured;
    int limit;
  };
  ::test::SimulatedClock clock(0);
  RecordingFeedback feedback;
  // Zero and negative limits become 50; positive ones are kept.
  for (const Case& c : {Case{-1, 50}, Case{0, 50}, Case{-5, 50}, Case{3, 3}, Case{80, 80}}) {
    NackModule nack(&clock, &feedback, &feedback, c.configured);
    EXPECT_EQ(nack.retry_limit(), c.limit) << c.configured;
  }
  // The default configuration leaves the limit open.
  NackModule from_config(&clock, &feedback, &feedback);
  EXPECT_EQ(from_config.retry_limit(), 50);
  // The trial store answers only Enabled/Disabled: the delay stays 20 ms
  // and nothing is logged.
  for (const char* trials : {"VRTC-SendNackDelayMs/Enabled/", "VRTC-SendNackDelayMs/Disabled/", ""}) {
    test::ScopedLogCapture log(rtc::LS_INFO);
    ReplaceFieldTrials(trials);
    NackModule nack(&clock, &feedback, &feedback, -1);
    EXPECT_EQ(nack.send_nack_delay_ms(), 20) << trials;
    EXPECT_FALSE(log.Contains("SendNackDelay is set to"));
  }
  // Restores an empty trial string so that later tests see no trials.
  ReplaceFieldTrials("");
}

class NackModuleRetryLimitTest : public NackModuleTest {
 protected:
  NackModuleRetryLimitTest() : NackModuleTest(3) {}
};

// With a limit of 3, the third NACK removes 2 and gives it up as the span (2, 2). A later arrival
// of 2 then finds no entry and returns 0.
TEST_F(NackModuleRetryLimitTest, ThirdNackRemovesTheEntry) {
  test::ScopedLogCapture log(rtc::LS_WARNING);
  nack_.OnReceivedPacket(1, false, false);
  nack_.OnReceivedPacket(3, false, false);
  clock_.AdvanceMs(40);
  nack_.OnReceivedPacket(4, false, false);
  for (int i = 0; i < 10; ++i) {
    clock_.AdvanceMs(100);
    nack_.Process();
  }
  EXPECT_THAT(feedback_.AllNacked(), ElementsAre(2, 2, 2));
  EXPECT_TRUE(log.Contains("Sequence number 2 removed from NACK list due to max retries:3"));
  EXPECT_THAT(TakeGivenUpSpans(&nack_), ElementsAre(std::make_pair(2, 2)));
  EXPECT_EQ(nack_.OnReceivedPacket(2, false, false), 0);
}

}  // namespace
}  // namespace vrtc
