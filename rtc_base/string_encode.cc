/*
 * Converts bytes to and from hexadecimal text, splits and joins delimited text, and formats
 * numbers and booleans as text. Every hex overload forwards to one of the two pointer-and-length
 * HexEncodeWithDelimiter/HexDecodeWithDelimiter functions, where a delimiter of 0 means none.
 * SplitWithOptions builds on SplitString, and most number overloads go through FormatNumber, which
 * writes into a fixed 32-byte stack buffer. No state is kept between calls.
 */
#include "rtc_base/string_encode.h"

#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <utility>

#include "rtc_base/string_utils.h"

namespace rtc {
namespace {

// Indexed only by a nibble from 0 to 15, so the terminating NUL that makes this a 17-byte array is
// never read.
constexpr char kHexDigits[] = "0123456789abcdef";

// Accepts either case, so 'b' and 'B' both give 11; on false `*value` is left untouched.
bool HexDigitValue(char c, unsigned char* value) {
  if (c >= '0' && c <= '9') {
    *value = static_cast<unsigned char>(c - '0');
  } else if (c >= 'a' && c <= 'f') {
    *value = static_cast<unsigned char>(c - 'a' + 10);
  } else if (c >= 'A' && c <= 'F') {
    *value = static_cast<unsigned char>(c - 'A' + 10);
  } else {
    return false;
  }
  return true;
}

// Every conversion formats into a buffer of this size, so an over-long
// "%.<n>g" result is cut to 31 characters.
constexpr size_t kNumberBufferSize = 32;

// snprintf returns the length it would have needed, not what fit, so the result is clamped to the
// 31 characters actually in the buffer; a negative return is an encoding error and gives "".
template <typename T>
std::string FormatNumber(const char* format, T value) {
  char buffer[kNumberBufferSize];
  const int length = snprintf(buffer, sizeof(buffer), format, value);
  if (length < 0) return std::string();
  return std::string(buffer, std::min(static_cast<size_t>(length), sizeof(buffer) - 1));
}

}  // namespace

std::string HexEncode(absl::string_view bytes) {
  return HexEncodeWithDelimiter(bytes.data(), bytes.size(), 0);
}

std::string HexEncode(const char* bytes, size_t length) {
  return HexEncodeWithDelimiter(bytes, length, 0);
}

std::string HexEncodeWithDelimiter(absl::string_view bytes, char delimiter) {
  return HexEncodeWithDelimiter(bytes.data(), bytes.size(), delimiter);
}

// The early return for length 0 is needed before the reserve, where 3 * 0 - 1 would wrap around as
// size_t; for 3 bytes with ':' the reserve is 8 characters, as in "0a:ff:10".
std::string HexEncodeWithDelimiter(const char* bytes, size_t length, char delimiter) {
  std::string text;
  if (length == 0) return text;
  text.reserve(delimiter ? 3 * length - 1 : 2 * length);
  for (size_t i = 0; i < length; ++i) {
    if (delimiter && i > 0) text += delimiter;
    // The byte is read as unsigned so 0xff splits into 15 and 15 ("ff") instead of a sign-extended
    // value.
    const unsigned char byte = static_cast<unsigned char>(bytes[i]);
    text += kHexDigits[byte >> 4];
    text += kHexDigits[byte & 0x0f];
  }
  return text;
}

// The size check runs before anything is written. Each decoded byte consumes two digits plus a
// delimiter for every byte except the last, so at most `needed` bytes are ever written. When bad
// text is found partway, bytes decoded before it are already in `buffer` even though 0 is
// returned. Empty text also returns 0.
size_t HexDecodeWithDelimiter(char* buffer, size_t buflen, const char* text, size_t text_length,
                              char delimiter) {
  if (buflen == 0) return 0;
  // n bytes with a delimiter take 3n - 1 characters, so (5 + 1) / 3 = 2 for "0a:ff"; without one,
  // "0aff" gives 4 / 2 = 2.
  const size_t needed = delimiter ? (text_length + 1) / 3 : text_length / 2;
  if (buflen < needed) return 0;

  size_t text_pos = 0;
  size_t written = 0;
  while (text_pos < text_length) {
    // A lone digit or a trailing delimiter is left over.
    if (text_length - text_pos < 2) return 0;
    unsigned char high = 0;
    unsigned char low = 0;
    if (!HexDigitValue(text[text_pos], &high) || !HexDigitValue(text[text_pos + 1], &low)) {
      return 0;
    }
    buffer[written++] = static_cast<char>((high << 4) | low);
    text_pos += 2;
    // Another pair must follow a delimiter; a single character left over is
    // caught by the length test above.
    if (delimiter && text_length - text_pos > 1) {
      if (text[text_pos] != delimiter) return 0;
      ++text_pos;
    }
  }
  return written;
}

size_t HexDecodeWithDelimiter(char* buffer, size_t buflen, absl::string_view text,
                              char delimiter) {
  return HexDecodeWithDelimiter(buffer, buflen, text.data(), text.size(), delimiter);
}

size_t HexDecode(char* buffer, size_t buflen, absl::string_view text) {
  return HexDecodeWithDelimiter(buffer, buflen, text.data(), text.size(), 0);
}

// Each delimiter closes a field and the tail is always added, so n delimiters give n + 1 fields:
// "a,,b," gives "a", "", "b", "".
size_t SplitString(absl::string_view text, char delimiter, std::vector<std::string>* fields) {
  fields->clear();
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == delimiter) {
      fields->emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  fields->emplace_back(text.substr(start));
  return fields->size();
}

// Running i up to text.size() treats the end of the text as one more delimiter, and only non-empty
// spans are kept, so ",a,,b," gives "a", "b".
size_t Tokenize(absl::string_view text, char delimiter, std::vector<std::string>* fields) {
  fields->clear();
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == delimiter) {
      if (i > start) fields->emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return fields->size();
}

// find locates the first delimiter, then the while loop skips the rest of that run only; later
// delimiters stay in `rest`, so "a:::b:c" gives "a" and "b:c".
bool SplitAtFirst(absl::string_view text, char delimiter, std::string* token, std::string* rest) {
  const size_t first = text.find(delimiter);
  if (first == absl::string_view::npos) return false;
  size_t after = first;
  while (after < text.size() && text[after] == delimiter) ++after;
  *token = std::string(text.substr(0, first));
  *rest = std::string(text.substr(after));
  return true;
}

std::vector<std::string> SplitWithOptions(absl::string_view text, char delimiter, bool trim,
                                          bool skip_empty) {
  std::vector<std::string> fields;
  SplitString(text, delimiter, &fields);
  std::vector<std::string> kept;
  kept.reserve(fields.size());
  // Trimming happens before the emptiness test, so a field of blanks is dropped when both flags
  // are set; fields are moved, not copied, into `kept`.
  for (std::string& field : fields) {
    if (trim) field = string_trim(field);
    if (skip_empty && field.empty()) continue;
    kept.push_back(std::move(field));
  }
  return kept;
}

// Because SplitString keeps empty fields, joining its output with the same delimiter gives back
// the original text.
std::string JoinStrings(const std::vector<std::string>& fields, char delimiter) {
  std::string joined;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) joined += delimiter;
    joined += fields[i];
  }
  return joined;
}

// Each overload passes the printf conversion matching its argument type, which the variadic
// snprintf call needs to read the value correctly.
std::string ToString(unsigned short value) { return FormatNumber("%hu", value); }
std::string ToString(int value) { return FormatNumber("%d", value); }
std::string ToString(unsigned int value) { return FormatNumber("%u", value); }
std::string ToString(long value) { return FormatNumber("%ld", value); }
std::string ToString(unsigned long value) { return FormatNumber("%lu", value); }
std::string ToString(long long value) { return FormatNumber("%lld", value); }
std::string ToString(unsigned long long value) { return FormatNumber("%llu", value); }
std::string ToString(double value) { return FormatNumber("%g", value); }
std::string ToString(long double value) { return FormatNumber("%Lg", value); }

// Calls snprintf directly because the precision is an extra argument that FormatNumber does not
// pass; "%.40g" of 1.0 / 3 is cut to 31 characters.
std::string ToString(double value, int significant_digits) {
  // "%.*g" is "%.<n>g" for every n >= 0 and treats a negative n as absent
  // instead of producing a malformed format.
  char buffer[kNumberBufferSize];
  const int length = snprintf(buffer, sizeof(buffer), "%.*g", significant_digits, value);
  if (length < 0) return std::string();
  return std::string(buffer, std::min(static_cast<size_t>(length), sizeof(buffer) - 1));
}

std::string BoolToString(bool value) { return value ? "true" : "false"; }

// Only the low 32 bits survive the uint32_t cast, so pointers differing only above bit 31 print
// the same; nullptr prints "0".
std::string PointerToString(const void* pointer) {
  return FormatNumber("%x", static_cast<unsigned int>(
                                static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer))));
}

// The match is exact and case-sensitive: "True" or " true" return false with `*value` unchanged.
bool FromString(absl::string_view text, bool* value) {
  if (text == "true") {
    *value = true;
  } else if (text == "false") {
    *value = false;
  } else {
    return false;
  }
  return true;
}

}  // namespace rtc
