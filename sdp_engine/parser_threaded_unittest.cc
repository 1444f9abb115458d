#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "sdp_engine/parser.h"
#include "sdp_engine/test/sdp_fixtures.h"
#include "test/wait_until.h"

namespace sdpengine {
namespace {

using Json = nlohmann::json;

// Device loads flip the parser-mode switch on one thread while signalling and
// room threads parse on others.
TEST(ParserThreadTest, ModeSwitchIsSafeWhileOtherThreadsParse) {
  const std::string sdp = test::WithCrLf(test::kServerAnswer);
  const Json grammar_result = parse(sdp);
  setUseRegexSdpParser(false);
  testing::internal::CaptureStdout();
  const Json scan_result = parse(sdp);
  setUseRegexSdpParser(true);
  std::atomic<bool> stop{false};
  std::atomic<int> parses{0};
  std::vector<std::thread> parsers;
  for (int t = 0; t < 3; ++t) {
    parsers.emplace_back([&] {
      while (!stop.load()) {
        Json result = parse(sdp);
        EXPECT_EQ(result["media"].size(), 3u);
        parses.fetch_add(1);
      }
    });
  }
  // Keep switching until the parsers have run a while, with a deadline so a
  // stuck parser fails the test instead of hanging it.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(::test::kDefaultWaitMs);
  for (int i = 0; i < 2000 || (parses.load() < 30 && std::chrono::steady_clock::now() < deadline);
       ++i) {
    setUseRegexSdpParser(i % 2 == 0);
  }
  stop = true;
  for (auto& thread : parsers) thread.join();
  EXPECT_GE(parses.load(), 30) << "the parser threads made no progress";
  testing::internal::GetCapturedStdout();
  setUseRegexSdpParser(true);
  EXPECT_EQ(parse(sdp), grammar_result);
  EXPECT_TRUE(useRegexSdpParser());
  EXPECT_NE(grammar_result, scan_result);
}

}  // namespace
}  // namespace sdpengine
