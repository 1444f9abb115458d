/*
 * Turns a pass's verdicts into a strategy with a fixed priority: damage, then all idealized, then
 * confidence, then overuse. It judges audio damage against percent thresholds and maps SDK stream
 * types to spatial layers and back, logging an error for any value outside the tables.
 */
#include "call/internal/mas_strategy.h"

#include "rtc_base/logging.h"

namespace vrtc {

const char* MASStrategyName(MASStrategy strategy) {
  switch (strategy) {
    case MASStrategy::INACTIVE: return "INACTIVE";
    case MASStrategy::BACKOFF: return "BACKOFF";
    case MASStrategy::RECOVER: return "RECOVER";
    case MASStrategy::ACTIVE_RECOVER: return "ACTIVE_RECOVER";
    case MASStrategy::HOLD: return "HOLD";
  }
  return "Unknown";
}

// With the default threshold of 2, damaged audio holds at an overusing_count of 2 and backs off at
// 3.
MASStrategy ChooseMASStrategy(const MASPassVerdicts& v, const MASStrategyThresholds& t) {
  if (v.audio_damaged || v.shared_screen_damaged) {
    // Damage alone holds; only damage under lasting overuse gives back.
    return v.overusing_count > t.bwe_overusing_threshold ? MASStrategy::BACKOFF : MASStrategy::HOLD;
  }
  if (v.all_idealized) return MASStrategy::INACTIVE;
  // The comparison is strict. With the default of 4, a count of 4 falls through to the overuse
  // check, while 5 gives ACTIVE_RECOVER.
  if (static_cast<int64_t>(v.confidence_count) > t.active_recover_confidence_threshold) {
    return MASStrategy::ACTIVE_RECOVER;
  }
  if (v.overusing) return MASStrategy::HOLD;
  return MASStrategy::RECOVER;
}

// The rates are fractions, so they are scaled by 100 to compare as percents. Every comparison is
// strict, so a value exactly at its threshold is not damage.
bool MASAudioStreamDamaged(const MASAudioThresholds& t, float block_ratio, float expand_rate,
                           float speech_expand_rate, float preemptive_expand_rate) {
  return block_ratio > t.block_threshold || expand_rate * 100 > t.expand_threshold ||
         speech_expand_rate * 100 > t.expand_threshold ||
         preemptive_expand_rate * 100 > t.expand_threshold;
}

// Unknown types fall back to layer 3, the highest in the table.
int32_t MASLayerOfStreamType(int32_t type) {
  switch (type) {
    case 0: return 1;
    case 1: return 3;
    case 10: return 0;
    case 11: return 1;
    case 12: return 2;
    case 13: return 3;
    default:
      RTC_LOG(LS_ERROR) << "[MAS] Unknown sdk stream type: " << type;
      return 3;
  }
}

int32_t MASStreamTypeOfLayer(int32_t layer) {
  if (layer >= 0 && layer <= 3) return 10 + layer;
  RTC_LOG(LS_ERROR) << "[MAS] Unknown spatial layer: " << layer;
  return 13;
}

}  // namespace vrtc
