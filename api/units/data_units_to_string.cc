#include <string>

#include "api/units/data_rate.h"
#include "api/units/data_size.h"
#include "rtc_base/strings/string_builder.h"

namespace vrtc {

namespace {

// A fixed 64-byte buffer holds any 64-bit value with its unit.
constexpr size_t kTextBufferSize = 64;

std::string FormatWithUnit(int64_t value, const char* unit) {
  char buffer[kTextBufferSize];
  rtc::FixedStringBuilder text(buffer);
  text << static_cast<long long>(value) << " " << unit;
  return std::string(text.view());
}

}  // namespace

std::string DataRateToString(DataRate value) {
  if (value.IsPlusInfinity()) return "+inf bps";
  if (value.IsMinusInfinity()) return "-inf bps";
  const int64_t bps = value.bps();
  // Only exact thousands go to kbps, so no text ever rounds a rate away.
  if (bps != 0 && bps % 1000 == 0) return FormatWithUnit(bps / 1000, "kbps");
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
