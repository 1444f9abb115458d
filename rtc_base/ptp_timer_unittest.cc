#include "rtc_base/ptp_timer.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/logging.h"
#include "test/scoped_log_capture.h"

namespace rtc {
namespace {

class FakeClock : public PtpTimer::Clock {
 public:
  int64_t WallClockMillis() override { return wall_ms.load(); }
  int64_t MonotonicMillis() override { return monotonic_ms.load(); }
  std::atomic<int64_t> wall_ms{0};
  std::atomic<int64_t> monotonic_ms{0};
};

class PtpTimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.wall_ms = 1700000000000;  // an ordinary present-day wall clock
    clock_.monotonic_ms = 5000;
  }

  // One full exchange at the current clocks whose sample is `sample_ms`: the
  // server's times are placed so that t2 - t1 = t3 - t4 = sample_ms.
  PtpTimer::Result ExchangeWithSample(int64_t sample_ms) {
    const int64_t server_ms = clock_.wall_ms - sample_ms;
    PtpTimer::Result req =
        timer_.OnPtpMessage(PtpTimer::kSyncAndFollowUp, static_cast<uint32_t>(server_ms));
    EXPECT_TRUE(req.send);
    return timer_.OnPtpMessage(PtpTimer::kDelayRes, static_cast<uint32_t>(server_ms));
  }

  int64_t Offset() {
    int64_t server_now = 0;
    EXPECT_TRUE(timer_.GetPtpTimeMs(&server_now));
    return clock_.wall_ms - server_now;
  }

  FakeClock clock_;
  PtpTimer timer_{&clock_};
  test::ScopedLogCapture log_{LS_SENSITIVE};
};

TEST_F(PtpTimerTest, SyncIsAnsweredWithDelayRequest) {
  clock_.wall_ms = 0x100002000;
  const PtpTimer::Result result = timer_.OnPtpMessage(PtpTimer::kSyncAndFollowUp, 1000);
  EXPECT_TRUE(result.send);
  EXPECT_EQ(result.kind, PtpTimer::kDelayReq);
  EXPECT_EQ(result.timestamp_ms, 0x100002000);
  EXPECT_TRUE(
      log_.Contains("[PTP] Recv Sync_And_Follow_Up remote:1000 ts:" + std::to_string(0x1000003E8) +
                        " local:" + std::to_string(0x100002000) + " " + std::to_string(0x100002000),
                    LS_SENSITIVE));
  // A sync alone gives no offset yet.
  EXPECT_FALSE(timer_.GetPtpTimeMs(nullptr));
}

TEST_F(PtpTimerTest, DelayResponseBeforeSync) {
  const PtpTimer::Result result = timer_.OnPtpMessage(PtpTimer::kDelayRes, 1234);
  EXPECT_TRUE(result.send);
  EXPECT_EQ(result.kind, PtpTimer::kExchangeDone);
  EXPECT_EQ(result.timestamp_ms, 0);
  EXPECT_TRUE(log_.Contains("[PTP] Recv Delay_Res But Not Recv Sync", LS_ERROR));
  int64_t server_now;
  EXPECT_FALSE(timer_.GetPtpTimeMs(&server_now));
}

TEST_F(PtpTimerTest, UnknownKindIsNotAnswered) {
  const PtpTimer::Result result = timer_.OnPtpMessage(5, 1);
  EXPECT_FALSE(result.send);
  EXPECT_TRUE(log_.Contains("[PTP] Client Recv unknow Type:5", LS_ERROR));
  EXPECT_FALSE(timer_.OnPtpMessage(PtpTimer::kDelayReq, 1).send);
}

TEST_F(PtpTimerTest, OneExchangeGivesItsSampleAsOffset) {
  // t1 = W - 40 (server clock 40 ms behind plus path), t2 = t3 = W,
  // t4 = W - 20: sample ((40) + (20)) / 2 = 30.
  const int64_t w = clock_.wall_ms;
  timer_.OnPtpMessage(PtpTimer::kSyncAndFollowUp, static_cast<uint32_t>(w - 40));
  const PtpTimer::Result done =
      timer_.OnPtpMessage(PtpTimer::kDelayRes, static_cast<uint32_t>(w - 20));
  EXPECT_TRUE(done.send);
  EXPECT_EQ(done.kind, PtpTimer::kExchangeDone);
  EXPECT_EQ(done.timestamp_ms, 0);
  EXPECT_EQ(Offset(), 30);
  EXPECT_TRUE(log_.Contains("[PTP] Diff:30 Sync:" + std::to_string(w - 40) +
                                " Recv Sync:" + std::to_string(w) + " Req:" + std::to_string(w) +
                                " Res:" + std::to_string(w - 20) + " This Diff:30",
                            LS_INFO));

  // The server's time then follows the wall clock.
  clock_.wall_ms += 1000;
  int64_t server_now;
  ASSERT_TRUE(timer_.GetPtpTimeMs(&server_now));
  EXPECT_EQ(server_now, clock_.wall_ms - 30);
}

TEST_F(PtpTimerTest, SampleTruncatesTowardZero) {
  // (t2 - t1) + (t3 - t4) = -1 + -2 = -3; -3 / 2 is -1.
  const int64_t w = clock_.wall_ms;
  timer_.OnPtpMessage(PtpTimer::kSyncAndFollowUp, static_cast<uint32_t>(w + 1));
  timer_.OnPtpMessage(PtpTimer::kDelayRes, static_cast<uint32_t>(w + 2));
  EXPECT_EQ(Offset(), -1);
}

TEST_F(PtpTimerTest, TrimmedMean) {
  struct Case {
    std::vector<int64_t> samples;
    int64_t offset;
  } cases[] = {
      // Mean 0, deviation floor(sqrt(14 / 3)) = 2: -3 is left out.
      {{-3, 1, 2}, 1},
      // Mean 20, deviation 40: the outlier 100 is left out.
      {{0, 0, 0, 0, 100}, 0},
      // All equal: deviation 0, all kept.
      {{7, 7, 7}, 7},
      // Mean 500, deviation 500: both kept.
      {{1000, 0}, 500},
  };
  for (const Case& c : cases) {
    FakeClock clock;
    clock.wall_ms = 1700000000000;
    PtpTimer timer(&clock);
    for (int64_t sample : c.samples) {
      const int64_t server_ms = clock.wall_ms - sample;
      timer.OnPtpMessage(PtpTimer::kSyncAndFollowUp, static_cast<uint32_t>(server_ms));
      timer.OnPtpMessage(PtpTimer::kDelayRes, static_cast<uint32_t>(server_ms));
      clock.monotonic_ms += 10;
    }
    int64_t server_now = 0;
    ASSERT_TRUE(timer.GetPtpTimeMs(&server_now));
    EXPECT_EQ(clock.wall_ms - server_now, c.offset) << c.samples.size();
  }
}

TEST_F(PtpTimerTest, SamplesOlderThanAMinuteLeaveTheAverage) {
  clock_.monotonic_ms = 1000;
  ExchangeWithSample(1000);
  EXPECT_EQ(Offset(), 1000);

  // Exactly 60000 ms later the first sample still counts.
  clock_.monotonic_ms = 61000;
  ExchangeWithSample(0);
  EXPECT_EQ(Offset(), 500);

  // 60001 ms after it, it is gone.
  clock_.monotonic_ms = 61001;
  ExchangeWithSample(0);
  EXPECT_EQ(Offset(), 0);
}

TEST_F(PtpTimerTest, SameMillisecondReplacesTheSample) {
  ExchangeWithSample(100);
  ExchangeWithSample(40);  // same monotonic millisecond
  EXPECT_EQ(Offset(), 40);
}

TEST_F(PtpTimerTest, LaterDelayResponseReusesTheLastSync) {
  const int64_t w = clock_.wall_ms;
  timer_.OnPtpMessage(PtpTimer::kSyncAndFollowUp, static_cast<uint32_t>(w - 10));
  timer_.OnPtpMessage(PtpTimer::kDelayRes, static_cast<uint32_t>(w - 10));
  EXPECT_EQ(Offset(), 10);
  clock_.monotonic_ms += 1;
  // ((w - (w - 10)) + (w - (w + 10))) / 2 = 0; average of 10 and 0 is 5.
  timer_.OnPtpMessage(PtpTimer::kDelayRes, static_cast<uint32_t>(w + 10));
  EXPECT_EQ(Offset(), 5);
}

TEST_F(PtpTimerTest, ExtendTimestampPicksTheNearestWrap) {
  struct Case {
    int64_t now;
    uint32_t low;
    int64_t expected;
  } cases[] = {
      {0x100002000, 1000, 0x1000003E8},
      // Sent just before the low 32 bits wrapped, received just after.
      {0x200000010, 0xFFFFFFF0u, 0x1FFFFFFF0},
      // Stamped just after a wrap that our clock has not reached yet.
      {0x1FFFFFFF0, 0x00000010u, 0x200000010},
      {1700000000000, static_cast<uint32_t>(1700000000000 - 5), 1700000000000 - 5},
      {1700000000000, static_cast<uint32_t>(1700000000000 + 5), 1700000000000 + 5},
  };
  for (const Case& c : cases) {
    clock_.wall_ms = c.now;
    EXPECT_EQ(timer_.ExtendTimestamp(c.low), c.expected) << std::hex << c.now << " " << c.low;
  }

  // A whole exchange across the wrap keeps a small offset.
  clock_.wall_ms = 0x200000005;
  timer_.OnPtpMessage(PtpTimer::kSyncAndFollowUp, 0xFFFFFFFDu);  // server 8 ms behind
  timer_.OnPtpMessage(PtpTimer::kDelayRes, 0xFFFFFFFDu);
  EXPECT_EQ(Offset(), 8);
}

TEST(PtpTimerThreadTest, ReadersRunBesideTheNetworkThread) {
  FakeClock clock;
  clock.wall_ms = 1700000000000;
  PtpTimer timer(&clock);
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop.load()) {
      int64_t now;
      timer.GetPtpTimeMs(&now);
      timer.ExtendTimestamp(12345);
    }
  });
  for (int i = 0; i < 2000; ++i) {
    const int64_t server_ms = clock.wall_ms - 25;
    timer.OnPtpMessage(PtpTimer::kSyncAndFollowUp, static_cast<uint32_t>(server_ms));
    timer.OnPtpMessage(PtpTimer::kDelayRes, static_cast<uint32_t>(server_ms));
    clock.monotonic_ms += 50;
  }
  stop = true;
  reader.join();
  int64_t now;
  ASSERT_TRUE(timer.GetPtpTimeMs(&now));
  EXPECT_EQ(clock.wall_ms - now, 25);
}

TEST(PtpTimerInstanceTest, OneProcessTimerWithSystemClocks) {
  PtpTimer* timer = PtpTimer::GetInstance();
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(timer, PtpTimer::GetInstance());
  // Widening the low bits of now gives now (within the test's run time).
  const int64_t extended = timer->ExtendTimestamp(0);
  EXPECT_EQ(extended & 0xFFFFFFFF, 0);
}

}  // namespace
}  // namespace rtc
