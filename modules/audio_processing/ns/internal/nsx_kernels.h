// The per-sample loops of the fixed-point noise suppressor, in a plain form
// and an eight-lane SSE2 form with identical results. The unsuffixed names
// pick the SSE2 form where the build has it.
#ifndef MODULES_AUDIO_PROCESSING_NS_INTERNAL_NSX_KERNELS_H_
#define MODULES_AUDIO_PROCESSING_NS_INTERNAL_NSX_KERNELS_H_

#include <cstddef>
#include <cstdint>

namespace vrtc {
namespace nsx {

// out[i] = saturate((window[i] * in[i] + 8192) >> 14).
void WindowQ14Plain(const int16_t* window, const int16_t* in, int n, int16_t* out);
void WindowQ14Sse2(const int16_t* window, const int16_t* in, int n, int16_t* out);
void WindowQ14(const int16_t* window, const int16_t* in, int n, int16_t* out);

// synthesis[i] = saturate(synthesis[i] + saturate((in[i] * gain_q13 + 4096) >> 13)).
void OverlapAddPlain(const int16_t* in, int n, int32_t gain_q13, int16_t* synthesis);
void OverlapAddSse2(const int16_t* in, int n, int32_t gain_q13, int16_t* synthesis);
void OverlapAdd(const int16_t* in, int n, int32_t gain_q13, int16_t* synthesis);

// Bins 1..half-1 of a packed real FFT: real = out[2i], imag = -out[2i + 1],
// magnitude = floor(sqrt(real^2 + imag^2)).
void PrepareSpectrum(const int16_t* spectrum, int half, int16_t* real, int16_t* imag, uint16_t* magn);

// One quantile estimator's step over all bins (log magnitudes and the
// quantile in Q8, densities in Q9).
void QuantileUpdate(const int16_t* lmagn, int bins, int counter, int32_t reciprocal, bool startup,
                    int16_t log_floor, int16_t* log_quantile, int16_t* density);

}  // namespace nsx
}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_NS_INTERNAL_NSX_KERNELS_H_
