// Typed parameters read from a field trial's value, a comma-separated list of
// "key:value" items, in the audio engine library.
//
//   vrtc::ovelo::FieldTrialFlag enabled("Enabled");
//   vrtc::ovelo::FieldTrialParameter<double> factor("f", 1.0);
//   vrtc::ovelo::FieldTrialConstrained<int> count("n", 3, 0, 100);
//   vrtc::ovelo::ParseFieldTrialParameters({&enabled, &factor, &count},
//                                          "Enabled,f:50%,n:7,_note");
//   // enabled.Get() == true, factor.Get() == 0.5, count.Get() == 7
//
// A value that does not parse leaves its parameter as it was and logs a
// warning; the first unknown key of a parse is logged at info with the valid
// keys; keys beginning with "_" annotate the text and are skipped silently.
#ifndef SDK_OVELO_RTC_BASE_EXPERIMENTS_FIELD_TRIAL_PARSER_H_
#define SDK_OVELO_RTC_BASE_EXPERIMENTS_FIELD_TRIAL_PARSER_H_

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/string_view.h"
#include "absl/types/optional.h"

namespace vrtc {
namespace ovelo {

class FieldTrialParameterInterface {
 public:
  virtual ~FieldTrialParameterInterface();
  const std::string& key() const { return key_; }
  bool used() const { return used_; }

 protected:
  explicit FieldTrialParameterInterface(std::string key) : key_(std::move(key)) {}
  // Parses `value` (absent when the item had no ":"); false on failure.
  virtual bool Parse(absl::optional<std::string> value) = 0;
  virtual void ParseDone() {}

  // Parameters grouped under this one, entered by their own keys.
  std::vector<FieldTrialParameterInterface*> sub_parameters_;

 private:
  friend void ParseFieldTrialParameters(std::initializer_list<FieldTrialParameterInterface*>,
                                        absl::string_view);
  const std::string key_;
  bool used_ = false;
};

void ParseFieldTrialParameters(std::initializer_list<FieldTrialParameterInterface*> fields,
                               absl::string_view trial_string);

// "true"/"1" and "false"/"0", case as written.
absl::optional<bool> ParseTrialBool(const std::string& text);
// sscanf "%ld", within the 32-bit range; text after the number is ignored.
absl::optional<int> ParseTrialInt(const std::string& text);
// sscanf "%lf"; a following "%" divides by 100; other text is ignored.
absl::optional<double> ParseTrialDouble(const std::string& text);

template <typename T>
absl::optional<T> ParseTrialValue(const std::string& text);
template <>
inline absl::optional<bool> ParseTrialValue<bool>(const std::string& text) {
  return ParseTrialBool(text);
}
template <>
inline absl::optional<int> ParseTrialValue<int>(const std::string& text) {
  return ParseTrialInt(text);
}
template <>
inline absl::optional<double> ParseTrialValue<double>(const std::string& text) {
  return ParseTrialDouble(text);
}

template <typename T>
class FieldTrialParameter : public FieldTrialParameterInterface {
 public:
  FieldTrialParameter(std::string key, T default_value)
      : FieldTrialParameterInterface(std::move(key)), value_(default_value) {}
  T Get() const { return value_; }
  operator T() const { return value_; }

 protected:
  bool Parse(absl::optional<std::string> text) override {
    if (!text) return false;
    absl::optional<T> value = ParseTrialValue<T>(*text);
    if (!value) return false;
    value_ = *value;
    return true;
  }

 private:
  T value_;
};

// A parameter whose parsed value must lie within the limits that exist.
template <typename T>
class FieldTrialConstrained : public FieldTrialParameterInterface {
 public:
  FieldTrialConstrained(std::string key, T default_value, absl::optional<T> lower_limit,
                        absl::optional<T> upper_limit)
      : FieldTrialParameterInterface(std::move(key)),
        value_(default_value),
        lower_limit_(lower_limit),
        upper_limit_(upper_limit) {}
  T Get() const { return value_; }
  operator T() const { return value_; }

 protected:
  bool Parse(absl::optional<std::string> text) override {
    if (!text) return false;
    absl::optional<T> value = ParseTrialValue<T>(*text);
    if (!value) return false;
    if (lower_limit_ && *value < *lower_limit_) return false;
    if (upper_limit_ && *value > *upper_limit_) return false;
    value_ = *value;
    return true;
  }

 private:
  T value_;
  absl::optional<T> lower_limit_;
  absl::optional<T> upper_limit_;
};

// True when its key appears without a value; otherwise a bool value.
class FieldTrialFlag : public FieldTrialParameterInterface {
 public:
  explicit FieldTrialFlag(std::string key, bool default_value = false)
      : FieldTrialParameterInterface(std::move(key)), value_(default_value) {}
  bool Get() const { return value_; }
  operator bool() const { return value_; }

 protected:
  bool Parse(absl::optional<std::string> text) override;

 private:
  bool value_;
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_RTC_BASE_EXPERIMENTS_FIELD_TRIAL_PARSER_H_
