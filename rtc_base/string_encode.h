// Text utilities used across the media stack: hexadecimal encoding and
// decoding, splitting and joining, and conversions between numbers and text.
//
//   rtc::HexEncodeWithDelimiter(bytes, 2, ':');         // "0a:ff"
//   char out[2];
//   rtc::HexDecodeWithDelimiter(out, 2, "0a:ff", 5, ':');  // 2 (0 on failure)
//
//   std::vector<std::string> fields;
//   rtc::SplitString("a,,b", ',', &fields);             // {"a", "", "b"}
//   rtc::Tokenize("a,,b", ',', &fields);                // {"a", "b"}
//
//   rtc::ToString(42);                                  // "42"
//   int port = 0;
//   if (!rtc::FromString("5060", &port)) { ... }        // strict, see below
#ifndef RTC_BASE_STRING_ENCODE_H_
#define RTC_BASE_STRING_ENCODE_H_

#include <stddef.h>

#include <string>
#include <type_traits>
#include <vector>

#include "absl/strings/string_view.h"
#include "absl/types/optional.h"
#include "rtc_base/string_to_number.h"

namespace rtc {

// Hexadecimal -----------------------------------------------------------------

// Two lower-case digits per byte, high nibble first. With a delimiter other
// than 0, one delimiter goes between bytes (none after the last), giving
// 3 * length - 1 characters instead of 2 * length.
std::string HexEncode(absl::string_view bytes);
std::string HexEncode(const char* bytes, size_t length);
std::string HexEncodeWithDelimiter(const char* bytes, size_t length, char delimiter);
std::string HexEncodeWithDelimiter(absl::string_view bytes, char delimiter);

// Decodes `text` (digits in either case, pairs separated by `delimiter`
// when it is not 0) into `buffer`. Returns the number of bytes written, or 0
// when `buflen` is 0 or too small for the text, a character is not a hex
// digit, a lone digit is left over, a pair is not followed by the delimiter,
// or the text ends in a delimiter.
size_t HexDecodeWithDelimiter(char* buffer, size_t buflen, const char* text, size_t text_length,
                              char delimiter);
size_t HexDecodeWithDelimiter(char* buffer, size_t buflen, absl::string_view text,
                              char delimiter);
size_t HexDecode(char* buffer, size_t buflen, absl::string_view text);

// Splitting and joining -------------------------------------------------------

// Clears `fields` and fills it with the pieces of `text` between delimiters,
// keeping empty ones ("" gives one empty field). Returns the field count.
size_t SplitString(absl::string_view text, char delimiter, std::vector<std::string>* fields);

// As SplitString, but empty fields are dropped ("" gives none).
size_t Tokenize(absl::string_view text, char delimiter, std::vector<std::string>* fields);

// False, leaving `token` and `rest` alone, when `delimiter` does not occur.
// Otherwise `token` is the text before the first delimiter and `rest` the text
// after the whole run of delimiters that starts there: "a::b" gives "a", "b".
bool SplitAtFirst(absl::string_view text, char delimiter, std::string* token, std::string* rest);

// The fields of `text`, each trimmed of blanks, tabs, CR and LF when `trim` is
// set, and without the empty ones (after trimming) when `skip_empty` is set. A
// trailing delimiter gives a final empty field.
std::vector<std::string> SplitWithOptions(absl::string_view text, char delimiter, bool trim,
                                          bool skip_empty);

// The fields with `delimiter` between them; no fields give "".
std::string JoinStrings(const std::vector<std::string>& fields, char delimiter);

// Numbers to text ---------------------------------------------------------------

// printf forms: "%hu", "%d", "%u", "%ld", "%lu", "%lld", "%llu", "%g", "%Lg".
std::string ToString(unsigned short value);
std::string ToString(int value);
std::string ToString(unsigned int value);
std::string ToString(long value);
std::string ToString(unsigned long value);
std::string ToString(long long value);
std::string ToString(unsigned long long value);
std::string ToString(double value);
std::string ToString(long double value);
// "%.<significant_digits>g".
std::string ToString(double value, int significant_digits);

// "true" or "false".
std::string BoolToString(bool value);

// The pointer's low 32 bits in lower-case hex without prefix ("%x"): an
// identifier for log lines, not an address to parse back.
std::string PointerToString(const void* pointer);

// Text to numbers ---------------------------------------------------------------

// Each returns false and leaves `*value` unchanged when `text` is not a valid
// value of the type (see rtc_base/string_to_number.h for the rules).

// Exactly "true" or "false".
bool FromString(absl::string_view text, bool* value);

template <typename T>
typename std::enable_if<std::is_arithmetic<T>::value && !std::is_same<T, bool>::value, bool>::type
FromString(absl::string_view text, T* value) {
  absl::optional<T> parsed = StringToNumber<T>(text);
  if (!parsed) return false;
  *value = *parsed;
  return true;
}

}  // namespace rtc

#endif  // RTC_BASE_STRING_ENCODE_H_
