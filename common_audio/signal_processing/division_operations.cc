// Integer and fixed-point division.

#include <cstdint>

#include "common_audio/signal_processing/internal/spl_namespace.h"
#include "common_audio/signal_processing/internal/wrapping.h"
#include "common_audio/signal_processing/signal_processing_library.h"

NORVANE_SPL_NAMESPACE_BEGIN

int32_t VrtcSpl_DivW32W16(int32_t num, int16_t den) {
  if (den == 0)
    return INT32_MAX;
  // INT32_MIN / -1 does not fit; its saturated value is what callers expect.
  if (num == INT32_MIN && den == -1)
    return INT32_MAX;
  return num / den;
}

int32_t VrtcSpl_DivResultInQ31(int32_t num, int32_t den) {
  if (num == 0)
    return 0;
  const bool negative = (num < 0) != (den < 0);
  // Magnitudes in unsigned arithmetic so that INT32_MIN and the doubling of
  // the remainder cannot overflow.
  uint32_t remainder = num < 0 ? 0u - static_cast<uint32_t>(num) : static_cast<uint32_t>(num);
  const uint32_t divisor = den < 0 ? 0u - static_cast<uint32_t>(den) : static_cast<uint32_t>(den);
  uint32_t quotient = 0;
  for (int step = 0; step < 31; ++step) {
    quotient <<= 1;
    remainder <<= 1;
    if (remainder >= divisor) {
      remainder -= divisor;
      ++quotient;
    }
  }
  return negative ? static_cast<int32_t>(0u - quotient) : static_cast<int32_t>(quotient);
}

int32_t VrtcSpl_DivW32HiLow(int32_t num, int16_t den_hi, int16_t den_low) {
  using vrtc_spl_internal::WrapAdd;
  using vrtc_spl_internal::WrapMul;
  using vrtc_spl_internal::WrapShl;
  using vrtc_spl_internal::WrapSub;
  // A 16-bit reciprocal of the high half, in Q14.
  const int16_t approx = static_cast<int16_t>(VrtcSpl_DivW32W16(536870911, den_hi));
  // 2 - den * approx in Q30.
  int32_t t = WrapMul(2, WrapAdd(den_hi * approx, (den_low * approx) >> 15));
  t = WrapSub(INT32_MAX, t);
  const int16_t t_hi = static_cast<int16_t>(t >> 16);
  const int16_t t_low = static_cast<int16_t>(WrapSub(t, WrapShl(t_hi, 16)) >> 1);
  // One Newton step: 1 / den in Q29.
  const int32_t r = WrapMul(2, WrapAdd(t_hi * approx, (t_low * approx) >> 15));
  const int16_t r_hi = static_cast<int16_t>(r >> 16);
  const int16_t r_low = static_cast<int16_t>(WrapSub(r, WrapShl(r_hi, 16)) >> 1);
  const int16_t n_hi = static_cast<int16_t>(num >> 16);
  const int16_t n_low = static_cast<int16_t>(WrapSub(num, WrapShl(n_hi, 16)) >> 1);
  // num / den in Q31.
  const int32_t q = WrapAdd(WrapAdd(n_hi * r_hi, (n_hi * r_low) >> 15), (n_low * r_hi) >> 15);
  return WrapShl(q, 3);
}

NORVANE_SPL_NAMESPACE_END
