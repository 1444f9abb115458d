// Every pattern of the SDP grammar, run through rtc::Regex, against the
// standard library's ECMAScript matcher on fixture lines and mutations of
// them; and the grammar's patterns on lines long enough to overflow a
// backtracking matcher's stack.

// The standard library's regex, used here only as the reference, trips a
// false -Wmaybe-uninitialized inside its own headers when built with
// sanitizers. clang has no such warning.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <pthread.h>

#include <functional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/regex.h"
#include "sdp_engine/grammar.h"
#include "sdp_engine/test/sdp_fixtures.h"

namespace sdpengine {
namespace grammar {
namespace {

// Compares one search against the standard library's backtracking matcher,
// which defines the ECMAScript result (safe here: subjects stay short).
void ExpectSameAsStdRegex(const rtc::Regex& pattern, const std::regex& reference,
                          const std::string& subject) {
  rtc::RegexMatch ours;
  std::smatch theirs;
  bool found = pattern.Search(subject, &ours);
  bool expected = std::regex_search(subject, theirs, reference);
  ASSERT_EQ(found, expected) << "pattern " << pattern.source() << " subject \"" << subject << "\"";
  if (!found) return;
  ASSERT_EQ(ours.size(), theirs.size());
  for (size_t i = 0; i < theirs.size(); ++i) {
    ASSERT_EQ(ours.Matched(i), theirs[i].matched)
        << "group " << i << " pattern " << pattern.source() << " subject \"" << subject << "\"";
    if (theirs[i].matched) {
      ASSERT_EQ(std::string(ours.Group(i)), theirs[i].str())
          << "group " << i << " pattern " << pattern.source() << " subject \"" << subject << "\"";
    }
  }
}

std::vector<std::string> FixtureContents() {
  std::vector<std::string> contents;
  for (const auto& fixture : test::AllFixtures()) {
    std::string text = fixture.text;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      if (end - start >= 2) contents.push_back(text.substr(start + 2, end - start - 2));
      start = end + 1;
    }
  }
  return contents;
}

std::string Mutate(std::string text, std::mt19937* rng) {
  static const std::string kAlphabet =
      " \t\r\v\f\n:/;=.-_*[]|,+0123456789abcdefsxyzAIPNSTU~!#$%&'\\\x80\xff";
  std::uniform_int_distribution<int> edits(0, 4);
  int count = edits(*rng);
  for (int i = 0; i < count; ++i) {
    std::uniform_int_distribution<int> kind(0, 3);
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

TEST(GrammarPatternsTest, AgreeWithStdRegex) {
  std::vector<std::string> seeds = FixtureContents();
  seeds.push_back("");
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<size_t> pick(0, seeds.size() - 1);
  for (const auto& [letter, rules] : lineRules()) {
    for (const LineRule& rule : rules) {
      const std::regex reference(rule.pattern.source(), std::regex::ECMAScript);
      // Every seed line, plus prefixed ones so that the rule's own key leads.
      for (const std::string& seed : seeds) {
        ASSERT_NO_FATAL_FAILURE(ExpectSameAsStdRegex(rule.pattern, reference, seed));
      }
      for (int i = 0; i < 300; ++i) {
        std::string subject = Mutate(seeds[pick(rng)], &rng);
        if (i % 3 == 2) {
          // White space that only some dialects count as such, where it
          // decides what "\s" and "." take.
          static const char kRareSpace[] = {'\v', '\f', '\r'};
          subject.insert(std::uniform_int_distribution<size_t>(0, subject.size())(rng), 1,
                         kRareSpace[(i / 3) % 3]);
        }
        if (!rule.key.empty() && i % 2 == 0) {
          size_t colon = subject.find(':');
          subject = rule.key + (colon == std::string::npos ? subject : subject.substr(colon));
        }
        ASSERT_NO_FATAL_FAILURE(ExpectSameAsStdRegex(rule.pattern, reference, subject))
            << "letter " << letter;
      }
    }
  }
}

// Runs `body` on a thread with a deliberately small stack, as a platform
// thread might have.
void RunOnSmallStack(const std::function<void()>& body) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 128 * 1024), 0);
  pthread_t thread;
  auto trampoline = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, trampoline, const_cast<std::function<void()>*>(&body)),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

// Lines far longer than any real one, on a small stack, through every
// grammar pattern; the results are checked against what the pattern must
// capture.
TEST(GrammarPatternsTest, LongLinesNeedNoDeepStack) {
  const std::string long_word(200000, 'x');
  const std::string candidate_line = "candidate:" + long_word + " 1 udp 1 192.0.2.1 9 typ host";
  bool all_ran = false;
  bool candidate_found = false;
  size_t foundation_length = 0;
  RunOnSmallStack([&] {
    rtc::RegexMatch match;
    for (const auto& [letter, rules] : lineRules()) {
      for (const LineRule& rule : rules) {
        rule.pattern.Search(long_word, &match);
        rule.pattern.Search(rule.key + ":" + long_word, &match);
      }
    }
    for (const LineRule& rule : lineRules().at('a')) {
      if (rule.key != "candidate") continue;
      candidate_found = rule.pattern.Search(candidate_line, &match);
      foundation_length = match.Group(1).size();
    }
    all_ran = true;
  });
  EXPECT_TRUE(all_ran);
  EXPECT_TRUE(candidate_found);
  EXPECT_EQ(foundation_length, long_word.size());
}

}  // namespace
}  // namespace grammar
}  // namespace sdpengine
