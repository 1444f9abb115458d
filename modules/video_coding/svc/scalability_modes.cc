/*
 * Maps each ScalabilityMode to a constant table row by its enum value. A lookup by mode is an
 * index into the table, and a lookup by name is a linear scan over the rows. All the accessors
 * read through GetScalabilityModeInfo, so each of them shares its range check.
 */
#include "modules/video_coding/svc/scalability_modes.h"

#include "rtc_base/checks.h"

namespace vrtc {
namespace {

// In the order of vrtc::ScalabilityMode.
constexpr ScalabilityModeInfo kScalabilityModes[] = {
    {"L1T1", 1, 1, InterLayerPredMode::kOn, false, false},
    {"L1T2", 1, 2, InterLayerPredMode::kOn, false, false},
    {"L1T3", 1, 3, InterLayerPredMode::kOn, false, false},
    {"L2T1", 2, 1, InterLayerPredMode::kOn, false, false},
    {"L2T1h", 2, 1, InterLayerPredMode::kOn, true, false},
    {"L2T1_KEY", 2, 1, InterLayerPredMode::kOnKeyPic, false, false},
    {"L2T2", 2, 2, InterLayerPredMode::kOn, false, false},
    {"L2T2h", 2, 2, InterLayerPredMode::kOn, true, false},
    {"L2T2_KEY", 2, 2, InterLayerPredMode::kOnKeyPic, false, false},
    {"L2T2_KEY_SHIFT", 2, 2, InterLayerPredMode::kOnKeyPic, false, true},
    {"L2T3", 2, 3, InterLayerPredMode::kOn, false, false},
    {"L2T3h", 2, 3, InterLayerPredMode::kOn, true, false},
    {"L2T3_KEY", 2, 3, InterLayerPredMode::kOnKeyPic, false, false},
    {"L3T1", 3, 1, InterLayerPredMode::kOn, false, false},
    {"L3T1h", 3, 1, InterLayerPredMode::kOn, true, false},
    {"L3T1_KEY", 3, 1, InterLayerPredMode::kOnKeyPic, false, false},
    {"L3T2", 3, 2, InterLayerPredMode::kOn, false, false},
    {"L3T2h", 3, 2, InterLayerPredMode::kOn, true, false},
    {"L3T2_KEY", 3, 2, InterLayerPredMode::kOnKeyPic, false, false},
    {"L3T3", 3, 3, InterLayerPredMode::kOn, false, false},
    {"L3T3h", 3, 3, InterLayerPredMode::kOn, true, false},
    {"L3T3_KEY", 3, 3, InterLayerPredMode::kOnKeyPic, false, false},
    {"S2T1", 2, 1, InterLayerPredMode::kOff, false, false},
    {"S2T1h", 2, 1, InterLayerPredMode::kOff, true, false},
    {"S2T2", 2, 2, InterLayerPredMode::kOff, false, false},
    {"S2T2h", 2, 2, InterLayerPredMode::kOff, true, false},
    {"S2T3", 2, 3, InterLayerPredMode::kOff, false, false},
    {"S2T3h", 2, 3, InterLayerPredMode::kOff, true, false},
    {"S3T1", 3, 1, InterLayerPredMode::kOff, false, false},
    {"S3T1h", 3, 1, InterLayerPredMode::kOff, true, false},
    {"S3T2", 3, 2, InterLayerPredMode::kOff, false, false},
    {"S3T2h", 3, 2, InterLayerPredMode::kOff, true, false},
    {"S3T3", 3, 3, InterLayerPredMode::kOff, false, false},
    {"S3T3h", 3, 3, InterLayerPredMode::kOff, true, false},
};
// This catches a table that has gained or lost rows against the enum's count. It cannot catch rows
// in the wrong order, which would give a mode another mode's fields.
static_assert(sizeof(kScalabilityModes) / sizeof(kScalabilityModes[0]) == kNumScalabilityModes,
              "one row per scalability mode");

}  // namespace

const ScalabilityModeInfo& GetScalabilityModeInfo(ScalabilityMode mode) {
  const int index = static_cast<int>(mode);
  // An integer cast to a mode outside the table stops the process here instead of reading past the
  // array.
  RTC_CHECK(index >= 0 && index < kNumScalabilityModes);
  return kScalabilityModes[index];
}

absl::optional<ScalabilityMode> ScalabilityModeFromString(absl::string_view name) {
  // Matching is exact and case-sensitive. The first match wins, and each name appears in one row
  // only.
  for (int i = 0; i < kNumScalabilityModes; ++i) {
    // The row index equals the enum value because the table follows the enum's order. For example,
    // "L2T1h" sits at row 4 and gives mode 4.
    if (name == kScalabilityModes[i].name) return static_cast<ScalabilityMode>(i);
  }
  return absl::nullopt;
}

absl::string_view ScalabilityModeToString(ScalabilityMode mode) {
  // The view points at a string literal in the table, so it stays valid for the life of the
  // program.
  return GetScalabilityModeInfo(mode).name;
}

int ScalabilityModeToNumSpatialLayers(ScalabilityMode mode) {
  return GetScalabilityModeInfo(mode).num_spatial_layers;
}

int ScalabilityModeToNumTemporalLayers(ScalabilityMode mode) {
  return GetScalabilityModeInfo(mode).num_temporal_layers;
}

}  // namespace vrtc
