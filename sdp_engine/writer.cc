#include "sdp_engine/writer.h"

#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace sdpengine {

namespace {

using Json = nlohmann::json;

const Json& EmptyString() {
  static const Json empty = "";
  return empty;
}

// The text a "%s" or "%d" placeholder is replaced with: a string's own
// characters, the compact JSON text of anything else.
std::string ArgumentText(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

// A CR or LF would end the line early and let a value add lines of its own; a
// NUL cuts the text for every C-string consumer downstream.
void RefuseLineBreaks(const std::string& text, char type, const grammar::LineRule& rule) {
  if (text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos) return;
  const std::string& name = !rule.member.empty() ? rule.member
                            : !rule.listMember.empty() ? rule.listMember
                                                       : std::string(1, type);
  throw std::invalid_argument("value of \"" + name + "\" (" + std::string(1, type) +
                              "= line) holds CR, LF or NUL");
}

// Step 3 of the walk for one letter: every rule of the letter, in table
// order, against one object (the session or a media element).
void WriteLetter(std::ostream& out, char type, const Json& object) {
  const auto& table = grammar::lineRules();
  auto rules = table.find(type);
  if (rules == table.end()) return;
  std::set<std::string> written_members;
  for (const grammar::LineRule& rule : rules->second) {
    if (!rule.member.empty()) {
      auto member = object.find(rule.member);
      if (member != object.end() && !member->is_null()) {
        // The direction rules share one member: write it once only.
        if (written_members.insert(rule.member).second) formatRuleLine(out, type, rule, object);
        continue;
      }
    }
    if (!rule.listMember.empty()) {
      auto list = object.find(rule.listMember);
      if (list != object.end() && list->is_array()) {
        for (const Json& element : *list) formatRuleLine(out, type, rule, element);
      }
    }
  }
}

}  // namespace

void formatRuleLine(std::ostream& out, char type, const grammar::LineRule& rule,
                    const Json& object) {
  auto member = rule.member.empty() ? object.end() : object.find(rule.member);
  const bool has_member = member != object.end();

  std::string format = rule.format;
  if (format.empty() && rule.formatSelector) {
    if (rule.listMember.empty() && !rule.member.empty()) {
      format = rule.formatSelector(has_member ? *member : Json());
    } else {
      format = rule.formatSelector(object);
    }
  }

  std::vector<const Json*> arguments;
  if (rule.fieldNames.empty()) {
    if (has_member) arguments.push_back(&*member);
  } else {
    for (const std::string& field : rule.fieldNames) {
      if (has_member && member->is_object()) {
        auto inner = member->find(field);
        if (inner != member->end()) {
          arguments.push_back(&*inner);
          continue;
        }
      }
      auto own = object.find(field);
      arguments.push_back(own != object.end() ? &*own : &EmptyString());
    }
  }

  std::string line;
  line.reserve(format.size() + 16);
  line += type;
  line += '=';
  size_t used = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    char next = i + 1 < format.size() ? format[i + 1] : '\0';
    bool placeholder = c == '%' && (next == 's' || next == 'd' || next == 'v' || next == '%');
    if (!placeholder) {
      line += c;
      continue;
    }
    ++i;
    if (used >= arguments.size()) {
      // Nothing left to fill it with: the placeholder stays as it is.
      line += '%';
      line += next;
      ++used;
      continue;
    }
    const Json& argument = *arguments[used++];
    if (next == '%') {
      line += '%';
    } else if (next != 'v') {
      std::string text = ArgumentText(argument);
      RefuseLineBreaks(text, type, rule);
      line += text;
    }
  }
  line += "\r\n";
  out << line;
}

std::string write(Json& session) {
  if (!session.is_object()) throw std::invalid_argument("given session is not a JSON object");
  if (!session.contains("version")) session["version"] = 0;
  if (!session.contains("name")) session["name"] = "-";
  if (!session.contains("media")) session["media"] = Json::array();
  Json& media = session["media"];
  if (media.is_array()) {
    for (Json& element : media) {
      if (!element.contains("payloads")) element["payloads"] = "";
    }
  }

  std::ostringstream out;
  for (const char* type = kSessionLineOrder; *type; ++type) WriteLetter(out, *type, session);
  if (media.is_array()) {
    const grammar::LineRule& media_rule = grammar::lineRules().at('m').front();
    for (const Json& element : media) {
      formatRuleLine(out, 'm', media_rule, element);
      for (const char* type = kMediaLineOrder; *type; ++type) WriteLetter(out, *type, element);
    }
  }
  return out.str();
}

}  // namespace sdpengine
