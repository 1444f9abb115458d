// The piecewise-linear logistic distribution of the spectrum coder. Not for
// use outside this folder.
#ifndef MODULES_AUDIO_CODING_CODECS_ISAC_BITSTREAM_INTERNAL_LOGISTIC_H_
#define MODULES_AUDIO_CODING_CODECS_ISAC_BITSTREAM_INTERNAL_LOGISTIC_H_

#include <stdint.h>

namespace vrtc {
namespace isac_bitstream_internal {

// Cumulative probability (Q16) below `argument` (Q15, clamped to +-10).
int32_t IsacLogisticCdf(int64_t argument_q15);

}  // namespace isac_bitstream_internal
}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_CODECS_ISAC_BITSTREAM_INTERNAL_LOGISTIC_H_
