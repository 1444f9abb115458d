// Coding of the iSAC pitch parameters: four gains and four lags per 30 ms
// frame of the lower band.
//
// The encoder quantises in place, so the caller filters with exactly the
// values the decoder will see:
//
//   int16_t gains_q12[4] = ...;   // from the pitch analysis
//   double lags[4] = ...;
//   vrtc::IsacEncodePitchGains(gains_q12, &stream);
//   vrtc::IsacEncodePitchLags(lags, gains_q12, &stream);   // gains dequantised
//
//   // Receiver, same order:
//   if (vrtc::IsacDecodePitchGains(&stream, gains_q12) < 0) ...
//   if (vrtc::IsacDecodePitchLags(&stream, gains_q12, lags) < 0) ...
#ifndef MODULES_AUDIO_CODING_CODECS_ISAC_PARAMETERS_PITCH_CODING_H_
#define MODULES_AUDIO_CODING_CODECS_ISAC_PARAMETERS_PITCH_CODING_H_

#include <cstdint>

#include "modules/audio_coding/codecs/isac/bitstream/bitstream.h"

namespace vrtc {

// Error codes of the decoders (returned negated).
constexpr int kIsacPitchGainDecodeError = 6660;
constexpr int kIsacPitchLagDecodeError = 6670;

// Number of combined pitch-gain indices; one table of dequantised gains per
// sub-frame position.
constexpr int kIsacPitchGainIndices = 144;

// Quantises the four Q12 gains into one combined index, codes it and
// replaces the gains by their dequantised values.
void IsacEncodePitchGains(int16_t* gains_q12, IsacBitstream* stream);

// Decodes four Q12 gains. Returns bytes consumed so far, or -6660.
int IsacDecodePitchGains(IsacBitstream* stream, int16_t* gains_q12);

// Codes four lags (in samples of the half band) with tables chosen by the
// mean of the already dequantised `gains_q12`, and replaces the lags by the
// reconstructed ones.
void IsacEncodePitchLags(double* lags, const int16_t* gains_q12,
                         IsacBitstream* stream);

// Decodes four lags. `gains_q12` are the decoded gains of the same frame.
// Returns bytes consumed so far, or -6670.
int IsacDecodePitchLags(IsacBitstream* stream, const int16_t* gains_q12,
                        double* lags);

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_CODECS_ISAC_PARAMETERS_PITCH_CODING_H_
