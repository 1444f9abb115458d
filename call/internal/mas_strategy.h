// The adaptive subscription pass's small verdicts: which strategy a pass
// takes from its bandwidth and audio assessment, when an audio stream counts
// as damaged, and how the SDK's stream types map to spatial layers.
//
//   vrtc::MASPassVerdicts v;
//   v.audio_damaged = true;
//   v.overusing_count = 3;
//   vrtc::MASStrategy s = vrtc::ChooseMASStrategy(v, thresholds);  // BACKOFF
#ifndef CALL_INTERNAL_MAS_STRATEGY_H_
#define CALL_INTERNAL_MAS_STRATEGY_H_

#include <stdint.h>

namespace vrtc {

enum class MASStrategy : uint8_t {
  INACTIVE = 0,
  BACKOFF = 1,
  RECOVER = 2,
  ACTIVE_RECOVER = 3,
  HOLD = 4,
};

// The value's name as logs print it; "Unknown" outside the table.
const char* MASStrategyName(MASStrategy strategy);

struct MASStrategyThresholds {
  uint16_t bwe_overusing_threshold = 2;
  int32_t active_recover_confidence_threshold = 4;
};

struct MASPassVerdicts {
  bool audio_damaged = false;
  bool shared_screen_damaged = false;
  // Consecutive overusing passes, this one included.
  uint16_t overusing_count = 0;
  bool overusing = false;
  bool all_idealized = false;
  uint32_t confidence_count = 0;
};

MASStrategy ChooseMASStrategy(const MASPassVerdicts& verdicts, const MASStrategyThresholds& thresholds);

struct MASAudioThresholds {
  float block_threshold = 0.5f;   // percent
  float expand_threshold = 6.0f;  // percent
};

// Rates are fractions; the block ratio is a percentage.
bool MASAudioStreamDamaged(const MASAudioThresholds& thresholds, float block_ratio, float expand_rate,
                           float speech_expand_rate, float preemptive_expand_rate);

// The SDK stream type's spatial layer: 0→1, 1→3, 10→0, 11→1, 12→2, 13→3,
// anything else 3 after an error log.
int32_t MASLayerOfStreamType(int32_t multi_stream_type);
// 10 + layer for layers 0 to 3; 13 after an error log otherwise.
int32_t MASStreamTypeOfLayer(int32_t layer);

}  // namespace vrtc

#endif  // CALL_INTERNAL_MAS_STRATEGY_H_
