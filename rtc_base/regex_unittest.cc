#include "rtc_base/regex.h"

// The standard library's regex, used here only as the reference, trips a
// false -Wmaybe-uninitialized inside its own headers when built with
// sanitizers.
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

namespace rtc {
namespace {

// Compares one search (or whole match) and its groups against the standard
// library's backtracking matcher, which defines the ECMAScript result (safe
// here: subjects stay short).
// Both sides are compiled once per pattern: building a std::regex costs far
// more than matching a short subject.
struct PatternPair {
  PatternPair(const std::string& pattern, bool case_sensitive)
      : pattern(pattern),
        ours(pattern, [&] {
          RegexOptions options;
          options.case_sensitive = case_sensitive;
          return options;
        }()),
        reference(pattern, case_sensitive ? std::regex::ECMAScript
                                          : std::regex::ECMAScript | std::regex::icase) {}
  std::string pattern;
  Regex ours;
  std::regex reference;
};

void ExpectSameAsStdRegex(const PatternPair& pair, const std::string& subject,
                          bool whole = false) {
  const std::string& pattern = pair.pattern;
  const Regex& ours = pair.ours;
  const std::regex& reference = pair.reference;
  ASSERT_TRUE(ours.ok()) << ours.error();
  RegexMatch match;
  std::smatch theirs;
  const bool found = whole ? ours.FullMatch(subject, &match) : ours.Search(subject, &match);
  const bool expected = whole ? std::regex_match(subject, theirs, reference)
                              : std::regex_search(subject, theirs, reference);
  const std::string where = "pattern " + pattern + " subject \"" + subject + "\"";
  ASSERT_EQ(found, expected) << where;
  ASSERT_EQ(match.found(), found) << where;
  if (!found) return;
  ASSERT_EQ(match.size(), theirs.size()) << where;
  for (size_t i = 0; i < theirs.size(); ++i) {
    ASSERT_EQ(match.Matched(i), theirs[i].matched) << "group " << i << " " << where;
    if (theirs[i].matched) {
      ASSERT_EQ(std::string(match.Group(i)), theirs[i].str()) << "group " << i << " " << where;
      ASSERT_EQ(match.Group(i).data() - subject.data(), theirs.position(i))
          << "group " << i << " " << where;
    }
  }
}

std::string RandomSubject(const std::string& alphabet, int max_length, std::mt19937* rng) {
  std::uniform_int_distribution<size_t> letter(0, alphabet.size() - 1);
  std::string subject;
  for (int n = std::uniform_int_distribution<int>(0, max_length)(*rng); n > 0; --n) {
    subject += alphabet[letter(*rng)];
  }
  return subject;
}

// Priority corners of leftmost-first matching and the constructs whose
// meaning differs between ECMAScript and RE2's own syntax, on random short
// subjects. Loops whose body can match empty text with captures inside
// ("(a*)*") and captures inside repeated groups are left out: there the
// results differ by design (see the header).
TEST(RegexTest, AgreesWithStdRegex) {
  const std::vector<std::string> patterns = {
      "(a|ab)(c|bcd)(d*)",
      "(a|b)+c",
      "(a|b)*?c",
      "^(?:x|)(y?)$",
      "(a+?)(a*)",
      "([^\\S/]+)",
      "([^\\\\S/]*)",
      "(\\S+) (\\s*)(.*)",
      "(\\d+(?:$|\\.\\d+))",
      "(x)?(x)?x",
      "[\\w\\-\\.]+",
      "[!#$%&'*+-.\\w]+",
      "a|^b|c$",
      "(\\*|\\d*) (\\w*)",
      "[]a|[^]b",
      "[[a]+(\\])",
      "a{2,3}(b{0,1})",
      "\\bab\\b",
      "(\\t|\\v|\\f|\\r|\\n)+",
      "\\/(\\d)\\-",
  };
  static const char kAlphabet[] = "abcdxy./ 0123*-\\[]\t\r\n\v\f\x80\xff";
  const std::string alphabet(kAlphabet, sizeof(kAlphabet) - 1);
  std::mt19937 rng(7);
  for (const std::string& pattern : patterns) {
    const PatternPair pair(pattern, /*case_sensitive=*/true);
    for (int i = 0; i < 1500; ++i) {
      const std::string subject = RandomSubject(alphabet, 10, &rng);
      ASSERT_NO_FATAL_FAILURE(ExpectSameAsStdRegex(pair, subject));
      ASSERT_NO_FATAL_FAILURE(ExpectSameAsStdRegex(pair, subject, /*whole=*/true));
    }
  }
}

TEST(RegexTest, CaseInsensitiveAgreesWithStdRegex) {
  const std::vector<std::string> patterns = {
      "^(audio|video) (\\d+)", "([a-c]+)(X?)", "[^A]b", "(Ab|aB)C$",
  };
  std::mt19937 rng(11);
  for (const std::string& pattern : patterns) {
    const PatternPair pair(pattern, /*case_sensitive=*/false);
    for (int i = 0; i < 1000; ++i) {
      const std::string subject = RandomSubject("aAbBcCxX VIDEOaudio019", 12, &rng);
      ASSERT_NO_FATAL_FAILURE(ExpectSameAsStdRegex(pair, subject));
    }
  }
  RegexOptions options;
  options.case_sensitive = false;
  RegexMatch match;
  ASSERT_TRUE(Regex("^m=(audio|video) ", options).Search("M=VIDEO 9", &match));
  EXPECT_EQ(match.Group(1), "VIDEO");
  EXPECT_FALSE(Regex("^m=(audio|video) ").Search("M=VIDEO 9"));
}

TEST(RegexTest, RefusedPatternsSayWhyAndNeverMatch) {
  for (const char* pattern : {"(a", "a)", "[a", "*a", "a**", "[z-a]", "\\u0041", "(.)\\1",
                              "(?=a)", "(?<=a)b", "x{2000}"}) {
    Regex regex(pattern);
    EXPECT_FALSE(regex.ok()) << pattern;
    EXPECT_EQ(regex.error().rfind(std::string("regular expression \"") + pattern +
                                      "\" is not valid: ",
                                  0),
              0u)
        << regex.error();
    RegexMatch match;
    EXPECT_FALSE(regex.Search("a", &match)) << pattern;
    EXPECT_FALSE(regex.FullMatch("a")) << pattern;
    EXPECT_FALSE(match.found());
    EXPECT_EQ(match.size(), 0u);
  }
  Regex fine("(a)(?:b)(c)?");
  EXPECT_TRUE(fine.ok());
  EXPECT_EQ(fine.error(), "");
  EXPECT_EQ(fine.group_count(), 2u);
  EXPECT_EQ(fine.source(), "(a)(?:b)(c)?");
}

TEST(RegexTest, TellsUnmatchedGroupsFromEmptyOnes) {
  const Regex rtcp(R"re(^rtcp:(\d*)(?: (\S*) IP(\d) (\S*))?)re");
  RegexMatch match;
  for (const char* subject : {"rtcp:", "rtcp: x"}) {
    ASSERT_TRUE(rtcp.Search(subject, &match)) << subject;
    EXPECT_EQ(match.size(), 5u);
    EXPECT_TRUE(match.Matched(1));
    EXPECT_EQ(match.Group(1), "");
    EXPECT_FALSE(match.Matched(2));
    EXPECT_FALSE(match.Matched(4));
    EXPECT_FALSE(match.Matched(9));
    EXPECT_EQ(match.Group(9), "");
  }
  // An empty subject, even one without storage, still yields empty groups
  // that took part.
  const Regex any("(.*)");
  ASSERT_TRUE(any.Search(absl::string_view(), &match));
  EXPECT_TRUE(match.Matched(1));
  // A failed search leaves nothing of the previous one behind.
  EXPECT_FALSE(rtcp.Search("rtcp", &match));
  EXPECT_FALSE(match.found());
  EXPECT_FALSE(match.Matched(0));
}

TEST(RegexTest, CopiesMatchLikeTheOriginal) {
  const Regex original("^([a-z]+)=(\\d+)$");
  const Regex copy = original;  // NOLINT: the copy is what is tested
  Regex assigned("x");
  assigned = original;
  RegexMatch match;
  for (const Regex* regex : std::vector<const Regex*>{&original, &copy, &assigned}) {
    ASSERT_TRUE(regex->FullMatch("ptime=20", &match));
    EXPECT_EQ(match.Group(1), "ptime");
    EXPECT_EQ(match.Group(2), "20");
    EXPECT_EQ(regex->group_count(), 2u);
    EXPECT_FALSE(regex->FullMatch("ptime=20 "));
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
  ASSERT_EQ(pthread_create(&thread, &attributes, trampoline,
                           const_cast<std::function<void()>*>(&body)),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

// Patterns on which a backtracking matcher recurses per character or takes
// exponential time, on long subjects.
TEST(RegexTest, LongSubjectsNeedNoDeepStackNorBacktracking) {
  const std::string long_word(200000, 'x');
  const std::string nested = std::string(40, 'a') + "!";
  bool any_found = false, lazy_found = false, nested_found = true;
  size_t any_length = 0, lazy_length = 0;
  RunOnSmallStack([&] {
    RegexMatch match;
    any_found = Regex("(.*)").Search(long_word, &match);
    any_length = match.Group(1).size();
    lazy_found = Regex("^((?:x|y)*?)$").Search(long_word, &match);
    lazy_length = match.Group(1).size();
    nested_found = Regex("^(a+)+$").Search(nested);
  });
  EXPECT_TRUE(any_found);
  EXPECT_EQ(any_length, long_word.size());
  EXPECT_TRUE(lazy_found);
  EXPECT_EQ(lazy_length, long_word.size());
  EXPECT_FALSE(nested_found);
}

}  // namespace
}  // namespace rtc
