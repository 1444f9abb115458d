// Typed settings read out of a parameter text such as "min:100kbps,max:2s,on".
// A component declares one parameter per key, hands them all to
// ParseFieldTrialParameters with the text, and reads the values afterwards;
// a value that fails to parse is logged and leaves the parameter's previous
// value.
//
//   vrtc::FieldTrialFlag enabled("Enabled");
//   vrtc::FieldTrialParameter<double> factor("f", 1.0);
//   vrtc::FieldTrialConstrained<int> count("n", 3, 1, 10);
//   vrtc::ParseFieldTrialParameters({&enabled, &factor, &count}, "Enabled,f:50%,n:7");
//   // enabled.Get() == true, factor.Get() == 0.5, count.Get() == 7
//
// Value rules: booleans are "true"/"1"/"false"/"0"; integers must fit 32
// signed bits; numbers may end in "%" (divided by 100). Data rates and time
// spans are in rtc_base/experiments/field_trial_units.h.
#ifndef RTC_BASE_EXPERIMENTS_FIELD_TRIAL_PARSER_H_
#define RTC_BASE_EXPERIMENTS_FIELD_TRIAL_PARSER_H_

#include <stdint.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/string_view.h"
#include "absl/types/optional.h"

namespace vrtc {

class FieldTrialParameterInterface {
 public:
  virtual ~FieldTrialParameterInterface();
  std::string key() const { return key_; }

 protected:
  explicit FieldTrialParameterInterface(std::string key);
  // Parses `value` (absent when the item had no ":"); false on failure.
  virtual bool Parse(absl::optional<std::string> value) = 0;
  // Called once after a whole text was parsed.
  virtual void ParseDone() {}

  // List parameters contribute these, each under its own key, instead of
  // themselves.
  std::vector<FieldTrialParameterInterface*> sub_parameters_;

 private:
  friend void ParseFieldTrialParameters(
      std::initializer_list<FieldTrialParameterInterface*> fields,
      absl::string_view trial_string);

  const std::string key_;
  bool used_ = false;
};

// Parses `trial_string` ("key:value,key,..." items) into `fields`. A field
// with an empty key takes an item that has no key match and no value, with
// the item's text as its value.
void ParseFieldTrialParameters(std::initializer_list<FieldTrialParameterInterface*> fields,
                               absl::string_view trial_string);

// The value rules, one per type; empty on failure.
template <typename T>
absl::optional<T> ParseTypedParameter(std::string str);

template <>
absl::optional<bool> ParseTypedParameter<bool>(std::string str);
template <>
absl::optional<int> ParseTypedParameter<int>(std::string str);
template <>
absl::optional<double> ParseTypedParameter<double>(std::string str);
template <>
absl::optional<std::string> ParseTypedParameter<std::string>(std::string str);

// A parameter that must be given a value.
template <typename T>
class FieldTrialParameter : public FieldTrialParameterInterface {
 public:
  FieldTrialParameter(std::string key, T default_value)
      : FieldTrialParameterInterface(std::move(key)), value_(default_value) {}
  T Get() const { return value_; }
  operator T() const { return Get(); }

 protected:
  bool Parse(absl::optional<std::string> str_value) override {
    if (!str_value) return false;
    absl::optional<T> value = ParseTypedParameter<T>(*str_value);
    if (!value) return false;
    value_ = *value;
    return true;
  }

 private:
  T value_;
};

// A parameter kept within inclusive bounds; an out-of-range value fails.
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
  operator T() const { return Get(); }

 protected:
  bool Parse(absl::optional<std::string> str_value) override {
    if (!str_value) return false;
    absl::optional<T> value = ParseTypedParameter<T>(*str_value);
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

// A parameter that may be absent; a key without a value clears it.
template <typename T>
class FieldTrialOptional : public FieldTrialParameterInterface {
 public:
  explicit FieldTrialOptional(std::string key) : FieldTrialParameterInterface(std::move(key)) {}
  FieldTrialOptional(std::string key, absl::optional<T> default_value)
      : FieldTrialParameterInterface(std::move(key)), value_(default_value) {}
  absl::optional<T> GetOptional() const { return value_; }
  const T& Value() const { return value_.value(); }
  explicit operator bool() const { return value_.has_value(); }

 protected:
  bool Parse(absl::optional<std::string> str_value) override {
    if (!str_value) {
      value_.reset();
      return true;
    }
    absl::optional<T> value = ParseTypedParameter<T>(*str_value);
    if (!value) return false;
    value_ = std::move(value);
    return true;
  }

 private:
  absl::optional<T> value_;
};

// On when its key appears without a value; with a value, the boolean rule.
class FieldTrialFlag : public FieldTrialParameterInterface {
 public:
  explicit FieldTrialFlag(std::string key);
  FieldTrialFlag(std::string key, bool default_value);
  bool Get() const { return value_; }
  operator bool() const { return value_; }

 protected:
  bool Parse(absl::optional<std::string> str_value) override;

 private:
  bool value_;
};

// A named choice: a known name, or a number that is one of the valid values.
class AbstractFieldTrialEnum : public FieldTrialParameterInterface {
 public:
  AbstractFieldTrialEnum(std::string key, int default_value, std::map<std::string, int> mapping);
  ~AbstractFieldTrialEnum() override;
  AbstractFieldTrialEnum(const AbstractFieldTrialEnum&);

 protected:
  bool Parse(absl::optional<std::string> str_value) override;

  int value_;
  std::map<std::string, int> enum_mapping_;
  std::set<int> valid_values_;
};

template <typename T>
class FieldTrialEnum : public AbstractFieldTrialEnum {
 public:
  FieldTrialEnum(std::string key, T default_value, std::map<std::string, T> mapping)
      : AbstractFieldTrialEnum(std::move(key), static_cast<int>(default_value),
                               ToIntMap(mapping)) {}
  T Get() const { return static_cast<T>(value_); }
  operator T() const { return Get(); }

 private:
  static std::map<std::string, int> ToIntMap(const std::map<std::string, T>& mapping) {
    std::map<std::string, int> result;
    for (const auto& entry : mapping) result[entry.first] = static_cast<int>(entry.second);
    return result;
  }
};

// Base of list parameters ("key:a|b|c"): a derived list parses its items in
// Parse and records whether that happened and whether an item failed.
class FieldTrialListBase : public FieldTrialParameterInterface {
 protected:
  friend class FieldTrialListWrapper;
  explicit FieldTrialListBase(std::string key);

  bool Failed() const { return failed_; }
  bool Used() const { return parse_got_called_; }
  virtual int Size() = 0;

  bool failed_ = false;
  bool parse_got_called_ = false;
};

// Access to one member list of a struct list.
class FieldTrialListWrapper {
 public:
  virtual ~FieldTrialListWrapper() = default;
  int Length() { return GetList()->Size(); }
  bool Failed() { return GetList()->Failed(); }
  bool Used() { return GetList()->Used(); }

 protected:
  friend class FieldTrialStructListBase;
  virtual FieldTrialListBase* GetList() = 0;
};

// Base of struct-list parameters: several lists, one per struct field, that
// together describe a list of structs. The member lists parse themselves
// (the parser finds them by their own keys); the struct list only checks
// that they agree in length.
class FieldTrialStructListBase : public FieldTrialParameterInterface {
 protected:
  // Takes ownership of the wrappers.
  explicit FieldTrialStructListBase(std::initializer_list<FieldTrialListWrapper*> sub_lists);
  ~FieldTrialStructListBase() override;

  // The common length of the member lists that were parsed; -1 when one
  // failed, when two disagree, or when none was parsed.
  int ValidateAndGetLength();

  // Accepts everything: the member lists do the work.
  bool Parse(absl::optional<std::string> str_value) override;

  std::vector<std::unique_ptr<FieldTrialListWrapper>> sub_lists_;
};

}  // namespace vrtc

#endif  // RTC_BASE_EXPERIMENTS_FIELD_TRIAL_PARSER_H_
