/*
 * Checks that RateControlSettings keeps its defaults without trials. It also checks that the
 * congestion-window and video struct texts are read together with the older single-purpose trials,
 * that an out-of-range VP8 QP maximum is refused at read time, and that hysteresis percentages
 * become factors.
 */
#include "rtc_base/experiments/rate_control_settings.h"

#include <map>
#include <string>
#include <utility>

#include "gtest/gtest.h"
#include "test/map_key_value_config.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using Trials = ::test::MapKeyValueConfig;

TEST(RateControlSettingsTest, DefaultsWithoutTrials) {
  // With no entries at all, every getter should report its default, such as 250 ms and 30000 bps.
  const Trials none({});
  const RateControlSettings settings = RateControlSettings::ParseFromKeyValueConfig(&none);
  EXPECT_FALSE(settings.UseCongestionWindow());
  EXPECT_EQ(settings.GetCongestionWindowAdditionalTimeMs(), 250);
  EXPECT_FALSE(settings.UseCongestionWindowPushback());
  EXPECT_EQ(settings.CongestionWindowMinPushbackTargetBitrateBps(), 30000u);
  EXPECT_TRUE(settings.TriggerProbeOnMaxAllocatedBitrateChange());
  EXPECT_DOUBLE_EQ(settings.GetSimulcastHysteresisFactor(false), 1.0);
  EXPECT_DOUBLE_EQ(settings.GetSimulcastHysteresisFactor(true), 1.35);
  EXPECT_FALSE(settings.GetPacingFactor());
  EXPECT_FALSE(settings.LibvpxVp8TrustedRateController());
  EXPECT_TRUE(settings.Vp8BoostBaseLayerQuality());
}

TEST(RateControlSettingsTest, CongestionWindowAndVideoParameters) {
  // Both congestion-window values are set, so pushback turns on. trust_vp8 comes from the older
  // on/off trial, while trust_vp9 comes from the struct text.
  const Trials trials({{"VRTC-CongestionWindow", "QueueSize:100,MinBitrate:50000"},
                       {"VRTC-VideoRateControl", "pacing_factor:1.5,trust_vp9:true,vp8_qp_max:50"},
                       {"VRTC-LibvpxVp8TrustedRateController", "Enabled"}});
  const RateControlSettings settings = RateControlSettings::ParseFromKeyValueConfig(&trials);
  EXPECT_TRUE(settings.UseCongestionWindowPushback());
  EXPECT_EQ(settings.GetCongestionWindowAdditionalTimeMs(), 100);
  EXPECT_EQ(settings.CongestionWindowMinPushbackTargetBitrateBps(), 50000u);
  EXPECT_EQ(settings.GetPacingFactor(), 1.5);
  EXPECT_TRUE(settings.LibvpxVp8TrustedRateController());
  EXPECT_TRUE(settings.LibvpxVp9TrustedRateController());
  EXPECT_EQ(settings.LibvpxVp8QpMax(), 50);
}

TEST(RateControlSettingsTest, OutOfRangeQpMaxIsIgnoredWithAWarning) {
  const Trials trials(std::map<std::string, std::string>{{"VRTC-VideoRateControl", "vp8_qp_max:64"}});
  const RateControlSettings settings = RateControlSettings::ParseFromKeyValueConfig(&trials);
  // The capture can start after construction because the range check and its warning happen inside
  // LibvpxVp8QpMax, not while parsing.
  test::ScopedLogCapture capture(rtc::LS_WARNING);
  EXPECT_FALSE(settings.LibvpxVp8QpMax());
  EXPECT_TRUE(capture.Contains("Unsupported vp8_qp_max_ value, ignored."));
}

TEST(RateControlSettingsTest, HysteresisTrials) {
  const struct {
    const char* value;
    double video;
    double screenshare;
  } cases[] = {
      {"20", 1.2, 1.2}, {"0", 1.0, 1.0}, {"-5", 1.0, 1.35}, {"abc", 1.0, 1.35},
      {"Enabled", 1.0, 1.35}, {"", 1.0, 1.35},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const Trials trials({{"VRTC-SimulcastUpswitchHysteresisPercent", c.value},
                         {"VRTC-SimulcastScreenshareUpswitchHysteresisPercent", c.value}});
    const RateControlSettings settings = RateControlSettings::ParseFromKeyValueConfig(&trials);
    EXPECT_DOUBLE_EQ(settings.GetSimulcastHysteresisFactor(false), c.video);
    EXPECT_DOUBLE_EQ(settings.GetSimulcastHysteresisFactor(true), c.screenshare);
  }
}

}  // namespace
}  // namespace vrtc
