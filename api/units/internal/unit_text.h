// The text form shared by the unit types: a whole number and its unit, as in
// "250 ms" or "64 kbps". Internal to api/units.
#ifndef API_UNITS_INTERNAL_UNIT_TEXT_H_
#define API_UNITS_INTERNAL_UNIT_TEXT_H_

#include <stdint.h>

#include <string>

#include "rtc_base/strings/string_builder.h"

namespace vrtc {
namespace units_internal {

inline std::string FormatWithUnit(int64_t value, const char* unit) {
  // A fixed 64-byte buffer holds any 64-bit value with its unit.
  char buffer[64];
  rtc::FixedStringBuilder text(buffer);
  text << static_cast<long long>(value) << " " << unit;
  return std::string(text.view());
}

}  // namespace units_internal
}  // namespace vrtc

#endif  // API_UNITS_INTERNAL_UNIT_TEXT_H_
