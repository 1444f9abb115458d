#include "sdp_engine/parser.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <map>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/string_view.h"

#include "rtc_base/logging.h"
#include "rtc_base/regex.h"
#include "sdp_engine/grammar.h"
#include "sdp_engine/scan_parsers.h"

namespace sdpengine {

namespace {

using Json = nlohmann::json;

// Written by device loads on one thread, read for every line on others.
std::atomic<bool> g_use_grammar{true};

bool IsCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The whole of `text` as one decimal integer: optional sign, digits, nothing
// else, within the 64-bit range. Leading white space is allowed when
// `allow_leading_space`.
bool ReadWholeInteger(absl::string_view text, bool allow_leading_space, int64_t* out) {
  size_t pos = 0;
  if (allow_leading_space) {
    while (pos < text.size() && IsCSpace(text[pos])) ++pos;
  }
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  if (pos >= text.size()) return false;
  const uint64_t limit =
      negative ? uint64_t{1} << 63 : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t value = 0;
  for (; pos < text.size(); ++pos) {
    char c = text[pos];
    if (c < '0' || c > '9') return false;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (limit - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *out = negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
  return true;
}

// The whole of `text` as one finite number (strtod's syntax, leading white
// space allowed).
bool ReadWholeDouble(absl::string_view text, double* out) {
  if (text.empty()) return false;
  const std::string terminated(text);  // strtod needs the terminating NUL
  const char* begin = terminated.c_str();
  char* end = nullptr;
  errno = 0;
  double value = std::strtod(begin, &end);
  if (end != begin + terminated.size() || end == begin || errno == ERANGE ||
      !std::isfinite(value)) {
    return false;
  }
  *out = value;
  return true;
}

// A decimal number (no hexadecimal, "inf" or "nan" forms, no leading white
// space) that fits a 32-bit float.
bool ReadsAsFloat(const std::string& text) {
  if (text.empty() || text.find_first_not_of("+-.0123456789eE") != std::string::npos) return false;
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  float value = std::strtof(begin, &end);
  return end == begin + text.size() && errno != ERANGE && std::isfinite(value);
}

Json Convert(absl::string_view text, char type) {
  switch (type) {
    case 'd': {
      int64_t value = 0;
      return ReadWholeInteger(text, /*allow_leading_space=*/true, &value) ? value : int64_t{0};
    }
    case 'f': {
      double value = 0.0;
      return ReadWholeDouble(text, &value) ? value : 0.0;
    }
    case 's':
      return std::string(text);
    default:
      return nullptr;
  }
}

// `object`'s member `name`; an absent member, or one of another kind, is
// (re)made an empty value of `kind` (an array or an object).
Json& MemberOfKind(Json& object, const std::string& name, Json::value_t kind) {
  auto member = object.find(name);
  if (member != object.end() && member->type() == kind) return *member;
  Json& slot = object[name];
  slot = Json(kind);
  return slot;
}

void ApplyRule(const grammar::LineRule& rule, const rtc::RegexMatch& match, Json& location) {
  if (!rule.member.empty() && rule.fieldNames.empty()) {
    // A one-value rule stores even an empty or missing capture.
    location[rule.member] = Convert(match.Group(1), rule.fieldTypes.at(0));
    return;
  }
  // The captured fields: into a new array element, into the member object, or
  // (the m rule) straight into the enclosing object.
  Json* list = nullptr;
  Json element;
  Json* target = &location;
  if (!rule.listMember.empty()) {
    list = &MemberOfKind(location, rule.listMember, Json::value_t::array);
    element = Json::object();
    target = &element;
  } else if (!rule.member.empty()) {
    target = &MemberOfKind(location, rule.member, Json::value_t::object);
  }
  for (size_t i = 0; i < rule.fieldNames.size(); ++i) {
    absl::string_view value = match.Group(i + 1);
    if (value.empty()) continue;  // also a group that took no part
    (*target)[rule.fieldNames[i]] = Convert(value, rule.fieldTypes.at(i));
  }
  if (list) list->push_back(std::move(element));
}

// The attribute rules by the first byte of their key, in table order, so a
// line is compared with a handful of keys instead of all of them.
class AttributeIndex {
 public:
  AttributeIndex() {
    for (const grammar::LineRule& rule : grammar::lineRules().at('a')) {
      if (!rule.key.empty()) by_first_byte_[static_cast<unsigned char>(rule.key[0])].push_back(&rule);
    }
  }

  // The rule with the longest key that `content` begins with; the first of
  // equal keys; null when none fits.
  const grammar::LineRule* Find(absl::string_view content) const {
    if (content.empty()) return nullptr;
    const grammar::LineRule* chosen = nullptr;
    for (const grammar::LineRule* rule : by_first_byte_[static_cast<unsigned char>(content[0])]) {
      if (!absl::StartsWith(content, rule->key)) continue;
      if (!chosen || rule->key.size() > chosen->key.size()) chosen = rule;
    }
    return chosen;
  }

 private:
  std::vector<const grammar::LineRule*> by_first_byte_[256];
};

void ParseLineWithGrammar(char type, absl::string_view content, Json& location) {
  rtc::RegexMatch match;
  const grammar::LineRule* chosen = nullptr;
  if (type == 'a') {
    static const AttributeIndex index;
    chosen = index.Find(content);
    if (!chosen) return;  // unknown attribute: dropped
    chosen->pattern.Search(content, &match);  // applied even when it does not match
  } else {
    const auto& table = grammar::lineRules();
    auto rules = table.find(type);
    if (rules == table.end()) return;
    for (const grammar::LineRule& rule : rules->second) {
      if (rule.pattern.Search(content, &match)) {
        chosen = &rule;
        break;
      }
    }
    if (!chosen) return;
  }
  ApplyRule(*chosen, match, location);
}

void ParseLineWithScanners(char type, std::string content, Json& location) {
  const auto& parsers = sdpIterParsers();
  auto parser = parsers.find(type);
  if (parser == parsers.end()) return;
  try {
    parser->second->parse(std::move(content), location);
  } catch (const std::exception& e) {
    std::printf("SdpEngine Error: %s\n", e.what());
    RTC_LOG(LS_WARNING) << "SdpEngine Error: " << e.what();
  }
}

const std::map<std::string, char>& FormatParameterTypes() {
  static const std::map<std::string, char> types = {
      {"profile-level-id", 's'},
      {"packetization-mode", 'd'},
      {"profile-id", 's'},
  };
  return types;
}

const rtc::Regex& FormatParameterPattern() {
  static const rtc::Regex pattern(R"re(^\s*([^= ]+)(?:\s*=\s*([^ ]+))?$)re");
  return pattern;
}

}  // namespace

void setUseRegexSdpParser(bool use_grammar) {
  g_use_grammar.store(use_grammar, std::memory_order_relaxed);
}

bool useRegexSdpParser() { return g_use_grammar.load(std::memory_order_relaxed); }

Json parse(const std::string& sdp) {
  Json result = Json::object();
  Json media = Json::array();
  Json* location = &result;

  size_t start = 0;
  while (start < sdp.size()) {
    size_t end = sdp.find('\n', start);
    if (end == std::string::npos) end = sdp.size();
    size_t line_end = end;
    if (line_end > start && sdp[line_end - 1] == '\r') --line_end;
    const size_t length = line_end - start;
    const char type = sdp[start];
    const bool is_line = length >= 2 && type >= 'a' && type <= 'z' && sdp[start + 1] == '=';
    if (is_line) {
      const absl::string_view content(sdp.data() + start + 2, length - 2);
      if (type == 'm') {
        media.push_back(Json::object());
        location = &media.back();
        (*location)["rtp"] = Json::array();
        (*location)["fmtp"] = Json::array();
      }
      if (useRegexSdpParser()) {
        ParseLineWithGrammar(type, content, *location);
      } else {
        ParseLineWithScanners(type, std::string(content), *location);
      }
    }
    start = end + 1;
  }
  result["media"] = std::move(media);
  return result;
}

Json parseFormatParameters(const std::string& text) {
  static const char kTrimmed[] = " \t\n\v\f\r";
  Json result = Json::object();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    size_t first = text.find_first_not_of(kTrimmed, start);
    if (first != std::string::npos && first < end) {
      size_t last = text.find_last_not_of(kTrimmed, end - 1);
      std::string piece = text.substr(first, last - first + 1);
      rtc::RegexMatch match;
      if (FormatParameterPattern().Search(piece, &match)) {
        std::string name(match.Group(1));
        std::string raw(match.Group(2));
        char type = 's';
        auto fixed = FormatParameterTypes().find(name);
        int64_t unused = 0;
        if (fixed != FormatParameterTypes().end()) {
          type = fixed->second;
        } else if (ReadWholeInteger(raw, /*allow_leading_space=*/false, &unused)) {
          type = 'd';
        } else if (ReadsAsFloat(raw)) {
          type = 'f';
        }
        result[name] = Convert(raw, type);
      }
    }
    start = end + 1;
  }
  return result;
}

}  // namespace sdpengine
