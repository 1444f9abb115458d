// The SDP grammar: one read-only table of line rules shared by the SDP parser
// (grammar mode) and the SDP writer.
//
// For every line-type letter the table holds an ordered list of rules. A rule
// says which line content it recognises (a pattern with capture groups),
// where the captured values go in the JSON description of a session (one
// member of the enclosing object, or an object appended to an array member,
// with named and typed fields) and how the line is written back (a fixed
// format, or a selector that picks a format from the members present).
//
//   const auto& rules = sdpengine::grammar::lineRules().at('a');
//   for (const sdpengine::grammar::LineRule& rule : rules) {
//     if (rule.key == "rtpmap") { /* rule.listMember == "rtp" */ }
//   }
//
// Formats use the placeholders "%s" and "%d" (the argument's text), "%v" (an
// absent optional field: consumes its argument, writes nothing) and "%%".
#ifndef SDP_ENGINE_GRAMMAR_H_
#define SDP_ENGINE_GRAMMAR_H_

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "nlohmann/json.hpp"
#include "rtc_base/regex.h"

namespace sdpengine {
namespace grammar {

struct LineRule {
  // Only for "a" lines: the text the attribute's content begins with. The
  // parser picks an attribute's rule by the longest fitting key.
  std::string key;
  // The member of the enclosing object that takes the line: the single value
  // when `fieldNames` is empty, otherwise an object with the named fields.
  std::string member;
  // The array member to which every recognised line appends one object.
  std::string listMember;
  // Matched (searched) against the line content after "x=".
  rtc::Regex pattern;
  // JSON names of capture groups 1, 2, ...; empty for a one-value rule.
  std::vector<std::string> fieldNames;
  // One letter per field (or one for the single value): 'd' integer,
  // 's' string, 'f' floating-point number.
  std::vector<char> fieldTypes;
  // The written content's format; empty when `formatSelector` is set.
  std::string format;
  // Picks the format from the object the line is written from.
  std::function<std::string(const nlohmann::json&)> formatSelector;
};

using LineRuleTable = std::map<char, std::vector<LineRule>>;

// The rule table: 14 letters (v o s i u e p z r t c b m a), 57 rules. Built
// once, before main() runs (and safely on first use should another static
// initialiser get there first); never changed afterwards.
const LineRuleTable& lineRules();

// True when `value` is an object whose member `name` is a number or a
// non-empty string. Null, booleans, objects, arrays and "" count as absent.
bool memberHasValue(const nlohmann::json& value, const std::string& name);

}  // namespace grammar
}  // namespace sdpengine

#endif  // SDP_ENGINE_GRAMMAR_H_
