// A cheap scan that tells whether JSON text nests arrays and objects deeper
// than the SDK's code may walk. The JSON library writes values recursively,
// and so do the SDK's own walkers over parsed values: megabytes of brackets
// from a server would exhaust the stack. Callers check the text first and
// refuse (or do not show) what is nested too deeply.
//
//   if (!vexo::common::JsonNestingWithinLimit(body)) return Error("nested too deeply");
//   nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
#ifndef VEXO_COMMON_JSON_NESTING_H_
#define VEXO_COMMON_JSON_NESTING_H_

#include <string>

namespace vexo {
namespace common {

// Deepest nesting of arrays and objects accepted.
constexpr int kMaxJsonNestingDepth = 256;

// False when `text` nests arrays and objects deeper than kMaxJsonNestingDepth
// levels. Brackets inside strings do not count; the text need not be valid
// JSON (the scan only bounds what a parser would build from it).
bool JsonNestingWithinLimit(const std::string& text);

}  // namespace common
}  // namespace vexo

#endif  // VEXO_COMMON_JSON_NESTING_H_
