// Constant tables of the fixed-point noise suppressor.
#ifndef MODULES_AUDIO_PROCESSING_NS_INTERNAL_NSX_TABLES_H_
#define MODULES_AUDIO_PROCESSING_NS_INTERNAL_NSX_TABLES_H_

#include <cstdint>

namespace vrtc {
namespace nsx {

struct NsxTables {
  int16_t window128[128];   // Q14, flat 48..80
  int16_t window256[256];   // Q14, flat 96..160
  int16_t log_index[129];   // 4096 * log2(i), Q12
  int16_t log_fraction[256];  // 256 * log2(1 + f / 256), Q8
  int16_t counter_reciprocal[201];  // 32768 / (c + 1), Q15
  // Energy-correction gains (Q13) indexed by the output/input energy ratio
  // in Q8. [0] is the speech table, [1..3] the policy tables.
  int16_t energy_correction[4][257];
};

// Built once, on first use.
const NsxTables& Tables();

// Q14 offsets of a sigmoid from one half, at whole-unit steps.
extern const int16_t kIndicatorTable[17];
// 256 * n * ln 2 for n = 0..8.
extern const int16_t kNaturalLogTable[9];

}  // namespace nsx
}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_NS_INTERNAL_NSX_TABLES_H_
