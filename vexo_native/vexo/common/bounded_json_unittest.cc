/*
 * Tests the bounded reader at the edges of its bounds. A table of texts compares ReadBoundedJson's
 * result, error and discarded state with CheckJsonBounds for each text. Tighter bounds are checked
 * separately. The typed member readers run against one object holding each JSON type, and every
 * fuzz seed in the seed index is read under the same rules.
 */
#include "vexo_native/vexo/common/bounded_json.h"

#include <stdint.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gtest/gtest.h"

namespace vexo {
namespace common {
namespace {

using nlohmann::json;

// Builds depth opens followed by as many closes; with open {"a": and close } each level is an
// object member.
std::string Nested(int depth, const std::string& open, const std::string& close) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

// "[0,0,...,0]" with `count` values in the array (count + 1 elements).
std::string FlatArray(size_t count) {
  std::string text = "[";
  for (size_t i = 0; i < count; ++i) text += i == 0 ? "0" : ",0";
  return text + "]";
}

TEST(BoundedJsonTest, AcceptsWithinTheBoundsAndRefusesPastThem) {
  // FlatArray(kMaxJsonElements - 1) is exactly 262144 elements, the limit, and one more value is
  // refused; {"k":0,"z":0} counts five elements: the object, two names and two values.
  struct Case {
    std::string text;
    JsonReadError error;
  } cases[] = {
      {R"({"a":[1,2,{"b":"c"}],"d":null})", JsonReadError::kNone},
      {Nested(kMaxJsonNestingDepth, "[", "]"), JsonReadError::kNone},
      {Nested(kMaxJsonNestingDepth + 1, "[", "]"), JsonReadError::kTooDeep},
      {Nested(kMaxJsonNestingDepth + 1, "{\"a\":", "}"), JsonReadError::kTooDeep},
      // Siblings do not add up: the depth falls back at each close.
      {"[" + Nested(200, "[", "]") + "," + Nested(200, "[", "]") + "]", JsonReadError::kNone},
      // Brackets inside strings are text.
      {"[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]", JsonReadError::kNone},
      // Unclosed input is refused for what it opened before it ends.
      {std::string(100000, '['), JsonReadError::kTooDeep},
      {FlatArray(kMaxJsonElements - 1), JsonReadError::kNone},
      {FlatArray(kMaxJsonElements), JsonReadError::kTooManyElements},
      // Member names count as elements too.
      {"{" + std::string("\"k\":0,") + "\"z\":0}", JsonReadError::kNone},
      {"", JsonReadError::kNotJson},
      {"not json at all", JsonReadError::kNotJson},
      {"{\"a\":1} trailing", JsonReadError::kNotJson},
      {"[1,2", JsonReadError::kNotJson},
  };
  // Each case is checked four ways: the return value, the reported error, whether the value was
  // discarded, and that CheckJsonBounds alone agrees.
  for (const Case& c : cases) {
    // Traces only the first 40 characters, since some texts run to 100000 bytes.
    SCOPED_TRACE(c.text.substr(0, 40));
    json value;
    JsonReadError error = JsonReadError::kNone;
    EXPECT_EQ(ReadBoundedJson(c.text, &value, &error), c.error == JsonReadError::kNone);
    EXPECT_EQ(error, c.error) << JsonReadErrorText(error);
    EXPECT_EQ(value.is_discarded(), c.error != JsonReadError::kNone);
    EXPECT_EQ(CheckJsonBounds(c.text), c.error);
  }
}

TEST(BoundedJsonTest, CallersMayTightenTheBounds) {
  JsonBounds tight;
  // Depth 2 and 4 elements: [[1]] has three elements at depth 2 and passes, [[[1]]] reaches depth
  // 3, and [1,2,3,4] has five elements.
  tight.max_depth = 2;
  tight.max_elements = 4;
  json value;
  EXPECT_TRUE(ReadBoundedJson("[[1]]", &value, nullptr, tight));
  EXPECT_EQ(value, json::parse("[[1]]"));
  EXPECT_FALSE(ReadBoundedJson("[[[1]]]", &value, nullptr, tight));
  EXPECT_FALSE(ReadBoundedJson("[1,2,3,4]", &value, nullptr, tight));
}

TEST(BoundedJsonTest, TypedReadersTakeOnlyTheExactType) {
  const json object = json::parse(R"({"int":-7,"big":18446744073709551615,"wide":4294967296,"float":2.5,
      "whole":3.0,"yes":true,"text":"1","null":null})");
  // The columns say whether the integer, int32, bool and string readers accept the named member;
  // "wide" is 2^32, inside int64 but outside int32, and "whole" is a float though its value is
  // integral.
  struct Case {
    const char* name;
    bool integer;
    bool int32;
    bool boolean;
    bool text;
  } cases[] = {
      {"int", true, true, false, false},     {"big", false, false, false, false},
      {"wide", true, false, false, false},   {"float", false, false, false, false},
      {"whole", false, false, false, false}, {"yes", false, false, true, false},
      {"text", false, false, false, true},   {"null", false, false, false, false},
      {"missing", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The sentinels 99 and "untouched" show that a refused read leaves its output alone.
    int64_t i64 = 99;
    int32_t i32 = 99;
    bool b = false;
    std::string s = "untouched";
    EXPECT_EQ(ReadIntegerMember(object, c.name, &i64), c.integer);
    EXPECT_EQ(ReadInt32Member(object, c.name, &i32), c.int32);
    EXPECT_EQ(ReadBoolMember(object, c.name, &b), c.boolean);
    EXPECT_EQ(ReadStringMember(object, c.name, &s), c.text);
    if (!c.integer) {
      EXPECT_EQ(i64, 99);
    }
    if (!c.text) {
      EXPECT_EQ(s, "untouched");
    }
  }
  int64_t value = 0;
  EXPECT_TRUE(ReadIntegerMember(object, "wide", &value));
  EXPECT_EQ(value, 4294967296);
  // Member lookup on an array fails before any type check.
  EXPECT_FALSE(ReadIntegerMember(json::array({1}), "int", &value)) << "not an object";
}

// Every seed of the libFuzzer target runs through the same checks here, so
// the inputs that once broke a reader stay regression cases.
TEST(BoundedJsonTest, FuzzSeedsAreRefusedOrReadWithinTheBounds) {
  // index.txt in the directory named by VEXO_BOUNDED_JSON_SEEDS lists one seed file per line;
  // blank lines are skipped.
  std::ifstream list(std::string(VEXO_BOUNDED_JSON_SEEDS) + "/index.txt");
  ASSERT_TRUE(list.good());
  std::string name;
  size_t seeds = 0;
  while (std::getline(list, name)) {
    if (name.empty()) continue;
    std::ifstream file(std::string(VEXO_BOUNDED_JSON_SEEDS) + "/" + name, std::ios::binary);
    ASSERT_TRUE(file.good()) << name;
    std::stringstream bytes;
    bytes << file.rdbuf();
    json value;
    JsonReadError error = JsonReadError::kNone;
    // A seed may be accepted or refused, but an accepted one must dump back to text and a refused
    // one must carry a reason.
    if (ReadBoundedJson(bytes.str(), &value, &error)) {
      EXPECT_FALSE(value.dump().empty()) << name;
    } else {
      EXPECT_NE(error, JsonReadError::kNone) << name;
    }
    ++seeds;
  }
  // Keeps an empty or truncated index from passing without reading any seed.
  EXPECT_GE(seeds, 4u);
}

}  // namespace
}  // namespace common
}  // namespace vexo
