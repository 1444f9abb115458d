/*
 * Turns durations and time stamps into short text with a unit, for logs and for both ToString
 * members. Durations use the coarsest unit that shows them exactly, while time stamps are rounded
 * to milliseconds and printed in seconds when those milliseconds make whole seconds.
 */
#include <string>

#include "api/units/time_delta.h"
#include "api/units/timestamp.h"
#include "api/units/internal/unit_text.h"

namespace vrtc {

using units_internal::FormatWithUnit;

std::string TimeDeltaToString(TimeDelta value) {
  if (value.IsPlusInfinity()) return "+inf ms";
  if (value.IsMinusInfinity()) return "-inf ms";
  const int64_t us = value.us();
  // Zero stays in microseconds ("0 us"), and so does anything that is not whole milliseconds, such
  // as 1500 us.
  if (us == 0 || us % 1000 != 0) return FormatWithUnit(us, "us");
  const int64_t ms = value.ms();
  if (ms % 1000 == 0) return FormatWithUnit(ms / 1000, "s");
  return FormatWithUnit(ms, "ms");
}

std::string TimestampToString(Timestamp value) {
  if (value.IsPlusInfinity()) return "+inf ms";
  if (value.IsMinusInfinity()) return "-inf ms";
  const int64_t us = value.us();
  // Rounds halves up for non-negative values: 1499 us gives 1 ms and 1500 us gives 2 ms.
  const int64_t ms = (us + 500) / 1000;
  if (ms % 1000 == 0) return FormatWithUnit((us + 500000) / 1000000, "s");
  return FormatWithUnit(ms, "ms");
}

std::string TimeDelta::ToString() const { return TimeDeltaToString(*this); }

std::string Timestamp::ToString() const { return TimestampToString(*this); }

}  // namespace vrtc
