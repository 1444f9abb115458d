// A single-precision real DFT of any power-of-two size up to 1024, in place,
// with tables the caller keeps between calls (built on first use of a size,
// rebuilt when a larger size is asked for).
//
//   size_t ip[2] = {0};        // the table sizes built so far
//   float w[512];              // n / 2 entries: the tables
//   Vrtc_rdft(512, 1, frame, ip, w);    // forward
//   Vrtc_rdft(512, -1, frame, ip, w);   // inverse: n / 2 times the input
//
// Packing of the forward result (R_k = sum x_j cos(2 pi j k / n),
// I_k = sum x_j sin(2 pi j k / n), the opposite sign of the usual DFT's
// imaginary part): a[0] = R_0, a[1] = R_{n/2}, a[2k] = R_k, a[2k + 1] = I_k.
#ifndef COMMON_AUDIO_RDFT_H_
#define COMMON_AUDIO_RDFT_H_

#include <cstddef>

// The SDK keeps the transform global; the engine builds it again into its
// own namespace (like the signal-processing routines).
#include "common_audio/signal_processing/internal/spl_namespace.h"

NORVANE_SPL_NAMESPACE_BEGIN

constexpr size_t kVrtcRdftMaxSize = 1024;

// n a power of two, 2 <= n <= 1024 (fatal check otherwise); isgn 1 forward,
// -1 inverse (unscaled).
void Vrtc_rdft(size_t n, int isgn, float* a, size_t* ip, float* w);

NORVANE_SPL_NAMESPACE_END

#endif  // COMMON_AUDIO_RDFT_H_
