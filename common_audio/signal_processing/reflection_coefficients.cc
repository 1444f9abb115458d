// Conversions between autocorrelation, reflection coefficients and
// direct-form predictors.

#include <cstdint>
#include <cstdlib>

#include "common_audio/signal_processing/internal/spl_namespace.h"
#include "common_audio/signal_processing/signal_processing_library.h"

// Converts an autocorrelation sequence into Q15 reflection coefficients with a fixed-point Schur
// recursion, and converts reflection coefficients into a Q12 direct-form predictor with the
// step-up recursion. Both routines clamp the order to 14, and their stack arrays are sized for
// that. The coefficients that the first routine writes are the input format that the second
// routine reads.
NORVANE_SPL_NAMESPACE_BEGIN

namespace {

// Both routines clamp order to this value, which bounds the stack arrays p, w and updated at 15
// entries.
constexpr int kSplMaxReflectionOrder = 14;

// (a * b + 0.5) in Q15, saturated to 16 bits.
int16_t SplMulRoundQ15(int16_t a, int16_t b) {
  // Example: a = b = 16384 (0.5) gives (268435456 + 16384) >> 15 = 8192, which is 0.25.
  return VrtcSpl_SatW32ToW16((static_cast<int32_t>(a) * b + 16384) >> 15);
}

}  // namespace

void VrtcSpl_AutoCorrToReflCoef(const int32_t* R, int order, int16_t* K) {
  if (order <= 0)
    return;
  if (order > kSplMaxReflectionOrder)
    order = kSplMaxReflectionOrder;

  // Normalise to 16 bits by the shift that brings R[0] to full range.
  const int16_t norm = VrtcSpl_NormW32(R[0]);
  int16_t p[kSplMaxReflectionOrder + 1];
  int16_t w[kSplMaxReflectionOrder + 1];
  for (int i = 0; i <= order; ++i) {
    // Shifting as uint32_t keeps the shift free of signed overflow. Every lag gets the same shift,
    // so the ratios between the lags are kept, and the top 16 bits go to p.
    const int32_t scaled = static_cast<int32_t>(static_cast<uint32_t>(R[i]) << norm);
    p[i] = static_cast<int16_t>(scaled >> 16);
    w[i] = p[i];
  }

  // Schur recursion.
  for (int n = 1; n <= order; ++n) {
    const int32_t magnitude = std::abs(static_cast<int32_t>(p[1]));
    // A first lag larger than p[0] would need |k| of at least 1, which the 15-bit quotient cannot
    // hold, so coefficients n-1 through order-1 are zeroed.
    if (p[0] < magnitude) {
      // The remaining coefficients cannot be estimated: leave them at 0.
      for (int i = n - 1; i < order; ++i)
        K[i] = 0;
      return;
    }
    int16_t k = 0;
    if (p[1] != 0) {
      // magnitude / p[0] in Q15 by 15 steps of long division.
      int32_t remainder = magnitude;
      // Each step doubles the remainder and takes one quotient bit. Because magnitude <= p[0], k
      // falls in 0..32767. Example: magnitude 1 and p[0] 2 give 16384 (0.5).
      for (int step = 0; step < 15; ++step) {
        k = static_cast<int16_t>(k << 1);
        remainder <<= 1;
        if (remainder >= p[0]) {
          remainder -= p[0];
          ++k;
        }
      }
      // k takes the opposite sign to p[1].
      if (p[1] > 0)
        k = static_cast<int16_t>(-k);
    }
    K[n - 1] = k;
    // The last coefficient needs no update of p and w.
    if (n == order)
      return;

    p[0] = VrtcSpl_SatW32ToW16(p[0] + SplMulRoundQ15(p[1], k));
    for (int i = 1; i <= order - n; ++i) {
      const int16_t next_p = p[i + 1];
      // p[i] takes the next lag's value, so p[1] is always the lag that the next k divides.
      p[i] = VrtcSpl_SatW32ToW16(next_p + SplMulRoundQ15(w[i], k));
      w[i] = VrtcSpl_SatW32ToW16(w[i] + SplMulRoundQ15(next_p, k));
    }
  }
}

void VrtcSpl_ReflCoefToLpc(const int16_t* K, int order, int16_t* A) {
  if (order > kSplMaxReflectionOrder)
    order = kSplMaxReflectionOrder;
  // A[0] is 1.0 in Q12, and K is Q15, so K >> 3 is Q12.
  A[0] = 4096;
  if (order <= 0)
    return;
  int16_t updated[kSplMaxReflectionOrder + 1];
  A[1] = static_cast<int16_t>(K[0] >> 3);
  for (int m = 1; m < order; ++m) {
    updated[m + 1] = static_cast<int16_t>(K[m] >> 3);
    for (int i = 1; i <= m; ++i)
      updated[i] = static_cast<int16_t>(A[i] + ((static_cast<int32_t>(A[m + 1 - i]) * K[m]) >> 15));
    for (int i = 1; i <= m + 1; ++i)
      A[i] = updated[i];
  }
}

NORVANE_SPL_NAMESPACE_END
