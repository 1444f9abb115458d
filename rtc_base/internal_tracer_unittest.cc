/*
 * Exercises the in-process trace recorder end to end: each fixture test installs the tracer, runs
 * a capture into a temporary file and stops it, then reads the file back two ways. As text it
 * checks exact line shapes and escapes, and through Python's json module it checks validity, event
 * order, argument values and thread ids. Tests without the fixture cover calls made with no tracer
 * installed and repeated install and shutdown rounds. The death tests match the text of the checks
 * that fail on a second install and on a second capture.
 */
#include "rtc_base/internal_tracer.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "rtc_base/checks.h"
#include "rtc_base/event_tracer.h"
#include "rtc_base/logging.h"
#include "rtc_base/trace_event.h"
#include "test/run_command.h"
#include "test/scoped_log_capture.h"

namespace rtc {
namespace tracing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The process id keeps concurrent runs of the test binary that share the temporary directory from
// writing to the same file.
std::string TempPath(const char* name) {
  return ::testing::TempDir() + "/" + name + "_" + std::to_string(getpid()) + ".json";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// getline drops each newline, so a file ending in "\n" yields no empty last element and
// lines.back() is the final text line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Runs Debian's Python on the trace file; returns its standard output, or
// "<failed>" when it exits with an error (invalid JSON).
std::string RunPython(const std::string& script, const std::string& path) {
  const std::string command = "/usr/bin/python3 -c '" + script + "' '" + path + "' 2>&1";
  const test::CommandResult python = test::RunCommand(command);
  // 2>&1 folds Python's error output into the captured text, but only a zero exit status lets that
  // text through, so a traceback becomes "<failed>" and can never match an expected value.
  return python.exit_status == 0 ? python.output : "<failed>";
}

bool IsValidJson(const std::string& path) {
  // json.tool exits non-zero when the file does not parse; its output is discarded because only
  // the exit status of system() is tested.
  const std::string command = "/usr/bin/python3 -m json.tool '" + path + "' > /dev/null 2>&1";
  return system(command.c_str()) == 0;
}

class InternalTracerTest : public ::testing::Test {
 protected:
  // Each fixture test starts with a freshly installed tracer and removes it again, so the check
  // against a second install never fires between tests.
  void SetUp() override { InitializeInternalTracer(); }
  void TearDown() override { ShutdownInternalTracer(); }
};

TEST_F(InternalTracerTest, CategoriesArePrefixDisabled) {
  EXPECT_NE(*vrtc::EventTracer::GetCategoryEnabled("vrtc"), 0);
  // Only the full prefix with its trailing dash turns a category off: "disabled-by-default" alone
  // stays on, while "disabled-by-default-" with an empty remainder is off.
  EXPECT_NE(*vrtc::EventTracer::GetCategoryEnabled("disabled-by-default"), 0);
  EXPECT_EQ(*vrtc::EventTracer::GetCategoryEnabled("disabled-by-default-"), 0);
  EXPECT_EQ(*vrtc::EventTracer::GetCategoryEnabled("disabled-by-default-vrtc"), 0);
}

TEST_F(InternalTracerTest, CaptureWritesOneObjectPerLineAsValidJson) {
  const std::string path = TempPath("capture");
  TRACE_EVENT_INSTANT0("vrtc", "BeforeCapture");  // dropped: no capture yet
  ASSERT_TRUE(StartInternalTracingCapture(path.c_str()));
  TRACE_EVENT_INSTANT0("vrtc", "First");
  { TRACE_EVENT0("vrtc", "Scope"); }
  // Emitted while the capture runs but in a prefix-disabled category, so it must be absent from
  // the names Python lists below.
  TRACE_EVENT_INSTANT0("disabled-by-default-vrtc", "Hidden");
  StopInternalTracingCapture();
  TRACE_EVENT_INSTANT0("vrtc", "AfterCapture");  // dropped again

  const std::string text = ReadFile(path);
  EXPECT_TRUE(IsValidJson(path)) << text;
  const std::vector<std::string> lines = Lines(text);
  // Four lines are the fewest that let lines[1] and the loop below index safely: the header, two
  // events and the closing line.
  ASSERT_GE(lines.size(), 4u) << text;
  EXPECT_EQ(lines.front(), "{ \"traceEvents\": [");
  EXPECT_EQ(lines.back(), "]}");
  EXPECT_EQ(text.back(), '\n');
  // A space before the first object, a comma before each later one.
  EXPECT_THAT(lines[1], StartsWith(" { \"name\": \"EventLogger::Start\", \"cat\": \"vrtc\", "
                                   "\"ph\": \"I\", \"ts\": "));
  // The bound i + 1 < size leaves out the closing "]}" line; every other later line is an event
  // after the first and so begins with a comma.
  for (size_t i = 2; i + 1 < lines.size(); ++i) EXPECT_THAT(lines[i], StartsWith(",{ "));
  EXPECT_THAT(lines[1], HasSubstr(", \"pid\": 1, \"tid\": "));
  EXPECT_EQ(lines[1].back(), '}');

  const std::string names = RunPython(
      "import json,sys\n"
      "for e in json.load(open(sys.argv[1]))[\"traceEvents\"]: print(e[\"name\"], e[\"ph\"])",
      path);
  // The recorder adds its own Start and Stop instant events around the captured ones, and the
  // scoped event appears as a B/E pair in call order.
  EXPECT_EQ(names,
            "EventLogger::Start I\nFirst I\nScope B\nScope E\nEventLogger::Stop I\n");
  unlink(path.c_str());
}

TEST_F(InternalTracerTest, ArgumentsKeepTheirTypesAndTextsAreEscaped) {
  const std::string path = TempPath("args");
  ASSERT_TRUE(StartInternalTracingCapture(path.c_str()));
  {
    TRACE_EVENT2("vrtc", "Texts", "quoted", "say \"hi\" \\ bye", "control", "tab\there");
  }
  { TRACE_EVENT2("vrtc", "Numbers", "signed", -42, "unsigned", 42u); }
  { TRACE_EVENT2("vrtc", "Others", "flag", true, "ratio", 0.5); }
  {
    // A text the event copies: the caller's buffer is gone before it is written.
    std::string transient = "copied text";
    const char* names[1] = {"copy"};
    // TRACE_VALUE_TYPE_COPY_STRING marks the value as a pointer to text the tracer must copy; the
    // pointer itself travels as the integer in values.
    const unsigned char types[1] = {TRACE_VALUE_TYPE_COPY_STRING};
    const unsigned long long values[1] = {
        static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(transient.c_str()))};
    vrtc::EventTracer::AddTraceEvent(TRACE_EVENT_PHASE_INSTANT,
                                     vrtc::EventTracer::GetCategoryEnabled("vrtc"), "Copy", 0, 1,
                                     names, types, values, TRACE_EVENT_FLAG_NONE);
    // Overwriting the buffer right after AddTraceEvent returns, well before the writer thread's
    // next pass, means "copied text" can reach the file only if the event kept its own copy.
    transient.assign(transient.size(), 'x');
  }
  StopInternalTracingCapture();

  const std::string text = ReadFile(path);
  ASSERT_TRUE(IsValidJson(path)) << text;
  EXPECT_THAT(text, HasSubstr(", \"args\": { \"quoted\": \"say \\\"hi\\\" \\\\ bye\", "
                              "\"control\": \"tab\\u0009here\" }}"));
  EXPECT_THAT(text, HasSubstr("\"args\": { \"signed\": -42, \"unsigned\": 42 }}"));
  // The double is formatted with six fraction digits, so 0.5 is written as 0.500000.
  EXPECT_THAT(text, HasSubstr("\"args\": { \"flag\": true, \"ratio\": 0.500000 }}"));
  EXPECT_THAT(text, HasSubstr("\"args\": { \"copy\": \"copied text\" }}"));

  // Decoding the escaped text with Python checks that the escapes turn back into the original
  // string, not only that they look right.
  const std::string args = RunPython(
      "import json,sys\n"
      "for e in json.load(open(sys.argv[1]))[\"traceEvents\"]:\n"
      "  if e[\"name\"] == \"Texts\" and e[\"ph\"] == \"B\": print(e[\"args\"][\"quoted\"])",
      path);
  EXPECT_EQ(args, "say \"hi\" \\ bye\n");
  unlink(path.c_str());
}

TEST_F(InternalTracerTest, EventsFromManyThreadsAreAllWritten) {
  const std::string path = TempPath("threads");
  ASSERT_TRUE(StartInternalTracingCapture(path.c_str()));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      // Four threads of 250 events each: Python must count 1000 Tick events carrying 4 distinct
      // tids.
      for (int i = 0; i < 250; ++i) TRACE_EVENT_INSTANT0("vrtc", "Tick");
    });
  }
  for (auto& thread : threads) thread.join();
  StopInternalTracingCapture();
  ASSERT_TRUE(IsValidJson(path));
  const std::string count = RunPython(
      "import json,sys\n"
      "events = json.load(open(sys.argv[1]))[\"traceEvents\"]\n"
      "print(sum(1 for e in events if e[\"name\"] == \"Tick\"), len({e[\"tid\"] for e in events "
      "if e[\"name\"] == \"Tick\"}))",
      path);
  EXPECT_EQ(count, "1000 4\n");
  unlink(path.c_str());
}

TEST_F(InternalTracerTest, UnwritablePathIsLoggedAndRefused) {
  {
    // Captures error-level messages only; ElementsAre then requires exactly one, and it must name
    // the path.
    test::ScopedLogCapture log(LS_ERROR);
    EXPECT_FALSE(StartInternalTracingCapture("/nonexistent-dir/trace.json"));
    EXPECT_THAT(log.texts(),
                ElementsAre(HasSubstr("Failed to open trace file '/nonexistent-dir/trace.json' for "
                                      "writing.")));
  }
  // Stopping without a capture does nothing.
  StopInternalTracingCapture();
}

TEST(InternalTracerNoLoggerTest, NothingWithoutATracer) {
  // Without the fixture no tracer is installed, so the start fails and every category reads as
  // disabled.
  EXPECT_FALSE(StartInternalTracingCapture(TempPath("none").c_str()));
  StopInternalTracingCapture();
  EXPECT_EQ(*vrtc::EventTracer::GetCategoryEnabled("vrtc"), 0);
}

TEST(InternalTracerNoLoggerTest, CaptureCanRunAgainAfterShutdown) {
  for (int round = 0; round < 2; ++round) {
    // Two full install, capture and shutdown rounds show that shutdown leaves nothing behind that
    // would make the next install fatal.
    InitializeInternalTracer();
    const std::string path = TempPath("again");
    ASSERT_TRUE(StartInternalTracingCapture(path.c_str()));
    StopInternalTracingCapture();
    ShutdownInternalTracer();
    EXPECT_TRUE(IsValidJson(path));
    unlink(path.c_str());
  }
}

class InternalTracerDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { rtc::check_internal::SetFatalPauseMsForTesting(0); }
};

TEST_F(InternalTracerDeathTest, InstallingTwiceIsFatal) {
  // EXPECT_DEATH treats the expected message as a regular expression, hence the escaped
  // parentheses and asterisk; the text is that of the check rejecting a second install.
  EXPECT_DEATH(
      {
        InitializeInternalTracer();
        InitializeInternalTracer();
      },
      "rtc::AtomicOps::CompareAndSwapPtr\\( &g_event_logger, "
      "static_cast<EventLogger\\*>\\(nullptr\\), new EventLogger\\(\\)\\) == nullptr");
}

TEST_F(InternalTracerDeathTest, StartingTwiceIsFatal) {
  // The second start on the same tmpfile must trip the check on the active-capture flag.
  EXPECT_DEATH(
      {
        InitializeInternalTracer();
        FILE* file = tmpfile();
        StartInternalTracingCaptureToFile(file);
        StartInternalTracingCaptureToFile(file);
      },
      "0 == rtc::AtomicOps::CompareAndSwap\\(&g_event_logging_active, 0, 1\\)");
}

}  // namespace
}  // namespace tracing
}  // namespace rtc
