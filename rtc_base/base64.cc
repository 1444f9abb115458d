/*
 * Converts bytes to and from text in the standard 64-character alphabet with '=' padding. The
 * encoder packs each three bytes into four characters and pads a one- or two-byte tail. The
 * decoder repeatedly calls ReadGroup to collect up to four classified characters and turns each
 * group into up to three bytes, stopping after the first group that is not four data characters.
 * The flags choose how unexpected characters are treated (stop, skip whitespace, or skip
 * anything), whether padding is forbidden, optional or required, and how strictly the end must be
 * clean. One template, DecodeInto, serves the string and both vector outputs.
 */
#include "rtc_base/base64.h"

namespace rtc {
namespace {

// A character's index in this string is its 6-bit value, and ClassOf is the inverse mapping.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';

// Character classes of the decoder; alphabet characters map to 0..63.
constexpr int kWhitespace = -1;
constexpr int kPadding = -2;
constexpr int kInvalid = -3;

int ClassOf(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  // Codes 9 to 13 are the ASCII tab, line feed, vertical tab, form feed and carriage return.
  if ((c >= 9 && c <= 13) || c == ' ') return kWhitespace;
  if (c == kPad) return kPadding;
  return kInvalid;
}

// values holds data_count 6-bit values, and padding_count counts the '=' characters that follow
// them in the same group.
struct Group {
  unsigned char values[4] = {0, 0, 0, 0};
  int data_count = 0;
  int padding_count = 0;
  bool complete() const { return data_count + padding_count == 4; }
};

// Reads the next group of up to four characters from `text` at `*pos`,
// advancing `*pos` past what the group used.
Group ReadGroup(const char* text, size_t length, size_t* pos, int parse, int padding_mode) {
  Group group;
  size_t first_pad = 0;
  size_t p = *pos;
  while (!group.complete() && p < length) {
    int cls = ClassOf(static_cast<unsigned char>(text[p]));
    // When padding is forbidden, '=' is handled exactly like any other invalid character.
    if (cls == kPadding && padding_mode == kBase64PaddingForbidden) cls = kInvalid;

    if (cls == kWhitespace) {
      if (parse == kBase64ParseStrict) break;
      ++p;
      continue;
    }
    if (cls == kInvalid) {
      if (parse != kBase64ParseSkipAny) break;
      ++p;
      continue;
    }
    if (cls == kPadding) {
      // Padding may only fill the places after at least two data characters.
      if (group.data_count < 2) {
        if (parse != kBase64ParseSkipAny) break;
        ++p;
        continue;
      }
      if (group.padding_count == 0) first_pad = p;
      ++group.padding_count;
      ++p;
      continue;
    }
    // A data character.
    if (group.padding_count > 0) {
      if (parse != kBase64ParseSkipAny) break;
      group.padding_count = 0;
    }
    group.values[group.data_count++] = static_cast<unsigned char>(cls);
    ++p;
  }
  // Padding that did not complete the group is not consumed.
  if (group.padding_count > 0 && !group.complete()) p = first_pad;
  *pos = p;
  return group;
}

template <typename Output>
bool DecodeInto(const char* text, size_t length, Base64DecodeFlags flags, Output* result,
                size_t* consumed) {
  using Byte = typename Output::value_type;
  result->clear();
  // A zero field in any of the three flag groups selects its default: skip whitespace, optional
  // padding, stop at end.
  int parse = flags & kBase64ParseMask;
  if (parse == 0) parse = kBase64ParseSkipWhitespace;
  int padding_mode = flags & kBase64PaddingMask;
  if (padding_mode == 0) padding_mode = kBase64PaddingOptional;
  int termination = flags & kBase64TermMask;
  if (termination == 0) termination = kBase64TermStopAtEnd;

  // Three bytes per four characters plus slack, for example length 10 reserves 8 bytes.
  result->reserve(length / 4 * 3 + 2);
  size_t pos = 0;
  Group group;
  while (true) {
    group = ReadGroup(text, length, &pos, parse, padding_mode);
    const unsigned char* v = group.values;
    // For "TWFu" the values are 19, 22, 5 and 46, giving 19<<2|22>>4 = 77, (22&15)<<4|5>>2 = 97
    // and (5&3)<<6|46 = 110, which are the bytes "Man".
    if (group.data_count >= 2) result->push_back(static_cast<Byte>((v[0] << 2) | (v[1] >> 4)));
    if (group.data_count >= 3) {
      result->push_back(static_cast<Byte>(((v[1] & 0x0f) << 4) | (v[2] >> 2)));
    }
    if (group.data_count == 4) {
      result->push_back(static_cast<Byte>(((v[2] & 0x03) << 6) | v[3]));
      // Only a group of four data characters continues decoding, so decoding ends at the first
      // padded, short or empty group.
      continue;
    }
    break;
  }
  // consumed is written whatever the outcome, and on failure result still holds the bytes decoded
  // so far.
  if (consumed) *consumed = pos;

  // The bits of the last group's final character that no byte used.
  int leftover_bits = 0;
  // One character leaves all 6 of its bits unused, two use 8 of 12 bits and leave the low 4 of the
  // second, and three use 16 of 18 and leave the low 2 of the third.
  switch (group.data_count) {
    case 1:
      leftover_bits = group.values[0];
      break;
    case 2:
      leftover_bits = group.values[1] & 0x0f;
      break;
    case 3:
      leftover_bits = group.values[2] & 0x03;
      break;
    default:
      break;
  }

  bool success = true;
  if (padding_mode == kBase64PaddingRequired && group.data_count > 0 && !group.complete()) {
    success = false;
  }
  // For example "QR==" decodes to 65 but leaves 17&15 = 1, so it fails unless TermAnyBits is set,
  // while "QQ==" leaves 0 and succeeds; a lone 'A' succeeds with no bytes.
  if (leftover_bits != 0 && termination != kBase64TermAnyBits) success = false;
  // Any stop before the end fails here, such as whitespace under strict parsing or an invalid
  // character.
  if (termination == kBase64TermWholeInput && pos != length) success = false;
  return success;
}

}  // namespace

void Base64Encode(const void* data, size_t length, std::string* result) {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  result->clear();
  // Every started group of three bytes takes four characters, so for example 4 input bytes give 8
  // characters.
  result->resize((length + 2) / 3 * 4);
  size_t out = 0;
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    const unsigned value = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    (*result)[out++] = kAlphabet[(value >> 18) & 0x3f];
    (*result)[out++] = kAlphabet[(value >> 12) & 0x3f];
    (*result)[out++] = kAlphabet[(value >> 6) & 0x3f];
    (*result)[out++] = kAlphabet[value & 0x3f];
  }
  const size_t tail = length - i;
  if (tail > 0) {
    // The missing bytes count as zero, so for "M" (77) the indices are 19 and 16, giving "TQ==".
    const unsigned value = (bytes[i] << 16) | (tail == 2 ? bytes[i + 1] << 8 : 0);
    (*result)[out++] = kAlphabet[(value >> 18) & 0x3f];
    (*result)[out++] = kAlphabet[(value >> 12) & 0x3f];
    (*result)[out++] = tail == 2 ? kAlphabet[(value >> 6) & 0x3f] : kPad;
    (*result)[out++] = kPad;
  }
}

std::string Base64Encode(absl::string_view data) {
  std::string result;
  Base64Encode(data.data(), data.size(), &result);
  return result;
}

// The three overloads share DecodeInto, whose Byte type is the container's value_type, so each
// decoded byte is cast to char or uint8_t to match the output.
bool Base64DecodeFromArray(const char* text, size_t length, Base64DecodeFlags flags,
                           std::string* result, size_t* consumed) {
  return DecodeInto(text, length, flags, result, consumed);
}

bool Base64DecodeFromArray(const char* text, size_t length, Base64DecodeFlags flags,
                           std::vector<uint8_t>* result, size_t* consumed) {
  return DecodeInto(text, length, flags, result, consumed);
}

bool Base64DecodeFromArray(const char* text, size_t length, Base64DecodeFlags flags,
                           std::vector<char>* result, size_t* consumed) {
  return DecodeInto(text, length, flags, result, consumed);
}

}  // namespace rtc
