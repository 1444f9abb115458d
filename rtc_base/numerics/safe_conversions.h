// Conversions that clamp instead of wrapping, and a division that must be
// exact.
//
//   int32_t sum = rtc::SaturatedCastToInt(sum64);         // clamps to int32
//   int16_t pcm = rtc::SaturatedFloatToInt16(gain * x);   // clamps, truncates
//   int ms = rtc::SaturatedDoubleToInt(estimate + 0.5);   // clamps, truncates
//   size_t per_block = rtc::CheckedDivExact(rate * 10, 1000);
//
// A NaN cannot be clamped: converting one is a programming error and stops
// the process with the fatal check "FATAL()".
#ifndef RTC_BASE_NUMERICS_SAFE_CONVERSIONS_H_
#define RTC_BASE_NUMERICS_SAFE_CONVERSIONS_H_

#include <stdint.h>

#include <cmath>
#include <limits>

#include "rtc_base/checks.h"

namespace rtc {

// `value` clamped to [-2147483648, 2147483647].
inline int32_t SaturatedCastToInt(int64_t value) {
  if (value > std::numeric_limits<int32_t>::max())
    return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min())
    return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// `value` clamped to [-32768, 32767] and truncated toward zero. Fatal for NaN.
inline int16_t SaturatedFloatToInt16(float value) {
  if (std::isnan(value))
    RTC_FATAL() << "NaN has no 16-bit value";
  if (value >= 32767.0f)
    return 32767;
  if (value <= -32768.0f)
    return -32768;
  return static_cast<int16_t>(value);
}

// `value` clamped to the int32 range and truncated toward zero. Fatal for NaN.
inline int32_t SaturatedDoubleToInt(double value) {
  if (std::isnan(value))
    RTC_FATAL() << "NaN has no integer value";
  if (value >= 2147483647.0)
    return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0)
    return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// a / b; fatal check "a % b == 0" when b does not divide a.
template <typename T>
T CheckedDivExact(T a, T b) {
  RTC_CHECK(a % b == 0) << a << " is not evenly divisible by " << b;
  return a / b;
}

}  // namespace rtc

#endif  // RTC_BASE_NUMERICS_SAFE_CONVERSIONS_H_
