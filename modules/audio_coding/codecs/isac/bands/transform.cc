/*
 * Turns two half-band signals of kIsacTransformSamples samples into one Q7 complex spectrum of the
 * same length and back. The forward path rotates each sample pair by a table phase, runs a complex
 * FFT with the lower band as the real part and the upper band as the imaginary part, then folds
 * bins k and N-1-k and rotates them by a second phase. The inverse undoes these steps in reverse
 * order. IsacTransformTables::Init must fill the tables before either direction is used.
 */
#include "modules/audio_coding/codecs/isac/bands/transform.h"

#include <cmath>
#include <limits>

namespace vrtc {
namespace {

constexpr double kIsacTransformPi = 3.14159265358979323846;
// 0.5 / sqrt(240): with the factor 2 the frequency folding adds, the
// coefficients keep the power of the time signal.
constexpr double kIsacTransformScale = 0.03227486121839514;
constexpr double kIsacTransformSqrt240 = 15.491933384829668;

// Rounds to the nearest Q7 value and saturates to int16. For example, 1.3 becomes 166, 300 becomes
// 32767 and NaN becomes 0.
int16_t IsacRoundQ7(double value) {
  const double rounded = std::nearbyint(value * 128.0);
  if (std::isnan(rounded))
    return 0;
  if (rounded > std::numeric_limits<int16_t>::max())
    return std::numeric_limits<int16_t>::max();
  if (rounded < std::numeric_limits<int16_t>::min())
    return std::numeric_limits<int16_t>::min();
  return static_cast<int16_t>(rounded);
}

}  // namespace

// Time phases are k*pi/N for every sample. Frequency phases are (k+0.5)*pi*(N-1)/N for the first
// half only, because each one serves a pair of bins.
void IsacTransformTables::Init() {
  for (int k = 0; k < kIsacTransformSamples; ++k) {
    const double a = k * kIsacTransformPi / kIsacTransformSamples;
    time_cos[k] = std::cos(a);
    time_sin[k] = std::sin(a);
  }
  for (int k = 0; k < kIsacTransformSamples / 2; ++k) {
    const double b = (k + 0.5) * kIsacTransformPi *
                     (kIsacTransformSamples - 1) / kIsacTransformSamples;
    freq_cos[k] = std::cos(b);
    freq_sin[k] = std::sin(b);
  }
}

void IsacTimeToSpectrum(const IsacTransformTables& tables,
                        const double* lower,
                        const double* upper,
                        int16_t* re_q7,
                        int16_t* im_q7,
                        FftState* fft) {
  double t[kIsacTransformSamples];
  double u[kIsacTransformSamples];
  for (int k = 0; k < kIsacTransformSamples; ++k) {
    const double c = tables.time_cos[k];
    const double s = tables.time_sin[k];
    t[k] = (lower[k] * c + upper[k] * s) * kIsacTransformScale;
    u[k] = (upper[k] * c - lower[k] * s) * kIsacTransformScale;
  }
  const int dims[1] = {kIsacTransformSamples};
  Fftns(1, dims, t, u, -1, 1.0, fft);
  for (int k = 0; k < kIsacTransformSamples / 2; ++k) {
    // Mirror bin: k = 0 pairs with the last bin, so the loop over the first half fills every
    // output bin.
    const int j = kIsacTransformSamples - 1 - k;
    // Sum and difference of the mirror bins separate the parts contributed by the two bands.
    const double xr = t[k] + t[j];
    const double yi = t[j] - t[k];
    const double xi = u[k] - u[j];
    const double yr = u[k] + u[j];
    const double c = tables.freq_cos[k];
    const double s = tables.freq_sin[k];
    re_q7[k] = IsacRoundQ7(xr * c - xi * s);
    im_q7[k] = IsacRoundQ7(xr * s + xi * c);
    re_q7[j] = IsacRoundQ7(-yr * s - yi * c);
    im_q7[j] = IsacRoundQ7(-yr * c + yi * s);
  }
}

void IsacSpectrumToTime(const IsacTransformTables& tables,
                        const double* re,
                        const double* im,
                        double* lower,
                        double* upper,
                        FftState* fft) {
  double t[kIsacTransformSamples];
  double u[kIsacTransformSamples];
  // Undo the rotation: X = W[k] e^{-ib} is the folded sum of bins k and j,
  // Y = -i conj(W[j]) e^{-ib} their folded difference; the bins are X + iY
  // and conj(X - iY) (twice their value, which the normalised inverse FFT
  // and the final sqrt(240) account for).
  for (int k = 0; k < kIsacTransformSamples / 2; ++k) {
    const int j = kIsacTransformSamples - 1 - k;
    const double c = tables.freq_cos[k];
    const double s = tables.freq_sin[k];
    const double xr = re[k] * c + im[k] * s;
    const double xi = im[k] * c - re[k] * s;
    const double yr = -re[j] * s - im[j] * c;
    const double yi = -re[j] * c + im[j] * s;
    // Rebuilds bins k and j from the folded sum and difference before the inverse FFT.
    t[k] = xr - yi;
    u[k] = xi + yr;
    t[j] = xr + yi;
    u[j] = yr - xi;
  }
  const int dims[1] = {kIsacTransformSamples};
  Fftns(1, dims, t, u, 1, -1.0, fft);
  for (int k = 0; k < kIsacTransformSamples; ++k) {
    // Undoes the time rotation and restores the scale: the sqrt(240) factor together with the
    // forward scale of 0.5 / sqrt(240) and the doubled folded bins returns the input level.
    const double c = tables.time_cos[k] * kIsacTransformSqrt240;
    const double s = tables.time_sin[k] * kIsacTransformSqrt240;
    lower[k] = t[k] * c - u[k] * s;
    upper[k] = u[k] * c + t[k] * s;
  }
}

}  // namespace vrtc
