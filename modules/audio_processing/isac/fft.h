// Mixed-radix complex FFT over one or more dimensions, in place on separate
// real and imaginary arrays, for the iSAC transform and analysis code.
//
// Any dimension size up to kFftMaxDimensionPoints works (factors 2, 3, 4 and
// 5 have dedicated butterflies, other odd factors a general one); all work
// memory lives in the caller's `FftState`, so a transform never allocates.
//
//   FftState fft;                           // part of a long-lived state
//   const int dims[] = {240};
//   Fftns(1, dims, re, im, -1, 1.0, &fft);  // forward, unscaled
//   Fftns(1, dims, re, im, +1, 240.0, &fft);  // inverse, divided by 240
#ifndef MODULES_AUDIO_PROCESSING_ISAC_FFT_H_
#define MODULES_AUDIO_PROCESSING_ISAC_FFT_H_

namespace vrtc {

// Longest single dimension `Fftns` accepts; the work memory is sized for it.
constexpr int kFftMaxDimensionPoints = 1024;

// Work memory of `Fftns` (48 KiB: keep it in a long-lived state, not on a
// small stack). A default-constructed or zeroed state is a valid start; the
// twiddle factors of the last dimension size are kept for reuse.
struct FftState {
  double work_re[2][kFftMaxDimensionPoints];
  double work_im[2][kFftMaxDimensionPoints];
  double twiddle_re[kFftMaxDimensionPoints];
  double twiddle_im[kFftMaxDimensionPoints];
  int twiddle_points = 0;  // Size the twiddles hold, 0 when none.
};

// Transforms the `ndim`-dimensional complex array (`re`, `im`) in place.
// `dims[0]` is the fastest-varying dimension. The sign of `isign` selects the
// exponent's sign (-1 forward: exp(-2*pi*i*j*k/n), +1 inverse) and its
// magnitude is the element stride in both arrays (1 for packed data).
// `scaling` 0 or 1 leaves the result unscaled, a negative value divides it by
// the total number of points, any other value divides it by that value.
// Returns 0, or -1 for invalid dimensions (no dimension, a size below 1 or
// above kFftMaxDimensionPoints) or `isign` 0; the data is untouched then.
int Fftns(unsigned int ndim, const int* dims, double* re, double* im, int isign,
          double scaling, FftState* state);

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_ISAC_FFT_H_
