// Coders of the small iSAC header symbols: the lower band's frame length and
// bandwidth index, and the upper band's delay flag and audio bandwidth.
//
//   vrtc::IsacBitstream bs;
//   bs.Reset();
//   vrtc::IsacEncodeFrameLength(480, &bs);
//   vrtc::IsacEncodeBandwidthIndex(7, &bs);
//   ...
//   int16_t frame_samples;
//   if (vrtc::IsacDecodeFrameLength(&rx, &frame_samples) < 0) { ... }
//
// Decoders return the bytes consumed so far or a negated iSAC error code.
#ifndef MODULES_AUDIO_CODING_CODECS_ISAC_BITSTREAM_SYMBOL_CODING_H_
#define MODULES_AUDIO_CODING_CODECS_ISAC_BITSTREAM_SYMBOL_CODING_H_

#include <stdint.h>

#include "modules/audio_coding/codecs/isac/bitstream/bitstream.h"

namespace vrtc {

// 480 -> symbol 1, 960 -> symbol 2. Returns 0, or -6430 for other lengths
// (nothing is written then).
int IsacEncodeFrameLength(int frame_samples, IsacBitstream* bitstream);
// Returns >= 0 with 480 or 960 in *frame_samples, -6630 for a symbol other
// than 1 or 2, -6640 when the stream cannot be decoded.
int IsacDecodeFrameLength(IsacBitstream* bitstream, int16_t* frame_samples);

// Codes a bandwidth index 0..23 (the caller keeps it in range).
void IsacEncodeBandwidthIndex(int16_t index, IsacBitstream* bitstream);
// Returns >= 0, or -6650 when the stream cannot be decoded.
int IsacDecodeBandwidthIndex(IsacBitstream* bitstream, int16_t* index);

// Returns 0, or -1 for a flag above 1 or below 0 (nothing is written then).
int IsacEncodeDelayFlag(int16_t flag, IsacBitstream* bitstream);
// Returns >= 0, or -6740 when the stream cannot be decoded.
int IsacDecodeDelayFlag(IsacBitstream* bitstream, int16_t* flag);

// 12 -> symbol 0, 16 -> symbol 1. Returns 0, or -6460 for other bandwidths.
int IsacEncodeBandwidth(int bandwidth_khz, IsacBitstream* bitstream);
// Returns >= 0 with 12 or 16 in *bandwidth_khz, -6740 when the stream cannot
// be decoded, -6750 for a symbol other than 0 or 1.
int IsacDecodeBandwidth(IsacBitstream* bitstream, int16_t* bandwidth_khz);

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_CODECS_ISAC_BITSTREAM_SYMBOL_CODING_H_
