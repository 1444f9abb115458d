/*
 * Tests the video experiment readers by handing each one a MapKeyValueConfig built from literal
 * trial texts instead of the process-wide field trials, so every case fixes its input exactly.
 * Most tests are tables of text, codec type and expected result, looped over with the text
 * streamed into the failure message. Warnings are checked through a ScopedLogCapture created
 * inside each loop pass, so one case's log never leaks into the next. Thresholds are compared
 * through Describe, which turns an optional pair into "low,high" or "none" so a table can hold
 * either outcome as one string.
 */
#include "rtc_base/experiments/video_experiment_settings.h"

#include <initializer_list>
#include <map>
#include <utility>
#include <string>

#include "gtest/gtest.h"
#include "test/map_key_value_config.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using MapConfig = ::test::MapKeyValueConfig;

MapConfig QualityScaling(const std::string& text) {
  return MapConfig{{"VRTC-Video-QualityScaling", text}};
}

std::string Describe(const absl::optional<VideoEncoder::QpThresholds>& t) {
  return t ? std::to_string(t->low) + "," + std::to_string(t->high) : "none";
}

TEST(QualityScalingExperimentTest, ElevenValuesGivePerCodecThresholds) {
  // The generic pair is 0,0 and low must be positive, so generic gets none. H.265 has no case in
  // GetQpThresholds and falls to the default. The final 1 makes use_all_drop_reasons true.
  const MapConfig config =
      QualityScaling("Enabled-30,90,140,200,25,35,0,0,0.9995,0.9999,1");
  EXPECT_TRUE(QualityScalingExperiment::Enabled(&config));
  const struct {
    VideoCodecType type;
    std::string expected;
  } kCases[] = {
      {kVideoCodecVP8, "30,90"},     {kVideoCodecVP9, "140,200"},
      {kVideoCodecH264, "25,35"},    {kVideoCodecGeneric, "none"},  // low 0
      {kVideoCodecH265, "none"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Describe(QualityScalingExperiment::GetQpThresholds(c.type, &config)), c.expected)
        << c.type;
  }
  const QualityScalingExperiment::Config qs = QualityScalingExperiment::GetConfig(&config);
  EXPECT_FLOAT_EQ(qs.alpha_high, 0.9995f);
  EXPECT_FLOAT_EQ(qs.alpha_low, 0.9999f);
  EXPECT_TRUE(qs.use_all_drop_reasons);
}

TEST(QualityScalingExperimentTest, ThresholdsOutsideTheCodecRangeAreRefused) {
  // Each case sits on a codec's boundary: VP8 allows up to 127, H.264 up to 51 and generic up to
  // 255. The first case of each pair is accepted and the next integer refused. The fifth case puts
  // high 20 below low 30.
  const struct {
    std::string text;
    VideoCodecType type;
    std::string expected;
  } kCases[] = {
      {"Enabled-50,127,1,2,1,2,1,2,0.9,0.95,0", kVideoCodecVP8, "50,127"},
      {"Enabled-50,128,1,2,1,2,1,2,0.9,0.95,0", kVideoCodecVP8, "none"},
      {"Enabled-1,2,1,2,20,51,1,2,0.9,0.95,0", kVideoCodecH264, "20,51"},
      {"Enabled-1,2,1,2,20,52,1,2,0.9,0.95,0", kVideoCodecH264, "none"},
      {"Enabled-1,2,1,2,30,20,1,2,0.9,0.95,0", kVideoCodecH264, "none"},  // high < low
      {"Enabled-1,2,1,2,1,2,10,255,0.9,0.95,0", kVideoCodecGeneric, "10,255"},
      {"Enabled-1,2,1,2,1,2,10,256,0.9,0.95,0", kVideoCodecGeneric, "none"},
  };
  for (const auto& c : kCases) {
    const MapConfig config = QualityScaling(c.text);
    EXPECT_EQ(Describe(QualityScalingExperiment::GetQpThresholds(c.type, &config)), c.expected)
        << c.text;
  }
}

TEST(QualityScalingExperimentTest, MalformedTextsGiveNoSettingsWithAWarning) {
  // The empty text stops at the emptiness check before scanning, so it alone gets no warning. Each
  // other text reaches the eleven-value check and fails it, whether from too few values, a piece
  // that does not scan or a number out of range.
  const struct {
    std::string text;
    bool warns;
  } kCases[] = {
      {"", false},
      {"Enabled", true},
      {"Enabled-30,90,140,200,25,35,0,0,0.9995,0.9999", true},      // ten values
      {"Enabled-30,90,140,200,25,35,0,0,0.9995,x,1", true},         // bad piece
      {"Enabled-30,99999999999,140,200,25,35,0,0,0.9,0.99,1", true},  // int overflow
      {"Enabled-30,90,140,200,25,35,0,0,1e999,0.9999,1", true},     // float overflow
  };
  for (const auto& c : kCases) {
    test::ScopedLogCapture log(rtc::LS_WARNING);
    const MapConfig config = QualityScaling(c.text);
    EXPECT_FALSE(QualityScalingExperiment::ParseSettings(&config)) << c.text;
    EXPECT_EQ(log.Contains("Invalid number of parameters provided."), c.warns) << c.text;
  }
  // Values beyond the eleventh are not read.
  const MapConfig config = QualityScaling("Enabled-30,90,140,200,25,35,0,0,0.9995,0.9999,1,7,x");
  EXPECT_TRUE(QualityScalingExperiment::ParseSettings(&config));
}

TEST(QualityScalingExperimentTest, BadAlphasFallBackToDefaults) {
  // Alphas are read as high then low. 0.9,0.8 puts low under high and -0.1 is negative, so both
  // fall back to defaults with the alpha warning, and drop 3 still sets use_all_drop_reasons. The
  // nan text fails ParseSettings, so GetConfig returns the default Config without reaching the
  // alpha check or its warning.
  const struct {
    std::string text;
    float alpha_high;
    float alpha_low;
    bool drop;
    bool warns;
  } kCases[] = {
      {"Enabled-1,2,1,2,1,2,1,2,0.9,0.8,0", 0.9995f, 0.9999f, false, true},
      {"Enabled-1,2,1,2,1,2,1,2,-0.1,0.8,3", 0.9995f, 0.9999f, true, true},
      {"Enabled-1,2,1,2,1,2,1,2,nan,0.8,0", 0.9995f, 0.9999f, false, false},  // no settings
      {"Enabled-1,2,1,2,1,2,1,2,0.9,0.95,0", 0.9f, 0.95f, false, false},
  };
  for (const auto& c : kCases) {
    test::ScopedLogCapture log(rtc::LS_WARNING);
    const MapConfig config = QualityScaling(c.text);
    const QualityScalingExperiment::Config qs = QualityScalingExperiment::GetConfig(&config);
    EXPECT_FLOAT_EQ(qs.alpha_high, c.alpha_high) << c.text;
    EXPECT_FLOAT_EQ(qs.alpha_low, c.alpha_low) << c.text;
    EXPECT_EQ(qs.use_all_drop_reasons, c.drop) << c.text;
    EXPECT_EQ(log.Contains("Invalid alpha value provided, using default."), c.warns) << c.text;
  }
}

TEST(QualityScalerSettingsTest, ValuesBelowTheirBoundsAreRefused) {
  // Each value sits just under its bound: min_frames under 10, the three factors under 0.01 and
  // the interval under 0.
  const MapConfig low{{"VRTC-Video-QualityScalerSettings",
                        "min_frames:9,initial_scale_factor:0.001,scale_factor:0.005,"
                        "initial_bitrate_interval_ms:-1,initial_bitrate_factor:0"}};
  // The capture must exist before the accessors run, since each one logs its own warning when
  // called, not during parsing.
  test::ScopedLogCapture log(rtc::LS_WARNING);
  const QualityScalerSettings refused = QualityScalerSettings::ParseFromFieldTrials(&low);
  EXPECT_FALSE(refused.MinFrames());
  EXPECT_FALSE(refused.InitialScaleFactor());
  EXPECT_FALSE(refused.ScaleFactor());
  EXPECT_FALSE(refused.InitialBitrateIntervalMs());
  EXPECT_FALSE(refused.InitialBitrateFactor());
  for (const char* warning :
       {"Unsupported min_frames value, ignored.", "Unsupported initial_scale_factor value",
        "Unsupported scale_factor value", "Unsupported bitrate_interval value",
        "Unsupported initial_bitrate_factor value"}) {
    EXPECT_TRUE(log.Contains(warning)) << warning;
  }

  // NaN passes no comparison, so the negated check refuses it.
  const MapConfig nan{{"VRTC-Video-QualityScalerSettings", "scale_factor:nan"}};
  EXPECT_FALSE(QualityScalerSettings::ParseFromFieldTrials(&nan).ScaleFactor());

  // Each value sits exactly on its bound, showing the bounds are inclusive.
  const MapConfig ok{{"VRTC-Video-QualityScalerSettings",
                       "min_frames:10,initial_scale_factor:0.01,scale_factor:0.5,"
                       "initial_bitrate_interval_ms:0,initial_bitrate_factor:0.25"}};
  const QualityScalerSettings used = QualityScalerSettings::ParseFromFieldTrials(&ok);
  EXPECT_EQ(used.MinFrames(), 10);
  EXPECT_EQ(used.InitialScaleFactor(), 0.01);
  EXPECT_EQ(used.ScaleFactor(), 0.5);
  EXPECT_EQ(used.InitialBitrateIntervalMs(), 0);
  EXPECT_EQ(used.InitialBitrateFactor(), 0.25);
}

TEST(JitterUpperBoundTest, ParsesSigmas) {
  // "Disabled-2.5" and "" stop at the "Enabled" prefix test, so they return none with an empty
  // log. "Enabled--1" scans one value, -1, and fails only the sign check. "nan" and "inf" are
  // expected to fail the one-value scan, not the sign check.
  const struct {
    std::string text;
    absl::optional<double> expected;
    std::string warning;
  } kCases[] = {
      {"Enabled-2.5", 2.5, ""},
      {"Enabled-0", 0.0, ""},
      {"Enabled--1", absl::nullopt, "Invalid jitter upper bound sigmas, must be >= 0.0: -1"},
      {"Enabled", absl::nullopt, "Invalid number of parameters provided."},
      {"Enabled-abc", absl::nullopt, "Invalid number of parameters provided."},
      {"Enabled-nan", absl::nullopt, "Invalid number of parameters provided."},
      {"Enabled-inf", absl::nullopt, "Invalid number of parameters provided."},
      {"Disabled-2.5", absl::nullopt, ""},
      {"", absl::nullopt, ""},
  };
  for (const auto& c : kCases) {
    test::ScopedLogCapture log(rtc::LS_WARNING);
    const MapConfig config{{"VRTC-JitterUpperBound", c.text}};
    EXPECT_EQ(GetJitterUpperBoundSigmas(&config), c.expected) << c.text;
    if (c.warning.empty()) {
      EXPECT_TRUE(log.texts().empty()) << c.text;
    } else {
      EXPECT_TRUE(log.Contains(c.warning)) << c.text;
    }
  }
}

TEST(MinVideoBitrateTest, GlobalRateWinsOverPerCodecKeys) {
  // Expected rates are in bits per second; "h264_br:300" without a unit is expected to give
  // 300000. The fallback text counts only for VP8: with "Enabled-1,2,45000", VP8 gets 45000 bps
  // ahead of br:100kbps, while VP9 gets nothing from it. A fallback rate of 0, or a two-value
  // fallback text, falls through to the min-bitrate trial.
  const struct {
    std::string fallback;
    std::string min_bitrate;
    VideoCodecType type;
    absl::optional<int64_t> expected_bps;
    bool contradiction;
  } kCases[] = {
      {"", "Enabled,br:123kbps", kVideoCodecVP9, 123000, false},
      {"", "Enabled,br:100kbps,vp8_br:200kbps", kVideoCodecVP8, 100000, true},
      {"", "Enabled,vp8_br:200kbps,h264_br:300", kVideoCodecVP8, 200000, false},
      {"", "Enabled,vp8_br:200kbps,h264_br:300", kVideoCodecH264, 300000, false},
      {"", "Enabled,vp8_br:200kbps", kVideoCodecVP9, absl::nullopt, false},
      {"", "Enabled,vp8_br:200kbps", kVideoCodecGeneric, absl::nullopt, false},
      {"", "Disabled,br:100kbps", kVideoCodecVP8, absl::nullopt, false},
      {"Enabled-1,2,45000", "Enabled,br:100kbps", kVideoCodecVP8, 45000, false},
      {"Enabled-1,2,45000", "", kVideoCodecVP9, absl::nullopt, false},  // VP8 only
      {"Enabled-1,2,0", "Enabled,vp8_br:20kbps", kVideoCodecVP8, 20000, false},
      {"Enabled-1,2", "", kVideoCodecVP8, absl::nullopt, false},
  };
  for (const auto& c : kCases) {
    test::ScopedLogCapture log(rtc::LS_WARNING);
    const MapConfig config({{"VRTC-VP8-Forced-Fallback-Encoder-v2", c.fallback},
                            {"VRTC-Video-MinVideoBitrate", c.min_bitrate}});
    absl::optional<DataRate> rate = GetExperimentalMinVideoBitrate(c.type, &config);
    // Converting to bits per second lets the table hold plain integers and an absent value side by
    // side.
    absl::optional<int64_t> bps;
    if (rate) bps = rate->bps();
    EXPECT_EQ(bps, c.expected_bps) << c.fallback << " | " << c.min_bitrate << " " << c.type;
    EXPECT_EQ(log.Contains("Self-contradictory experiment config."), c.contradiction);
  }
}

TEST(VideoExperimentSettingsTest, ScreenshareAndStableTargetRateKeys) {
  // base_layer_max_bitrate is missing from the text, so its accessor is expected to return none.
  // The screenshare hysteresis factor is not given either, so the expected 1.35 is the default
  // taken from the rate-control settings.
  const MapConfig config(
      {{"VRTC-ExperimentalScreenshareSettings",
        "max_qp:40,default_tl_in_base_layer:true,top_layer_max_bitrate:900"},
       {"VRTC-StableTargetRate", "enabled:true,video_hysteresis_factor:1.2"}});
  const auto screenshare = ExperimentalScreenshareSettings::ParseFromFieldTrials(&config);
  EXPECT_EQ(screenshare.MaxQp(), 40);
  EXPECT_EQ(screenshare.DefaultTlInBaseLayer(), true);
  EXPECT_FALSE(screenshare.BaseLayerMaxBitrate());
  EXPECT_EQ(screenshare.TopLayerMaxBitrate(), 900);
  const auto stable = StableTargetRateExperiment::ParseFromFieldTrials(&config);
  EXPECT_TRUE(stable.IsEnabled());
  EXPECT_EQ(stable.GetVideoHysteresisFactor(), 1.2);
  EXPECT_EQ(stable.GetScreenshareHysteresisFactor(), 1.35);
}

// What the process-wide trial store answers: "Enabled" and nothing more.
TEST(VideoExperimentSettingsTest, BareEnabledEverywhereGivesDefaults) {
  // With a bare "Enabled", the positional readers find zero values and refuse with "Invalid number
  // of parameters provided.", which the final check expects. The key-value readers find no keys,
  // so their optionals stay empty and StableTargetRate's lower-case "enabled" stays false. The VP8
  // fallback falls through for lack of three values, and the min-bitrate trial has no rate keys,
  // so every codec gets none.
  const MapConfig config({{"VRTC-Video-QualityScaling", "Enabled"},
                          {"VRTC-Video-QualityScalerSettings", "Enabled"},
                          {"VRTC-ExperimentalScreenshareSettings", "Enabled"},
                          {"VRTC-StableTargetRate", "Enabled"},
                          {"VRTC-JitterUpperBound", "Enabled"},
                          {"VRTC-VP8-Forced-Fallback-Encoder-v2", "Enabled"},
                          {"VRTC-Video-MinVideoBitrate", "Enabled"}});
  test::ScopedLogCapture log(rtc::LS_WARNING);
  EXPECT_TRUE(QualityScalingExperiment::Enabled(&config));
  const QualityScalingExperiment::Config qs = QualityScalingExperiment::GetConfig(&config);
  EXPECT_FLOAT_EQ(qs.alpha_high, 0.9995f);
  EXPECT_FLOAT_EQ(qs.alpha_low, 0.9999f);
  EXPECT_FALSE(qs.use_all_drop_reasons);
  for (VideoCodecType type : {kVideoCodecVP8, kVideoCodecVP9, kVideoCodecH264, kVideoCodecGeneric})
    EXPECT_FALSE(QualityScalingExperiment::GetQpThresholds(type, &config));
  const auto scaler = QualityScalerSettings::ParseFromFieldTrials(&config);
  EXPECT_FALSE(scaler.MinFrames());
  EXPECT_FALSE(scaler.ScaleFactor());
  EXPECT_FALSE(ExperimentalScreenshareSettings::ParseFromFieldTrials(&config).MaxQp());
  const auto stable = StableTargetRateExperiment::ParseFromFieldTrials(&config);
  EXPECT_FALSE(stable.IsEnabled());
  EXPECT_EQ(stable.GetVideoHysteresisFactor(), 1.0);
  EXPECT_FALSE(GetJitterUpperBoundSigmas(&config));
  for (VideoCodecType type : {kVideoCodecVP8, kVideoCodecVP9, kVideoCodecH264})
    EXPECT_FALSE(GetExperimentalMinVideoBitrate(type, &config));
  EXPECT_TRUE(log.Contains("Invalid number of parameters provided."));
}

}  // namespace
}  // namespace vrtc
