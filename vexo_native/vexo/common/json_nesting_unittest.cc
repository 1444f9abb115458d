#include "vexo_native/vexo/common/json_nesting.h"

#include <string>

#include "gtest/gtest.h"

namespace vexo {
namespace common {
namespace {

std::string Nested(int depth, const std::string& open, const std::string& close) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

TEST(JsonNestingWithinLimitTest, CountsArraysAndObjectsButNotStrings) {
  struct Case {
    std::string text;
    bool within;
  } cases[] = {
      {"", true},
      {"not json at all", true},
      {Nested(kMaxJsonNestingDepth, "[", "]"), true},
      {Nested(kMaxJsonNestingDepth + 1, "[", "]"), false},
      {Nested(kMaxJsonNestingDepth + 1, "{\"a\":", "}"), false},
      // Siblings do not add up: depth falls back at each close.
      {Nested(200, "[", "]") + "," + Nested(200, "[", "]"), true},
      // Brackets in strings, also after an escaped quote, are text.
      {"[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]", true},
      // Unclosed input still counts what a parser would open.
      {std::string(100000, '['), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JsonNestingWithinLimit(c.text), c.within) << c.text.substr(0, 40);
  }
}

}  // namespace
}  // namespace common
}  // namespace vexo
