// The Levinson recursion in fixed point: autocorrelation to predictor and
// reflection coefficients. Every 32-bit quantity is carried as a high and a
// low 16-bit half so that the products stay within 32 bits.

#include <cstddef>
#include <cstdint>

#include "common_audio/signal_processing/internal/spl_namespace.h"
#include "common_audio/signal_processing/internal/wrapping.h"
#include "common_audio/signal_processing/signal_processing_library.h"
#include "rtc_base/checks.h"

NORVANE_SPL_NAMESPACE_BEGIN

namespace {

using vrtc_spl_internal::WrapAdd;
using vrtc_spl_internal::WrapShl;
using vrtc_spl_internal::WrapSub;

constexpr size_t kSplMaxLpcOrder = 20;

// A 32-bit value as its high half and its low half (the next 15 bits).
struct SplHiLow {
  int16_t hi;
  int16_t low;
};

SplHiLow SplSplit(int32_t value) {
  SplHiLow parts;
  parts.hi = static_cast<int16_t>(value >> 16);
  parts.low = static_cast<int16_t>(WrapSub(value, WrapShl(parts.hi, 16)) >> 1);
  return parts;
}

int32_t SplJoin(SplHiLow parts) {
  return WrapAdd(WrapShl(parts.hi, 16), WrapShl(parts.low, 1));
}

// a * b for two split values, in the Q of their sum minus 31, as the
// three-term product of the halves.
int32_t SplMulHiLow(SplHiLow a, SplHiLow b) {
  return WrapShl(WrapAdd(WrapAdd(a.hi * b.hi, (a.hi * b.low) >> 15), (a.low * b.hi) >> 15), 1);
}

int32_t SplAbs(int32_t value) {
  if (value == INT32_MIN)
    return INT32_MAX;
  return value < 0 ? -value : value;
}

// 1 - K^2 in Q31 for a reflection coefficient K in Q31.
int32_t SplOneMinusSquare(SplHiLow k) {
  const int32_t square = WrapShl(WrapAdd((k.hi * k.low) >> 14, k.hi * k.hi), 1);
  return WrapSub(INT32_MAX, SplAbs(square));
}

}  // namespace

int16_t VrtcSpl_LevinsonDurbin(const int32_t* R, int16_t* A, int16_t* K, size_t order) {
  RTC_CHECK(order <= kSplMaxLpcOrder);
  if (order == 0) {
    A[0] = 4096;
    return 1;
  }
  SplHiLow r[kSplMaxLpcOrder + 1];
  SplHiLow a[kSplMaxLpcOrder + 1];
  SplHiLow a_updated[kSplMaxLpcOrder + 1];

  // Normalise the autocorrelation by the shift that brings R[0] to full range.
  const int16_t norm = VrtcSpl_NormW32(R[0]);
  for (size_t i = 0; i <= order; ++i)
    r[i] = SplSplit(WrapShl(R[i], norm));

  // K = -R[1] / R[0] in Q31.
  const int32_t r1 = SplJoin(r[1]);
  int32_t k = VrtcSpl_DivW32HiLow(SplAbs(r1), r[0].hi, r[0].low);
  if (r1 > 0)
    k = -k;
  SplHiLow k_parts = SplSplit(k);
  K[0] = k_parts.hi;
  // A[1] = K in Q27.
  a[1] = SplSplit(k >> 4);

  // Prediction error alpha = R[0] * (1 - K^2), normalised, its exponent kept.
  int32_t alpha = SplMulHiLow(r[0], SplSplit(SplOneMinusSquare(k_parts)));
  int alpha_exponent = VrtcSpl_NormW32(alpha);
  alpha = WrapShl(alpha, alpha_exponent);
  SplHiLow alpha_parts = SplSplit(alpha);

  for (size_t i = 2; i <= order; ++i) {
    // R[i] + sum of R[j] * A[i - j] for j = 1 .. i - 1, with A in Q27.
    int32_t sum = 0;
    for (size_t j = 1; j < i; ++j)
      sum = WrapAdd(sum, SplMulHiLow(r[j], a[i - j]));
    sum = WrapShl(sum, 4);
    sum = WrapAdd(sum, SplJoin(r[i]));

    // K = -sum / alpha, de-normalised by alpha's exponent; saturated when the
    // shift would overflow.
    int32_t quotient = VrtcSpl_DivW32HiLow(SplAbs(sum), alpha_parts.hi, alpha_parts.low);
    if (sum > 0)
      quotient = -quotient;
    const int16_t quotient_norm = VrtcSpl_NormW32(quotient);
    if (alpha_exponent <= quotient_norm || quotient == 0)
      quotient = WrapShl(quotient, alpha_exponent);
    else
      quotient = quotient > 0 ? INT32_MAX : INT32_MIN;
    k_parts = SplSplit(quotient);
    K[i - 1] = k_parts.hi;

    // Unstable: the filter would not be minimum-phase.
    if (k_parts.hi > 32750 || k_parts.hi < -32750)
      return 0;

    // A[j] += K * A[i - j]; A[i] = K.
    for (size_t j = 1; j < i; ++j) {
      const int32_t updated = WrapAdd(SplJoin(a[j]), SplMulHiLow(k_parts, a[i - j]));
      a_updated[j] = SplSplit(updated);
    }
    a_updated[i] = SplSplit(quotient >> 4);

    // alpha *= 1 - K^2, renormalised.
    int32_t next_alpha = SplMulHiLow(alpha_parts, SplSplit(SplOneMinusSquare(k_parts)));
    const int16_t alpha_norm = VrtcSpl_NormW32(next_alpha);
    next_alpha = WrapShl(next_alpha, alpha_norm);
    alpha_parts = SplSplit(next_alpha);
    alpha_exponent += alpha_norm;

    for (size_t j = 1; j <= i; ++j)
      a[j] = a_updated[j];
  }

  // A from Q27 to Q12, rounded.
  A[0] = 4096;
  for (size_t i = 1; i <= order; ++i)
    A[i] = static_cast<int16_t>(WrapAdd(WrapShl(SplJoin(a[i]), 1), 32768) >> 16);
  return 1;
}

NORVANE_SPL_NAMESPACE_END
