/*
 * Tests the balanced-degradation ladder: the default ladder and its warning, lookups on a fully
 * parsed ladder, each way a ladder is refused, and skipped zero bitrates. WithLadder feeds one
 * trial text through a key-value config into the constructor, and the tests compare whole ladders
 * with Config's operator==.
 */
#include "rtc_base/experiments/balanced_degradation_settings.h"

#include <limits>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "test/map_key_value_config.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using Config = BalancedDegradationSettings::Config;
constexpr int kIntMax = std::numeric_limits<int>::max();

// The config can be destroyed on return because the constructor reads the trial only while it
// runs.
BalancedDegradationSettings WithLadder(const std::string& text) {
  test::MapKeyValueConfig trials({{BalancedDegradationSettings::kFieldTrial, text}});
  return BalancedDegradationSettings(&trials);
}

// An empty trial text gives no steps, so the size check warns before the default ladder is used.
TEST(BalancedDegradationSettingsTest, NoTrialGivesTheDefaultLadderWithAWarning) {
  test::ScopedLogCapture log(rtc::LS_WARNING);
  BalancedDegradationSettings settings = WithLadder("");
  EXPECT_EQ(settings.GetConfigs(), BalancedDegradationSettings::DefaultLadder());
  EXPECT_TRUE(log.Contains("Unsupported size, value ignored."));
  ASSERT_EQ(settings.GetConfigs().size(), 3u);
  EXPECT_EQ(settings.GetConfigs()[1].pixels, 129600);
  EXPECT_EQ(settings.GetConfigs()[1].fps_diff, BalancedDegradationSettings::kNoFpsDiff);
}

TEST(BalancedDegradationSettingsTest, DefaultLadderLookups) {
  BalancedDegradationSettings settings = WithLadder("");
  // 100000 px is covered by the 129600 step at 10 fps. 500000 lies past every step, so there is no
  // limit.
  EXPECT_EQ(settings.MinFps(kVideoCodecVP8, 100000), 10);
  EXPECT_EQ(settings.MinFps(kVideoCodecVP8, 76800), 7);
  EXPECT_EQ(settings.MinFps(kVideoCodecVP8, 500000), kIntMax);
  EXPECT_EQ(settings.MaxFps(kVideoCodecVP8, 76800), 10);
  EXPECT_EQ(settings.MaxFps(kVideoCodecVP8, 129600), 15);
  // The last step has no next step.
  EXPECT_EQ(settings.MaxFps(kVideoCodecVP8, 200000), kIntMax);
  // Bitrate 0 means unknown, and the default next step sets no kbps, so any bitrate allows going
  // up.
  EXPECT_TRUE(settings.CanAdaptUp(76800, 0));
  EXPECT_TRUE(settings.CanAdaptUp(76800, 1));
  EXPECT_FALSE(settings.MinFpsDiff(76800));
  EXPECT_FALSE(settings.GetQpThresholds(kVideoCodecVP8, 76800));
}

TEST(BalancedDegradationSettingsTest, ParsesAFullLadder) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  // The vp9 and generic keys are absent, so those records stay zero. An h264_fps of 100 passes
  // because 100 is the allowed maximum.
  BalancedDegradationSettings settings = WithLadder(
      "pixels:1000|2000|3000,fps:5|15|25,kbps:10|20|30,kbps_res:11|22|33,fps_diff:1|2|3,"
      "vp8_qp_low:1|2|3,vp8_qp_high:10|20|30,vp8_fps:7|8|9,"
      "h264_qp_low:4|5|6,h264_qp_high:40|50|60,h264_fps:100|100|100");
  ASSERT_EQ(settings.GetConfigs().size(), 3u);
  const Config expected(2000, 15, 20, 22, 2, {2, 20, 8}, {}, {5, 50, 100}, {});
  EXPECT_EQ(settings.GetConfigs()[1], expected);

  // 1500 px is covered by the 2000 step, whose next step is the 3000 one.
  EXPECT_EQ(settings.MinFps(kVideoCodecVP8, 1500), 8);     // codec's own rate
  EXPECT_EQ(settings.MinFps(kVideoCodecVP9, 1500), 15);    // the step's rate
  EXPECT_EQ(settings.MinFps(kVideoCodecH264, 1500), kIntMax);  // 100 = unlimited
  // This is the next step's vp8_fps of 9, not its step fps of 25.
  EXPECT_EQ(settings.MaxFps(kVideoCodecVP8, 1500), 9);
  EXPECT_EQ(settings.MinFpsDiff(1500), 2);

  // Going up from 1500 px needs the next step's 30 kbps (33 for resolution).
  EXPECT_FALSE(settings.CanAdaptUp(1500, 29999));
  EXPECT_TRUE(settings.CanAdaptUp(1500, 30000));
  EXPECT_FALSE(settings.CanAdaptUpResolution(1500, 32999));
  EXPECT_TRUE(settings.CanAdaptUpResolution(1500, 33000));

  auto thresholds = settings.GetQpThresholds(kVideoCodecVP8, 1500);
  ASSERT_TRUE(thresholds);
  EXPECT_EQ(thresholds->low, 2);
  EXPECT_EQ(thresholds->high, 20);
  EXPECT_TRUE(log.Contains("QP thresholds: low: 2, high: 20"));
  // Beyond every step the last one answers.
  EXPECT_EQ(settings.GetQpThresholds(kVideoCodecH264, 1 << 20)->high, 60);
  // Codec type 3 has no record.
  EXPECT_FALSE(settings.GetQpThresholds(static_cast<VideoCodecType>(3), 1500));
  // No VP9 keys were given, so its thresholds are 0 and none are returned.
  EXPECT_FALSE(settings.GetQpThresholds(kVideoCodecVP9, 1500));
}

// One refused trial text and the warning FirstComplaint gives for it.
struct RejectedLadder {
  const char* text;
  const char* warning;
};

class BalancedDegradationRejectTest : public ::testing::TestWithParam<RejectedLadder> {};

TEST_P(BalancedDegradationRejectTest, ReplacesTheWholeLadder) {
  test::ScopedLogCapture log(rtc::LS_WARNING);
  BalancedDegradationSettings settings = WithLadder(GetParam().text);
  EXPECT_EQ(settings.GetConfigs(), BalancedDegradationSettings::DefaultLadder());
  EXPECT_TRUE(log.Contains(GetParam().warning)) << GetParam().text;
}

// Each text is refused by the check named in its warning. The second and third texts leave no
// steps at all because their lists disagree in length or hold a non-int. In the qp case, low 20
// against high 20 fails because low must be strictly below high.
INSTANTIATE_TEST_SUITE_P(
    Ladders, BalancedDegradationRejectTest,
    ::testing::Values(
        RejectedLadder{"pixels:1000,fps:5", "Unsupported size, value ignored."},
        RejectedLadder{"pixels:1000|2000,fps:5", "Unsupported size, value ignored."},
        RejectedLadder{"pixels:1000|x,fps:5|6", "Unsupported size, value ignored."},
        RejectedLadder{"pixels:1000|2000,fps:0|6", "Unsupported fps setting, value ignored."},
        RejectedLadder{"pixels:1000|2000,fps:5|101", "Unsupported fps setting, value ignored."},
        RejectedLadder{"pixels:1000|2000|3000,fps:5|6|7,kbps:20|0|10",
                       "Invalid bitrate value provided."},
        RejectedLadder{"pixels:2000|1000,fps:5|6", "Invalid fps/pixel value provided."},
        RejectedLadder{"pixels:1000|2000,fps:6|5", "Invalid fps/pixel value provided."},
        RejectedLadder{"pixels:1000|2000,fps:5|6,vp9_fps:5|0",
                       "Invalid value, all/none should be set."},
        RejectedLadder{"pixels:1000|2000,fps:5|6,vp9_fps:7|6", "Invalid fps/pixel value provided."},
        RejectedLadder{"pixels:1000|2000,fps:5|6,vp8_qp_low:1|2",
                       "Neither or both thresholds should be set."},
        RejectedLadder{"pixels:1000|2000,fps:5|6,vp8_qp_low:1|20,vp8_qp_high:10|20",
                       "Invalid threshold value, low >= high threshold."},
        RejectedLadder{"pixels:1000|2000,fps:5|6,generic_fps:101|102",
                       "Unsupported fps setting, value ignored."}));

// The middle 0 is skipped by the rising-bitrate check, so the ladder is kept and step 2 keeps its
// 20.
TEST(BalancedDegradationSettingsTest, ZeroBitratesBetweenSetOnesAreSkipped) {
  BalancedDegradationSettings settings =
      WithLadder("pixels:1000|2000|3000,fps:5|6|7,kbps:10|0|20");
  EXPECT_EQ(settings.GetConfigs()[2].kbps, 20);
}

}  // namespace
}  // namespace vrtc
