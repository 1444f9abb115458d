/*
 * Picks the spatial layer a stream moves to on an upgrade or a downgrade, tells whether it may
 * still be lowered, and derives the bitrate a stream needs at a layer. The functions keep no
 * state: each reads MASLayerSettings and, for the bitrate, one MASStreamFigures. The upgrade,
 * downgrade and lowering scans need valid_layers ascending and free of duplicates, which
 * NormalizeValidLayers gives. MASRequiredBitrate combines a measured estimate, the sender's
 * loss-scaled announcement from MASLossScaledSourceBitrate, and the nominal profile read through
 * ProfileValue.
 */
#include "call/internal/mas_layer_math.h"

#include <algorithm>
#include <limits>

namespace vrtc {
namespace {

constexpr int64_t kMaxU32 = std::numeric_limits<uint32_t>::max();

// Clamps the index to the profile's ends, so with the default profile -1 gives 100000 and 7 gives
// 1100000; an empty profile gives 0.
int32_t ProfileValue(const MASLayerSettings& settings, int32_t index) {
  const auto& profile = settings.bitrate_profile;
  if (profile.empty()) return 0;
  if (index < 0) return profile.front();
  if (static_cast<size_t>(index) >= profile.size()) return profile.back();
  return profile[static_cast<size_t>(index)];
}

}  // namespace

std::vector<int32_t> NormalizeValidLayers(std::vector<int32_t> layers) {
  // Sorting must come first because std::unique drops only adjacent repeats; {3, 0, 3} becomes {0,
  // 3}.
  std::sort(layers.begin(), layers.end());
  layers.erase(std::unique(layers.begin(), layers.end()), layers.end());
  return layers;
}

// The ascending scan returns the lowest valid layer strictly between b and u; with none, u itself
// is returned. With layers 0, 1, 3: b=0, u=3 gives 1, while b=1, u=3 gives 3 because 2 is not
// valid. The 64-bit sum keeps b + 1 from overflowing.
int32_t MASUpgradeLayer(const MASLayerSettings& settings, int32_t b, int32_t u) {
  if (static_cast<int64_t>(b) + 1 >= u) return u;
  for (int32_t layer : settings.valid_layers) {
    if (layer >= b + 1 && layer <= u - 1) return layer;
  }
  return u;
}

int32_t MASDowngradeLayer(const MASLayerSettings& settings, int32_t b, int32_t u) {
  // The floor is the higher of lowest_valid_layer and u - max_down_layers, and it need not be a
  // valid layer: lowest 0, max_down_layers 1 and u=3 give floor 2.
  const int32_t floor = static_cast<int32_t>(std::max<int64_t>(
      settings.lowest_valid_layer, static_cast<int64_t>(u) - settings.max_down_layers));
  if (static_cast<int64_t>(b) - 1 <= floor) return floor;
  // Scanning from the top returns the highest valid layer strictly between the floor and b.
  for (auto it = settings.valid_layers.rbegin(); it != settings.valid_layers.rend(); ++it) {
    if (*it >= floor + 1 && *it <= b - 1) return *it;
  }
  return floor;
}

bool MASLayerMayBeLowered(const MASLayerSettings& settings, int32_t b, int32_t u) {
  if (b <= settings.lowest_valid_layer) return false;
  // Falls back to lowest_valid_layer when no valid layer lies between it and b.
  int32_t next = settings.lowest_valid_layer;
  for (auto it = settings.valid_layers.rbegin(); it != settings.valid_layers.rend(); ++it) {
    if (*it < b && *it > settings.lowest_valid_layer) {
      next = *it;
      break;
    }
  }
  // Defaults with max_down_layers 1 and b=u=3: next is 1, and 1 + 1 < 3, so the stream may not be
  // lowered.
  return static_cast<int64_t>(next) + settings.max_down_layers >= u;
}

uint32_t MASLossScaledSourceBitrate(uint32_t source_bps, uint8_t fraction_lost) {
  // All lost counts as 254 of 255, not as a division by zero; 64-bit steps
  // keep high announced rates from wrapping.
  const uint64_t divisor = fraction_lost == 255 ? 1 : 255u - fraction_lost;
  // Integer division truncates at each step: 1000 bps with nothing lost gives 1000 × 255 ÷ 255 × 6
  // ÷ 5 = 1200.
  const uint64_t scaled = uint64_t{source_bps} * 255 / divisor * 6 / 5;
  return static_cast<uint32_t>(std::min<uint64_t>(scaled, kMaxU32));
}

uint32_t MASRequiredBitrate(const MASLayerSettings& settings, const MASStreamFigures& figures,
                            int32_t layer) {
  const int32_t lowest = settings.lowest_valid_layer;
  const int32_t highest = settings.valid_layers.empty() ? lowest : settings.valid_layers.back();
  // A screen share always uses its bandwidth-preferred layer and ignores `layer`; a camera's layer
  // is clamped into [lowest, highest].
  const int32_t index =
      figures.is_screen ? figures.bwe_prefer_spatial : std::max(lowest, std::min(highest, layer));

  int64_t estimate = 0;
  if (!figures.muted_by_bandwidth) {
    estimate = figures.source_estimate_bps;
    if (!figures.is_screen) {
      // A camera sending below the lowest layer contributes no estimate. Otherwise, with 800000
      // bps sent at layer 3 and lowest 0, layer 1 gets 800000 × 2 ÷ 4 = 400000.
      if (figures.current_layer < lowest) {
        estimate = 0;
      } else {
        // What the stream sends now, spread over the layers it sends.
        estimate = static_cast<int64_t>(static_cast<double>(estimate) *
                                        (static_cast<double>(index) - lowest + 1) /
                                        (static_cast<double>(figures.current_layer) - lowest + 1));
      }
    }
  }

  int64_t feedback = 0;
  // Feedback counts only when the sender's RTT and the feedback's age are both strictly under
  // their thresholds and this layer has a non-empty announced list; only the list's first entry is
  // used.
  if (figures.send_side_rtt_ms < settings.ssbwe_rtt_threshold_ms &&
      figures.since_send_side_feedback_ms < settings.ssbwe_effective_threshold_ms &&
      figures.source_bitrates != nullptr && index >= 0 &&
      static_cast<size_t>(index) < figures.source_bitrates->size() &&
      !(*figures.source_bitrates)[static_cast<size_t>(index)].empty()) {
    feedback = MASLossScaledSourceBitrate((*figures.source_bitrates)[static_cast<size_t>(index)][0],
                                          figures.send_side_fraction_lost);
  }

  const int64_t floor = figures.is_screen ? settings.screen_bitrate_bps : ProfileValue(settings, index);
  const int64_t cap = 6 * static_cast<int64_t>(ProfileValue(settings, index));
  // The result is the larger of estimate and feedback, raised to the floor and cut to six times
  // the layer's nominal rate. An estimate of 2000000 at layer 0 is cut to 600000.
  const int64_t result = std::min(cap, std::max(floor, std::max(estimate, feedback)));
  return static_cast<uint32_t>(std::max<int64_t>(0, std::min(result, kMaxU32)));
}

uint32_t MASSourceBitrateEstimate(uint32_t receiving_bps, double red_ratio, double loss_percent) {
  // Clamping loss to 0–85 % keeps the divisor below at 15 or more.
  const double loss = std::max(0.0, std::min(loss_percent, 85.0));
  // The redundancy that the loss alone implies: 50 % loss gives 100 ÷ 50 − 1 = 1.0.
  const double supposed_red = 100.0 / (100.0 - loss) - 1.0;
  // The larger redundancy wins: 1000000 bps with red 1.5 at 50 % loss gives 2.5 × 1000000 =
  // 2500000.
  const double estimate = (std::max(red_ratio, supposed_red) + 1.0) * receiving_bps;
  return static_cast<uint32_t>(std::max(0.0, std::min(estimate, static_cast<double>(kMaxU32))));
}

}  // namespace vrtc
