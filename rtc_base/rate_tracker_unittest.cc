/*
 * Drives RateTracker with a settable clock through empty history, steady input read mid-bucket, a
 * long silence and invalid bucket settings, checking each rate against hand-computed values.
 */
#include "rtc_base/rate_tracker.h"

#include "gtest/gtest.h"

namespace rtc {
namespace {

class RateTrackerWithClock : public RateTracker {
 public:
  using RateTracker::RateTracker;
  // Milliseconds returned by Time(); each test sets it before the calls it checks.
  int64_t now_ms = 0;

 protected:
  int64_t Time() const override { return now_ms; }
};

TEST(RateTrackerTest, EmptyAndShortHistoryGiveZero) {
  RateTrackerWithClock tracker(100, 10);
  EXPECT_EQ(tracker.ComputeRateForInterval(1000), 0.0);
  EXPECT_EQ(tracker.ComputeTotalRate(), 0.0);
  tracker.AddSamples(5);
  EXPECT_EQ(tracker.ComputeTotalRate(), 0.0);  // no time has passed
  tracker.now_ms = 99;
  EXPECT_EQ(tracker.ComputeRateForInterval(1000), 0.0);  // under one bucket
  EXPECT_NEAR(tracker.ComputeTotalRate(), 5000.0 / 99, 1e-9);
}

TEST(RateTrackerTest, SteadySamplesWithPartialFirstBucket) {
  RateTrackerWithClock tracker(100, 10);
  for (int64_t t = 0; t <= 1500; t += 100) {
    tracker.now_ms = t;
    tracker.AddSamples(10);
  }
  tracker.now_ms = 1550;
  // Half of the 500 ms bucket (rounded down: (10*50+50)/100 = 5) plus ten
  // whole buckets, over 1000 ms.
  EXPECT_DOUBLE_EQ(tracker.ComputeRateForInterval(1000), 105.0);
  EXPECT_DOUBLE_EQ(tracker.ComputeTotalRate(), 160.0 * 1000 / 1550);

  RateTrackerWithClock copy(tracker);
  copy.now_ms = 1550;
  EXPECT_EQ(copy.ComputeRateForInterval(1000), 0.0);  // a copy has not started
}

TEST(RateTrackerTest, LongSilenceClearsEveryBucket) {
  RateTrackerWithClock tracker(100, 10);
  tracker.AddSamples(1000);
  tracker.now_ms = 5000;
  // Fifty bucket lengths have passed since the first sample, more than the ring's eleven slots, so
  // the 1000 earlier samples are zeroed.
  tracker.AddSamples(7);
  EXPECT_DOUBLE_EQ(tracker.ComputeRateForInterval(1000), 7.0);
  tracker.now_ms = 5250;
  // Two buckets pass; the oldest bucket in the interval is empty, so its share rounds to 0 and the
  // rate is 7 + 3.
  tracker.AddSamples(3);
  EXPECT_DOUBLE_EQ(tracker.ComputeRateForInterval(1000), 10.0);
}

TEST(RateTrackerDeathTest, ZeroBucketsOrLengthStopTheProgram) {
  EXPECT_DEATH(RateTracker(0, 10), "bucket_milliseconds > 0");
  EXPECT_DEATH(RateTracker(100, 0), "bucket_count > 0");
}

}  // namespace
}  // namespace rtc
