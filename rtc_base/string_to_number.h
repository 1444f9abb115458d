// Strict conversion of text to numbers.
//
// Integers: the text must start with "-" or a decimal digit (so "", " 5" and
// "+5" are refused), must be consumed whole ("12a" is refused) and must fit the
// requested type. An unsigned type accepts a leading "-" only for the value 0
// ("-0" parses, "-1" does not).
// Floating point: the C library's rules (leading blanks are accepted), but the
// text must be non-empty, consumed whole and in range.
//
//   absl::optional<int> port = rtc::StringToNumber<int>("5060");
//   absl::optional<uint32_t> ssrc = rtc::StringToNumber<uint32_t>("ff00", 16);
//   absl::optional<double> gain = rtc::StringToNumber<double>("0.5");
#ifndef RTC_BASE_STRING_TO_NUMBER_H_
#define RTC_BASE_STRING_TO_NUMBER_H_

#include <stdint.h>

#include <limits>
#include <type_traits>

#include "absl/strings/string_view.h"
#include "absl/types/optional.h"

namespace rtc {
namespace string_to_number_internal {

absl::optional<int64_t> ParseSigned(absl::string_view text, int base);
absl::optional<uint64_t> ParseUnsigned(absl::string_view text, int base);

template <typename T>
absl::optional<T> ParseFloatingPoint(absl::string_view text);

extern template absl::optional<float> ParseFloatingPoint(absl::string_view text);
extern template absl::optional<double> ParseFloatingPoint(absl::string_view text);
extern template absl::optional<long double> ParseFloatingPoint(absl::string_view text);

}  // namespace string_to_number_internal

// Integral types other than bool. `base` is passed to strtoll/strtoull (so
// base 16 also accepts a "0x" prefix, and 0 picks the base from the prefix),
// but the first character must still be "-" or a decimal digit.
template <typename T>
typename std::enable_if<std::is_integral<T>::value && !std::is_same<T, bool>::value,
                        absl::optional<T>>::type
StringToNumber(absl::string_view text, int base = 10) {
  if (std::is_signed<T>::value) {
    absl::optional<int64_t> value = string_to_number_internal::ParseSigned(text, base);
    if (value && *value >= static_cast<int64_t>(std::numeric_limits<T>::min()) &&
        *value <= static_cast<int64_t>(std::numeric_limits<T>::max())) {
      return static_cast<T>(*value);
    }
  } else {
    absl::optional<uint64_t> value = string_to_number_internal::ParseUnsigned(text, base);
    if (value && *value <= static_cast<uint64_t>(std::numeric_limits<T>::max())) {
      return static_cast<T>(*value);
    }
  }
  return absl::nullopt;
}

// float, double and long double.
template <typename T>
typename std::enable_if<std::is_floating_point<T>::value, absl::optional<T>>::type
StringToNumber(absl::string_view text) {
  return string_to_number_internal::ParseFloatingPoint<T>(text);
}

}  // namespace rtc

#endif  // RTC_BASE_STRING_TO_NUMBER_H_
