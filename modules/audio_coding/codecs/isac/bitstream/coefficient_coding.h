// Coding of the iSAC transform coefficients of one 30 ms frame: a dithered
// quantiser, a 6th-order autoregressive model of the quantised power
// spectrum (six reflection-coefficient symbols and one gain symbol) and the
// logistic coder with envelopes derived from that model.
//
//   int16_t re[240], im[240];  // Q7 coefficients from the transform
//   if (vrtc::IsacEncodeSpectrum(re, im, avg_pitch_gain_q12,
//                                vrtc::IsacSpectrumBand::kLower, &bs) == -6440) {
//     // too many bytes: scale down and code again
//   }
//   ...
//   double re_out[240], im_out[240];
//   int bytes = vrtc::IsacDecodeSpectrum(&rx, avg_pitch_gain_q12,
//                                        vrtc::IsacSpectrumBand::kLower,
//                                        re_out, im_out);
#ifndef MODULES_AUDIO_CODING_CODECS_ISAC_BITSTREAM_COEFFICIENT_CODING_H_
#define MODULES_AUDIO_CODING_CODECS_ISAC_BITSTREAM_COEFFICIENT_CODING_H_

#include <stdint.h>

#include "modules/audio_coding/codecs/isac/bitstream/bitstream.h"

namespace vrtc {

enum class IsacSpectrumBand {
  kLower,    // 0-8 kHz band: 240 complex coefficients
  kUpper16,  // upper band at 16 kHz audio bandwidth: 240 complex coefficients
  kUpper12,  // upper band at 12 kHz audio bandwidth: the first 120 only
};

// Quantises and codes re_q7/im_q7 (240 each; for kUpper12 only the first 120
// of each are read). The coded entries are replaced by the quantised values
// actually coded (before any decoder-side scaling); for kUpper12 the second
// halves are left untouched. Returns 0, or -6440 when the stream would pass
// kIsacMaxSpectrumStreamBytes.
int IsacEncodeSpectrum(int16_t* re_q7, int16_t* im_q7,
                       int16_t avg_pitch_gain_q12, IsacSpectrumBand band,
                       IsacBitstream* bitstream);

// Decodes a spectrum coded with the same band and average pitch gain into
// re/im (240 each, plain units: the Q7 values divided by 128; the lower band
// is additionally scaled by its noise-reducing gain; for kUpper12 the second
// halves are zero). Returns the bytes consumed so far, or -6690.
int IsacDecodeSpectrum(IsacBitstream* bitstream, int16_t avg_pitch_gain_q12,
                       IsacSpectrumBand band, double* re, double* im);

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_CODECS_ISAC_BITSTREAM_COEFFICIENT_CODING_H_
