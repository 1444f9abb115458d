#include "audio/recovery_statistics.h"

#include <vector>

#include "gtest/gtest.h"

namespace vrtc {
namespace {

constexpr int32_t kRtx = RecoveryStatistics::kMarkRetransmitted;
constexpr int32_t kFec = RecoveryStatistics::kMarkFecRecovered;

struct Arrival {
  uint16_t seq;
  absl::optional<int32_t> mark;
};

struct WindowCase {
  const char* name;
  std::vector<Arrival> arrivals;
  uint32_t expected;
  float loss_before;
  float loss_after;
  float fec_recover;
  float rtx_recover;
  float fec_effect;
  float rtx_effect;
};

class RecoveryWindowTest : public ::testing::TestWithParam<WindowCase> {};

// A window is reported by the snapshot after the one that closed it.
TEST_P(RecoveryWindowTest, KindsGiveTheWindowFigures) {
  const WindowCase& c = GetParam();
  RecoveryStatistics stats;
  for (const Arrival& a : c.arrivals) stats.Update(a.seq, a.mark);
  EXPECT_EQ(stats.Snapshot().expected_packets, 0u);
  const RtpRecoveryStats figures = stats.Snapshot();
  EXPECT_EQ(figures.expected_packets, c.expected);
  EXPECT_FLOAT_EQ(figures.loss_before_recovery, c.loss_before);
  EXPECT_FLOAT_EQ(figures.loss_after_recovery, c.loss_after);
  EXPECT_FLOAT_EQ(figures.fec_recover_ratio, c.fec_recover);
  EXPECT_FLOAT_EQ(figures.rtx_recover_ratio, c.rtx_recover);
  EXPECT_FLOAT_EQ(figures.fec_effect_ratio, c.fec_effect);
  EXPECT_FLOAT_EQ(figures.rtx_effect_ratio, c.rtx_effect);
}

INSTANTIATE_TEST_SUITE_P(
    Marks, RecoveryWindowTest,
    ::testing::Values(
        // 10 .. 20: span 10, two lost and repaired by RTX and by FEC.
        WindowCase{"repaired",
                   {{10, {}}, {11, {}}, {12, kRtx}, {13, {}}, {14, kFec}, {15, {}},
                    {16, {}}, {17, {}}, {18, {}}, {19, {}}, {20, {}}},
                   10, 0.1f, 0.0f, 0.1f, 0.1f, 1.0f, 1.0f},
        // A duplicate RTX copy counts as received, not recovered twice.
        WindowCase{"duplicate rtx",
                   {{0, {}}, {1, kRtx}, {1, kRtx}, {4, {}}},
                   4, 0.5f, 0.25f, 0.0f, 0.25f, 0.0f, 0.5f},
        // The original arriving after its repair takes the repair back.
        WindowCase{"original after repair",
                   {{0, {}}, {1, kFec}, {1, {}}, {2, {}}},
                   2, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
        // Unknown marks are not counted at all.
        WindowCase{"unknown mark", {{0, {}}, {3, 7}, {4, {}}}, 4, 0.5f, 0.5f, 0, 0, 0, 0},
        // First and last the same: nothing expected, no loss.
        WindowCase{"single number", {{7, {}}, {7, {}}}, 0, 0, 0, 0, 0, 0, 0},
        // The window spans the wrap.
        WindowCase{"wrap", {{65530, {}}, {4, {}}}, 10, 0.8f, 0.8f, 0, 0, 0, 0}),
    [](const ::testing::TestParamInfo<WindowCase>& info) {
      std::string name = info.param.name;
      for (char& ch : name) {
        if (ch == ' ') ch = '_';
      }
      return name;
    });

TEST(RecoveryStatisticsTest, LatePacketsCountIntoTheClosedWindow) {
  RecoveryStatistics stats;
  stats.Update(100, {});
  stats.Update(110, {});
  stats.Snapshot();        // closes 100..110
  stats.Update(120, {});   // opens the next window
  stats.Update(105, kRtx);  // older than the open one: belongs to 100..110
  const RtpRecoveryStats figures = stats.Snapshot();
  EXPECT_EQ(figures.expected_packets, 10u);
  EXPECT_FLOAT_EQ(figures.rtx_recover_ratio, 0.1f);
  EXPECT_FLOAT_EQ(figures.rtx_effect_ratio, 1.0f);
}

}  // namespace
}  // namespace vrtc
