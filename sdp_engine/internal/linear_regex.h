// A small regular-expression matcher that runs in time linear in the input and
// uses no recursion that depends on the input.
//
// SDP text arrives from the media server and is untrusted. A backtracking
// matcher (the standard library's) recurses once or more per input character
// on patterns such as "(.*)" and overflows the stack on long lines; this one
// simulates the pattern's automaton breadth-first (a Pike VM), keeping thread
// priorities so that captures are those the ECMAScript grammar defines
// (leftmost, first alternative / greedy repetition preferred).
//
// Supported syntax (the subset the SDP grammar uses): literals, ".", "^", "$",
// groups "( )" and "(?: )", alternation "|", the greedy and lazy quantifiers
// "*", "+", "?", character classes "[...]" / "[^...]" with ranges, and the
// escapes \d \D \w \W \s \S \t \n \r \f \v and escaped punctuation. No flags,
// no multiline: "^" and "$" match only at the ends of the subject. Any other
// syntax is rejected when the pattern is compiled (std::invalid_argument).
//
//   LinearRegex pattern(R"(^rtpmap:(\d*) ([\w\-\.]*))");
//   std::string subject = "rtpmap:111 opus/48000/2";
//   RegexMatch match;
//   if (pattern.Search(subject, &match)) {
//     std::string payload = match.Group(subject, 1);  // "111"
//   }
#ifndef SDP_ENGINE_INTERNAL_LINEAR_REGEX_H_
#define SDP_ENGINE_INTERNAL_LINEAR_REGEX_H_

#include <bitset>
#include <cstddef>
#include <string>
#include <vector>

#include "absl/strings/string_view.h"

namespace sdpengine {
namespace internal {

// The result of a search: for group i (0 = the whole match) the start and end
// offsets in the subject, or -1 when the group did not take part.
class RegexMatch {
 public:
  bool found() const { return found_; }
  // Number of capture groups of the pattern plus one (group 0).
  size_t size() const { return slots_.size() / 2; }
  // True when group `i` took part in the match (it may still be empty).
  bool Matched(size_t i) const {
    return found_ && i < size() && slots_[2 * i] >= 0 && slots_[2 * i + 1] >= 0;
  }
  // The text of group `i`, or "" when it did not take part.
  std::string Group(absl::string_view subject, size_t i) const {
    if (!Matched(i)) return std::string();
    return std::string(subject.substr(slots_[2 * i], slots_[2 * i + 1] - slots_[2 * i]));
  }

 private:
  friend class LinearRegex;
  bool found_ = false;
  std::vector<int> slots_;
};

class LinearRegex {
 public:
  // Compiles `pattern`; throws std::invalid_argument on syntax it does not
  // support, so a bad table entry fails loudly at load.
  explicit LinearRegex(const std::string& pattern);

  const std::string& source() const { return source_; }
  // Number of capture groups, group 0 not counted.
  size_t group_count() const { return group_count_; }

  // Finds the first (leftmost, highest-priority) match anywhere in `subject`.
  // Subjects longer than INT32_MAX characters never match.
  bool Search(absl::string_view subject, RegexMatch* match) const;

 private:
  enum class Op { kByteSet, kSplit, kJump, kSave, kLineBegin, kLineEnd, kMatch };
  struct Instruction {
    Op op;
    int x = 0;  // kByteSet: set index; kSplit/kJump: preferred target; kSave: slot.
    int y = 0;  // kSplit: the other target.
  };
  struct Node;
  class Parser;

  int Emit(Op op, int x = 0, int y = 0);
  void Generate(const Node& node);

  std::string source_;
  size_t group_count_ = 0;
  bool anchored_at_begin_ = false;
  std::vector<std::bitset<256>> byte_sets_;
  std::vector<Instruction> program_;
};

}  // namespace internal
}  // namespace sdpengine

#endif  // SDP_ENGINE_INTERNAL_LINEAR_REGEX_H_
