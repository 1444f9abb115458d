/*
 * Unit tests of CallStats driven by a simulated clock that starts at 100000 ms, with no process
 * thread, so each test calls Process itself. They cover the smoothing and staleness of round-trip
 * reports, the lifetime average, receive-loss intervals across the 16-bit wrap, the 5 s clearing
 * of receive figures, receive-loss observer registration, the send-loss thresholds and both trace
 * texts.
 */
#include "video/call_stats.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "modules/remote_bitrate_estimator/include/remote_bitrate_estimator.h"
#include "test/scoped_log_capture.h"
#include "test/simulated_clock.h"

namespace vrtc {
namespace {

// Keeps every (average, max) pair in the order observers are told.
class RecordingObserver : public CallStatsObserver {
 public:
  void OnRttUpdate(int64_t avg_rtt_ms, int64_t max_rtt_ms) override {
    updates.emplace_back(avg_rtt_ms, max_rtt_ms);
  }
  std::vector<std::pair<int64_t, int64_t>> updates;
};

// Keeps every receive-loss percent reported, in order.
class RecordingLossObserver : public TransportRecvLossObserver {
 public:
  void OnTransportRecvLoss(uint32_t value) override { values.push_back(value); }
  std::vector<uint32_t> values;
};

// clock_ is declared before stats_ so that it exists when stats_ is built with its address.
class CallStatsTest : public ::testing::Test {
 protected:
  test::SimulatedClock clock_{100000};
  CallStats stats_{&clock_, nullptr};
};

TEST_F(CallStatsTest, AverageIsSmoothedAndObserversHearAverageAndMax) {
  RecordingObserver observer;
  stats_.RegisterStatsObserver(&observer);
  // A second registration must not double the updates, which the two-entry list below checks.
  stats_.RegisterStatsObserver(&observer);  // once only
  stats_.OnRttUpdate(100);
  // A fresh report makes the next Process due at once.
  EXPECT_LE(stats_.TimeUntilNextProcess(), 0);
  stats_.Process();
  EXPECT_EQ(stats_.LastProcessedRtt(), 100);
  clock_.AdvanceMs(600);
  // 600 ms later both reports are still within 1.5 s, so the max is 200 and the mean of the live
  // reports is 150.
  stats_.OnRttUpdate(200);
  stats_.Process();
  // Mean of the live reports 150: (int)(100 × 0.7 + 150 × 0.3).
  EXPECT_EQ(stats_.LastProcessedRtt(), 115);
  EXPECT_EQ(observer.updates, (std::vector<std::pair<int64_t, int64_t>>{{100, 100}, {115, 200}}));
  stats_.DeregisterStatsObserver(&observer);
}

TEST_F(CallStatsTest, StaleReportsAreDroppedAndObserversNotCalled) {
  RecordingObserver observer;
  stats_.RegisterStatsObserver(&observer);
  stats_.OnRttUpdate(80);
  stats_.Process();
  clock_.AdvanceMs(1500);
  stats_.Process();  // exactly 1500 ms old still counts
  EXPECT_EQ(observer.updates.size(), 2u);
  // At 1501 ms the only report is stale: the average falls back to -1, observers hear nothing and
  // the next Process is a full second away.
  clock_.AdvanceMs(1);
  stats_.Process();
  EXPECT_EQ(stats_.LastProcessedRtt(), -1);
  EXPECT_EQ(observer.updates.size(), 2u);
  EXPECT_EQ(stats_.TimeUntilNextProcess(), 1000);
  stats_.DeregisterStatsObserver(&observer);
}

// The first report is at 100000 ms; 1000 + 8999 ms later is one short of 10 s, and 1 ms more
// reaches it; both reports are 50, so the average is 50.
TEST_F(CallStatsTest, LifetimeAverageNeedsTenSecondsAfterTheFirstReport) {
  EXPECT_FALSE(stats_.LifetimeAverageRttMs());
  stats_.OnRttUpdate(50);
  stats_.Process();
  clock_.AdvanceMs(1000);
  stats_.OnRttUpdate(50);
  stats_.Process();
  clock_.AdvanceMs(8999);
  EXPECT_FALSE(stats_.LifetimeAverageRttMs());
  clock_.AdvanceMs(1);
  EXPECT_EQ(stats_.LifetimeAverageRttMs(), 50);
}

// 65500..65535 and 0..163 are 200 numbers; the interval closes on 164, which is 200 past 65500
// modulo 65536.
TEST_F(CallStatsTest, ReceiveIntervalAcrossTheWrapCompletesAtTwoHundred) {
  RecordingLossObserver loss_observer;
  stats_.SetTransportRecvLossObserver(&loss_observer);
  for (int s = 65500; s <= 65535; ++s) stats_.OnReceivedSequenceNumber(static_cast<uint16_t>(s));
  for (int s = 0; s <= 163; ++s) stats_.OnReceivedSequenceNumber(static_cast<uint16_t>(s));
  EXPECT_EQ(stats_.GetQosStats().recv_expected, 0u);  // 199 so far
  EXPECT_TRUE(loss_observer.values.empty());
  stats_.OnReceivedSequenceNumber(164);
  const CallStats::QosStats qos = stats_.GetQosStats();
  EXPECT_EQ(qos.recv_expected, 200u);
  EXPECT_EQ(qos.recv_loss_percent, 0.0f);  // 201 received > 200 expected
  EXPECT_EQ(loss_observer.values, std::vector<uint32_t>{0});
  // The next interval: every other number of 200 lost.
  for (int s = 166; s <= 364; s += 2) stats_.OnReceivedSequenceNumber(static_cast<uint16_t>(s));
  EXPECT_EQ(stats_.GetQosStats().recv_loss_percent, 50.0f);
  EXPECT_EQ(loss_observer.values, (std::vector<uint32_t>{0, 50}));
  stats_.ClearTransportRecvLossObserver(&loss_observer);
}

TEST_F(CallStatsTest, ReceiveFiguresAreClearedAfterAReadMoreThanFiveSecondsOld) {
  // 1..201 closes one interval of 200; the read 5001 ms later still returns it and then clears it.
  for (int s = 1; s <= 201; ++s) stats_.OnReceivedSequenceNumber(static_cast<uint16_t>(s));
  clock_.AdvanceMs(5001);
  EXPECT_EQ(stats_.GetQosStats().recv_expected, 200u);  // returned, then cleared
  EXPECT_EQ(stats_.GetQosStats().recv_expected, 0u);
}

TEST_F(CallStatsTest, ClearingAnotherStreamsReceiveLossObserverKeepsTheCurrentOne) {
  RecordingLossObserver first;
  RecordingLossObserver second;
  stats_.SetTransportRecvLossObserver(&first);
  stats_.SetTransportRecvLossObserver(&second);
  // first is not the current registration, so clearing it leaves second in place.
  stats_.ClearTransportRecvLossObserver(&first);
  for (int s = 1; s <= 201; ++s) stats_.OnReceivedSequenceNumber(static_cast<uint16_t>(s));
  EXPECT_TRUE(first.values.empty());
  EXPECT_EQ(second.values.size(), 1u);
  stats_.ClearTransportRecvLossObserver(&second);
}

TEST_F(CallStatsTest, SendLoss) {
  struct Case {
    const char* name;
    std::vector<std::pair<int32_t, int32_t>> updates;  // expected, lost
    uint32_t send_expected;
    float send_loss_percent;
    // kept: the counts were not reset by the read, which happens only past 50 expected packets or
    // on an ignored figure.
    bool kept;  // counts accumulate on
    bool exception_logged;
  };
  const Case cases[] = {
      {"50 expected are too few", {{30, 3}, {20, 2}}, 0, 0.0f, true, false},
      {"51 expected", {{51, 0}}, 51, 0.0f, false, false},
      {"10 of 200 lost", {{100, 5}, {100, 5}}, 200, 5.0f, false, false},
      {"100 % or more is ignored", {{60, 60}}, 0, 0.0f, false, true},
      {"negative deltas are no counts", {{-5, 0}, {100, -3}, {60, 6}}, 60, 10.0f, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallStats stats(&clock_, nullptr);
    // Captures info-level logging so the " Data exception ignore" line can be looked for.
    test::ScopedLogCapture log(rtc::LS_INFO);
    for (const auto& update : c.updates) stats.OnSendLossRateUpdate(update.first, update.second);
    const CallStats::QosStats qos = stats.GetQosStats();
    EXPECT_EQ(qos.send_expected, c.send_expected);
    EXPECT_FLOAT_EQ(qos.send_loss_percent, c.send_loss_percent);
    EXPECT_EQ(log.Contains(" Data exception ignore"), c.exception_logged);
    EXPECT_EQ(stats.SendTraceText() != "CallStats: Send SeqDiff:0 Loss:0", c.kept);
  }
}

TEST_F(CallStatsTest, SendTraceShowsTheAccumulatedCounts) {
  stats_.OnSendLossRateUpdate(40, 4);
  // Loss is the percent, 4 of 40; reading the text twice shows that it resets nothing.
  EXPECT_EQ(stats_.SendTraceText(), "CallStats: Send SeqDiff:40 Loss:10");
  EXPECT_EQ(stats_.SendTraceText(), "CallStats: Send SeqDiff:40 Loss:10");
}

TEST_F(CallStatsTest, ReceiveTraceWindowSpansAtMostAThousandNumbers) {
  EXPECT_EQ(stats_.ReceiveTraceText(), "CallStats: Receive SeqDiff:0 Loss:0");
  // 65000 … 65535, 0 … 999 with every tenth lost.
  for (int i = 0; i < 1536; ++i) {
    // Drops i = 9, 19, 29 and so on.
    if (i % 10 == 9) continue;
    stats_.OnReceivedSequenceNumber(static_cast<uint16_t>(65000 + i));
  }
  // Newest 999 (i = 1535); the window keeps the 1001 numbers 1000 back to
  // 65535 (i = 535), of which the 100 with i % 10 == 9 are missing:
  // (1001 - 901) × 100 / 1001 = 9.
  EXPECT_EQ(stats_.ReceiveTraceText(), "CallStats: Receive SeqDiff:1001 Loss:9");
}

TEST_F(CallStatsTest, JumpsAndStaleNumbersLeaveTheWindowSound) {
  // Jumps of about 20000 and 60000, a number far behind the window, the wrap edge and the
  // half-space points 32767 and 32768; after each, span and loss must stay in range.
  const int numbers[] = {100, 101, 102, 20102, 150, 60102, 60103, 20101, 32768, 0, 65535, 32767};
  for (int n : numbers) {
    stats_.OnReceivedSequenceNumber(static_cast<uint16_t>(n));
    int span = -1;
    int loss = -1;
    ASSERT_EQ(std::sscanf(stats_.ReceiveTraceText().c_str(),
                          "CallStats: Receive SeqDiff:%d Loss:%d", &span, &loss),
              2);
    EXPECT_GE(span, 1);
    EXPECT_LE(span, 1001);
    EXPECT_GE(loss, 0);
    EXPECT_LE(loss, 100);
  }
  // In-order numbers after it all fill a fresh window.
  for (int s = 0; s < 1200; ++s) stats_.OnReceivedSequenceNumber(static_cast<uint16_t>(40000 + s));
  EXPECT_EQ(stats_.ReceiveTraceText(), "CallStats: Receive SeqDiff:1001 Loss:0");
}

}  // namespace
}  // namespace vrtc
