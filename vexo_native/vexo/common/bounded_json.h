// The one reader for JSON that comes from outside the process: server
// answers, signalling messages, cache files written from server answers. A
// first pass over the text only counts (no value is built) and stops at the
// first element past the bounds, so refusing a hostile message costs time
// proportional to what was read; only text within the bounds is then built
// into a value. The bounds also keep every later walk over the value (the
// library's dump, the SDK's own walkers) within the stack.
//
//   nlohmann::json answer;
//   vexo::common::JsonReadError error;
//   if (!vexo::common::ReadBoundedJson(body, &answer, &error)) {
//     RTC_LOG(LS_ERROR) << "answer refused: " << vexo::common::JsonReadErrorText(error);
//     return;
//   }
//   int64_t code = 0;
//   if (!vexo::common::ReadIntegerMember(answer, "code", &code)) { ... }
#ifndef VEXO_COMMON_BOUNDED_JSON_H_
#define VEXO_COMMON_BOUNDED_JSON_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "absl/strings/string_view.h"

namespace vexo {
namespace common {

// Deepest nesting of arrays and objects accepted.
constexpr int kMaxJsonNestingDepth = 256;
// Most values and member names one text may hold. A join answer of a large
// room holds a few ten thousand; a 16 MiB signalling message of small
// numbers would hold millions and cost hundreds of megabytes as values.
constexpr size_t kMaxJsonElements = 262144;

struct JsonBounds {
  int max_depth = kMaxJsonNestingDepth;
  size_t max_elements = kMaxJsonElements;
};

enum class JsonReadError {
  kNone,
  kNotJson,          // not one well-formed JSON value
  kTooDeep,          // nested deeper than max_depth
  kTooManyElements,  // more than max_elements values and names
};

// "not JSON", "nested too deeply", "too many elements" (or "" for kNone).
const char* JsonReadErrorText(JsonReadError error);

// Checks `text` against `bounds` without building anything. kNone when the
// text is one JSON value within them.
JsonReadError CheckJsonBounds(absl::string_view text, const JsonBounds& bounds = JsonBounds());

// Reads `text` into `*value` when it is one JSON value within `bounds`.
// Otherwise `*value` becomes a discarded value, `*error` (when given) says
// why and the result is false.
bool ReadBoundedJson(absl::string_view text, nlohmann::json* value, JsonReadError* error = nullptr,
                     const JsonBounds& bounds = JsonBounds());

// Typed member readers for values a server sent. Each is true only when
// `object` is an object whose member `name` has exactly the type asked for:
// an integer number (no bool, no number with a fraction) within the target
// type's range, a bool, or a string. `*out` is left alone otherwise.
bool ReadIntegerMember(const nlohmann::json& object, const char* name, int64_t* out);
bool ReadInt32Member(const nlohmann::json& object, const char* name, int32_t* out);
bool ReadBoolMember(const nlohmann::json& object, const char* name, bool* out);
bool ReadStringMember(const nlohmann::json& object, const char* name, std::string* out);
// The same test for one value: an integer number that fits int64_t.
bool ReadInteger(const nlohmann::json& value, int64_t* out);

}  // namespace common
}  // namespace vexo

#endif  // VEXO_COMMON_BOUNDED_JSON_H_
