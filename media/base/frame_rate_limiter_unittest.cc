#include "media/base/frame_rate_limiter.h"

#include <stdint.h>

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

namespace rtcmedia {
namespace {

constexpr int64_t kNanosPerMilli = 1000000;
// 30 frames a second, as capture time stamps come: 33.3 ms apart.
constexpr int64_t kFrameNs = 33300000;

// Which of `count` frames `period_ns` apart are kept: "K" kept, "d" dropped.
std::string Pattern(FrameRateLimiter* limiter, int64_t start_ns, int64_t period_ns, int count) {
  std::string pattern;
  for (int i = 0; i < count; ++i) {
    pattern += limiter->ShouldDropFrame(start_ns + i * period_ns) ? 'd' : 'K';
  }
  return pattern;
}

TEST(FrameRateLimiterTest, KeepsAtMostTheMaximumRate) {
  struct Case {
    double max_fps;
    const char* expected;  // 12 frames 33.3 ms apart
  };
  const Case cases[] = {
      {15.0, "KdKdKdKdKdKd"},
      {30.0, "KKKKKKKKKKKK"},
      {10.0, "KdKddKddKddK"},
      {0.4, "dddddddddddd"},  // below half a frame per second
      {1e300, "KKKKKKKKKKKK"},  // interval rounds to 0: no limit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_fps);
    FrameRateLimiter limiter(c.max_fps);
    EXPECT_EQ(Pattern(&limiter, 1000 * kNanosPerMilli, kFrameNs, 12), c.expected);
  }
}

TEST(FrameRateLimiterTest, HalfOfThirtyFramesAtFifteen) {
  FrameRateLimiter limiter(15.0);
  const std::string pattern = Pattern(&limiter, 0, kFrameNs, 30);
  EXPECT_EQ(std::count(pattern.begin(), pattern.end(), 'K'), 15) << pattern;
}

TEST(FrameRateLimiterTest, AGapRestartsTheSchedule) {
  FrameRateLimiter limiter(15.0);
  EXPECT_EQ(Pattern(&limiter, 0, kFrameNs, 4), "KdKd");
  // Two seconds later: kept, and the schedule starts from there.
  const int64_t after_gap = 2000 * kNanosPerMilli;
  EXPECT_EQ(Pattern(&limiter, after_gap, kFrameNs, 4), "KdKd");
  // A clock jump backwards restarts it too.
  EXPECT_EQ(Pattern(&limiter, 0, kFrameNs, 2), "Kd");
}

TEST(FrameRateLimiterTest, ResetLiftsTheLimit) {
  FrameRateLimiter limiter(0.1);
  EXPECT_TRUE(limiter.ShouldDropFrame(0));
  limiter.Reset();
  EXPECT_EQ(Pattern(&limiter, 0, 1000, 5), "KKKKK");
}

}  // namespace
}  // namespace rtcmedia
