// Square roots: a fast series approximation and an exact floor.
//
// The series is evaluated in wrapping 32-bit arithmetic: its intermediate
// terms are defined modulo 2^32, so the arithmetic goes through uint32_t.

#include <cstdint>

#include "common_audio/signal_processing/internal/spl_namespace.h"
#include "common_audio/signal_processing/signal_processing_library.h"

NORVANE_SPL_NAMESPACE_BEGIN

namespace {

int32_t SplWrap(int64_t value) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

// Series for the square root of `in` (Q31, 0.5 <= in < 1): a Taylor series
// in x/2 = (in - 1) / 2.
int32_t SplSqrtSeries(int32_t in) {
  const int16_t x_half = static_cast<int16_t>((in / 2 - (1 << 30)) >> 16);
  const int32_t x2 = 2 * x_half * x_half;
  int32_t b = in / 2 + (1 << 30) - x2 / 2;
  const int32_t minus_x2_high = (-x2) >> 16;
  const int16_t t4 =
      static_cast<int16_t>((2 * static_cast<int64_t>(minus_x2_high) * minus_x2_high) >> 16);
  // 40960 and 57344 are 0.625 and 0.875 in Q15, doubled.
  b = SplWrap(static_cast<int64_t>(b) - 40960 * t4);
  const int16_t t5 = static_cast<int16_t>((2 * x_half * t4) >> 16);
  b = SplWrap(static_cast<int64_t>(b) + 57344 * t5);
  b = SplWrap(static_cast<int64_t>(b) + x_half * static_cast<int16_t>(x2 >> 16));
  b = SplWrap(static_cast<int64_t>(b) + 32768);
  return b;
}

}  // namespace

int32_t VrtcSpl_Sqrt(int32_t value) {
  if (value == 0)
    return 0;
  int32_t a = value;
  if (a < 0)
    a = a == INT32_MIN ? INT32_MAX : -a;

  const int16_t shift = VrtcSpl_NormW32(a);
  a = SplWrap(static_cast<int64_t>(a) << shift);
  if (a < 2147450880)
    a += 32768;  // Round to the upper 16 bits.
  else
    a = INT32_MAX;
  const int16_t x_norm = static_cast<int16_t>(a >> 16);
  const int16_t result_shift = static_cast<int16_t>(shift / 2);

  int32_t in = static_cast<int32_t>(x_norm) * 65536;
  if (in < 0)
    in = in == INT32_MIN ? INT32_MAX : -in;
  const int32_t b = SplSqrtSeries(in);

  if ((shift & 1) == 0) {
    // Multiply by 1/sqrt(2) (46340 = 1/sqrt(2) in Q15, doubled) for an even
    // normalisation shift.
    const int16_t t = static_cast<int16_t>(b >> 16);
    a = static_cast<int32_t>(((static_cast<int64_t>(46340) * t + 32768) & 0x7FFF0000) >> 15);
  } else {
    a = b >> 16;
  }
  return (a & 0xFFFF) >> result_shift;
}

int32_t VrtcSpl_SqrtFloor(int32_t value) {
  if (value <= 0)
    return 0;
  uint32_t remainder = static_cast<uint32_t>(value);
  uint32_t root = 0;
  for (uint32_t bit = 1u << 30; bit != 0; bit >>= 2) {
    if (remainder >= root + bit) {
      remainder -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
  }
  return static_cast<int32_t>(root);
}

NORVANE_SPL_NAMESPACE_END
