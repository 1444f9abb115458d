/*
 * Checks ReportBlockStats by feeding per-SSRC sequence numbers and cumulative losses, then
 * comparing the percent it reports. The cases cover the rounding to 1/255 steps, reports that go
 * backwards, several SSRCs, and a total large enough that lost × 255 needs more than 32 bits.
 */
#include "video/report_block_stats.h"

#include <vector>

#include "gtest/gtest.h"

namespace vrtc {
namespace {

// Sets only the sequence number and cumulative loss; every other field keeps its default.
RtcpStatistics Stats(uint32_t extended_highest_sequence_number, int32_t packets_lost) {
  RtcpStatistics statistics;
  statistics.extended_highest_sequence_number = extended_highest_sequence_number;
  statistics.packets_lost = packets_lost;
  return statistics;
}

struct ReportBlockInput {
  uint32_t ssrc;
  uint32_t sequence_number;
  int32_t packets_lost;
};

struct Case {
  const char* name;
  std::vector<ReportBlockInput> reports;
  int expected_percent;
};

TEST(ReportBlockStatsTest, FractionLostInPercent) {
  // Each case starts from a fresh object, and the first report of each SSRC only sets its
  // reference. In "two SSRCs add up", SSRC 1 adds 500 with 50 lost and SSRC 2 adds 500 with 50
  // lost: 100 of 1000, f = 26, 26 × 100 / 255 = 10.
  const Case cases[] = {
      {"nothing", {}, -1},
      {"first report only becomes the reference", {{1, 5000, 400}}, -1},
      // f = (10 × 255 + 500) / 1000 = 3 → 3 × 100 / 255 = 1.
      {"1000 with 10 lost", {{1, 1000, 0}, {1, 2000, 10}}, 1},
      {"two SSRCs add up",
       {{1, 100, 0}, {2, 500, 0}, {1, 600, 50}, {2, 1000, 50}},
       (((100 * 255 + 500) / 1000) * 100) / 255},
      {"backward sequence number adds nothing but is the new reference",
       {{1, 1000, 0}, {1, 900, 5}, {1, 1900, 105}},
       (((100 * 255 + 500) / 1000) * 100) / 255},
      {"backward packets lost adds nothing but is the new reference",
       {{1, 1000, 50}, {1, 2000, 40}, {1, 3000, 140}},
       (((100 * 255 + 500) / 1000) * 100) / 255},
      {"all lost", {{1, 0, 0}, {1, 100, 100}}, 100},
      {"loss growing faster than the sequence numbers is at most all",
       {{1, 0, 0}, {1, 10, 500}},
       100},
  };
  for (const Case& c : cases) {
    // Names the failing case in the failure output.
    SCOPED_TRACE(c.name);
    ReportBlockStats stats;
    for (const ReportBlockInput& r : c.reports)
      stats.Store(r.ssrc, Stats(r.sequence_number, r.packets_lost));
    EXPECT_EQ(stats.FractionLostInPercent(), c.expected_percent);
  }
}

TEST(ReportBlockStatsTest, LossBeyondSixteenMillionPacketsDoesNotWrap) {
  ReportBlockStats stats;
  stats.Store(1, Stats(0, 0));
  // 20 M lost of 40 M: lost × 255 passes 32 bits.
  stats.Store(1, Stats(40000000, 20000000));
  // f = (20000000 × 255 + 20000000) / 40000000 = 128, and 128 × 100 / 255 = 50.
  EXPECT_EQ(stats.FractionLostInPercent(), (128 * 100) / 255);
}

}  // namespace
}  // namespace vrtc
