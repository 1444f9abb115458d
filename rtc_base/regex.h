// Regular expressions for text that arrives from outside (SDP from the media
// server, server messages): matching takes time linear in the subject and
// stack space independent of it, so a long or hostile line can neither hang a
// thread nor overflow its stack. A thin layer over RE2.
//
// Compile a pattern once (a static table, a member) and reuse it: compiling
// costs far more than matching, and one compiled pattern may be used from
// any number of threads at once.
//
//   static const rtc::Regex kRtpmap(R"(^rtpmap:(\d*) ([\w\-\.]*))");
//   std::string line = "rtpmap:111 opus/48000/2";
//   rtc::RegexMatch match;
//   if (kRtpmap.Search(line, &match)) {
//     absl::string_view payload = match.Group(1);  // "111", a view into `line`
//   }
//
//   rtc::RegexOptions options;
//   options.case_sensitive = false;
//   rtc::Regex media("^m=(audio|video) ", options);  // also takes "M=VIDEO "
//   if (!media.ok()) RTC_LOG(LS_ERROR) << media.error();
//
// Patterns are written in the ECMAScript dialect and matched with its
// leftmost-first rule (earlier alternatives and greedy repetition win), on
// bytes: every byte of the subject is one character. "." matches any byte but
// "\n" and "\r"; "\s" is [ \t\n\v\f\r], "\S" its complement; "\d" and "\w" are
// ASCII; "[]" matches nothing and "[^]" any byte; "^" and "$" match only at
// the ends of the subject. Supported: literals, escapes, classes, groups
// "( )" and "(?: )", "|", the greedy and lazy quantifiers "*", "+", "?" and
// "{n,m}", "\b". Not supported (ok() is false): back-references, look-ahead
// and look-behind. One departure: a capture inside a repeated group keeps the
// text of the last iteration that took part, where ECMAScript would clear it
// when a later iteration does not take part.
#ifndef RTC_BASE_REGEX_H_
#define RTC_BASE_REGEX_H_

#include <cstddef>
#include <memory>
#include <string>

#include "absl/container/inlined_vector.h"
#include "absl/strings/string_view.h"

namespace re2 {
class RE2;
}  // namespace re2

namespace rtc {

struct RegexOptions {
  // False makes letters match either case.
  bool case_sensitive = true;
};

// The groups of one match as views into the subject: the subject must outlive
// them. Reuse one RegexMatch across searches to save allocations.
class RegexMatch {
 public:
  // False until a search has succeeded; a failed search clears it.
  bool found() const { return found_; }
  // Number of capture groups plus one (group 0 is the whole match); 0 when
  // nothing was found.
  size_t size() const { return groups_.size(); }
  // True when group `i` took part in the match (it may still be empty).
  bool Matched(size_t i) const { return i < groups_.size() && groups_[i].data() != nullptr; }
  // The text of group `i`; empty when it did not take part.
  absl::string_view Group(size_t i) const {
    return i < groups_.size() ? groups_[i] : absl::string_view();
  }

 private:
  friend class Regex;
  bool found_ = false;
  // A non-participating group has a null data pointer.
  absl::InlinedVector<absl::string_view, 16> groups_;
};

// A compiled pattern. Copies share the compiled form; all methods are const
// and thread-safe.
class Regex {
 public:
  explicit Regex(absl::string_view pattern, RegexOptions options = RegexOptions());
  ~Regex();
  Regex(const Regex&);
  Regex& operator=(const Regex&);

  // False when the pattern was refused; then error() says why and every
  // match fails.
  bool ok() const { return error_.empty(); }
  // "regular expression \"<pattern>\" is not valid: <reason>", or "".
  const std::string& error() const { return error_; }
  // The pattern as given.
  const std::string& source() const { return source_; }
  // Number of capture groups, group 0 not counted.
  size_t group_count() const { return group_count_; }

  // Finds the first match anywhere in `subject`. `match` (optional) receives
  // the groups.
  bool Search(absl::string_view subject, RegexMatch* match = nullptr) const;
  // True when the pattern matches the whole of `subject`.
  bool FullMatch(absl::string_view subject, RegexMatch* match = nullptr) const;

 private:
  bool Run(absl::string_view subject, bool whole, RegexMatch* match) const;

  std::string source_;
  std::string error_;
  size_t group_count_ = 0;
  std::shared_ptr<const re2::RE2> compiled_;
};

}  // namespace rtc

#endif  // RTC_BASE_REGEX_H_
