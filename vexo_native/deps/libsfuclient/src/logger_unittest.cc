/*
 * Checks how the layer's log macros route their lines. Trace lines go to the handler, while debug,
 * warn and error lines go to the RTC log with a mapped severity. The tests also cover secret
 * masking, cutting long lines to the buffer, and keeping lines whole across threads. Each test
 * builds a test::ScopedLayerLogger from a layer level, whether a handler is installed, and an RTC
 * severity threshold. It then reads the lines the handler received and the lines the RTC log
 * captured.
 */
#include "vexo_native/deps/libsfuclient/include/logger.h"

#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "vexo_native/deps/libsfuclient/src/test/ortc_test_support.h"

// Every line names this as its class, so the expected texts read "LoggerTest::<function>()".
#define SFU_CLASS "LoggerTest"

namespace sfuclient {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Writes one line through each macro. The function name appears in every line, as
// "WriteOneOfEach()".
void WriteOneOfEach() {
  SFU_TRACE();
  SFU_DEBUG("debug %d", 3);
  SFU_WARN("warn %s", "w");
  SFU_ERROR("error %s", "e");
}

// Each case gives a layer level and whether a handler is set, plus the lines expected at the
// handler and in the RTC log. Without a handler, nothing reaches either side, even at trace or
// debug.
TEST(SfuLoggerTest, LevelsDecideWhereEachLineGoes) {
  using Level = Logger::LogLevel;
  struct Case {
    Level level;
    bool handler;
    std::vector<std::string> handler_lines;
    std::vector<std::string> rtc_lines;
  } cases[] = {
      {Level::LOG_NONE, true, {}, {}},
      {Level::LOG_ERROR, true, {}, {"[ERROR] LoggerTest::WriteOneOfEach() | error e"}},
      {Level::LOG_WARN,
       true,
       {},
       {"[WARN] LoggerTest::WriteOneOfEach() | warn w",
        "[ERROR] LoggerTest::WriteOneOfEach() | error e"}},
      {Level::LOG_DEBUG,
       true,
       {},
       {"[DEBUG] LoggerTest::WriteOneOfEach() | debug 3",
        "[WARN] LoggerTest::WriteOneOfEach() | warn w",
        "[ERROR] LoggerTest::WriteOneOfEach() | error e"}},
      // Debug lines need the level exactly debug; trace lines exactly trace.
      {Level::LOG_TRACE,
       true,
       {"[TRACE] LoggerTest::WriteOneOfEach()"},
       {"[WARN] LoggerTest::WriteOneOfEach() | warn w",
        "[ERROR] LoggerTest::WriteOneOfEach() | error e"}},
      {Level::LOG_TRACE, false, {}, {}},
      {Level::LOG_DEBUG, false, {}, {}},
  };
  // The RTC threshold is LS_SENSITIVE in every case, so only the layer level and the handler
  // decide which lines appear.
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.level));
    test::ScopedLayerLogger logger(c.level, c.handler, rtc::LS_SENSITIVE);
    WriteOneOfEach();
    EXPECT_EQ(logger.handler().lines(), c.handler_lines);
    std::vector<std::string> rtc_lines;
    for (const auto& line : logger.capture().lines()) {
      // The RTC log puts its own prefix before the layer's "[" and a newline after it. Both are
      // cut away so the text can be compared as the layer formatted it.
      const size_t at = line.text.find('[');
      std::string text = line.text.substr(at);
      while (!text.empty() && text.back() == '\n') text.pop_back();
      rtc_lines.push_back(text);
      // The caller's file names the line.
      EXPECT_EQ(line.tag, "logger_unittest.cc");
      EXPECT_NE(line.text.find("(line "), std::string::npos);
    }
    EXPECT_EQ(rtc_lines, c.rtc_lines);
  }
}

// The layer's DEBUG lines land at LS_INFO, while WARN maps to LS_WARNING and ERROR to LS_ERROR.
TEST(SfuLoggerTest, SeveritiesOfTheRtcLog) {
  test::ScopedLayerLogger logger(Logger::LogLevel::LOG_DEBUG, true, rtc::LS_SENSITIVE);
  WriteOneOfEach();
  EXPECT_EQ(logger.capture().SeverityOf("[DEBUG]"), rtc::LS_INFO);
  EXPECT_EQ(logger.capture().SeverityOf("[WARN]"), rtc::LS_WARNING);
  EXPECT_EQ(logger.capture().SeverityOf("[ERROR]"), rtc::LS_ERROR);
}

// The layer level allows debug, warn and error, but the RTC threshold LS_ERROR leaves exactly one
// line, the error.
TEST(SfuLoggerTest, RtcLogThresholdStillApplies) {
  test::ScopedLayerLogger logger(Logger::LogLevel::LOG_DEBUG, true, rtc::LS_ERROR);
  WriteOneOfEach();
  EXPECT_EQ(logger.capture().texts().size(), 1u);
  EXPECT_TRUE(logger.capture().Contains("[ERROR]"));
}

// With the level LOG_NONE and no handler, a refusal still reaches the RTC log. The function part
// is "TestBody" because the macro runs inside the gtest body.
TEST(SfuLoggerTest, RefusalsReachTheRtcLogWithoutHandler) {
  test::ScopedLayerLogger logger(Logger::LogLevel::LOG_NONE, false, rtc::LS_ERROR);
  SFU_REFUSE_TYPE_ERROR("cannot go on");
  EXPECT_THAT(logger.ErrorTails(), ElementsAre("cannot go on"));
  EXPECT_TRUE(logger.capture().Contains(
      "[ERROR] LoggerTest::TestBody() | throwing SfuClientTypeError: cannot go on"));
}

// The layer's debug lines show remote and local SDP and the DTLS/SRTP
// parameters: ICE passwords and SDES master keys never reach the log.
TEST(SfuLoggerTest, SecretsInLinesAreMasked) {
  // The RTC threshold LS_INFO lets the debug lines, which land at LS_INFO, be captured.
  test::ScopedLayerLogger logger(Logger::LogLevel::LOG_DEBUG, true, rtc::LS_INFO);
  SFU_DEBUG("calling pc->setRemoteDescription():\n%s",
            "a=ice-pwd:RemotePwd\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:MasterKey|2^31\r\n");
  SFU_DEBUG("calling recv dtls :\t%s \t srtp:\t %s", R"({"password":"JsonPwd"})",
            R"([{"config":"inline:JsonKey","id":1}])");
  const std::string all = logger.capture().text();
  // Covers both SDP attributes (a=ice-pwd, a=crypto inline keys) and JSON members ("password",
  // "config" with inline:). None of the four secret texts may survive.
  for (const char* secret : {"RemotePwd", "MasterKey", "JsonPwd", "JsonKey"}) {
    EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in " << all;
  }
  EXPECT_TRUE(logger.capture().Contains("a=ice-pwd:***"));
  // Only the key is masked; the "|2^31" lifetime after it stays.
  EXPECT_TRUE(logger.capture().Contains("inline:***|2^31"));
}

TEST(SfuLoggerTest, LongLinesAreCutToTheBuffer) {
  test::ScopedLayerLogger logger(Logger::LogLevel::LOG_ERROR, true, rtc::LS_ERROR);
  // Far longer than the buffer, so truncation must occur.
  const std::string huge(60000, 'x');
  SFU_ERROR("%s", huge.c_str());
  const std::vector<std::string> texts = logger.capture().texts();
  ASSERT_EQ(texts.size(), 1u);
  const std::string prefix = "[ERROR] LoggerTest::TestBody() | ";
  const size_t at = texts[0].find(prefix);
  ASSERT_NE(at, std::string::npos);
  std::string body = texts[0].substr(at);
  while (!body.empty() && body.back() == '\n') body.pop_back();
  // The prefix is formatted into the same buffer, so the prefix and the x's together fill exactly
  // kBufferSize - 1 characters.
  EXPECT_EQ(body.size(), Logger::kBufferSize - 1);
  EXPECT_EQ(body.find_first_not_of('x', prefix.size()), std::string::npos);
}

TEST(SfuLoggerTest, HandlerGetsTraceLevelAndLength) {
  test::ScopedLayerLogger logger(Logger::LogLevel::LOG_TRACE);
  SFU_TRACE_NAMED("Step");
  EXPECT_THAT(logger.handler().lines(), ElementsAre("[TRACE] LoggerTest::Step()"));
  EXPECT_THAT(logger.handler().levels(), ElementsAre(Logger::LogLevel::LOG_TRACE));
  EXPECT_EQ(Logger::level(), Logger::LogLevel::LOG_TRACE);
  EXPECT_NE(Logger::handler(), nullptr);
}

// Lines formatted on several threads at once stay whole: each thread formats
// into its own buffer.
TEST(SfuLoggerThreadedTest, LinesFromManyThreadsDoNotMix) {
  // Level LOG_TRACE sends trace lines to the handler. The RTC threshold LS_ERROR keeps only the
  // SFU_ERROR lines in the RTC log, so the two sides can be counted separately.
  test::ScopedLayerLogger logger(Logger::LogLevel::LOG_TRACE, true, rtc::LS_ERROR);
  constexpr int kThreads = 4;
  constexpr int kLinesPerThread = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Each thread repeats its own letter: 'a' for thread 0, 'b' for thread 1, and so on. A mixed
      // line would then hold two letters.
      const std::string payload(2000, static_cast<char>('a' + t));
      for (int i = 0; i < kLinesPerThread; ++i) {
        SFU_ERROR("%s", payload.c_str());
        // The payload is passed as the function name, so the trace line carries the 2000 letters
        // between "LoggerTest::" and "()".
        SFU_TRACE_NAMED(payload.c_str());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  const std::vector<std::string> texts = logger.capture().texts();
  // 4 threads times 300 lines gives 1200 error lines.
  ASSERT_EQ(texts.size(), static_cast<size_t>(kThreads * kLinesPerThread));
  for (const std::string& text : texts) {
    const size_t at = text.find("| ");
    ASSERT_NE(at, std::string::npos);
    // The body starts after "| " and must be the whole 2000-letter payload of a single letter.
    std::string body = text.substr(at + 2);
    while (!body.empty() && body.back() == '\n') body.pop_back();
    ASSERT_EQ(body.size(), 2000u);
    ASSERT_EQ(body.find_first_not_of(body[0]), std::string::npos) << "mixed line";
  }
  const std::vector<std::string> traces = logger.handler().lines();
  ASSERT_EQ(traces.size(), static_cast<size_t>(kThreads * kLinesPerThread));
  for (const std::string& trace : traces) {
    // "[TRACE] LoggerTest::" plus 2000 letters plus "()".
    ASSERT_EQ(trace.size(), std::string("[TRACE] LoggerTest::()").size() + 2000);
    const char letter = trace[std::string("[TRACE] LoggerTest::").size()];
    // 20 is the length of "[TRACE] LoggerTest::". The first character that is not the letter must
    // be the "(" at size - 2.
    ASSERT_EQ(trace.find_first_not_of(letter, 20), trace.size() - 2);
  }
}

}  // namespace
}  // namespace sfuclient

#undef SFU_CLASS
