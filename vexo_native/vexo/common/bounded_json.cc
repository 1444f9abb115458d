/*
 * Validates outside JSON in two passes. CheckJsonBounds runs BoundsCounter through the library's
 * SAX parser, which builds nothing and stops at the first element past the depth or element bound.
 * ReadBoundedJson then parses into a value only text that passed. The typed readers find a member
 * through Member and write their output only when its JSON type matches exactly.
 */
#include "vexo_native/vexo/common/bounded_json.h"

#include <limits>

#include <nlohmann/json.hpp>

namespace vexo {
namespace common {
namespace {

using nlohmann::json;

// Counts what a parser would build and stops the parse at the first value
// past the bounds: the library's parser ends as soon as a handler returns
// false.
class BoundsCounter final : public nlohmann::json_sax<json> {
 public:
  explicit BoundsCounter(const JsonBounds& bounds) : bounds_(bounds) {}

  JsonReadError error() const { return error_; }

  bool null() override { return Count(); }
  bool boolean(bool) override { return Count(); }
  bool number_integer(number_integer_t) override { return Count(); }
  bool number_unsigned(number_unsigned_t) override { return Count(); }
  bool number_float(number_float_t, const string_t&) override { return Count(); }
  bool string(string_t&) override { return Count(); }
  bool binary(binary_t&) override { return Count(); }
  // A container counts as one element before it raises the depth: with the default bounds, 256
  // nested [ reach depth 256 and pass, and the 257th makes Open return false.
  bool start_object(std::size_t) override { return Count() && Open(); }
  // Member names count like values, so {"a":1} is three elements.
  bool key(string_t&) override { return Count(); }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Count() && Open(); }
  bool end_array() override { return Close(); }
  // parse_error does not overwrite an error that a bound already set.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    if (error_ == JsonReadError::kNone) error_ = JsonReadError::kNotJson;
    return false;
  }

 private:
  bool Count() {
    // Pre-increment: with max_elements 4, [1,2,3,4] is refused at its fifth element (the array
    // plus four numbers).
    if (++elements_ <= bounds_.max_elements) return true;
    error_ = JsonReadError::kTooManyElements;
    return false;
  }
  bool Open() {
    if (++depth_ <= bounds_.max_depth) return true;
    error_ = JsonReadError::kTooDeep;
    return false;
  }
  bool Close() {
    // Lowering the depth at each close keeps sibling containers from adding up.
    --depth_;
    return true;
  }

  const JsonBounds bounds_;
  size_t elements_ = 0;
  int depth_ = 0;
  JsonReadError error_ = JsonReadError::kNone;
};

// Null both for a non-object and for an absent name; callers treat either as no such member.
const json* Member(const json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

const char* JsonReadErrorText(JsonReadError error) {
  switch (error) {
    case JsonReadError::kNone: return "";
    case JsonReadError::kNotJson: return "not JSON";
    case JsonReadError::kTooDeep: return "nested too deeply";
    case JsonReadError::kTooManyElements: return "too many elements";
  }
  return "";
}

JsonReadError CheckJsonBounds(absl::string_view text, const JsonBounds& bounds) {
  BoundsCounter counter(bounds);
  // With strict set, text after the first value, as in {"a":1} trailing, is an error rather than
  // ignored.
  const bool complete = json::sax_parse(text.begin(), text.end(), &counter, nlohmann::detail::input_format_t::json,
                                        /*strict=*/true);
  // A bound error wins over an incomplete parse, so 100000 unclosed [ is reported as kTooDeep, not
  // kNotJson.
  if (counter.error() != JsonReadError::kNone) return counter.error();
  return complete ? JsonReadError::kNone : JsonReadError::kNotJson;
}

bool ReadBoundedJson(absl::string_view text, json* value, JsonReadError* error, const JsonBounds& bounds) {
  JsonReadError result = CheckJsonBounds(text, bounds);
  if (result == JsonReadError::kNone) {
    *value = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value->is_discarded()) result = JsonReadError::kNotJson;
  } else {
    *value = json(json::value_t::discarded);
  }
  if (error != nullptr) *error = result;
  return result == JsonReadError::kNone;
}

bool ReadInteger(const json& value, int64_t* out) {
  // An unsigned number above INT64_MAX, such as 18446744073709551615, is refused rather than
  // converted to a negative value.
  if (value.is_number_unsigned()) {
    if (value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    *out = static_cast<int64_t>(value.get<uint64_t>());
    return true;
  }
  // After the unsigned branch only signed integers remain; floats, including 3.0, and booleans
  // fail here.
  if (!value.is_number_integer()) return false;
  *out = value.get<int64_t>();
  return true;
}

bool ReadIntegerMember(const json& object, const char* name, int64_t* out) {
  const json* member = Member(object, name);
  return member != nullptr && ReadInteger(*member, out);
}

bool ReadInt32Member(const json& object, const char* name, int32_t* out) {
  int64_t value = 0;
  // Reads as int64 first, then checks the range, so 4294967296 passes ReadIntegerMember but fails
  // here with *out untouched.
  if (!ReadIntegerMember(object, name, &value) || value < std::numeric_limits<int32_t>::min() ||
      value > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  *out = static_cast<int32_t>(value);
  return true;
}

bool ReadBoolMember(const json& object, const char* name, bool* out) {
  const json* member = Member(object, name);
  if (member == nullptr || !member->is_boolean()) return false;
  *out = member->get<bool>();
  return true;
}

bool ReadStringMember(const json& object, const char* name, std::string* out) {
  const json* member = Member(object, name);
  if (member == nullptr || !member->is_string()) return false;
  *out = member->get<std::string>();
  return true;
}

}  // namespace common
}  // namespace vexo
