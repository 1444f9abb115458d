/*
 * Runs every video setting reader over one fuzzed string that every trial returns, then checks the
 * ranges each accepted value must keep, and calls the readers whose results go unchecked so that
 * sanitizers and the readers' own checks see the parse. Finally it parses the same string as a
 * jitter gain table, installs it, and checks that the installed table maps each parsed input to
 * its parsed output.
 */
#include "modules/video_coding/test/video_settings_fuzz_target.h"

#include <string>

#include "api/transport/vrtc_key_value_config.h"
#include "modules/video_coding/internal/jitter_gain_table.h"
#include "rtc_base/checks.h"
#include "rtc_base/experiments/video_experiment_settings.h"

namespace test {
namespace {

// Every trial answers with the fuzzed text.
class SameTextConfig : public vrtc::VrtcKeyValueConfig {
 public:
  explicit SameTextConfig(std::string text) : text_(std::move(text)) {}
  // The key is ignored, so every trial, whatever its name, parses the same text.
  std::string Lookup(absl::string_view /*key*/) const override { return text_; }

 private:
  const std::string text_;
};

}  // namespace

void RunVideoSettingsFuzzStep(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const SameTextConfig config(text);
  // The QP ceiling per codec that accepted thresholds may not exceed.
  const struct {
    vrtc::VideoCodecType type;
    int max_qp;
  } kCodecs[] = {{vrtc::kVideoCodecGeneric, 255},
                 {vrtc::kVideoCodecVP8, 127},
                 {vrtc::kVideoCodecVP9, 255},
                 {vrtc::kVideoCodecH264, 51}};
  for (const auto& codec : kCodecs) {
    // Only thresholds the reader accepted are checked: low must lie in 1..high and high in
    // low..max_qp.
    if (auto t = vrtc::QualityScalingExperiment::GetQpThresholds(codec.type, &config)) {
      RTC_CHECK(t->low > 0 && t->low <= t->high && t->high <= codec.max_qp);
    }
    // The result is dropped; the call only exercises the parser.
    vrtc::GetExperimentalMinVideoBitrate(codec.type, &config);
  }
  const auto qs = vrtc::QualityScalingExperiment::GetConfig(&config);
  RTC_CHECK(qs.alpha_high >= 0 && qs.alpha_low >= qs.alpha_high);
  const auto scaler = vrtc::QualityScalerSettings::ParseFromFieldTrials(&config);
  if (auto min_frames = scaler.MinFrames()) RTC_CHECK(*min_frames >= 10);
  // These getters are called only for their side effects in the checks and sanitizers.
  scaler.InitialScaleFactor();
  scaler.ScaleFactor();
  scaler.InitialBitrateIntervalMs();
  scaler.InitialBitrateFactor();
  vrtc::ExperimentalScreenshareSettings::ParseFromFieldTrials(&config);
  vrtc::StableTargetRateExperiment::ParseFromFieldTrials(&config);
  if (auto sigmas = vrtc::GetJitterUpperBoundSigmas(&config)) RTC_CHECK(*sigmas >= 0);

  const auto table = vrtc::jitter_internal::ParseGainTable(text);
  // Parses the text a second time and installs it, so the lookups below go through the table just
  // installed.
  vrtc::jitter_internal::UpdateGainTable(text);
  if (table) {
    for (const auto& entry : *table) {
      // Expects each parsed input to map back to exactly its parsed output.
      RTC_CHECK_EQ(vrtc::jitter_internal::MapThroughGainTable(entry.first), entry.second);
    }
  }
}

}  // namespace test
