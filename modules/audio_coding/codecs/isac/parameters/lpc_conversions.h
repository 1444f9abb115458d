// Conversion between direct-form LPC polynomials and log-area ratios.
//
// Log-area ratios are what the iSAC LPC coders quantise: they are well
// behaved under quantisation and interpolation, and any real vector of them
// maps back to a stable filter. The band coders also use these to turn
// interpolated upper-band vectors into per-sub-frame filters.
//
//   double a[13] = {1.0, -0.9, 0.2, ...};   // A(z) = 1 + a1 z^-1 + ...
//   double lar[12];
//   vrtc::IsacPolyToLar(a, 12, lar);
//   vrtc::IsacLarToPoly(lar, 12, a);        // a[0] is written as 1.0
#ifndef MODULES_AUDIO_CODING_CODECS_ISAC_PARAMETERS_LPC_CONVERSIONS_H_
#define MODULES_AUDIO_CODING_CODECS_ISAC_PARAMETERS_LPC_CONVERSIONS_H_

namespace vrtc {

// Highest filter order the conversions accept.
constexpr int kIsacMaxLarOrder = 12;

// `a` holds order + 1 coefficients with a[0] = 1. Writes `order` log-area
// ratios log((1 + k) / (1 - k)) of the filter's reflection coefficients k.
// Reflection coefficients of unstable filters are clipped just inside the
// unit circle so the result stays finite.
void IsacPolyToLar(const double* a, int order, double* lar);

// Inverse of IsacPolyToLar: writes order + 1 coefficients, a[0] = 1.
void IsacLarToPoly(const double* lar, int order, double* a);

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_CODECS_ISAC_PARAMETERS_LPC_CONVERSIONS_H_
