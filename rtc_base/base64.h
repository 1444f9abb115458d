// Base64 (standard alphabet, "=" padding) encoding, and decoding with
// selectable strictness.
//
//   std::string text;
//   rtc::Base64Encode("abc", 3, &text);                       // "YWJj"
//
//   std::vector<uint8_t> key;
//   if (!rtc::Base64DecodeFromArray(text.data(), text.size(),
//                                   rtc::kBase64DecodeStrict, &key, nullptr)) {
//     ...  // not canonical Base64
//   }
//
// Decode flags: add one value from each group.
//   parsing      1 strict: whitespace or any invalid character ends the input
//                2 whitespace is skipped; an invalid character ends the input
//                3 every character outside the alphabet is skipped
//                0 as 2
//   padding      4 required: a final group without its "=" fails
//                8 optional
//               12 forbidden: "=" is an invalid character
//                0 as 8
//   termination 16 the whole input must be consumed
//               32 decoding may stop at the first character that ends the input
//               48 as 32, and the unused low bits of an incomplete final group
//                  may be non-zero
//                0 as 32
// kBase64DecodeStrict (1 + 4 + 16 = 21) accepts exactly the canonical encoding
// and is what protocol code uses.
#ifndef RTC_BASE_BASE64_H_
#define RTC_BASE_BASE64_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "absl/strings/string_view.h"

namespace rtc {

using Base64DecodeFlags = int;

constexpr Base64DecodeFlags kBase64ParseStrict = 1;
constexpr Base64DecodeFlags kBase64ParseSkipWhitespace = 2;
constexpr Base64DecodeFlags kBase64ParseSkipAny = 3;
constexpr Base64DecodeFlags kBase64ParseMask = 3;

constexpr Base64DecodeFlags kBase64PaddingRequired = 4;
constexpr Base64DecodeFlags kBase64PaddingOptional = 8;
constexpr Base64DecodeFlags kBase64PaddingForbidden = 12;
constexpr Base64DecodeFlags kBase64PaddingMask = 12;

constexpr Base64DecodeFlags kBase64TermWholeInput = 16;
constexpr Base64DecodeFlags kBase64TermStopAtEnd = 32;
constexpr Base64DecodeFlags kBase64TermAnyBits = 48;
constexpr Base64DecodeFlags kBase64TermMask = 48;

constexpr Base64DecodeFlags kBase64DecodeStrict =
    kBase64ParseStrict | kBase64PaddingRequired | kBase64TermWholeInput;

// Clears `result` and writes (length + 2) / 3 * 4 characters into it.
void Base64Encode(const void* data, size_t length, std::string* result);
std::string Base64Encode(absl::string_view data);

// Clears `result` and decodes `text` into it under `flags`. Stores the number
// of input characters consumed in `*consumed` when it is not null. Returns
// false when the flags' rules are broken; `result` then holds what was decoded
// before the failure was found.
bool Base64DecodeFromArray(const char* text, size_t length, Base64DecodeFlags flags,
                           std::string* result, size_t* consumed);
bool Base64DecodeFromArray(const char* text, size_t length, Base64DecodeFlags flags,
                           std::vector<uint8_t>* result, size_t* consumed);
bool Base64DecodeFromArray(const char* text, size_t length, Base64DecodeFlags flags,
                           std::vector<char>* result, size_t* consumed);

}  // namespace rtc

#endif  // RTC_BASE_BASE64_H_
