/*
 * Turns parameter text such as "300kbps", "1.5s" or "inf" into DataRate and TimeDelta values.
 * ParseValueWithUnit splits the text into a number and a unit suffix. The rate and time parsers
 * scale the number by that unit into bits per second or microseconds, and ToInt64 keeps infinities
 * and out-of-range products from reaching an undefined conversion. The ParseTypedParameter
 * specializations send the generic field-trial parsers to these functions.
 */
#include "rtc_base/experiments/field_trial_units.h"

#include <stdio.h>

#include <cmath>
#include <limits>

namespace vrtc {
namespace {

// Infinities become the extreme 64-bit values; finite values are truncated.
int64_t ToInt64(double value) {
  if (std::isinf(value)) {
    return value > 0 ? std::numeric_limits<int64_t>::max()
                     : std::numeric_limits<int64_t>::min();
  }
  if (std::isnan(value) || value >= 9.2233720368547758e18 || value <= -9.2233720368547758e18) {
    // Out of range for the integer: clamp instead of undefined conversion.
    if (std::isnan(value)) return 0;
    return value > 0 ? std::numeric_limits<int64_t>::max()
                     : std::numeric_limits<int64_t>::min();
  }
  // The cast truncates toward zero, so 1.9 gives 1 and -1.9 gives -1.
  return static_cast<int64_t>(value);
}

}  // namespace

absl::optional<ValueWithUnit> ParseValueWithUnit(std::string str) {
  // Infinities are matched as exact text before the number scan and carry no unit, so the rate and
  // time parsers read them as kilobits and milliseconds and ToInt64 clamps the scaled result.
  if (str == "inf") return ValueWithUnit{std::numeric_limits<double>::infinity(), ""};
  if (str == "-inf") return ValueWithUnit{-std::numeric_limits<double>::infinity(), ""};
  double value;
  char unit[8]{0};
  // The unit is the non-blank text after the number, cut to 7 characters so it fits the zeroed
  // buffer. "2s" gives 2 and "s", "40" gives 40 and an empty unit, and text with no leading number
  // yields nothing.
  if (sscanf(str.c_str(), "%lf%7s", &value, unit) < 1) return absl::nullopt;
  return ValueWithUnit{value, unit};
}

absl::optional<DataRate> ParseDataRateValue(std::string str) {
  absl::optional<ValueWithUnit> result = ParseValueWithUnit(std::move(str));
  if (!result) return absl::nullopt;
  // No unit means kilobits: "300" gives 300 * 1000 = 300000 bits per second.
  if (result->unit.empty() || result->unit == "kbps") return DataRate::BitsPerSec(ToInt64(result->value * 1000));
  if (result->unit == "bps") return DataRate::BitsPerSec(ToInt64(result->value));
  return absl::nullopt;
}

absl::optional<TimeDelta> ParseTimeDeltaValue(std::string str) {
  absl::optional<ValueWithUnit> result = ParseValueWithUnit(std::move(str));
  if (!result) return absl::nullopt;
  if (result->unit == "s" || result->unit == "seconds")
    return TimeDelta::Micros(ToInt64(result->value * 1000000));
  if (result->unit == "us") return TimeDelta::Micros(ToInt64(result->value));
  // A bare number is milliseconds: "40" becomes 40000 microseconds, while "1.5s" above becomes
  // 1500000.
  if (result->unit.empty() || result->unit == "ms")
    return TimeDelta::Micros(ToInt64(result->value * 1000));
  return absl::nullopt;
}

template <>
absl::optional<DataRate> ParseTypedParameter<DataRate>(std::string str) {
  return ParseDataRateValue(std::move(str));
}

template <>
absl::optional<TimeDelta> ParseTypedParameter<TimeDelta>(std::string str) {
  return ParseTimeDeltaValue(std::move(str));
}

}  // namespace vrtc
