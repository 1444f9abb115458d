/*
 * Exercises DelayManager through its public calls: the starting 80 ms target and Reset, Config
 * reading its field trial, the target following the arrival-delay quantile under the minimum,
 * maximum and buffer bounds, reordered packets raising the target, the setters' range checks, and
 * the refusal of short packet lengths. Tests that want every packet counted on its own install a
 * trial with an empty resample interval. The trial must exist before the Config is built, because
 * the Config constructor reads it.
 */
#include "modules/audio_coding/neteq/delay_manager.h"

#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/neteq/tick_timer.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace ovelo {
namespace {

// Sets the global field-trial text for its own lifetime and clears it with nullptr when destroyed,
// so later tests read the defaults again.
class ScopedDelayManagerTrial {
 public:
  explicit ScopedDelayManagerTrial(const char* text) { field_trial::SetFieldTrialTextForTesting(text); }
  ~ScopedDelayManagerTrial() { field_trial::SetFieldTrialTextForTesting(nullptr); }
};

// Starts from the trial-read defaults and overrides only the two members that the jitter buffer
// sets.
DelayManager::Config MakeConfig(int max_packets, int base_minimum_delay_ms) {
  DelayManager::Config config;
  config.max_packets_in_buffer = max_packets;
  config.base_minimum_delay_ms = base_minimum_delay_ms;
  return config;
}

TEST(OveloDelayManager, StartsAndResetsAt80Ms) {
  vrtc::TickTimer ticks;
  DelayManager manager(MakeConfig(200, 0), &ticks);
  // Before any Update the target is the member's initial 80 ms.
  EXPECT_EQ(80, manager.TargetDelayMs());
  ASSERT_EQ(0, manager.SetPacketAudioLength(20));
  // The default trial resamples once a second: the largest delay of the
  // first second becomes the target once the second is over.
  for (int i = 0; i < 60; ++i) {
    ticks.Increment(3);
    // Every fifth packet is 300 ms late and the rest are on time, so the interval's maximum is 300
    // ms.
    manager.Update(i % 5 == 0 ? 300 : 0, false);
  }
  // 300 ms falls in bucket 300 / 20 = 15, and the target is that bucket's upper edge, (15 + 1) ×
  // 20 = 320.
  EXPECT_EQ(320, manager.TargetDelayMs());
  manager.Reset();
  EXPECT_EQ(80, manager.TargetDelayMs());
}

TEST(OveloDelayManager, ConfigReadsItsTrial) {
  {
    DelayManager::Config defaults;
    EXPECT_DOUBLE_EQ(0.99, defaults.quantile);
    EXPECT_EQ(2.0, defaults.start_forget_weight);
    EXPECT_EQ(1000, defaults.resample_interval_ms);
    EXPECT_TRUE(defaults.use_reorder_optimizer);
    EXPECT_EQ(2000, defaults.max_packets_in_buffer);
    EXPECT_EQ(300, defaults.base_minimum_delay_ms);
  }
  ScopedDelayManagerTrial trial(
      "VRTC-Audio-NetEqDelayManagerConfig/quantile:0.95,resample_interval_ms:,"
      "use_reorder_optimizer:false,ms_per_loss_percent:40/");
  DelayManager::Config config;
  EXPECT_DOUBLE_EQ(0.95, config.quantile);
  EXPECT_FALSE(config.resample_interval_ms.has_value());
  EXPECT_FALSE(config.use_reorder_optimizer);
  EXPECT_EQ(40, config.ms_per_loss_percent);
  EXPECT_DOUBLE_EQ(0.99, config.forget_factor);
}

TEST(OveloDelayManager, TargetFollowsTheQuantileOfArrivalDelays) {
  // With no resample interval, each Update goes straight into the histogram, so the target moves
  // at once.
  ScopedDelayManagerTrial trial("VRTC-Audio-NetEqDelayManagerConfig/resample_interval_ms:/");
  vrtc::TickTimer ticks;
  DelayManager manager(MakeConfig(200, 0), &ticks);
  ASSERT_EQ(0, manager.SetPacketAudioLength(20));
  // Every packet 110 ms late: the 20 ms bucket 5 is the 0.99 quantile, so
  // the target is the bucket's upper edge.
  for (int i = 0; i < 20; ++i) manager.Update(110, false);
  // 110 / 20 = bucket 5, whose upper edge is 6 × 20 = 120.
  EXPECT_EQ(120, manager.TargetDelayMs());
  EXPECT_EQ(120, manager.UnlimitedTargetLevelMs());

  // Bounds: minimum raises, maximum caps, 75 % of the buffer caps.
  ASSERT_TRUE(manager.SetMinimumDelay(200));
  manager.Update(110, false);
  EXPECT_EQ(200, manager.TargetDelayMs());
  // The minimum bound changes only TargetDelayMs; the unlimited level still reports the quantile.
  EXPECT_EQ(120, manager.UnlimitedTargetLevelMs());
  ASSERT_TRUE(manager.SetMinimumDelay(0));
  ASSERT_TRUE(manager.SetMaximumDelay(60));
  manager.Update(110, false);
  EXPECT_EQ(60, manager.TargetDelayMs());
  ASSERT_TRUE(manager.SetMaximumDelay(0));

  // 75 % of 4 packets × 20 ms = 60 ms, which is below the 320 ms that 300 ms delays call for
  // (bucket 15).
  DelayManager small_buffer(MakeConfig(4, 0), &ticks);  // 3 of 4 20 ms packets: 60 ms
  ASSERT_EQ(0, small_buffer.SetPacketAudioLength(20));
  for (int i = 0; i < 20; ++i) small_buffer.Update(300, false);
  EXPECT_EQ(60, small_buffer.TargetDelayMs());
  EXPECT_EQ(320, small_buffer.UnlimitedTargetLevelMs());
}

// Even-numbered packets are 150 ms late and flagged as reordered, which is bucket 7 of the reorder
// histogram; odd ones arrive in order at 10 ms. Only the direction of the change is checked, not a
// value.
TEST(OveloDelayManager, ReorderedPacketsGoToTheReorderOptimizerOnly) {
  ScopedDelayManagerTrial trial("VRTC-Audio-NetEqDelayManagerConfig/resample_interval_ms:/");
  vrtc::TickTimer ticks;
  DelayManager manager(MakeConfig(200, 0), &ticks);
  ASSERT_EQ(0, manager.SetPacketAudioLength(20));
  for (int i = 0; i < 10; ++i) manager.Update(10, false);
  const int calm = manager.TargetDelayMs();
  // Many late reordered packets: worth waiting for at 100 ms per percent.
  for (int i = 0; i < 200; ++i) manager.Update(i % 2 ? 10 : 150, i % 2 == 0);
  EXPECT_GT(manager.TargetDelayMs(), calm);
}

// Each setter is checked at and just past its range edge, then with the maximum and buffer bounds
// interacting with the base minimum.
TEST(OveloDelayManager, DelayBounds) {
  vrtc::TickTimer ticks;
  DelayManager manager(MakeConfig(2000, 0), &ticks);
  ASSERT_EQ(0, manager.SetPacketAudioLength(20));
  // 75 % of 2000 packets of 20 ms is 30000 ms: the bound is 10000 ms.
  EXPECT_TRUE(manager.SetMinimumDelay(10000));
  EXPECT_FALSE(manager.SetMinimumDelay(10001));
  EXPECT_FALSE(manager.SetMinimumDelay(-1));
  // The effective minimum follows the larger of the minimum (10000) and the base (0).
  EXPECT_EQ(10000, manager.effective_minimum_delay_ms());

  ASSERT_TRUE(manager.SetMinimumDelay(100));
  // A maximum below the current 100 ms minimum is refused.
  EXPECT_FALSE(manager.SetMaximumDelay(50));
  EXPECT_TRUE(manager.SetMaximumDelay(100));
  EXPECT_TRUE(manager.SetMaximumDelay(0));
  EXPECT_FALSE(manager.SetMinimumDelay(-5));

  EXPECT_FALSE(manager.SetBaseMinimumDelay(10001));
  EXPECT_FALSE(manager.SetBaseMinimumDelay(-1));
  EXPECT_TRUE(manager.SetBaseMinimumDelay(10000));
  EXPECT_EQ(10000, manager.GetBaseMinimumDelay());
  EXPECT_EQ(10000, manager.effective_minimum_delay_ms());
  // A base above the bound counts as the bound, but reads back as set.
  ASSERT_TRUE(manager.SetMaximumDelay(500));
  // A maximum of 500 now caps the base of 10000, so the effective minimum drops to 500.
  EXPECT_EQ(500, manager.effective_minimum_delay_ms());
  EXPECT_EQ(10000, manager.GetBaseMinimumDelay());
  ASSERT_TRUE(manager.SetMaximumDelay(0));
  // Removing the maximum brings the effective minimum back to the base of 10000.
  EXPECT_EQ(10000, manager.effective_minimum_delay_ms());

  // 10 packets × 20 ms × 0.75 = 150 ms is the bound for this manager.
  DelayManager small(MakeConfig(10, 300), &ticks);
  ASSERT_EQ(0, small.SetPacketAudioLength(20));  // 75 %: 150 ms
  EXPECT_FALSE(small.SetMinimumDelay(151));
  EXPECT_TRUE(small.SetMinimumDelay(150));
  ASSERT_TRUE(small.SetBaseMinimumDelay(300));
  // The base of 300 is accepted, but the effective minimum is held at the 150 ms buffer bound.
  EXPECT_EQ(150, small.effective_minimum_delay_ms());
}

TEST(OveloDelayManager, RefusesPacketLengthsBelowOne) {
  vrtc::TickTimer ticks;
  DelayManager manager(MakeConfig(200, 0), &ticks);
  // Both zero and negative lengths return -1.
  EXPECT_EQ(-1, manager.SetPacketAudioLength(0));
  EXPECT_EQ(-1, manager.SetPacketAudioLength(-20));
  EXPECT_EQ(0, manager.SetPacketAudioLength(60));
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
