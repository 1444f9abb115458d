#include <string>

#include "api/units/time_delta.h"
#include "api/units/timestamp.h"
#include "rtc_base/strings/string_builder.h"

namespace vrtc {

namespace {

// Both texts are short; a fixed 64-byte buffer holds any 64-bit value.
constexpr size_t kTextBufferSize = 64;

std::string FormatWithUnit(int64_t value, const char* unit) {
  char buffer[kTextBufferSize];
  rtc::FixedStringBuilder text(buffer);
  text << static_cast<long long>(value) << " " << unit;
  return std::string(text.view());
}

}  // namespace

std::string TimeDeltaToString(TimeDelta value) {
  if (value.IsPlusInfinity()) return "+inf ms";
  if (value.IsMinusInfinity()) return "-inf ms";
  const int64_t us = value.us();
  if (us == 0 || us % 1000 != 0) return FormatWithUnit(us, "us");
  const int64_t ms = value.ms();
  if (ms % 1000 == 0) return FormatWithUnit(ms / 1000, "s");
  return FormatWithUnit(ms, "ms");
}

std::string TimestampToString(Timestamp value) {
  if (value.IsPlusInfinity()) return "+inf ms";
  if (value.IsMinusInfinity()) return "-inf ms";
  const int64_t us = value.us();
  const int64_t ms = (us + 500) / 1000;
  if (ms % 1000 == 0) return FormatWithUnit((us + 500000) / 1000000, "s");
  return FormatWithUnit(ms, "ms");
}

std::string TimeDelta::ToString() const { return TimeDeltaToString(*this); }

std::string Timestamp::ToString() const { return TimestampToString(*this); }

}  // namespace vrtc
