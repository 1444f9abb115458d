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

#include "rtc_base/logging.h"
#include "sdp_engine/grammar.h"
#include "sdp_engine/internal/linear_regex.h"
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
bool ReadWholeInteger(const std::string& text, bool allow_leading_space, int64_t* out) {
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
bool ReadWholeDouble(const std::string& text, double* out) {
  if (text.empty()) return false;
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  double value = std::strtod(begin, &end);
  if (end != begin + text.size() || end == begin || errno == ERANGE || !std::isfinite(value)) {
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

Json Convert(const std::string& text, char type) {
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
      return text;
    default:
      return nullptr;
  }
}

void ApplyRule(const grammar::LineRule& rule, const internal::RegexMatch& match,
               const std::string& content, Json& location) {
  const bool needs_object = !rule.member.empty() && !rule.fieldNames.empty();
  if (!rule.listMember.empty()) {
    auto list = location.find(rule.listMember);
    if (list == location.end() || !list->is_array()) location[rule.listMember] = Json::array();
  } else if (needs_object) {
    auto member = location.find(rule.member);
    if (member == location.end() || !member->is_object()) location[rule.member] = Json::object();
  }

  Json element = Json::object();
  Json& target = !rule.listMember.empty() ? element
                 : needs_object           ? location[rule.member]
                                          : location;
  if (!rule.member.empty() && rule.fieldNames.empty()) {
    // A one-value rule stores even an empty or missing capture.
    target[rule.member] = Convert(match.Group(content, 1), rule.fieldTypes.at(0));
  } else {
    for (size_t i = 0; i < rule.fieldNames.size(); ++i) {
      if (!match.Matched(i + 1)) continue;
      std::string value = match.Group(content, i + 1);
      if (value.empty()) continue;
      target[rule.fieldNames[i]] = Convert(value, rule.fieldTypes.at(i));
    }
  }
  if (!rule.listMember.empty()) location[rule.listMember].push_back(std::move(element));
}

void ParseLineWithGrammar(char type, const std::string& content, Json& location) {
  const auto& table = grammar::lineRules();
  auto rules = table.find(type);
  if (rules == table.end()) return;

  internal::RegexMatch match;
  const grammar::LineRule* chosen = nullptr;
  if (type == 'a') {
    // The longest key the content begins with; the first of equal keys.
    for (const grammar::LineRule& rule : rules->second) {
      if (rule.key.empty() || content.compare(0, rule.key.size(), rule.key) != 0) continue;
      if (!chosen || rule.key.size() > chosen->key.size()) chosen = &rule;
    }
    if (!chosen) return;  // unknown attribute: dropped
    chosen->pattern.Search(content, &match);  // applied even when it does not match
  } else {
    for (const grammar::LineRule& rule : rules->second) {
      if (rule.pattern.Search(content, &match)) {
        chosen = &rule;
        break;
      }
    }
    if (!chosen) return;
  }
  ApplyRule(*chosen, match, content, location);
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

const internal::LinearRegex& FormatParameterPattern() {
  static const internal::LinearRegex pattern(R"re(^\s*([^= ]+)(?:\s*=\s*([^ ]+))?$)re");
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
      std::string content = sdp.substr(start + 2, length - 2);
      if (type == 'm') {
        media.push_back({{"rtp", Json::array()}, {"fmtp", Json::array()}});
        location = &media.back();
      }
      if (useRegexSdpParser()) {
        ParseLineWithGrammar(type, content, *location);
      } else {
        ParseLineWithScanners(type, std::move(content), *location);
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
      internal::RegexMatch match;
      if (FormatParameterPattern().Search(piece, &match)) {
        std::string name = match.Group(piece, 1);
        std::string raw = match.Group(piece, 2);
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
