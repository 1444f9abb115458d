// 16-bit fixed-point FFTs: a radix-2 complex transform pair with per-stage
// scaling over interleaved (re, im) data, and real-input wrappers over it.
//
//   RealFFT* fft = VrtcSpl_CreateRealFFT(7);            // 128 points
//   int16_t spectrum[130];                              // bins 0..64 as (re, im)
//   VrtcSpl_RealForwardFFT(fft, samples, spectrum);     // DFT / 128
//   int scaling = VrtcSpl_RealInverseFFT(fft, spectrum, samples);
//   VrtcSpl_FreeRealFFT(fft);
//
// The forward transform halves the data at every stage, so its result is the
// DFT divided by n. The inverse shifts a stage only as far as the data need
// to stay within 16 bits and returns the total shift.
#ifndef COMMON_AUDIO_SIGNAL_PROCESSING_REAL_FFT_H_
#define COMMON_AUDIO_SIGNAL_PROCESSING_REAL_FFT_H_

#include <cstdint>

#include "common_audio/signal_processing/internal/spl_namespace.h"

NORVANE_SPL_NAMESPACE_BEGIN

// The largest order (1024 points).
constexpr int kVrtcSplMaxFftOrder = 10;

// In-place bit-reversal permutation of the 2^stages complex values of `data`.
void VrtcSpl_ComplexBitReverse(int16_t* data, int stages);
// Forward transform of bit-reversed input, in place. Mode 0: low accuracy,
// 1: high accuracy (rounded Q14 products). Returns 0, or -1 (data untouched)
// when 2^stages > 1024.
int VrtcSpl_ComplexFFT(int16_t* data, int stages, int mode);
// Inverse transform of bit-reversed input, in place. Returns the total number
// of right shifts applied (the output is the inverse transform divided by
// 2^result), or -1 (data untouched) when 2^stages > 1024.
int VrtcSpl_ComplexIFFT(int16_t* data, int stages, int mode);

struct RealFFT {
  int order;
};

// Null when order is outside 0..10 or memory fails. Release with
// VrtcSpl_FreeRealFFT.
RealFFT* VrtcSpl_CreateRealFFT(int order);
void VrtcSpl_FreeRealFFT(RealFFT* fft);
// n = 2^order real samples in; n + 2 values (bins 0..n/2 as (re, im)) out.
// Returns the complex transform's result (0).
int VrtcSpl_RealForwardFFT(const RealFFT* fft, const int16_t* real_in, int16_t* complex_out);
// n + 2 values in; n real samples out. Returns the inverse's scaling.
int VrtcSpl_RealInverseFFT(const RealFFT* fft, const int16_t* complex_in, int16_t* real_out);

NORVANE_SPL_NAMESPACE_END

#endif  // COMMON_AUDIO_SIGNAL_PROCESSING_REAL_FFT_H_
