/*
 * Turns data rates and sizes into log text: infinities become fixed strings, and finite values
 * become a whole number and unit from FormatWithUnit. The ToString members forward here, so both
 * spellings print alike.
 */
#include <string>

#include "api/units/data_rate.h"
#include "api/units/data_size.h"
#include "api/units/internal/unit_text.h"

namespace vrtc {

using units_internal::FormatWithUnit;

std::string DataRateToString(DataRate value) {
  if (value.IsPlusInfinity()) return "+inf bps";
  if (value.IsMinusInfinity()) return "-inf bps";
  const int64_t bps = value.bps();
  // Only exact thousands go to kbps, so no text ever rounds a rate away.
  if (bps != 0 && bps % 1000 == 0) return FormatWithUnit(bps / 1000, "kbps");
  // Zero and rates like 1500 bps land here, printed exactly in bits.
  return FormatWithUnit(bps, "bps");
}

std::string DataSizeToString(DataSize value) {
  if (value.IsPlusInfinity()) return "+inf bytes";
  if (value.IsMinusInfinity()) return "-inf bytes";
  return FormatWithUnit(value.bytes(), "bytes");
}

std::string DataRate::ToString() const { return DataRateToString(*this); }

std::string DataSize::ToString() const { return DataSizeToString(*this); }

}  // namespace vrtc
