// The layer arithmetic of the adaptive subscription decision pass: which
// spatial layer an upgrade or a downgrade moves a stream to, whether a
// stream may still be lowered, and the bitrates a stream needs at a layer.
// Pure functions of the manager's settings and one stream's figures, so the
// pass and its reference checks share one definition.
//
//   vrtc::MASLayerSettings settings;                     // layers 0, 1, 3
//   int next = vrtc::MASUpgradeLayer(settings, 1, 3);    // 3
//   int lower = vrtc::MASDowngradeLayer(settings, 3, 3); // 1
#ifndef CALL_INTERNAL_MAS_LAYER_MATH_H_
#define CALL_INTERNAL_MAS_LAYER_MATH_H_

#include <stdint.h>

#include <vector>

namespace vrtc {

struct MASLayerSettings {
  // Ascending, without duplicates, not empty.
  std::vector<int32_t> valid_layers = {0, 1, 3};
  int32_t lowest_valid_layer = 0;
  // How far below the user's layer a stream may drop.
  int32_t max_down_layers = 4;
  // Nominal bitrate (bps) of spatial layers 0, 1, 2, 3; not empty.
  std::vector<int32_t> bitrate_profile = {100000, 200000, 550000, 1100000};
  int32_t screen_bitrate_bps = 500000;
  int32_t ssbwe_rtt_threshold_ms = 5000;
  int64_t ssbwe_effective_threshold_ms = 3000;
};

// Sorts and de-duplicates a configured layer list.
std::vector<int32_t> NormalizeValidLayers(std::vector<int32_t> layers);

// b: the bandwidth-preferred spatial layer; u: the user's.
int32_t MASUpgradeLayer(const MASLayerSettings& settings, int32_t b, int32_t u);
int32_t MASDowngradeLayer(const MASLayerSettings& settings, int32_t b, int32_t u);
// Whether the next lower valid layer still lies within the allowed distance
// below the user's layer (the stream-state conditions are the caller's).
bool MASLayerMayBeLowered(const MASLayerSettings& settings, int32_t b, int32_t u);

// One stream's figures the required bitrate depends on.
struct MASStreamFigures {
  bool is_screen = false;
  bool muted_by_bandwidth = false;
  int32_t bwe_prefer_spatial = 1;
  int32_t current_layer = 1;
  uint32_t source_estimate_bps = 0;
  // The remote sender's last per-stream report.
  uint16_t send_side_rtt_ms = 0;
  int64_t since_send_side_feedback_ms = 0;
  uint8_t send_side_fraction_lost = 0;
  // Per spatial layer, the source bitrates it announced; null: none.
  const std::vector<std::vector<uint32_t>>* source_bitrates = nullptr;
};

// The announced source bitrate scaled up for the reported loss:
// s × 255 ÷ (255 − fraction lost) × 6 ÷ 5, saturating at 32 bits.
uint32_t MASLossScaledSourceBitrate(uint32_t source_bps, uint8_t fraction_lost);

// The bitrate (bps) the stream needs at spatial layer `layer`.
uint32_t MASRequiredBitrate(const MASLayerSettings& settings, const MASStreamFigures& figures,
                            int32_t layer);

// What the sender sends for a stream received at `receiving_bps` with
// redundancy `red_ratio` while the downlink loses `loss_percent`.
uint32_t MASSourceBitrateEstimate(uint32_t receiving_bps, double red_ratio, double loss_percent);

}  // namespace vrtc

#endif  // CALL_INTERNAL_MAS_LAYER_MATH_H_
