// The sub-band ADPCM state of ITU-T G.722 and the blocks of the
// recommendation that encoder and decoder share: the adaptive predictor
// (block 4), the scale-factor adaptation of each band and the QMF taps.
#ifndef MODULES_AUDIO_CODING_CODECS_G722_INTERNAL_G722_CORE_H_
#define MODULES_AUDIO_CODING_CODECS_G722_INTERNAL_G722_CORE_H_

#include <stdint.h>

namespace vrtc {
namespace g722_internal {

// Predictor and quantiser state of one sub-band.
struct G722Band {
  int32_t s;       // signal estimate
  int32_t sp;      // pole section's part of it
  int32_t sz;      // zero section's part of it
  int32_t r[3];    // reconstructed signal, now and delayed
  int32_t a[3];    // pole coefficients
  int32_t ap[3];   // pole coefficients being updated
  int32_t p[3];    // partial reconstruction, now and delayed
  int32_t d[7];    // quantised difference, now and delayed
  int32_t b[7];    // zero coefficients
  int32_t bp[7];   // zero coefficients being updated
  int32_t sg[7];   // signs
  int32_t nb;      // log scale factor
  int32_t det;     // scale factor
};

// Mode flags, bit rate and the QMF delay line plus both bands; zero-filled
// and then set up by InitState.
struct G722State {
  bool itu_test_mode;
  bool packed;
  bool eight_k;
  int bits_per_sample;
  int32_t x[24];  // QMF delay line, newest last
  G722Band band[2];  // lower, upper
  uint32_t in_buffer;
  int in_bits;
  uint32_t out_buffer;
  int out_bits;
};

// `rate` 48000, 56000 or 64000 bit/s; option bit 1 asks for packed
// codewords (taking effect only below 64000), bit 2 for 8 kHz operation.
void InitState(G722State* state, int rate, int options);

// The QMF's 12 even taps h(0), h(2), ..., h(22); the odd taps are these in
// reverse order.
extern const int32_t kQmfTaps[12];

int32_t Saturate16(int32_t value);

// Block 4 of the recommendation: reconstruct, adapt the pole and zero
// predictors and compute the next signal estimate from `d`, the quantised
// difference signal.
void UpdatePredictor(G722Band* band, int32_t d);

// Log scale factor and scale factor adaptation (LOGSCL/SCALEL for the
// lower band with the 4-bit code `ril`, LOGSCH/SCALEH for the upper band
// with the 2-bit code `ih`).
void AdaptLowerScale(G722Band* band, int ril);
void AdaptUpperScale(G722Band* band, int ih);

// Inverse quantisers of the predictor feedback: 4-bit lower band, 2-bit
// upper band.
int32_t LowerDifference(const G722Band& band, int ril);
int32_t UpperDifference(const G722Band& band, int ih);

}  // namespace g722_internal
}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_CODECS_G722_INTERNAL_G722_CORE_H_
