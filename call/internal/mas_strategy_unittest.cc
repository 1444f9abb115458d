/*
 * Checks the strategy choice, the audio damage test and the stream type tables through their
 * public functions. It uses default thresholds and captures logs to check the error paths.
 */
#include "call/internal/mas_strategy.h"

#include "gtest/gtest.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

TEST(MASStrategyTest, DamagedAudioHoldsTwiceThenBacksOff) {
  const MASStrategyThresholds thresholds;
  MASPassVerdicts v;
  v.audio_damaged = true;
  v.overusing = true;
  const MASStrategy expected[] = {MASStrategy::HOLD, MASStrategy::HOLD, MASStrategy::BACKOFF};
  // overusing_count counts consecutive overusing passes. With the default threshold of 2, only the
  // third pass exceeds it.
  for (uint16_t pass = 1; pass <= 3; ++pass) {
    v.overusing_count = pass;
    EXPECT_EQ(ChooseMASStrategy(v, thresholds), expected[pass - 1]) << pass;
  }
}

TEST(MASStrategyTest, Order) {
  const MASStrategyThresholds thresholds;
  struct Case {
    MASPassVerdicts v;
    MASStrategy strategy;
  };
  auto make = [](bool screen, bool idealized, uint32_t confidence, bool overusing) {
    MASPassVerdicts v;
    v.shared_screen_damaged = screen;
    v.all_idealized = idealized;
    v.confidence_count = confidence;
    v.overusing = overusing;
    v.overusing_count = overusing ? 1 : 0;
    return v;
  };
  // Each case clears the highest-priority condition still set in the case before. The table thus
  // walks the priority order: damage, all idealized, confidence above 4, overuse, then recovery.
  const Case cases[] = {
      {make(true, true, 9, true), MASStrategy::HOLD},
      {make(false, true, 9, true), MASStrategy::INACTIVE},
      {make(false, false, 5, true), MASStrategy::ACTIVE_RECOVER},
      {make(false, false, 4, true), MASStrategy::HOLD},
      {make(false, false, 4, false), MASStrategy::RECOVER},
  };
  for (const Case& c : cases) EXPECT_EQ(ChooseMASStrategy(c.v, thresholds), c.strategy);
  EXPECT_STREQ(MASStrategyName(MASStrategy::ACTIVE_RECOVER), "ACTIVE_RECOVER");
  EXPECT_STREQ(MASStrategyName(static_cast<MASStrategy>(5)), "Unknown");
}

TEST(MASStrategyTest, AudioDamage) {
  const MASAudioThresholds t;
  // 0.5 and 0.06 sit exactly at their thresholds and do not count. Each later case pushes one
  // figure just above its threshold.
  EXPECT_FALSE(MASAudioStreamDamaged(t, 0.5f, 0.06f, 0.0f, 0.0f));
  EXPECT_TRUE(MASAudioStreamDamaged(t, 0.51f, 0.0f, 0.0f, 0.0f));
  EXPECT_TRUE(MASAudioStreamDamaged(t, 0.0f, 0.0f, 0.061f, 0.0f));
  EXPECT_TRUE(MASAudioStreamDamaged(t, 0.0f, 0.0f, 0.0f, 0.07f));
}

TEST(MASStrategyTest, StreamTypesAndLayers) {
  const int types[][2] = {{0, 1}, {1, 3}, {10, 0}, {11, 1}, {12, 2}, {13, 3}};
  for (const auto& t : types) {
    EXPECT_EQ(MASLayerOfStreamType(t[0]), t[1]);
  }
  // Captures from info level up, so the error lines of both fallback paths can be checked.
  test::ScopedLogCapture log(rtc::LS_INFO);
  EXPECT_EQ(MASLayerOfStreamType(5), 3);
  EXPECT_TRUE(log.Contains("[MAS] Unknown sdk stream type: 5", rtc::LS_ERROR));
  EXPECT_EQ(MASStreamTypeOfLayer(2), 12);
  EXPECT_EQ(MASStreamTypeOfLayer(4), 13);
  EXPECT_TRUE(log.Contains("[MAS] Unknown spatial layer: 4", rtc::LS_ERROR));
}

}  // namespace
}  // namespace vrtc
