// The decomposition filters of the Daubechies wavelet with 8 vanishing
// moments (16 taps): the minimum-phase spectral factor of the maximally flat
// half-band filter, reversed for decomposition, and its quadrature mirror.
//
//   vrtc::kDaubechies8LowPassCoefficients[0 .. 15]   // sums to sqrt(2)
//   vrtc::kDaubechies8HighPassCoefficients[0 .. 15]  // sums to 0
#ifndef MODULES_AUDIO_PROCESSING_TRANSIENT_DAUBECHIES_8_WAVELET_COEFFS_H_
#define MODULES_AUDIO_PROCESSING_TRANSIENT_DAUBECHIES_8_WAVELET_COEFFS_H_

#include <cstddef>

#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

constexpr size_t kDaubechies8CoefficientsLength = 16;

constexpr float kDaubechies8LowPassCoefficients[kDaubechies8CoefficientsLength] = {
    -1.17476784124769819372e-04f, 6.75449406450571282999e-04f,  -3.91740373376948947115e-04f,
    -4.87035299345159582857e-03f, 8.74609404740577314752e-03f,  1.39810279173982528883e-02f,
    -4.40882539307951015761e-02f, -1.73693010018082343027e-02f, 1.28747426620477806170e-01f,
    4.72484573912613408167e-04f,  -2.84015542961547740042e-01f, -1.58291052563493718497e-02f,
    5.85354683654207841315e-01f,  6.75630736297291090153e-01f,  3.12871590914300612418e-01f,
    5.44158422431041191580e-02f};

// h[n] = (-1)^(n + 1) * low[15 - n].
constexpr float kDaubechies8HighPassCoefficients[kDaubechies8CoefficientsLength] = {
    -5.44158422431041191580e-02f, 3.12871590914300612418e-01f,  -6.75630736297291090153e-01f,
    5.85354683654207841315e-01f,  1.58291052563493718497e-02f,  -2.84015542961547740042e-01f,
    -4.72484573912613408167e-04f, 1.28747426620477806170e-01f,  1.73693010018082343027e-02f,
    -4.40882539307951015761e-02f, -1.39810279173982528883e-02f, 8.74609404740577314752e-03f,
    4.87035299345159582857e-03f,  -3.91740373376948947115e-04f, -6.75449406450571282999e-04f,
    -1.17476784124769819372e-04f};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_TRANSIENT_DAUBECHIES_8_WAVELET_COEFFS_H_
