// Bounded random-input run of the SDP fuzzing step: random bytes and mutated
// realistic descriptions through both parsers and the writer. CI runs it
// under AddressSanitizer and UndefinedBehaviorSanitizer (label "fuzz").
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sdp_engine/test/sdp_fixtures.h"
#include "sdp_engine/test/sdp_fuzz_target.h"

namespace sdpengine {
namespace {

// Splits every fixture on '\n' into lines without their line ends, as seeds for the mutation test.
// The texts end with '\n', so the loop stops at the end without adding an empty last line. A text
// without a final '\n' would still yield its last line, because end is then set to the text's
// size.
std::vector<std::string> FixtureLines() {
  std::vector<std::string> lines;
  for (const auto& fixture : test::AllFixtures()) {
    std::string text = fixture.text;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
  }
  return lines;
}

// Applies zero to five random edits. Each edit either inserts, deletes or replaces one byte from
// kBytes, cuts the line at a position, or inserts a run of 1 to 3000 'x'. Positions range from 0
// to line.size(), so delete and replace check the position first, while insert and resize accept
// the end.
std::string MutateLine(std::string line, std::mt19937* rng) {
  static const char kByteList[] = " \t\r\n:/;=.-*[]|0123456789azAZ%\\\0\x7f\x80\xff";
  // The string is built with an explicit length so that the zero byte inside the list is kept. The
  // minus one drops only the array's own terminator.
  static const std::string kBytes(kByteList, sizeof(kByteList) - 1);
  std::uniform_int_distribution<int> edits(0, 5);
  for (int n = edits(*rng); n > 0; --n) {
    std::uniform_int_distribution<size_t> at(0, line.size());
    std::uniform_int_distribution<size_t> byte(0, kBytes.size() - 1);
    size_t where = at(*rng);
    switch (std::uniform_int_distribution<int>(0, 4)(*rng)) {
      case 0:
        line.insert(where, 1, kBytes[byte(*rng)]);
        break;
      case 1:
        if (where < line.size()) line.erase(where, 1);
        break;
      case 2:
        if (where < line.size()) line[where] = kBytes[byte(*rng)];
        break;
      case 3:
        line.resize(where);
        break;
      default:
        // A long run, to push every piece past any fixed buffer.
        line.insert(where, std::uniform_int_distribution<size_t>(1, 3000)(*rng), 'x');
    }
  }
  return line;
}

// Stdout is captured in every test to absorb scan mode's printed rejections. TearDown discards the
// capture and sets grammar mode back, so later tests start from grammar mode whatever the fuzz
// step left.
class SdpFuzzTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::internal::CaptureStdout(); }
  void TearDown() override {
    testing::internal::GetCapturedStdout();
    setUseRegexSdpParser(true);
  }
  void Feed(const std::string& input) {
    test::FuzzSdpEngineOnce(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  }
};

// Every fixture, in wire form, must make the fuzz step return 2.
TEST_F(SdpFuzzTest, RealisticDescriptionsAreWrittenBack) {
  for (const auto& fixture : test::AllFixtures()) {
    const std::string text = test::WithCrLf(fixture.text);
    EXPECT_EQ(test::FuzzSdpEngineOnce(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 2)
        << fixture.name;
  }
}

// A fixed seed makes the 1500 inputs the same on every run. For even-numbered inputs, a letter and
// '=' are written every 1 to 40 bytes, with a '\n' before each one after the first, so the bytes
// reach the line parsers. The condition at + 2 < size keeps at + 1 inside the string.
TEST_F(SdpFuzzTest, RandomBytes) {
  std::mt19937 rng(0x5d9);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<size_t> length(0, 600);
  for (int i = 0; i < 1500; ++i) {
    std::string input;
    for (size_t n = length(rng); n > 0; --n) input += static_cast<char>(byte(rng));
    // Give many inputs a line structure so they reach the line parsers.
    if (i % 2 == 0) {
      for (size_t at = 0; at + 2 < input.size(); at += 1 + byte(rng) % 40) {
        input[at] = static_cast<char>('a' + byte(rng) % 26);
        input[at + 1] = '=';
        if (at > 0) input[at - 1] = '\n';
      }
    }
    ASSERT_NO_THROW(Feed(input)) << i;
  }
}

// Joins 1 to 60 fixture lines, mutating each with a one-in-three chance. About one line in four
// ends with a bare '\n'; the rest end with "\r\n". pick needs at least one line, which the
// fixtures provide.
TEST_F(SdpFuzzTest, MutatedRealisticDescriptions) {
  const std::vector<std::string> lines = FixtureLines();
  std::mt19937 rng(0xc0ffee);
  std::uniform_int_distribution<size_t> pick(0, lines.size() - 1);
  std::uniform_int_distribution<int> count(1, 60);
  for (int i = 0; i < 700; ++i) {
    std::string input;
    for (int n = count(rng); n > 0; --n) {
      std::string line = lines[pick(rng)];
      if (rng() % 3 == 0) line = MutateLine(line, &rng);
      input += line;
      input += (rng() % 4 == 0) ? "\n" : "\r\n";
    }
    ASSERT_NO_THROW(Feed(input)) << i;
  }
}

}  // namespace
}  // namespace sdpengine
