#include "rtc_base/logging.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/android/log.h"
#include "rtc_base/platform_thread_types.h"
#include "test/wait_until.h"

namespace rtc {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

struct Line {
  std::string text;
  LoggingSeverity severity;
  std::string tag;
};

class CollectingSink : public LogSink {
 public:
  void OnLogMessage(const std::string& message, LoggingSeverity severity,
                    const char* tag) override {
    lines.push_back({message, severity, tag});
  }
  void OnLogMessage(const std::string& message) override { lines.push_back({message, LS_NONE, ""}); }
  std::vector<Line> lines;
};

// Restores the silent process-wide logger state after each test.
class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override { AddLogSink(&sink_); }
  void TearDown() override {
    RemoveLogSink(&sink_);
    SetLogSeverityThreshold(LS_NONE);
    SetLogThreadIds(false);
    SetLogTimestamps(false);
    SetLogConsoleEcho(false);
  }
  CollectingSink sink_;
};

TEST_F(LoggingTest, StartsSilentAndThresholdFilters) {
  EXPECT_EQ(GetMinLogSeverity(), LS_NONE);
  RTC_LOG(LS_ERROR) << "not logged";
  EXPECT_TRUE(sink_.lines.empty());

  SetLogSeverityThreshold(LS_WARNING);
  EXPECT_EQ(GetMinLogSeverity(), LS_WARNING);
  RTC_LOG(LS_INFO) << "below threshold";
  RTC_LOG(LS_WARNING) << "at threshold";
  ASSERT_EQ(sink_.lines.size(), 1u);
  EXPECT_THAT(sink_.lines[0].text, HasSubstr("at threshold"));
  EXPECT_EQ(sink_.lines[0].severity, LS_WARNING);
}

TEST_F(LoggingTest, ArgumentsAreNotEvaluatedWhenDisabled) {
  SetLogSeverityThreshold(LS_WARNING);
  int evaluated = 0;
  auto count = [&] { return ++evaluated; };
  RTC_LOG(LS_INFO) << count();
  EXPECT_EQ(evaluated, 0);
  RTC_LOG(LS_ERROR) << count();
  EXPECT_EQ(evaluated, 1);
}

TEST_F(LoggingTest, LineLayoutWithBothPrefixes) {
  SetLogSeverityThreshold(LS_INFO);
  SetLogThreadIds(true);
  SetLogTimestamps(true);
  const int line = __LINE__ + 1;
  RTC_LOG(LS_WARNING) << "value " << 42 << " " << std::string("s");
  ASSERT_EQ(sink_.lines.size(), 1u);
  const std::string expected_tail = "[" + std::to_string(CurrentThreadId()) + "] (line " +
                                    std::to_string(line) + "): value 42 s\n";
  EXPECT_THAT(sink_.lines[0].text,
              MatchesRegex("\\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}\\] .*"));
  EXPECT_THAT(sink_.lines[0].text, ::testing::EndsWith(expected_tail));
  EXPECT_EQ(sink_.lines[0].tag, "logging_unittest.cc");
}

TEST_F(LoggingTest, ValueFormats) {
  SetLogSeverityThreshold(LS_VERBOSE);
  const char* null_text = nullptr;
  absl::string_view view("abcdef", 3);
  RTC_LOG(LS_INFO) << -1 << "|" << 2L << "|" << 3LL << "|" << 4u << "|" << 5UL << "|" << 6ULL
                   << "|" << 0.5 << "|" << 1.5L << "|" << null_text << "|" << view << "|"
                   << 'c' << "|" << true << "|"
                   << reinterpret_cast<void*>(static_cast<uintptr_t>(0x12345678abcdefULL));
  ASSERT_EQ(sink_.lines.size(), 1u);
  EXPECT_THAT(sink_.lines[0].text,
              ::testing::EndsWith("-1|2|3|4|5|6|0.5|1.5|(null)|abc|c|true|78abcdef\n"));
}

TEST_F(LoggingTest, ErrnoContextAppendsHexAndSystemText) {
  SetLogSeverityThreshold(LS_INFO);
  RTC_LOG_ERR_N(LS_ERROR, 2) << "open failed";
  ASSERT_EQ(sink_.lines.size(), 1u);
  EXPECT_THAT(sink_.lines[0].text,
              ::testing::EndsWith(std::string("open failed : [0x00000002] ") + strerror(2) + "\n"));
}

TEST_F(LoggingTest, TaggedLineUsesTagAndNoPosition) {
  SetLogSeverityThreshold(LS_INFO);
  RTC_LOG_TAG(LS_INFO, "VEXO") << "tagged";
  ASSERT_EQ(sink_.lines.size(), 1u);
  EXPECT_EQ(sink_.lines[0].text, "tagged\n");
  EXPECT_EQ(sink_.lines[0].tag, "VEXO");
}

TEST_F(LoggingTest, UnknownFirstCodeDoesNothing) {
  SetLogSeverityThreshold(LS_SENSITIVE);
  static constexpr LogArgType kTypes[] = {LogArgType::kInt, LogArgType::kEnd};
  EmitLog(kTypes, 5);
  EXPECT_TRUE(sink_.lines.empty());
}

TEST_F(LoggingTest, SinkAddedTwiceIsCalledTwiceAndRemovedOnce) {
  SetLogSeverityThreshold(LS_INFO);
  CollectingSink twice;
  AddLogSink(&twice);
  AddLogSink(&twice);
  RTC_LOG(LS_INFO) << "a";
  EXPECT_EQ(twice.lines.size(), 2u);
  RemoveLogSink(&twice);
  RTC_LOG(LS_INFO) << "b";
  EXPECT_EQ(twice.lines.size(), 3u);
  RemoveLogSink(&twice);
  RTC_LOG(LS_INFO) << "c";
  EXPECT_EQ(twice.lines.size(), 3u);
}

// A sink with its own minimum receives what it asks for even while the
// threshold is higher; sinks without one and the console echo keep the
// threshold, and call sites build lines down to the lowest minimum only.
TEST_F(LoggingTest, SinkWithItsOwnMinimumSeverity) {
  SetLogSeverityThreshold(LS_WARNING);
  SetLogConsoleEcho(true);
  platform::ScopedAndroidLogCapture capture;
  CollectingSink info_sink;
  AddLogSink(&info_sink, LS_INFO);
  EXPECT_EQ(GetMinLogSeverity(), LS_INFO);
  testing::internal::CaptureStderr();
  RTC_LOG(LS_VERBOSE) << "verbose";
  RTC_LOG(LS_INFO) << "info";
  RTC_LOG(LS_WARNING) << "warning";
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(info_sink.lines.size(), 2u);
  EXPECT_THAT(info_sink.lines[0].text, HasSubstr("info"));
  EXPECT_THAT(info_sink.lines[1].text, HasSubstr("warning"));
  ASSERT_EQ(sink_.lines.size(), 1u);
  EXPECT_THAT(sink_.lines[0].text, HasSubstr("warning"));
  ASSERT_EQ(capture.entries().size(), 1u);
  EXPECT_THAT(err, ::testing::Not(HasSubstr("info")));

  // A threshold below the sink's minimum does not widen the sink.
  SetLogSeverityThreshold(LS_VERBOSE);
  RTC_LOG(LS_VERBOSE) << "verbose again";
  EXPECT_EQ(info_sink.lines.size(), 2u);
  EXPECT_EQ(sink_.lines.size(), 2u);
  SetLogSeverityThreshold(LS_NONE);
  EXPECT_EQ(GetMinLogSeverity(), LS_INFO);
  RemoveLogSink(&info_sink);
  EXPECT_EQ(GetMinLogSeverity(), LS_NONE);
  SetLogConsoleEcho(false);

  // A minimum below the lowest severity takes every line.
  CollectingSink everything;
  AddLogSink(&everything, static_cast<LoggingSeverity>(-1));
  EXPECT_EQ(GetMinLogSeverity(), LS_SENSITIVE);
  RTC_LOG(LS_SENSITIVE) << "sensitive";
  EXPECT_EQ(everything.lines.size(), 1u);
  RemoveLogSink(&everything);
}

// Console echo: the Android log gets numbered 964-byte pieces of long lines.
TEST_F(LoggingTest, ConsoleEchoChunksLongLines) {
  SetLogSeverityThreshold(LS_INFO);
  SetLogConsoleEcho(true);
  platform::ScopedAndroidLogCapture capture;
  struct Case {
    size_t text_size;  // whole line, including "(line N): " and "\n"
    std::vector<std::string> prefixes;
    std::vector<size_t> piece_sizes;
  };
  const int log_line = __LINE__ + 8;  // the RTC_LOG_V line below
  const std::string head = "(line " + std::to_string(log_line) + "): ";
  for (const Case& c : std::vector<Case>{{963, {""}, {963}},
                                          {964, {"[1/1] "}, {964}},
                                          {2000, {"[1/3] ", "[2/3] ", "[3/3] "}, {964, 964, 72}}}) {
    capture.Clear();
    testing::internal::CaptureStderr();
    const std::string body(c.text_size - head.size() - 1, 'x');
    RTC_LOG_V(LS_WARNING) << body;
    const std::string err = testing::internal::GetCapturedStderr();
    auto entries = capture.entries();
    ASSERT_EQ(entries.size(), c.prefixes.size()) << c.text_size;
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].priority, ANDROID_LOG_WARN);
      EXPECT_EQ(entries[i].tag, "logging_unittest.cc");
      EXPECT_EQ(entries[i].text.substr(0, c.prefixes[i].size()), c.prefixes[i]);
      EXPECT_EQ(entries[i].text.size() - c.prefixes[i].size(), c.piece_sizes[i]);
    }
    // Standard error receives the whole line in one piece.
    EXPECT_EQ(err.size(), c.text_size);
  }
}

// Logs from inside its own call, as a sink forwarding lines to a callback
// that fails and logs about it would.
class SelfLoggingSink : public LogSink {
 public:
  void OnLogMessage(const std::string& message, LoggingSeverity severity,
                    const char* /*tag*/) override {
    lines.push_back(message);
    if (severity == LS_WARNING) RTC_LOG(LS_ERROR) << "forwarding failed";
  }
  void OnLogMessage(const std::string& message) override { lines.push_back(message); }
  std::vector<std::string> lines;
};

TEST_F(LoggingTest, LineLoggedFromInsideASinkGoesToStandardErrorNotBackToTheSinks) {
  SetLogSeverityThreshold(LS_INFO);
  SelfLoggingSink self_logging;
  AddLogSink(&self_logging);
  const uint64_t from_sinks_before = log_internal::LinesLoggedFromSinks();

  // Run on a thread of its own: were the line to go back into the logger's
  // lock, the thread would spin for ever, and the test must fail, not hang.
  std::atomic<bool> returned{false};
  std::string err;
  std::thread logger([&] {
    testing::internal::CaptureStderr();
    RTC_LOG(LS_WARNING) << "outer";
    err = testing::internal::GetCapturedStderr();
    returned = true;
  });
  if (!test::WaitUntil([&] { return returned.load(); })) {
    // The logger's lock is lost for good: every later line would hang too.
    // Standard error is still captured by the stuck thread.
    printf("FAILED: a sink that logs dead-locked the logger\n");
    fflush(stdout);
    abort();
  }
  logger.join();
  RemoveLogSink(&self_logging);

  // Every sink got the outer line, none the inner one, which went to
  // standard error (console echo is off, so nothing else did).
  ASSERT_EQ(self_logging.lines.size(), 1u);
  EXPECT_THAT(self_logging.lines[0], HasSubstr("outer"));
  ASSERT_EQ(sink_.lines.size(), 1u);
  EXPECT_THAT(sink_.lines[0].text, HasSubstr("outer"));
  EXPECT_THAT(err, MatchesRegex("\\(line [0-9]+\\): forwarding failed\n"));
  EXPECT_EQ(log_internal::LinesLoggedFromSinks(), from_sinks_before + 1);

  // The guard ends with the dispatch: the next line reaches the sinks again.
  RTC_LOG(LS_INFO) << "later";
  ASSERT_EQ(sink_.lines.size(), 2u);
  EXPECT_THAT(sink_.lines[1].text, HasSubstr("later"));
}

TEST_F(LoggingTest, LastTraceRegistry) {
  int32_t code = -7;
  std::string text = "untouched";
  LastTraceRegistry::Record("room", 102, "ignored while disabled", "a/b.cc", 1);
  EXPECT_FALSE(LastTraceRegistry::GetLast("room", &code, &text));

  LastTraceRegistry::SetEnabled(true);
  EXPECT_FALSE(LastTraceRegistry::GetLast("never", &code, &text));
  EXPECT_EQ(code, -7);
  EXPECT_EQ(text, "untouched");

  SetLogSeverityThreshold(LS_INFO);
  LastTraceRegistry::Record("room", 102, "roomclient connect,\nfailed", "src/x/room.cc", 77);
  ASSERT_TRUE(LastTraceRegistry::GetLast("room", &code, &text));
  EXPECT_EQ(code, 102);
  EXPECT_EQ(text, "room--->room.cc:77 roomclient connect; failed code:102");
  ASSERT_EQ(sink_.lines.size(), 2u);
  EXPECT_THAT(sink_.lines[0].text,
              HasSubstr("VEXO_TRACE room room.cc:77 code:102 msg:roomclient connect,"));
  EXPECT_THAT(sink_.lines[1].text, HasSubstr("VEXO_TRACE room get_last: room--->"));
  LastTraceRegistry::SetEnabled(false);
}

TEST(ThreadLastPositionTest, IsPerThread) {
  EXPECT_STREQ(GetThreadLastPosition(), "");
  SetThreadLastPosition("port.cc", 12);
  EXPECT_STREQ(GetThreadLastPosition(), "port.cc:12");
  std::string other;
  std::thread([&] { other = GetThreadLastPosition(); }).join();
  EXPECT_EQ(other, "");
}

}  // namespace
}  // namespace rtc
