#include "rtc_base/rate_limiter.h"

#include "gtest/gtest.h"

namespace vrtc {
namespace {

class ManualClock : public Clock {
 public:
  Timestamp Now() const override { return Timestamp::Micros(now_us_); }
  int64_t NowMs() const override { return now_us_ / 1000; }
  int64_t NowUs() const override { return now_us_; }
  uint64_t NowNtp() const override { return 0; }
  int64_t NowNtpMs() const override { return 0; }
  void AdvanceMs(int64_t ms) { now_us_ += ms * 1000; }

 private:
  int64_t now_us_ = 1000000;
};

TEST(RateLimiterTest, AdmitsEverythingUntilTheWindowHasARate) {
  ManualClock clock;
  RateLimiter limiter(&clock, 500);
  limiter.SetMaxRate(1);
  // One sample gives no rate yet.
  EXPECT_TRUE(limiter.TryUseRate(1000));
  EXPECT_FALSE(limiter.GetRefusedRate().has_value());
}

TEST(RateLimiterTest, RefusesWhatWouldPassTheMaximumAndCountsIt) {
  ManualClock clock;
  RateLimiter limiter(&clock, 500);
  ASSERT_TRUE(limiter.SetWindowSize(500));
  ASSERT_TRUE(limiter.TryUseRate(3000));
  clock.AdvanceMs(499);
  ASSERT_TRUE(limiter.TryUseRate(3000));
  const absl::optional<uint32_t> current = limiter.GetAcceptedRate();
  ASSERT_TRUE(current.has_value());
  // A 62-byte packet adds 62 * 8000 / 500 = 992 bps, a 63-byte one 1008.
  limiter.SetMaxRate(*current + 992);
  EXPECT_FALSE(limiter.TryUseRate(63));
  EXPECT_TRUE(limiter.TryUseRate(62));
  // The 62 bytes now count: nothing more fits.
  EXPECT_FALSE(limiter.TryUseRate(1));
  // Once the old bytes leave the window the budget is back.
  clock.AdvanceMs(500);
  EXPECT_TRUE(limiter.TryUseRate(63));
}

TEST(RateLimiterTest, WindowChangesOnlyWithinTheMaximum) {
  ManualClock clock;
  RateLimiter limiter(&clock, 500);
  EXPECT_FALSE(limiter.SetWindowSize(0));
  EXPECT_FALSE(limiter.SetWindowSize(5000));
  EXPECT_TRUE(limiter.SetWindowSize(250));
}

}  // namespace
}  // namespace vrtc
