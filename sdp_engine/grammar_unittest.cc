/*
 * Checks the rule table built by lineRules. The tests cover its letters and rule counts, how each
 * rule's field names, field types, capture groups and formats fit together, and the
 * project-specific attributes. They also check which members memberHasValue treats as present and
 * the exact format each selector returns for given objects. Every expectation compares fixed
 * strings and counts, so adding, removing or reordering rules changes what these tests expect.
 */
#include "sdp_engine/grammar.h"

#include <set>
#include <string>

#include "gtest/gtest.h"

namespace sdpengine {
namespace grammar {
namespace {

using Json = nlohmann::json;

// Returns the first 'a' rule with the key; the optional member separates rules that share a key,
// such as the two simulcast rules. It throws std::out_of_range when nothing matches, and gtest
// reports that as a test failure.
const LineRule& AttributeRule(const std::string& key, const std::string& member = "") {
  for (const LineRule& rule : lineRules().at('a')) {
    if (rule.key == key && (member.empty() || rule.member == member)) return rule;
  }
  throw std::out_of_range(key);
}

std::string SelectedFormat(const LineRule& rule, const Json& object) {
  // The invariant checked below guarantees that exactly one of format and formatSelector is set,
  // so this never calls an empty selector.
  return rule.format.empty() ? rule.formatSelector(object) : rule.format;
}

TEST(GrammarTest, TableHasFourteenLettersAndFiftySevenRules) {
  std::string letters;
  size_t rules = 0;
  for (const auto& [letter, list] : lineRules()) {
    letters += letter;
    rules += list.size();
    if (letter != 'a') {
      EXPECT_EQ(list.size(), 1u) << letter;
    }
  }
  // std::map keeps its keys sorted, so the letters come out in alphabetical order.
  EXPECT_EQ(letters, "abceimoprstuvz");
  EXPECT_EQ(rules, 57u);
  // 44 attribute rules plus one rule for each of the 13 other letters gives 57.
  EXPECT_EQ(lineRules().at('a').size(), 44u);
}

TEST(GrammarTest, EveryRuleIsWellFormed) {
  for (const auto& [letter, list] : lineRules()) {
    for (const LineRule& rule : list) {
      SCOPED_TRACE(std::string(1, letter) + " " + rule.key + " " + rule.pattern.source());
      // Exactly one of member and list member, except the m rule.
      if (letter == 'm') {
        EXPECT_TRUE(rule.member.empty() && rule.listMember.empty());
      } else {
        // Comparing the two emptiness flags with EXPECT_NE requires exactly one of them to be
        // empty.
        EXPECT_NE(rule.member.empty(), rule.listMember.empty());
      }
      EXPECT_NE(rule.format.empty(), !rule.formatSelector);
      // A one-value rule still has one type letter and one capture group.
      const size_t values = rule.fieldNames.empty() ? 1 : rule.fieldNames.size();
      EXPECT_EQ(rule.fieldTypes.size(), values);
      // One capture group per value, so capture i fills field i.
      EXPECT_EQ(rule.pattern.group_count(), values);
      if (letter != 'a') {
        EXPECT_TRUE(rule.key.empty());
      }
    }
  }
  // Only the last attribute rule has no key.
  const auto& attributes = lineRules().at('a');
  for (size_t i = 0; i + 1 < attributes.size(); ++i) EXPECT_FALSE(attributes[i].key.empty()) << i;
  // The keyless catch-all must come last.
  EXPECT_TRUE(attributes.back().key.empty());
  EXPECT_EQ(attributes.back().listMember, "invalid");
}

TEST(GrammarTest, SystemAttributesAreInTheTable) {
  const LineRule& qz = AttributeRule("qz-sctp");
  EXPECT_EQ(qz.member, "qz-sctp");
  EXPECT_EQ(qz.format, "qz-sctp:%s");
  const LineRule& optimize = AttributeRule("optimize-sctp");
  EXPECT_EQ(optimize.member, "optimize-sctp");
  EXPECT_EQ(optimize.format, "optimize-sctp:%s");
  EXPECT_EQ(AttributeRule("x-vrtc-flag").member, "xVrtcFlag");
}

TEST(GrammarTest, MemberHasValue) {
  const Json object = Json::parse(
      R"({"zero": 0, "float": 0.5, "negative": -1, "text": "x", "empty": "", "no": false,
          "null": null, "object": {"a": 1}, "array": [1]})");
  for (const char* name : {"zero", "float", "negative", "text"}) {
    EXPECT_TRUE(memberHasValue(object, name)) << name;
  }
  for (const char* name : {"empty", "no", "null", "object", "array", "absent"}) {
    EXPECT_FALSE(memberHasValue(object, name)) << name;
  }
  // 4000000000 does not fit in 32 bits but is still a number, so it counts as present.
  EXPECT_TRUE(memberHasValue(Json::parse(R"({"u": 4000000000})"), "u"));
  // Anything that is not an object fails, including an array whose element has the member.
  for (const Json& not_object : {Json(nullptr), Json(3), Json("zero"), Json::parse(R"([{"zero": 0}])")}) {
    EXPECT_FALSE(memberHasValue(not_object, "zero")) << not_object.dump();
  }
}

TEST(GrammarTest, FormatSelectorsFollowThePresentMembers) {
  struct Case {
    const LineRule* rule;
    const char* object;
    const char* format;
  };
  const LineRule& candidate = AttributeRule("candidate");
  const LineRule& extmap = AttributeRule("extmap");
  const LineRule& media = lineRules().at('m').front();
  // An empty object makes the candidate format end in six "%v": two for raddr and rport and one
  // each for the four other optional fields.
  const Case cases[] = {
      {&candidate, R"({})", "candidate:%s %d %s %d %s %d typ %s%v%v%v%v%v%v"},
      {&candidate, R"({"network-cost": 10})", "candidate:%s %d %s %d %s %d typ %s%v%v%v%v%v network-cost %d"},
      {&candidate, R"({"raddr": "10.0.0.1", "tcptype": "active", "generation": 0, "network-id": 1, "network-cost": 5})",
       "candidate:%s %d %s %d %s %d typ %s raddr %s rport %d tcptype %s generation %d network-id %d network-cost %d"},
      {&candidate, R"({"raddr": ""})", "candidate:%s %d %s %d %s %d typ %s%v%v%v%v%v%v"},
      {&extmap, R"({})", "extmap:%d%v%v %s"},
      {&extmap, R"({"direction": "sendonly", "encrypt-uri": "urn:ietf:params:rtp-hdrext:encrypt", "config": "x"})",
       "extmap:%d/%s %s %s %s"},
      {&AttributeRule("ssrc"), R"({"value": "x"})", "ssrc:%d"},
      {&AttributeRule("ssrc"), R"({"attribute": "cname"})", "ssrc:%d %s"},
      {&AttributeRule("ssrc"), R"({"attribute": "cname", "value": "x"})", "ssrc:%d %s:%s"},
      {&media, R"({})", "%s %d%v %s %s"},
      {&media, R"({"numPorts": 2})", "%s %d/%d %s %s"},
      {&lineRules().at('c').front(), R"({})", "IN IP%d %s"},
      {&lineRules().at('c').front(), R"({"ttl": 127})", "IN IP%d %s/%d"},
      {&AttributeRule("rtpmap"), R"({})", "rtpmap:%d %s"},
      {&AttributeRule("rtpmap"), R"({"rate": 8000})", "rtpmap:%d %s/%s"},
      {&AttributeRule("rtpmap"), R"({"encoding": "2"})", "rtpmap:%d %s/%s/%s"},
      {&AttributeRule("rtcp-fb"), R"({"subtype": "pli"})", "rtcp-fb:%s %s %s"},
      {&AttributeRule("rtcp-fb"), R"({"subtype": ""})", "rtcp-fb:%s %s"},
      {&AttributeRule("crypto"), R"({"sessionConfig": "KDR=1"})", "crypto:%d %s %s %s"},
      {&AttributeRule("crypto"), R"({})", "crypto:%d %s %s"},
      {&AttributeRule("rtcp"), R"({"address": "0.0.0.0"})", "rtcp:%d %s IP%d %s"},
      {&AttributeRule("rtcp"), R"({})", "rtcp:%d"},
      {&AttributeRule("sctpmap"), R"({"maxMessageSize": 1024})", "sctpmap:%s %s %s"},
      {&AttributeRule("sctpmap"), R"({})", "sctpmap:%s %s"},
      {&AttributeRule("rid"), R"({"params": "max-fps=30"})", "rid:%s %s %s"},
      {&AttributeRule("rid"), R"({})", "rid:%s %s"},
      {&AttributeRule("imageattr"), R"({"dir2": "recv"})", "imageattr:%s %s %s %s %s"},
      {&AttributeRule("imageattr"), R"({})", "imageattr:%s %s %s"},
      {&AttributeRule("simulcast", "simulcast"), R"({"dir2": "recv"})", "simulcast:%s %s %s %s"},
      {&AttributeRule("simulcast", "simulcast"), R"({})", "simulcast:%s %s"},
  };
  for (const Case& c : cases) {
    // Each object is parsed fresh, and the expected format is compared as an exact string, so even
    // a change in spacing fails.
    EXPECT_EQ(SelectedFormat(*c.rule, Json::parse(c.object)), c.format) << c.object;
  }
}

}  // namespace
}  // namespace grammar
}  // namespace sdpengine
