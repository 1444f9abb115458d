/*
 * Checks the linear-time matcher against std::regex, which serves as the ECMAScript reference.
 * Every grammar line pattern is run on fixture line contents and on random mutations of them, and
 * a set of patterns where alternation and quantifier priority decide the captures is run on random
 * short subjects. Other tests check that unsupported syntax throws std::invalid_argument, that
 * unmatched groups differ from empty ones, and that long subjects match on a small stack.
 * ExpectSameAsStdRegex does every comparison, while FixtureContents and Mutate supply the
 * subjects.
 */
#include "sdp_engine/internal/linear_regex.h"

// The standard library's regex, used here only as the reference, trips a
// false -Wmaybe-uninitialized inside its own headers when built with
// sanitizers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <pthread.h>

#include <functional>
#include <random>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sdp_engine/grammar.h"
#include "sdp_engine/test/sdp_fixtures.h"

namespace sdpengine {
namespace internal {
namespace {

// Compares one search against the standard library's backtracking matcher,
// which defines the ECMAScript result (safe here: subjects stay short).
void ExpectSameAsStdRegex(const std::string& pattern, const std::string& subject) {
  LinearRegex linear(pattern);
  std::regex reference(pattern, std::regex::ECMAScript);
  RegexMatch ours;
  std::smatch theirs;
  bool found = linear.Search(subject, &ours);
  bool expected = std::regex_search(subject, theirs, reference);
  ASSERT_EQ(found, expected) << "pattern " << pattern << " subject \"" << subject << "\"";
  if (!found) return;
  // The group counts, group 0 included, must agree before any group is compared one by one.
  ASSERT_EQ(ours.size(), theirs.size());
  for (size_t i = 0; i < theirs.size(); ++i) {
    // A group that took no part and a group that matched empty text differ only in Matched, so
    // this check keeps them apart; text is compared only for matched groups.
    ASSERT_EQ(ours.Matched(i), theirs[i].matched)
        << "group " << i << " pattern " << pattern << " subject \"" << subject << "\"";
    if (theirs[i].matched) {
      ASSERT_EQ(ours.Group(subject, i), theirs[i].str())
          << "group " << i << " pattern " << pattern << " subject \"" << subject << "\"";
    }
  }
}

// Each fixture line loses its first two bytes, so "a=mid:0" yields "mid:0"; a line of exactly two
// bytes yields "" and a shorter one is skipped.
std::vector<std::string> FixtureContents() {
  std::vector<std::string> contents;
  for (const auto& fixture : test::AllFixtures()) {
    std::string text = fixture.text;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      if (end - start >= 2) contents.push_back(text.substr(start + 2, end - start - 2));
      // When the last line has no '\n', end equals the text size, so this step ends the loop.
      start = end + 1;
    }
  }
  return contents;
}

// Applies zero to four random edits, each an insertion, a deletion, a replacement or a truncation
// at a random position.
std::string Mutate(std::string text, std::mt19937* rng) {
  static const std::string kAlphabet =
      " \t\r:/;=.-_*[]|,+0123456789abcdefsxyzAIPNSTU~!#$%&'\\\x80\xff";
  std::uniform_int_distribution<int> edits(0, 4);
  int count = edits(*rng);
  for (int i = 0; i < count; ++i) {
    std::uniform_int_distribution<int> kind(0, 3);
    // The position may equal the size, so an insertion can append; deletion and replacement then
    // do nothing, and truncation keeps the whole text.
    std::uniform_int_distribution<size_t> where(0, text.size());
    std::uniform_int_distribution<size_t> letter(0, kAlphabet.size() - 1);
    size_t at = where(*rng);
    switch (kind(*rng)) {
      case 0:
        text.insert(at, 1, kAlphabet[letter(*rng)]);
        break;
      case 1:
        if (at < text.size()) text.erase(at, 1);
        break;
      case 2:
        if (at < text.size()) text[at] = kAlphabet[letter(*rng)];
        break;
      default:
        text.resize(at);
    }
  }
  return text;
}

TEST(LinearRegexTest, AgreesWithStdRegexOnEveryGrammarPattern) {
  std::vector<std::string> seeds = FixtureContents();
  seeds.push_back("");
  // A fixed seed makes every run draw the same subjects, so a failure can be reproduced.
  std::mt19937 rng(20240611);
  // The empty seed pushed above keeps seeds non-empty, so size() - 1 cannot wrap around.
  std::uniform_int_distribution<size_t> pick(0, seeds.size() - 1);
  for (const auto& [letter, rules] : grammar::lineRules()) {
    for (const grammar::LineRule& rule : rules) {
      const std::string& pattern = rule.pattern.source();
      // Every seed line, plus prefixed ones so that the rule's own key leads.
      for (const std::string& seed : seeds) {
        ASSERT_NO_FATAL_FAILURE(ExpectSameAsStdRegex(pattern, seed));
      }
      for (int i = 0; i < 200; ++i) {
        std::string subject = Mutate(seeds[pick(rng)], &rng);
        // On even rounds, everything before the first colon is replaced by the rule's key: key
        // "rtcp" and subject "ptime:20" give "rtcp:20". A subject with no colon gets the key
        // prefixed to all of it.
        if (!rule.key.empty() && i % 2 == 0) {
          size_t colon = subject.find(':');
          subject = rule.key + (colon == std::string::npos ? subject : subject.substr(colon));
        }
        ASSERT_NO_FATAL_FAILURE(ExpectSameAsStdRegex(pattern, subject)) << "letter " << letter;
      }
    }
  }
}

TEST(LinearRegexTest, AgreesWithStdRegexOnPriorityCorners) {
  const std::vector<std::string> patterns = {
      // Loops whose body can match empty text with captures inside ("(a*)*")
      // are left out: there the standard library departs from ECMAScript,
      // and the grammar has none.
      "(a|ab)(c|bcd)(d*)", "(a|b)+c",       "(a|b)*?c",         "^(?:x|)(y?)$",
      "(a+?)(a*)",         "([^\\S/]+)",    "(\\d+(?:$|\\.\\d+))", "(x)?(x)?x",
      "(?:(a)|(b))+",      "[\\w\\-\\.]+",  "[!#$%&'*+-.\\w]+", "a|^b|c$",
      "(\\*|\\d*) (\\w*)", "[]a|[^]b",      "(.)\\1?",
  };
  std::mt19937 rng(7);
  const std::string alphabet = "abcdxy./ 0123*-\\";
  std::uniform_int_distribution<size_t> letter(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(0, 10);
  for (const std::string& pattern : patterns) {
    bool supported = true;
    try {
      // Construction is the only probe of support; std::invalid_argument marks the pattern as one
      // to skip here.
      LinearRegex probe(pattern);
    } catch (const std::invalid_argument&) {
      supported = false;
    }
    if (!supported) continue;  // the back-reference pattern, checked below
    for (int i = 0; i < 1500; ++i) {
      std::string subject;
      // Subjects of 0 to 10 bytes from a small alphabet keep the backtracking reference fast, and
      // they often hold the letters the patterns name.
      for (int n = length(rng); n > 0; --n) subject += alphabet[letter(rng)];
      ASSERT_NO_FATAL_FAILURE(ExpectSameAsStdRegex(pattern, subject));
    }
  }
}

TEST(LinearRegexTest, RejectsSyntaxItDoesNotImplement) {
  for (const char* pattern : {"(.)\\1", "a{2}", "(?=a)", "\\bword", "(a", "a)", "[a", "*a",
                              "a**", "[z-a]", "\\u0041", "^*"}) {
    EXPECT_THROW(LinearRegex{pattern}, std::invalid_argument) << pattern;
  }
}

TEST(LinearRegexTest, ReportsUnmatchedAndEmptyGroupsApart) {
  // The pattern has four groups. On "rtcp:", (\d*) matches empty text while the optional part is
  // absent.
  LinearRegex pattern(R"re(^rtcp:(\d*)(?: (\S*) IP(\d) (\S*))?)re");
  std::string subject = "rtcp:";
  RegexMatch match;
  ASSERT_TRUE(pattern.Search(subject, &match));
  EXPECT_TRUE(match.Matched(1));
  EXPECT_EQ(match.Group(subject, 1), "");
  EXPECT_FALSE(match.Matched(2));
  EXPECT_FALSE(match.Matched(4));
  // Index 9 lies past the four groups and reports unmatched rather than failing.
  EXPECT_FALSE(match.Matched(9));
}

// Runs `body` on a thread with a deliberately small stack, as a platform
// thread might have.
void RunOnSmallStack(const std::function<void()>& body) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  // Sets a 128 KiB stack for the thread that runs the body.
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 128 * 1024), 0);
  pthread_t thread;
  // A lambda with no captures converts to the plain function pointer that pthread_create takes,
  // and the body arrives through the void* argument.
  auto trampoline = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, trampoline, const_cast<std::function<void()>*>(&body)),
            0);
  // Joining before the return keeps body and the references it captured alive for the whole run.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

TEST(LinearRegexTest, LongSubjectsNeedNoDeepStack) {
  const std::string long_word(200000, 'x');
  bool any_found = false;
  bool candidate_found = false;
  std::string captured;
  RunOnSmallStack([&] {
    RegexMatch match;
    // "(.*)" over 200,000 bytes must match and capture all of them within the small stack.
    LinearRegex any("(.*)");
    any_found = any.Search(long_word, &match);
    captured = match.Group(long_word, 1);
    LinearRegex candidate(grammar::lineRules().at('a')[22].pattern.source());
    // The attribute rule at index 22 runs on a candidate line whose first field is 200,000 bytes
    // long.
    std::string line = "candidate:" + long_word + " 1 udp 1 192.0.2.1 9 typ host";
    candidate_found = candidate.Search(line, &match);
  });
  EXPECT_TRUE(any_found);
  EXPECT_EQ(captured.size(), long_word.size());
  EXPECT_TRUE(candidate_found);
}

}  // namespace
}  // namespace internal
}  // namespace sdpengine
