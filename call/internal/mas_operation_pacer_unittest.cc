/*
 * Exercises the pacer through its public calls only, with default settings and monotonic times
 * chosen by the test. It covers how the re-upgrade interval grows under repeated up-and-down flips
 * and decays when quiet, a degradation far enough after an upgrade, and which decisions the
 * minimum spacing drops.
 */
#include "call/internal/mas_operation_pacer.h"

#include <vector>

#include "gtest/gtest.h"

namespace vrtc {
namespace {

TEST(MASOperationPacerTest, ReupgradeIntervalGrowsOnOscillationAndDecaysWhenQuiet) {
  MASOperationPacer pacer{MASPacingSettings()};
  int64_t now = 100000;
  // Starting far from zero means every spacing measured from the zero-initialized stamps has long
  // passed.
  ASSERT_TRUE(pacer.OnDecision(MasDecision::kUpgradeLayer, false, now));
  std::vector<int64_t> intervals;
  for (int round = 0; round < 5; ++round) {
    now += 3000;  // a degradation soon after the upgrade
    // Each 3000 ms gap is shorter than twice the current interval, so every round is expected to
    // count as oscillation.
    ASSERT_TRUE(pacer.OnDecision(MasDecision::kDonwgradeLayer, false, now));
    intervals.push_back(pacer.reupgrade_interval_ms());
    EXPECT_TRUE(pacer.oscillation_detected());
    int64_t wait = 0;
    // One millisecond before the interval ends, upgrades are still blocked with exactly 1 ms left;
    // at its end they are not.
    EXPECT_TRUE(pacer.UpgradeBlocked(now + pacer.reupgrade_interval_ms() - 1, &wait));
    EXPECT_EQ(wait, 1);
    now += pacer.reupgrade_interval_ms();
    EXPECT_FALSE(pacer.UpgradeBlocked(now, nullptr));
    ASSERT_TRUE(pacer.OnDecision(MasDecision::kUpgradeLayer, false, now));
  }
  // The default minimum 3500 times the growth factor 2.0 gives 7000, then 14000 and 28000; from
  // then on the 30000 maximum caps it.
  EXPECT_EQ(intervals, (std::vector<int64_t>{7000, 14000, 28000, 30000, 30000}));

  // Quiet from here on: each period of twice the interval halves it.
  std::vector<int64_t> decayed;
  // Each step is 500 ms. The 2000-step bound ends the loop even if detection never clears.
  for (int pass = 0; pass < 2000 && pacer.oscillation_detected(); ++pass) {
    now += 500;
    const int64_t before = pacer.reupgrade_interval_ms();
    pacer.DecayIfStable(now);
    // Records each halving, and also the pass that clears detection.
    if (pacer.reupgrade_interval_ms() != before || !pacer.oscillation_detected()) {
      decayed.push_back(pacer.reupgrade_interval_ms());
    }
  }
  // 3750 halves to 1875, which is below the 3500 minimum, so the last step lands on 3500 and
  // clears the detection.
  EXPECT_EQ(decayed, (std::vector<int64_t>{15000, 7500, 3750, 3500}));
  EXPECT_FALSE(pacer.oscillation_detected());
}

TEST(MASOperationPacerTest, DegradationLongAfterAnUpgradeIsNoOscillation) {
  MASOperationPacer pacer{MASPacingSettings()};
  // A resubscribe is booked as an upgrade and an unsubscribe as a degradation. A gap of exactly
  // twice the minimum interval is expected not to raise detection.
  ASSERT_TRUE(pacer.OnDecision(MasDecision::kResubscribe, false, 10000));
  ASSERT_TRUE(pacer.OnDecision(MasDecision::kUnsubscribe, false, 17000));  // 7000 = 2 × 3500
  EXPECT_FALSE(pacer.oscillation_detected());
  // The interval stays at its minimum, yet the degradation time is still recorded.
  EXPECT_EQ(pacer.reupgrade_interval_ms(), 3500);
  EXPECT_EQ(pacer.last_degradation_ms(), 17000);
}

TEST(MASOperationPacerTest, MinimumSpacingDropsUnforcedDecisions) {
  MASOperationPacer pacer{MASPacingSettings()};
  struct Step {
    MasDecision decision;
    bool forced;
    int64_t now;
    bool applied;
  };
  // The steps run in order on one pacer. A spacing of exactly 2500 ms is not enough. 12501 is
  // applied: it is 2501 ms after the downgrade at 10000, though only 1 ms after the forced
  // unsubscribe. For upgrades, 20038 is the first time allowed. kWait and kNone are never applied,
  // even when forced.
  const Step steps[] = {
      {MasDecision::kDonwgradeLayer, false, 10000, true},
      {MasDecision::kUnsubscribe, false, 12500, false},  // within 2500 ms
      {MasDecision::kUnsubscribe, true, 12500, true},    // forced
      {MasDecision::kUnsubscribe, false, 12501, true},
      {MasDecision::kUpgradeLayer, false, 20000, true},
      {MasDecision::kResubscribe, false, 20037, false},  // 300 ÷ 8 = 37 ms
      {MasDecision::kResubscribe, false, 20038, true},
      {MasDecision::kWait, false, 30000, false},
      {MasDecision::kNone, true, 30000, false},
      {MasDecision::kBackUp, false, 30000, true},
  };
  for (const Step& s : steps) {
    // Names each step in any failure message, so a mismatch points at its row.
    SCOPED_TRACE(::testing::Message() << MasDecisionName(s.decision) << " at " << s.now);
    EXPECT_EQ(pacer.OnDecision(s.decision, s.forced, s.now), s.applied);
  }
  // 9 lies outside the enumerators, which run from 0 to 7.
  EXPECT_STREQ(MasDecisionName(static_cast<MasDecision>(9)), "Unknown");
}

}  // namespace
}  // namespace vrtc
