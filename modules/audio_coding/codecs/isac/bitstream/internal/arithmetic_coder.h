// Interval arithmetic shared by the table coder (bitstream.cc) and the
// logistic coder (logistic_coder.cc). Not for use outside this folder.
#ifndef MODULES_AUDIO_CODING_CODECS_ISAC_BITSTREAM_INTERNAL_ARITHMETIC_CODER_H_
#define MODULES_AUDIO_CODING_CODECS_ISAC_BITSTREAM_INTERNAL_ARITHMETIC_CODER_H_

#include <stdint.h>

#include "modules/audio_coding/codecs/isac/bitstream/bitstream.h"

namespace vrtc {
namespace isac_bitstream_internal {

// Intervals narrower than this are widened by emitting a byte.
constexpr uint32_t kIsacRenormalizeBelow = 0x01000000;

// Maps a Q16 cumulative probability into the current interval of width
// range_upper + 1: range_upper * cdf / 65536, computed in 32 bits from the
// two halves of range_upper so nothing overflows.
inline uint32_t IsacScaleToRange(uint32_t range_upper, uint32_t cdf) {
  return (range_upper >> 16) * cdf + (((range_upper & 0xFFFF) * cdf) >> 16);
}

// Narrows the encoder's interval to the sub-interval [cdf_low, cdf_high) and
// emits the bytes that became fixed.
void IsacEncodeInterval(uint32_t cdf_low, uint32_t cdf_high,
                        IsacBitstream* bitstream);

// Decoder side: makes sure `stream_value` is loaded (first symbol of a
// stream). Returns false for an empty interval.
bool IsacDecoderStart(IsacBitstream* bitstream);

// Decoder side: having found that the value lies in
// (w_low, w_high] (scaled bounds), narrows the interval and reads the bytes
// that became due. `last_readable` is the highest stream index the caller
// allows to be read; bytes beyond the buffer read as 0. Returns false when
// the interval became empty or the stream ran past `last_readable`.
bool IsacDecodeInterval(uint32_t w_low, uint32_t w_high,
                        uint32_t last_readable, IsacBitstream* bitstream);

// Bytes of the stream the decoder has consumed, counting the termination
// bytes of the encoder.
int IsacDecodedBytes(const IsacBitstream& bitstream);

}  // namespace isac_bitstream_internal
}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_CODECS_ISAC_BITSTREAM_INTERNAL_ARITHMETIC_CODER_H_
