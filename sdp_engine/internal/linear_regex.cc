#include "sdp_engine/internal/linear_regex.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <stdexcept>
#include <utility>

namespace sdpengine {
namespace internal {

struct LinearRegex::Node {
  enum class Kind { kEmpty, kByteSet, kLineBegin, kLineEnd, kGroup, kConcat, kAlternation, kRepeat };
  explicit Node(Kind k) : kind(k) {}
  Kind kind;
  int byte_set = 0;    // kByteSet
  int capture = -1;    // kGroup: capture number, -1 for "(?:".
  int min = 0;         // kRepeat: 0 or 1.
  bool max_one = false;  // kRepeat: "?" when true, otherwise unbounded.
  bool greedy = true;  // kRepeat
  std::vector<std::unique_ptr<Node>> children;
};

namespace {

using ByteSet = std::bitset<256>;

ByteSet DigitSet() {
  ByteSet s;
  for (int c = '0'; c <= '9'; ++c) s.set(c);
  return s;
}

ByteSet WordSet() {
  ByteSet s = DigitSet();
  for (int c = 'a'; c <= 'z'; ++c) s.set(c);
  for (int c = 'A'; c <= 'Z'; ++c) s.set(c);
  s.set('_');
  return s;
}

// The classic locale's white space, which is what \s means for char text.
ByteSet SpaceSet() {
  ByteSet s;
  for (char c : {' ', '\t', '\n', '\v', '\f', '\r'}) s.set(static_cast<unsigned char>(c));
  return s;
}

// "." matches everything but the line terminators.
ByteSet AnyButLineEndSet() {
  ByteSet s;
  s.set();
  s.reset('\n');
  s.reset('\r');
  return s;
}

ByteSet SingleByte(unsigned char c) {
  ByteSet s;
  s.set(c);
  return s;
}

[[noreturn]] void Fail(const std::string& pattern, size_t at, const char* what) {
  throw std::invalid_argument("unsupported regular expression \"" + pattern + "\" at " +
                              std::to_string(at) + ": " + what);
}

}  // namespace

// Recursive-descent parser of the pattern. The recursion depth follows the
// pattern's nesting, which is fixed by the program, never by the subject.
class LinearRegex::Parser {
 public:
  Parser(const std::string& pattern, std::vector<ByteSet>* sets)
      : pattern_(pattern), sets_(sets) {}

  std::unique_ptr<Node> ParseAll() {
    auto node = ParseAlternation();
    if (pos_ != pattern_.size()) Fail(pattern_, pos_, "unbalanced ')'");
    return node;
  }
  size_t group_count() const { return groups_; }

 private:
  bool AtEnd() const { return pos_ >= pattern_.size(); }
  char Peek() const { return pattern_[pos_]; }

  std::unique_ptr<Node> MakeSet(const ByteSet& set) {
    auto node = std::make_unique<Node>(Node::Kind::kByteSet);
    node->byte_set = static_cast<int>(sets_->size());
    sets_->push_back(set);
    return node;
  }

  std::unique_ptr<Node> ParseAlternation() {
    auto first = ParseConcatenation();
    if (AtEnd() || Peek() != '|') return first;
    auto alt = std::make_unique<Node>(Node::Kind::kAlternation);
    alt->children.push_back(std::move(first));
    while (!AtEnd() && Peek() == '|') {
      ++pos_;
      alt->children.push_back(ParseConcatenation());
    }
    return alt;
  }

  std::unique_ptr<Node> ParseConcatenation() {
    auto concat = std::make_unique<Node>(Node::Kind::kConcat);
    while (!AtEnd() && Peek() != '|' && Peek() != ')') {
      concat->children.push_back(ParseRepetition());
    }
    if (concat->children.empty()) return std::make_unique<Node>(Node::Kind::kEmpty);
    if (concat->children.size() == 1) return std::move(concat->children[0]);
    return concat;
  }

  std::unique_ptr<Node> ParseRepetition() {
    size_t atom_at = pos_;
    auto atom = ParseAtom();
    if (AtEnd()) return atom;
    char q = Peek();
    if (q != '*' && q != '+' && q != '?') {
      if (q == '{') Fail(pattern_, pos_, "counted repetition");
      return atom;
    }
    if (atom->kind == Node::Kind::kLineBegin || atom->kind == Node::Kind::kLineEnd) {
      Fail(pattern_, atom_at, "quantified assertion");
    }
    ++pos_;
    auto repeat = std::make_unique<Node>(Node::Kind::kRepeat);
    repeat->min = (q == '+') ? 1 : 0;
    repeat->max_one = (q == '?');
    if (!AtEnd() && Peek() == '?') {
      repeat->greedy = false;
      ++pos_;
    }
    if (!AtEnd() && (Peek() == '*' || Peek() == '+' || Peek() == '?' || Peek() == '{')) {
      Fail(pattern_, pos_, "nothing to repeat");
    }
    repeat->children.push_back(std::move(atom));
    return repeat;
  }

  std::unique_ptr<Node> ParseAtom() {
    char c = Peek();
    switch (c) {
      case '^':
        ++pos_;
        return std::make_unique<Node>(Node::Kind::kLineBegin);
      case '$':
        ++pos_;
        return std::make_unique<Node>(Node::Kind::kLineEnd);
      case '.':
        ++pos_;
        return MakeSet(AnyButLineEndSet());
      case '(': {
        ++pos_;
        auto group = std::make_unique<Node>(Node::Kind::kGroup);
        if (pattern_.compare(pos_, 2, "?:") == 0) {
          pos_ += 2;
        } else if (!AtEnd() && Peek() == '?') {
          Fail(pattern_, pos_, "lookaround or named group");
        } else {
          group->capture = static_cast<int>(++groups_);
        }
        group->children.push_back(ParseAlternation());
        if (AtEnd() || Peek() != ')') Fail(pattern_, pos_, "missing ')'");
        ++pos_;
        return group;
      }
      case '[':
        return ParseClass();
      case '\\': {
        ++pos_;
        ByteSet set;
        if (!ParseEscape(&set)) Fail(pattern_, pos_, "bad escape");
        return MakeSet(set);
      }
      case '*':
      case '+':
      case '?':
      case '{':
        Fail(pattern_, pos_, "nothing to repeat");
      default:
        ++pos_;
        return MakeSet(SingleByte(static_cast<unsigned char>(c)));
    }
  }

  // Reads the escape after a backslash into `set`. Returns false on an escape
  // this matcher does not support. `*is_class` tells whether it was a class
  // escape (\d, \w, ...) rather than one character.
  bool ParseEscape(ByteSet* set, bool* is_class = nullptr) {
    if (AtEnd()) return false;
    char c = pattern_[pos_++];
    bool cls = true;
    switch (c) {
      case 'd': *set = DigitSet(); break;
      case 'D': *set = ~DigitSet(); break;
      case 'w': *set = WordSet(); break;
      case 'W': *set = ~WordSet(); break;
      case 's': *set = SpaceSet(); break;
      case 'S': *set = ~SpaceSet(); break;
      default:
        cls = false;
        switch (c) {
          case 't': *set = SingleByte('\t'); break;
          case 'n': *set = SingleByte('\n'); break;
          case 'r': *set = SingleByte('\r'); break;
          case 'f': *set = SingleByte('\f'); break;
          case 'v': *set = SingleByte('\v'); break;
          default:
            // Escaped punctuation stands for itself; letters and digits are
            // escapes with meanings this matcher does not implement
            // (boundaries, back-references, code points).
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
              return false;
            }
            *set = SingleByte(static_cast<unsigned char>(c));
        }
    }
    if (is_class) *is_class = cls;
    return true;
  }

  // One member of a bracket class: a byte (returned in `*byte`) or a class
  // escape (merged into `*set`, `*byte` = -1).
  void ParseClassMember(ByteSet* set, int* byte) {
    if (Peek() == '\\') {
      ++pos_;
      ByteSet escaped;
      bool is_class = false;
      if (!ParseEscape(&escaped, &is_class)) Fail(pattern_, pos_, "bad escape");
      if (is_class) {
        *set |= escaped;
        *byte = -1;
        return;
      }
      for (int b = 0; b < 256; ++b) {
        if (escaped.test(b)) *byte = b;
      }
      return;
    }
    *byte = static_cast<unsigned char>(pattern_[pos_++]);
  }

  std::unique_ptr<Node> ParseClass() {
    ++pos_;  // '['
    bool negate = false;
    if (!AtEnd() && Peek() == '^') {
      negate = true;
      ++pos_;
    }
    ByteSet set;
    while (true) {
      if (AtEnd()) Fail(pattern_, pos_, "missing ']'");
      // "[]" matches nothing and "[^]" everything, as in ECMAScript.
      if (Peek() == ']') break;
      int low = -1;
      ParseClassMember(&set, &low);
      // A range needs a byte on both sides; otherwise "-" is a plain member.
      if (low >= 0 && pos_ + 1 < pattern_.size() && Peek() == '-' && pattern_[pos_ + 1] != ']') {
        size_t dash = pos_;
        ++pos_;
        int high = -1;
        ByteSet right;
        ParseClassMember(&right, &high);
        if (high < 0) {
          // "a-\w": no range, three members.
          set.set(low);
          set.set('-');
          set |= right;
          continue;
        }
        if (high < low) Fail(pattern_, dash, "range out of order");
        for (int b = low; b <= high; ++b) set.set(b);
        continue;
      }
      if (low >= 0) set.set(low);
    }
    ++pos_;  // ']'
    if (negate) set = ~set;
    return MakeSet(set);
  }

  const std::string& pattern_;
  std::vector<ByteSet>* sets_;
  size_t pos_ = 0;
  size_t groups_ = 0;
};

LinearRegex::LinearRegex(const std::string& pattern) : source_(pattern) {
  Parser parser(pattern, &byte_sets_);
  std::unique_ptr<Node> root = parser.ParseAll();
  group_count_ = parser.group_count();
  const Node* first = root.get();
  while (first->kind == Node::Kind::kConcat || (first->kind == Node::Kind::kGroup)) {
    first = first->children[0].get();
  }
  anchored_at_begin_ = first->kind == Node::Kind::kLineBegin;
  Emit(Op::kSave, 0);
  Generate(*root);
  Emit(Op::kSave, 1);
  Emit(Op::kMatch);
}

int LinearRegex::Emit(Op op, int x, int y) {
  program_.push_back(Instruction{op, x, y});
  return static_cast<int>(program_.size()) - 1;
}

void LinearRegex::Generate(const Node& node) {
  switch (node.kind) {
    case Node::Kind::kEmpty:
      return;
    case Node::Kind::kByteSet:
      Emit(Op::kByteSet, node.byte_set);
      return;
    case Node::Kind::kLineBegin:
      Emit(Op::kLineBegin);
      return;
    case Node::Kind::kLineEnd:
      Emit(Op::kLineEnd);
      return;
    case Node::Kind::kGroup:
      if (node.capture >= 0) Emit(Op::kSave, 2 * node.capture);
      Generate(*node.children[0]);
      if (node.capture >= 0) Emit(Op::kSave, 2 * node.capture + 1);
      return;
    case Node::Kind::kConcat:
      for (const auto& child : node.children) Generate(*child);
      return;
    case Node::Kind::kAlternation: {
      std::vector<int> jumps;
      for (size_t i = 0; i < node.children.size(); ++i) {
        if (i + 1 == node.children.size()) {
          Generate(*node.children[i]);
          break;
        }
        int split = Emit(Op::kSplit);
        program_[split].x = split + 1;
        Generate(*node.children[i]);
        jumps.push_back(Emit(Op::kJump));
        program_[split].y = static_cast<int>(program_.size());
      }
      for (int jump : jumps) program_[jump].x = static_cast<int>(program_.size());
      return;
    }
    case Node::Kind::kRepeat: {
      const Node& body = *node.children[0];
      if (node.min == 1) {
        // x+ : body, then a choice between another round and going on.
        int start = static_cast<int>(program_.size());
        Generate(body);
        int split = Emit(Op::kSplit);
        int next = split + 1;
        program_[split].x = node.greedy ? start : next;
        program_[split].y = node.greedy ? next : start;
        return;
      }
      int split = Emit(Op::kSplit);
      Generate(body);
      if (!node.max_one) Emit(Op::kJump, split);
      int body_start = split + 1;
      int after = static_cast<int>(program_.size());
      program_[split].x = node.greedy ? body_start : after;
      program_[split].y = node.greedy ? after : body_start;
      return;
    }
  }
}

namespace {

// The threads alive at one input position, in priority order. Each
// instruction holds at most one thread per position, so the captures of a
// thread are stored at its instruction's index. An instruction is in the list
// when its stamp equals the list's generation, so clearing costs nothing.
struct ThreadList {
  void Prepare(size_t program_size, size_t slots) {
    if (stamp.size() < program_size) stamp.resize(program_size, 0);
    if (captures.size() < program_size * slots) captures.resize(program_size * slots);
    Clear();
  }
  void Clear() {
    if (++generation == 0) {  // wrapped: old stamps could look current
      std::fill(stamp.begin(), stamp.end(), 0);
      generation = 1;
    }
    pcs.clear();
  }
  std::vector<unsigned> stamp;
  unsigned generation = 0;
  std::vector<int> pcs;
  std::vector<int> captures;
};

struct PendingStep {
  int pc;
  int slot;  // >= 0: restore captures[slot] to `old` instead of exploring pc.
  int old;
};

// Working memory of one search, kept per thread so that matching a line
// allocates nothing once the buffers have grown to the largest pattern.
struct SearchScratch {
  ThreadList current;
  ThreadList next;
  std::vector<int> captures;
  std::vector<int> no_captures;
  std::vector<PendingStep> stack;
};

}  // namespace

bool LinearRegex::Search(absl::string_view subject, RegexMatch* match) const {
  const size_t slots = 2 * (group_count_ + 1);
  match->found_ = false;
  match->slots_.assign(slots, -1);
  if (subject.size() > static_cast<size_t>(INT_MAX)) return false;
  const int length = static_cast<int>(subject.size());

  thread_local SearchScratch work;
  ThreadList& first_list = work.current;
  ThreadList& second_list = work.next;
  first_list.Prepare(program_.size(), slots);
  second_list.Prepare(program_.size(), slots);
  ThreadList* current_list = &first_list;
  ThreadList* next_list = &second_list;
  std::vector<int>& scratch = work.captures;
  scratch.assign(slots, -1);
  work.no_captures.assign(slots, -1);
  const std::vector<int>& no_captures = work.no_captures;
  // Every instruction is entered at most once per list and pushes at most
  // one step, so the program's size bounds the stack.
  if (work.stack.size() < program_.size() + 1) work.stack.resize(program_.size() + 1);
  PendingStep* const stack = work.stack.data();

  // Follows every non-consuming instruction from `start_pc` with an explicit
  // stack, adding the byte tests and the match it reaches to `list` in
  // priority order. Captures set on one branch are undone before the next.
  auto add_thread = [&](ThreadList& list, int start_pc, int pos, const int* captures) {
    std::copy(captures, captures + slots, scratch.begin());
    size_t top = 0;
    stack[top++] = PendingStep{start_pc, -1, 0};
    while (top > 0) {
      PendingStep step = stack[--top];
      if (step.slot >= 0) {
        scratch[step.slot] = step.old;
        continue;
      }
      int pc = step.pc;
      while (list.stamp[pc] != list.generation) {
        list.stamp[pc] = list.generation;
        const Instruction& in = program_[pc];
        bool follow = true;
        switch (in.op) {
          case Op::kJump:
            pc = in.x;
            break;
          case Op::kSplit:
            stack[top++] = PendingStep{in.y, -1, 0};
            pc = in.x;
            break;
          case Op::kSave:
            stack[top++] = PendingStep{0, in.x, scratch[in.x]};
            scratch[in.x] = pos;
            ++pc;
            break;
          case Op::kLineBegin:
            if (pos == 0) {
              ++pc;
            } else {
              follow = false;
            }
            break;
          case Op::kLineEnd:
            if (pos == length) {
              ++pc;
            } else {
              follow = false;
            }
            break;
          case Op::kByteSet:
          case Op::kMatch:
            list.pcs.push_back(pc);
            std::copy(scratch.begin(), scratch.end(), list.captures.begin() + pc * slots);
            follow = false;
            break;
        }
        if (!follow) break;
      }
    }
  };

  for (int pos = 0; pos <= length; ++pos) {
    ThreadList& current = *current_list;
    ThreadList& next = *next_list;
    if (!match->found_ && (!anchored_at_begin_ || pos == 0)) {
      add_thread(current, 0, pos, no_captures.data());
    }
    if (current.pcs.empty()) break;
    next.Clear();
    for (int pc : current.pcs) {
      const Instruction& in = program_[pc];
      const int* captures = current.captures.data() + pc * slots;
      if (in.op == Op::kMatch) {
        // Threads after this one have lower priority: drop them.
        match->found_ = true;
        std::copy(captures, captures + slots, match->slots_.begin());
        break;
      }
      if (pos < length && byte_sets_[in.x].test(static_cast<unsigned char>(subject[pos]))) {
        add_thread(next, pc + 1, pos + 1, captures);
      }
    }
    std::swap(current_list, next_list);
  }
  return match->found_;
}

}  // namespace internal
}  // namespace sdpengine
