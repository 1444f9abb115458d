/*
 * Holds a bitrate-change test and a layer tracker that keeps recent wishes to go up and down as
 * bit histories, shifted once per update so that the lowest bit is the current one.
 */
#include "video/internal/video_stream_encoder_rate_rules.h"

namespace vrtc {
namespace {

// Masking after each shift drops the oldest bit, so a history never holds more than five updates.
constexpr uint8_t kHistoryMask = 0x1F;  // five updates

int CountBits(uint8_t bits) {
  int count = 0;
  // Each step clears the lowest set bit, so the loop runs once per set bit.
  for (; bits != 0; bits &= bits - 1) ++count;
  return count;
}

}  // namespace

bool IsSignificantBweChange(uint32_t start_bitrate_bps, int64_t target_bitrate_bps) {
  // Widening to int64 before subtracting keeps the difference exact; start 1000000 and target
  // 700000 give 300000, exactly 30 %, so true.
  int64_t diff = target_bitrate_bps - static_cast<int64_t>(start_bitrate_bps);
  if (diff < 0) diff = -diff;
  return static_cast<double>(diff) >= 0.3 * start_bitrate_bps;
}

void CoverageLayerTracker::ShiftHistories() {
  down_history_ = static_cast<uint8_t>((down_history_ << 1) & kHistoryMask);
  up_history_ = static_cast<uint8_t>((up_history_ << 1) & kHistoryMask);
}

bool CoverageLayerTracker::Update(int wanted_layer, int64_t now_ms) {
  // The first update after construction or Reset adopts the wanted layer at once.
  if (layer_ < 0) {
    layer_ = wanted_layer;
    change_time_ms_ = now_ms;
    return true;
  }
  if (wanted_layer < layer_) {
    down_history_ |= 1;
    if (CountBits(down_history_) >= 3) {
      layer_ = wanted_layer;
      change_time_ms_ = now_ms;
      down_history_ = 0;
      return true;
    }
  } else if (wanted_layer > layer_) {
    // Bits 1 to 4 hold the four updates before this one.
    const bool four_before = (up_history_ & 0x1E) == 0x1E;
    up_history_ |= 1;
    if (four_before && now_ms - change_time_ms_ >= up_hold_ms_) {
      layer_ = wanted_layer;
      change_time_ms_ = now_ms;
      up_history_ = 0;
      return true;
    }
  }
  return false;
}

void CoverageLayerTracker::Reset() {
  layer_ = -1;
  down_history_ = 0;
}

}  // namespace vrtc
