// Saving and restoring the arithmetic coder at a point of a stream, so that
// an encoder can code the rest of a frame again with coarser parameters.
//
// Usage:
//   IsacSavedCoderState saved;
//   IsacSaveCoderState(bitstream, &saved);
//   ...                                   // code more symbols
//   IsacRestoreCoderState(saved, &bitstream);  // as if they never were
#ifndef MODULES_AUDIO_CODING_CODECS_ISAC_BANDS_INTERNAL_CODER_STATE_H_
#define MODULES_AUDIO_CODING_CODECS_ISAC_BANDS_INTERNAL_CODER_STATE_H_

#include "modules/audio_coding/codecs/isac/bands/band_coders.h"

namespace vrtc {

// Symbols coded later may still change (by carries) the two bytes before the
// position and write the one at it; those are kept too.
void IsacSaveCoderState(const IsacBitstream& bitstream,
                        IsacSavedCoderState* saved);
void IsacRestoreCoderState(const IsacSavedCoderState& saved,
                           IsacBitstream* bitstream);

// Keeps a payload-limiting scale positive: the gains it multiplies are coded
// as logarithms.
double IsacClampLimitingScale(double scale);

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_CODECS_ISAC_BANDS_INTERNAL_CODER_STATE_H_
