// Patterns shared by the validation and negotiation files of sfuclient::ortc.
#ifndef VEXO_NATIVE_DEPS_LIBSFUCLIENT_SRC_INTERNAL_ORTC_PATTERNS_H_
#define VEXO_NATIVE_DEPS_LIBSFUCLIENT_SRC_INTERNAL_ORTC_PATTERNS_H_

#include <string>

#include "nlohmann/json.hpp"

namespace sfuclient {
namespace ortc {
namespace internal {

// True when `mime_type` is "audio" or "video" (any letter case), a slash and
// at least one more character; `kind` then receives the first part as
// written.
bool MatchMimeType(const std::string& mime_type, std::string* kind);

// Truncates a JSON number toward zero and keeps its low bits, as a C
// conversion would, without the undefined cases (non-finite or far out of
// range floating point gives 0).
int64_t TruncateNumber(const nlohmann::json& number);

}  // namespace internal
}  // namespace ortc
}  // namespace sfuclient

#endif  // VEXO_NATIVE_DEPS_LIBSFUCLIENT_SRC_INTERNAL_ORTC_PATTERNS_H_
