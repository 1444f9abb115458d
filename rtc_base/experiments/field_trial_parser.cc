/*
 * Reads typed values out of comma-separated "key:value" text into parameter objects.
 * ParseFieldTrialParameters indexes the parameters by key, splits the text into items, passes each
 * item's value to the matching parameter's Parse, and finally calls ParseDone on each parameter it
 * was given. The ParseTypedParameter specializations are the value rules those Parse methods
 * share. A failed Parse keeps the old value and only causes a log line. List parameters take part
 * through sub-parameters, which are indexed under their own keys.
 */
#include "rtc_base/experiments/field_trial_parser.h"

#include <stdio.h>

#include <limits>

#include "rtc_base/logging.h"

namespace vrtc {

FieldTrialParameterInterface::FieldTrialParameterInterface(std::string key)
    : key_(std::move(key)) {}

FieldTrialParameterInterface::~FieldTrialParameterInterface() = default;

void ParseFieldTrialParameters(std::initializer_list<FieldTrialParameterInterface*> fields,
                               absl::string_view trial_string) {
  // When two parameters share a key, the later one in `fields` wins. In the same way, only the
  // last empty-key field becomes the keyless one.
  std::map<std::string, FieldTrialParameterInterface*> field_map;
  FieldTrialParameterInterface* keyless_field = nullptr;
  for (FieldTrialParameterInterface* field : fields) {
    field->used_ = true;
    // A parameter with sub-parameters is never indexed itself, so an item naming it is reported as
    // unknown, and it never becomes the keyless field.
    if (!field->sub_parameters_.empty()) {
      for (FieldTrialParameterInterface* sub_field : field->sub_parameters_) {
        sub_field->used_ = true;
        field_map[sub_field->key_] = sub_field;
      }
      continue;
    }
    if (field->key_.empty()) {
      keyless_field = field;
    } else {
      field_map[field->key_] = field;
    }
  }

  const std::string text(trial_string);
  size_t i = 0;
  // Each pass takes one item, up to the next comma. For "Enabled,f:50%" the first colon lies at 9,
  // past the comma at 7, so "Enabled" has no value; the next pass starts at 8 and gives key "f"
  // with value "50%". A trailing comma adds no empty item.
  while (i < text.length()) {
    size_t item_end = text.find(',', i);
    if (item_end == std::string::npos) item_end = text.length();
    size_t colon = text.find(':', i);
    size_t key_end = colon < item_end ? colon : item_end;
    std::string key = text.substr(i, key_end - i);
    absl::optional<std::string> opt_value;
    // Only the first colon splits, so "s:a:b" gives the value "a:b", and "k:" gives an empty value
    // rather than an absent one.
    if (colon < item_end) opt_value = text.substr(colon + 1, item_end - colon - 1);

    auto field = field_map.find(key);
    if (field != field_map.end()) {
      if (!field->second->Parse(std::move(opt_value))) {
        RTC_LOG(LS_WARNING) << "Failed to read field with key: '" << key << "' in trial: \""
                            << text << "\"";
      }
    } else if (!opt_value && keyless_field != nullptr && !key.empty()) {
      if (!keyless_field->Parse(key)) {
        RTC_LOG(LS_WARNING) << "Failed to read empty key field with value '" << key
                            << "' in trial: \"" << text << "\"";
      }
    } else {
      RTC_LOG(LS_INFO) << "No field with key: '" << key << "' (found in trial: \"" << text
                       << "\")";
      std::string valid_keys;
      for (const auto& f : field_map) valid_keys += f.first + ", ";
      RTC_LOG(LS_INFO) << "Valid keys are: " << valid_keys;
    }
    i = item_end + 1;
  }

  // Runs after all items so that derived values see the final member values; sub-parameters get no
  // call of their own.
  for (FieldTrialParameterInterface* field : fields) field->ParseDone();
}

template <>
absl::optional<bool> ParseTypedParameter<bool>(std::string str) {
  if (str == "true" || str == "1") return true;
  if (str == "false" || str == "0") return false;
  return absl::nullopt;
}

template <>
absl::optional<int> ParseTypedParameter<int>(std::string str) {
  long value;  // NOLINT: the rule is "%ld"
  // %ld stops at the first non-digit, so "12.5%" gives 12, while an empty or non-numeric string
  // fails.
  if (sscanf(str.c_str(), "%ld", &value) != 1) return absl::nullopt;
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
    return absl::nullopt;
  return static_cast<int>(value);
}

template <>
absl::optional<double> ParseTypedParameter<double>(std::string str) {
  double value;
  char unit[2]{0, 0};
  // %1s takes the first non-space character after the number, if there is one. Only "%" changes
  // the result, so "50%" is 0.5 and "0.2x" is 0.2. Empty input returns EOF, which also fails.
  if (sscanf(str.c_str(), "%lf%1s", &value, unit) < 1) return absl::nullopt;
  if (unit[0] == '%') return value / 100;
  return value;
}

template <>
absl::optional<std::string> ParseTypedParameter<std::string>(std::string str) {
  return str;
}

FieldTrialFlag::FieldTrialFlag(std::string key) : FieldTrialFlag(std::move(key), false) {}

FieldTrialFlag::FieldTrialFlag(std::string key, bool default_value)
    : FieldTrialParameterInterface(std::move(key)), value_(default_value) {}

bool FieldTrialFlag::Parse(absl::optional<std::string> str_value) {
  if (!str_value) {
    value_ = true;
    return true;
  }
  absl::optional<bool> value = ParseTypedParameter<bool>(*str_value);
  if (!value) return false;
  value_ = *value;
  return true;
}

AbstractFieldTrialEnum::AbstractFieldTrialEnum(std::string key, int default_value,
                                               std::map<std::string, int> mapping)
    : FieldTrialParameterInterface(std::move(key)),
      value_(default_value),
      enum_mapping_(std::move(mapping)) {
  for (const auto& entry : enum_mapping_) valid_values_.insert(entry.second);
}

AbstractFieldTrialEnum::AbstractFieldTrialEnum(const AbstractFieldTrialEnum&) = default;
AbstractFieldTrialEnum::~AbstractFieldTrialEnum() = default;

bool AbstractFieldTrialEnum::Parse(absl::optional<std::string> str_value) {
  // An enum needs a value, so a bare key fails; the keyless path always supplies one.
  if (!str_value) return false;
  auto it = enum_mapping_.find(*str_value);
  if (it != enum_mapping_.end()) {
    value_ = it->second;
    return true;
  }
  absl::optional<int> value = ParseTypedParameter<int>(*str_value);
  if (value && valid_values_.count(*value) > 0) {
    value_ = *value;
    return true;
  }
  return false;
}

FieldTrialListBase::FieldTrialListBase(std::string key)
    : FieldTrialParameterInterface(std::move(key)) {}

FieldTrialStructListBase::FieldTrialStructListBase(
    std::initializer_list<FieldTrialListWrapper*> sub_lists)
    : FieldTrialParameterInterface("") {
  for (FieldTrialListWrapper* const list : sub_lists) {
    sub_parameters_.push_back(list->GetList());
    sub_lists_.emplace_back(list);
  }
}

FieldTrialStructListBase::~FieldTrialStructListBase() = default;

// A failed list returns -1 at once, and unused lists are skipped. For "a:1|2|3,b:4|5|6" both
// lengths are 3 and the result is 3; if neither list was parsed, length stays -1.
int FieldTrialStructListBase::ValidateAndGetLength() {
  int length = -1;
  for (const std::unique_ptr<FieldTrialListWrapper>& list : sub_lists_) {
    if (list->Failed()) return -1;
    if (!list->Used()) continue;
    if (length == -1) {
      length = list->Length();
    } else if (length != list->Length()) {
      return -1;
    }
  }
  return length;
}

bool FieldTrialStructListBase::Parse(absl::optional<std::string> /*str_value*/) { return true; }

}  // namespace vrtc
