/*
 * Walks the text once and skips characters inside strings, where a backslash also skips the
 * character after it. It raises the depth at each [ or { and lowers it at each closer, failing as
 * soon as the depth passes kMaxJsonNestingDepth.
 */
#include "vexo_native/vexo/common/json_nesting.h"

namespace vexo {
namespace common {

bool JsonNestingWithinLimit(const std::string& text) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonNestingDepth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

}  // namespace common
}  // namespace vexo
