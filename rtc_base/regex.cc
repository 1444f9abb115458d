#include "rtc_base/regex.h"

#include <climits>

#include "re2/re2.h"
#include "rtc_base/logging.h"

namespace rtc {

namespace {

// Rewrites the ECMAScript constructs whose meaning differs in RE2's syntax;
// everything else passes through unchanged for RE2 to accept or refuse.
std::string ToRe2Syntax(absl::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() + 16);
  bool in_class = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      const char escaped = pattern[++i];
      // RE2's "\s" leaves out the vertical tab; the POSIX class has it.
      if (escaped == 's') {
        out += in_class ? "[:space:]" : "[[:space:]]";
      } else if (escaped == 'S') {
        out += in_class ? "[:^space:]" : "[[:^space:]]";
      } else {
        out += c;
        out += escaped;
      }
      continue;
    }
    if (in_class) {
      if (c == ']') {
        in_class = false;
        out += c;
      } else if (c == '[') {
        out += "\\[";  // a literal here, but "[:" would open a POSIX class in RE2
      } else {
        out += c;
      }
      continue;
    }
    switch (c) {
      case '.':
        out += "[^\\n\\r]";
        break;
      case '[':
        // In ECMAScript a "]" right after "[" or "[^" closes the class.
        if (pattern.substr(i, 2) == "[]") {
          out += "[^\\x00-\\xff]";
          i += 1;
        } else if (pattern.substr(i, 3) == "[^]") {
          out += "[\\x00-\\xff]";
          i += 2;
        } else {
          in_class = true;
          out += c;
          if (i + 1 < pattern.size() && pattern[i + 1] == '^') out += pattern[++i];
        }
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

Regex::Regex(absl::string_view pattern, RegexOptions options) : source_(pattern) {
  re2::RE2::Options re2_options;
  // Bytes, not UTF-8: a stray byte >= 0x80 is one character, as in the
  // standard library's matcher, instead of failing to match at all.
  re2_options.set_encoding(re2::RE2::Options::EncodingLatin1);
  re2_options.set_case_sensitive(options.case_sensitive);
  re2_options.set_log_errors(false);
  auto compiled = std::make_shared<const re2::RE2>(ToRe2Syntax(pattern), re2_options);
  if (!compiled->ok()) {
    error_ = "regular expression \"" + source_ + "\" is not valid: " + compiled->error();
    RTC_LOG(LS_ERROR) << error_;
    return;
  }
  group_count_ = static_cast<size_t>(compiled->NumberOfCapturingGroups());
  compiled_ = std::move(compiled);
}

Regex::~Regex() = default;
Regex::Regex(const Regex&) = default;
Regex& Regex::operator=(const Regex&) = default;

bool Regex::Search(absl::string_view subject, RegexMatch* match) const {
  return Run(subject, /*whole=*/false, match);
}

bool Regex::FullMatch(absl::string_view subject, RegexMatch* match) const {
  return Run(subject, /*whole=*/true, match);
}

bool Regex::Run(absl::string_view subject, bool whole, RegexMatch* match) const {
  if (match) {
    match->found_ = false;
    match->groups_.clear();
  }
  if (!compiled_ || subject.size() > static_cast<size_t>(INT_MAX)) return false;
  // A null data pointer marks a group that did not take part, so an empty
  // subject must still point somewhere.
  const re2::StringPiece text(subject.data() ? subject.data() : "", subject.size());
  const re2::RE2::Anchor anchor = whole ? re2::RE2::ANCHOR_BOTH : re2::RE2::UNANCHORED;
  if (!match) return compiled_->Match(text, 0, text.size(), anchor, nullptr, 0);

  const size_t count = group_count_ + 1;
  absl::InlinedVector<re2::StringPiece, 16> groups(count);
  if (!compiled_->Match(text, 0, text.size(), anchor, groups.data(), static_cast<int>(count))) {
    return false;
  }
  match->groups_.reserve(count);
  for (const re2::StringPiece& group : groups) {
    match->groups_.emplace_back(group.data(), group.size());
  }
  match->found_ = true;
  return true;
}

}  // namespace rtc
