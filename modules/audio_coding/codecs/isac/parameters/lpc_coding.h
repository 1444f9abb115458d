// Coding of the iSAC LPC models: the lower band's per-sub-frame filters and
// gains, and the upper band's log-area-ratio vectors and gains.
//
// Lower band, one 30 ms frame: six sub-frames, each a 12th-order low-band
// model `lo` (13 doubles: gain, a1..a12) and a 6th-order high-band model `hi`
// (7 doubles: gain, a1..a6), A(z) = 1 + a1 z^-1 + ... . The encoder writes the
// shapes first, then the gains, and replaces everything by the dequantised
// values:
//
//   double lo[6 * 13], hi[6 * 7];
//   vrtc::IsacEncodeLpcShapesLb(lo, hi, &stream);
//   vrtc::IsacEncodeLpcGainsLb(lo, hi, &stream);
//   ...
//   if (vrtc::IsacDecodeLpcLb(&stream, lo, hi) < 0) ...
//
// Upper band: 16 kHz codes four vectors of 4 log-area ratios and two gain
// sets of 6; 12 kHz codes two vectors and one gain set.
#ifndef MODULES_AUDIO_CODING_CODECS_ISAC_PARAMETERS_LPC_CODING_H_
#define MODULES_AUDIO_CODING_CODECS_ISAC_PARAMETERS_LPC_CODING_H_

#include "modules/audio_coding/codecs/isac/bitstream/bitstream.h"

namespace vrtc {

constexpr int kIsacLpcSubframes = 6;
constexpr int kIsacLpcLowOrder = 12;
constexpr int kIsacLpcHighOrder = 6;
// Doubles per sub-frame in `lo` and `hi` (gain first).
constexpr int kIsacLpcLowStride = kIsacLpcLowOrder + 1;
constexpr int kIsacLpcHighStride = kIsacLpcHighOrder + 1;

constexpr int kIsacUpperBandLarOrder = 4;
constexpr int kIsacUpperBandLarVectors16 = 4;
constexpr int kIsacUpperBandLarVectors12 = 2;
constexpr int kIsacUpperBandGains = 6;

// Error codes of the decoders (returned negated).
constexpr int kIsacLpcDecodeError = 6680;
constexpr int kIsacLpcModelError = 6760;

// Mean log-area-ratio vectors of the upper band (also the encoder's initial
// "previous vector").
extern const double kIsacUpperBandLarMean16[kIsacUpperBandLarOrder];
extern const double kIsacUpperBandLarMean12[kIsacUpperBandLarOrder];

// Codes the model symbol 0 and the 108 shape symbols; replaces a1.. of every
// model by the dequantised coefficients (gains are left alone).
void IsacEncodeLpcShapesLb(double* lo, double* hi, IsacBitstream* stream);

// Codes the 12 gain symbols and replaces the gains by the dequantised ones.
void IsacEncodeLpcGainsLb(double* lo, double* hi, IsacBitstream* stream);

// Decodes model, shapes and gains. Returns bytes consumed so far, -6760 for
// a model symbol other than 0, or -6680.
int IsacDecodeLpcLb(IsacBitstream* stream, double* lo, double* hi);

// `lars` holds 16 (bandwidth_khz 16) or 8 (bandwidth_khz 12) values, vector
// after vector; they are replaced by the dequantised ones. Any other
// bandwidth codes nothing.
void IsacEncodeLarUb(double* lars, int bandwidth_khz, IsacBitstream* stream);

// Returns bytes consumed so far, or -6680 (also for a bandwidth other than
// 12 or 16).
int IsacDecodeLarUb(IsacBitstream* stream, int bandwidth_khz, double* lars);

// Codes one set of 6 gains, replacing them by the dequantised ones.
void IsacEncodeLpcGainsUb(double* gains, IsacBitstream* stream);

// Returns bytes consumed so far, or -6680.
int IsacDecodeLpcGainsUb(IsacBitstream* stream, double* gains);

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_CODECS_ISAC_PARAMETERS_LPC_CODING_H_
