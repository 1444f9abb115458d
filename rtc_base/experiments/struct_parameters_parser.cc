/*
 * Implements the text form of StructParametersParser. Each registered member carries a key, a
 * pointer to the member and a pair of type-specific functions. Parse splits the text on commas and
 * colons, finds the member with a matching key and lets its function write the value. Encode walks
 * the members in registration order and appends each key and value. The per-type functions write
 * only when the text parses, so a bad value leaves the member as it was.
 */
#include "rtc_base/experiments/struct_parameters_parser.h"

#include <stdio.h>

#include <algorithm>

#include "rtc_base/experiments/field_trial_parser.h"
#include "rtc_base/experiments/field_trial_units.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace struct_parser_impl {
namespace {

// Returning the length instead of npos lets callers take the minimum of two positions and use it
// directly as a substring end.
size_t FindOrEnd(absl::string_view str, size_t start, char delimiter) {
  size_t pos = str.find(delimiter, start);
  return pos == absl::string_view::npos ? str.length() : pos;
}

template <typename T>
bool ParseInto(absl::string_view src, void* target) {
  absl::optional<T> parsed = ParseTypedParameter<T>(std::string(src));
  if (parsed) *static_cast<T*>(target) = *parsed;
  return parsed.has_value();
}

// An empty value clears an optional member.
template <typename T>
bool ParseOptionalInto(absl::string_view src, void* target) {
  auto* member = static_cast<absl::optional<T>*>(target);
  // This lets an empty optional, encoded as "key:" with nothing after it, read back as empty.
  if (src.empty()) {
    member->reset();
    return true;
  }
  absl::optional<T> parsed = ParseTypedParameter<T>(std::string(src));
  if (parsed) *member = parsed;
  return parsed.has_value();
}

void EncodeDouble(double value, std::string* target) {
  char buf[32];
  // "%g" keeps six significant digits, so 0.5 encodes as "0.5" and 1234567 as "1.23457e+06".
  snprintf(buf, sizeof(buf), "%g", value);
  *target += buf;
}

}  // namespace

template <>
bool TypedParser<bool>::Parse(absl::string_view src, void* target) {
  return ParseInto<bool>(src, target);
}
template <>
void TypedParser<bool>::Encode(const void* src, std::string* target) {
  *target += *static_cast<const bool*>(src) ? "true" : "false";
}

template <>
bool TypedParser<double>::Parse(absl::string_view src, void* target) {
  return ParseInto<double>(src, target);
}
template <>
void TypedParser<double>::Encode(const void* src, std::string* target) {
  EncodeDouble(*static_cast<const double*>(src), target);
}

template <>
bool TypedParser<unsigned>::Parse(absl::string_view src, void* target) {
  long long value;  // NOLINT
  if (sscanf(std::string(src).c_str(), "%lld", &value) != 1) return false;
  // Anything outside 0 to 2^32 - 1 is refused, so "4294967296" and "-1" leave the member
  // unchanged.
  if (value < 0 || value >= (1LL << 32)) return false;
  *static_cast<unsigned*>(target) = static_cast<unsigned>(value);
  return true;
}
template <>
void TypedParser<unsigned>::Encode(const void* src, std::string* target) {
  *target += std::to_string(*static_cast<const unsigned*>(src));
}

template <>
bool TypedParser<absl::optional<double>>::Parse(absl::string_view src, void* target) {
  return ParseOptionalInto<double>(src, target);
}
template <>
void TypedParser<absl::optional<double>>::Encode(const void* src, std::string* target) {
  const auto& value = *static_cast<const absl::optional<double>*>(src);
  if (value) EncodeDouble(*value, target);
}

template <>
bool TypedParser<absl::optional<int>>::Parse(absl::string_view src, void* target) {
  return ParseOptionalInto<int>(src, target);
}
template <>
void TypedParser<absl::optional<int>>::Encode(const void* src, std::string* target) {
  const auto& value = *static_cast<const absl::optional<int>*>(src);
  if (value) *target += std::to_string(*value);
}

template <>
bool TypedParser<DataRate>::Parse(absl::string_view src, void* target) {
  return ParseInto<DataRate>(src, target);
}
template <>
void TypedParser<DataRate>::Encode(const void* src, std::string* target) {
  *target += DataRateToString(*static_cast<const DataRate*>(src));
}

template <>
bool TypedParser<absl::optional<DataRate>>::Parse(absl::string_view src, void* target) {
  return ParseOptionalInto<DataRate>(src, target);
}
template <>
void TypedParser<absl::optional<DataRate>>::Encode(const void* src, std::string* target) {
  const auto& value = *static_cast<const absl::optional<DataRate>*>(src);
  if (value) *target += DataRateToString(*value);
}

}  // namespace struct_parser_impl

StructParametersParser::StructParametersParser(
    std::vector<struct_parser_impl::MemberParameter> members)
    : members_(std::move(members)) {}

void StructParametersParser::Parse(absl::string_view src) {
  size_t i = 0;
  while (i < src.length()) {
    size_t item_end = struct_parser_impl::FindOrEnd(src, i, ',');
    size_t colon = struct_parser_impl::FindOrEnd(src, i, ':');
    // The colon search may land in a later item, so the key ends at whichever comes first. In
    // "a,b:2" the first key is "a" with an empty value.
    size_t key_end = std::min(item_end, colon);
    absl::string_view key = src.substr(i, key_end - i);
    absl::string_view value;
    // Everything after the first colon is the value, so "k:a:b" passes "a:b".
    if (key_end < item_end) value = src.substr(key_end + 1, item_end - key_end - 1);
    bool found = false;
    for (auto& member : members_) {
      if (key == member.key) {
        found = true;
        if (!member.parser.parse(value, member.member_ptr)) {
          RTC_LOG(LS_WARNING) << "Failed to read field with key: '" << std::string(key)
                              << "' in trial: \"" << std::string(src) << "\"";
        }
        // Only the first member with this key is written. A key repeated in the text is parsed
        // each time, so the last good value wins.
        break;
      }
    }
    if (!found) {
      RTC_LOG(LS_INFO) << "No field with key: '" << std::string(key) << "' (found in trial: \""
                       << std::string(src) << "\")";
    }
    // This steps past the comma. After the last item it goes one beyond the length and ends the
    // loop, and a trailing comma adds no empty item.
    i = item_end + 1;
  }
}

std::string StructParametersParser::Encode() const {
  std::string res;
  bool first = true;
  for (const auto& member : members_) {
    // Every member is written, comma-separated, with no trailing comma.
    if (!first) res += ",";
    res += member.key;
    res += ":";
    member.parser.encode(member.member_ptr, &res);
    first = false;
  }
  return res;
}

}  // namespace vrtc
