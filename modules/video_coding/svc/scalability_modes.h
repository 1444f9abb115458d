// What each named scalability mode stands for: its spatial and temporal
// layer counts, how its layers predict from each other, and its name.
//
//   absl::optional<vrtc::ScalabilityMode> mode = vrtc::ScalabilityModeFromString("L3T3_KEY");
//   vrtc::ScalabilityModeToNumTemporalLayers(*mode);   // 3
//   vrtc::ScalabilityModeToNumSpatialLayers(*mode);    // 3
#ifndef MODULES_VIDEO_CODING_SVC_SCALABILITY_MODES_H_
#define MODULES_VIDEO_CODING_SVC_SCALABILITY_MODES_H_

#include "absl/strings/string_view.h"
#include "absl/types/optional.h"
#include "api/video_codecs/scalability_mode.h"
#include "api/video_codecs/video_codec.h"

namespace vrtc {

struct ScalabilityModeInfo {
  const char* name;
  int num_spatial_layers;
  int num_temporal_layers;
  // Off for the independent "S" modes, on for "L", key pictures only for
  // "_KEY".
  InterLayerPredMode inter_layer_pred;
  // Each spatial layer 1.5 times the one below instead of twice.
  bool ratio_1_5;
  // The temporal structures of the spatial layers are shifted by one frame.
  bool key_shift;
};

// The table row of `mode`; a value outside the table is a fatal check.
const ScalabilityModeInfo& GetScalabilityModeInfo(ScalabilityMode mode);

absl::optional<ScalabilityMode> ScalabilityModeFromString(absl::string_view name);
absl::string_view ScalabilityModeToString(ScalabilityMode mode);
int ScalabilityModeToNumSpatialLayers(ScalabilityMode mode);
int ScalabilityModeToNumTemporalLayers(ScalabilityMode mode);

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_SVC_SCALABILITY_MODES_H_
