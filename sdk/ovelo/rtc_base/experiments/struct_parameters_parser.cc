/*
 * Parses and encodes the members registered with a StructParametersParser. Each MemberParameter
 * pairs a key with an untyped member pointer and two function pointers, chosen by the Make
 * overload for the member's type, so Parse and Encode can walk one list without knowing any types.
 * Parse splits the text into comma-separated "key:value" items and hands each value to the member
 * whose key matches. Encode writes every member back in the order it was registered.
 */
#include "rtc_base/experiments/struct_parameters_parser.h"

#include <stdio.h>

#include "rtc_base/experiments/field_trial_parser.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace ovelo {
namespace {

// Writes the member only when ParseTrialValue yields a value. A failed parse therefore leaves the
// member as it was and returns false to Parse, which logs a warning.
template <typename T>
bool ParseInto(const std::string& text, void* member) {
  absl::optional<T> value = ParseTrialValue<T>(text);
  if (!value) return false;
  *static_cast<T*>(member) = *value;
  return true;
}

template <typename T>
bool ParseOptionalInto(const std::string& text, void* member) {
  auto* optional = static_cast<absl::optional<T>*>(member);
  // An empty value clears the optional and counts as success. For example, "gain:" resets gain to
  // nullopt.
  if (text.empty()) {
    optional->reset();
    return true;
  }
  absl::optional<T> value = ParseTrialValue<T>(text);
  if (!value) return false;
  *optional = *value;
  return true;
}

void EncodeValue(bool value, std::string* out) { out->append(value ? "true" : "false"); }
void EncodeValue(int value, std::string* out) { out->append(std::to_string(value)); }
// %g keeps at most six significant digits, so 0.1234567 encodes as "0.123457" and need not read
// back as the same double.
void EncodeValue(double value, std::string* out) {
  char buffer[32];
  snprintf(buffer, sizeof(buffer), "%g", value);
  out->append(buffer);
}

template <typename T>
void EncodeFrom(const void* member, std::string* out) {
  EncodeValue(*static_cast<const T*>(member), out);
}

template <typename T>
void EncodeOptionalFrom(const void* member, std::string* out) {
  const auto* optional = static_cast<const absl::optional<T>*>(member);
  // An empty optional appends nothing, so its item encodes as "key:", which ParseOptionalInto
  // reads back as a reset.
  if (*optional) EncodeValue(**optional, out);
}

}  // namespace

// Each overload pairs the parse and encode instantiations for the member's type. Create reaches
// these overloads through Add, so a member of any other type fails to compile.
StructParametersParser::MemberParameter StructParametersParser::Make(const char* key,
                                                                     bool* member) {
  return {key, member, &ParseInto<bool>, &EncodeFrom<bool>};
}
StructParametersParser::MemberParameter StructParametersParser::Make(const char* key,
                                                                     int* member) {
  return {key, member, &ParseInto<int>, &EncodeFrom<int>};
}
StructParametersParser::MemberParameter StructParametersParser::Make(const char* key,
                                                                     double* member) {
  return {key, member, &ParseInto<double>, &EncodeFrom<double>};
}
StructParametersParser::MemberParameter StructParametersParser::Make(
    const char* key, absl::optional<int>* member) {
  return {key, member, &ParseOptionalInto<int>, &EncodeOptionalFrom<int>};
}
StructParametersParser::MemberParameter StructParametersParser::Make(
    const char* key, absl::optional<double>* member) {
  return {key, member, &ParseOptionalInto<double>, &EncodeOptionalFrom<double>};
}

// Example: "a:1,_x,b" yields the items ("a","1"), ("_x","") and ("b",""), with i stepping past
// each comma in turn.
void StructParametersParser::Parse(absl::string_view text_view) {
  const std::string text(text_view);
  size_t i = 0;
  while (i < text.length()) {
    // find returns npos for the last item, and min clamps that to the text length.
    const size_t item_end = std::min(text.find(',', i), text.length());
    // The colon is searched from i and may lie in a later item. In "a,b:2" it sits at index 3,
    // past item_end 1, so key_end clamps the key to "a" and the value stays empty.
    const size_t colon = text.find(':', i);
    const size_t key_end = std::min(colon, item_end);
    const std::string key = text.substr(i, key_end - i);
    const std::string value =
        colon < item_end ? text.substr(colon + 1, item_end - colon - 1) : std::string();
    // With a trailing comma, as in "a:1,", i lands exactly on the length and the loop ends without
    // parsing an empty item.
    i = item_end + 1;

    bool found = false;
    // Only the first member with a matching key is tried. A key repeated in the text is parsed at
    // each occurrence, so the last one that parses wins.
    for (const MemberParameter& member : members_) {
      if (key != member.key) continue;
      found = true;
      if (!member.parse(value, member.member)) {
        RTC_LOG(LS_WARNING) << "Failed to read field with key: '" << key << "' in trial: \""
                            << text << "\"";
      }
      break;
    }
    // Keys starting with '_' are skipped silently. An empty key, such as the one from a leading
    // ",", is still logged.
    if (!found && (key.empty() || key[0] != '_')) {
      RTC_LOG(LS_INFO) << "No field with key: '" << key << "' (found in trial: \"" << text
                       << "\")";
    }
  }
}

// Example: enabled=true, delay_ms=40 and an empty gain encode as "enabled:true,delay_ms:40,gain:".
std::string StructParametersParser::Encode() const {
  std::string out;
  for (const MemberParameter& member : members_) {
    if (!out.empty()) out.append(",");
    out.append(member.key).append(":");
    member.encode(member.member, &out);
  }
  return out;
}

}  // namespace ovelo
}  // namespace vrtc
