/*
 * Feeds a comma-separated trial string to the parameters passed in. It first maps each key to its
 * parameter and marks every parameter used. A grouped parameter enters its sub-parameters instead
 * of itself, and an empty key marks the keyless parameter. It then splits the text into items,
 * each an optional ":value" after a key. Each item goes to the parameter with that key, else to
 * the keyless parameter, else is logged. Only after every item does each parameter passed in get
 * ParseDone, so a parameter can act on the whole result.
 */
#include "rtc_base/experiments/field_trial_parser.h"

#include <stdio.h>

#include <limits>
#include <map>

#include "rtc_base/logging.h"

namespace vrtc {
namespace ovelo {

FieldTrialParameterInterface::~FieldTrialParameterInterface() = default;

void ParseFieldTrialParameters(std::initializer_list<FieldTrialParameterInterface*> fields,
                               absl::string_view trial_string) {
  std::map<std::string, FieldTrialParameterInterface*> field_map;
  FieldTrialParameterInterface* keyless_field = nullptr;
  for (FieldTrialParameterInterface* field : fields) {
    field->used_ = true;
    // A group is not itself reachable by key, only through its sub-parameters. When two fields
    // share a key, the later one replaces the earlier in the map.
    if (!field->sub_parameters_.empty()) {
      for (FieldTrialParameterInterface* sub_field : field->sub_parameters_) {
        sub_field->used_ = true;
        field_map[sub_field->key_] = sub_field;
      }
      continue;
    }
    if (field->key_.empty()) {
      // Only one keyless field takes effect, and it is the last one with an empty key.
      keyless_field = field;
    } else {
      field_map[field->key_] = field;
    }
  }

  const std::string text(trial_string);
  bool unknown_key_reported = false;
  size_t i = 0;
  while (i < text.length()) {
    // The key runs to the next ',' or ':'. For "x:0.5,flag", the first pass reads key "x", value
    // "0.5" and moves i to 6; the second reads key "flag" to the end with no value.
    const size_t key_end = std::min(text.find_first_of(",:", i), text.length());
    const std::string key = text.substr(i, key_end - i);
    absl::optional<std::string> value;
    if (key_end == text.length()) {
      i = text.length();
    } else if (text[key_end] == ':') {
      // The value runs to the next ',' only, so "k:a:b" gives key "k" and value "a:b".
      const size_t value_end = std::min(text.find(',', key_end + 1), text.length());
      value = text.substr(key_end + 1, value_end - key_end - 1);
      i = value_end + 1;
    } else {
      // A bare item such as "flag," reaches Parse with no value.
      i = key_end + 1;
    }

    auto field = field_map.find(key);
    if (field != field_map.end()) {
      if (!field->second->Parse(std::move(value))) {
        RTC_LOG(LS_WARNING) << "Failed to read field with key: '" << key << "' in trial: \""
                            << text << "\"";
      }
    } else if (!value && !key.empty() && keyless_field != nullptr) {
      if (!keyless_field->Parse(key)) {
        RTC_LOG(LS_WARNING) << "Failed to read empty key field with value '" << key
                            << "' in trial: \"" << text << "\"";
      }
    } else if ((key.empty() || key[0] != '_') && !unknown_key_reported) {
      // Only the first unknown key of a parse is worth the noise.
      unknown_key_reported = true;
      RTC_LOG(LS_INFO) << "No field with key: '" << key << "' (found in trial: \"" << text
                       << "\")";
      std::string valid_keys;
      // The map is ordered, so valid keys appear sorted, each followed by ", ".
      for (const auto& entry : field_map) valid_keys += entry.first + ", ";
      RTC_LOG(LS_INFO) << "Valid keys are: " << valid_keys;
    }
  }

  // ParseDone reaches only the fields passed in, not their sub-parameters directly.
  for (FieldTrialParameterInterface* field : fields) field->ParseDone();
}

absl::optional<bool> ParseTrialBool(const std::string& text) {
  if (text == "true" || text == "1") return true;
  if (text == "false" || text == "0") return false;
  return absl::nullopt;
}

absl::optional<int> ParseTrialInt(const std::string& text) {
  long value;  // NOLINT: 64 bits here, checked against the 32-bit range
  // "%ld" reads only the leading number, so "12abc" gives 12. The range check then rejects values
  // such as 3000000000.
  if (sscanf(text.c_str(), "%ld", &value) != 1) return absl::nullopt;
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
    return absl::nullopt;
  }
  return static_cast<int>(value);
}

absl::optional<double> ParseTrialDouble(const std::string& text) {
  double value;
  char unit[2] = {0, 0};
  // "%1s" captures the first non-space character after the number. A return of 1 means nothing
  // followed. "50%" gives 0.5, and "2.5x" gives 2.5.
  if (sscanf(text.c_str(), "%lf%1s", &value, unit) < 1) return absl::nullopt;
  if (unit[0] == '%') return value / 100;
  return value;
}

bool FieldTrialFlag::Parse(absl::optional<std::string> text) {
  // A bare key with no ":" turns the flag on.
  if (!text) {
    value_ = true;
    return true;
  }
  absl::optional<bool> value = ParseTrialBool(*text);
  if (!value) return false;
  value_ = *value;
  return true;
}

}  // namespace ovelo
}  // namespace vrtc
