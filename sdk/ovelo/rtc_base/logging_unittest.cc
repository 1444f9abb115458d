/*
 * Tests the engine's logger and its fatal-check reports against a captured Android log. Every test
 * runs in OveloLoggingTest: its capture member records each Android log call, and its TearDown
 * resets all global logger state so settings do not leak between tests. Emit pushes values through
 * LogStreamer and LogCall exactly as RTC_LOG does, but lets a test choose the file, line and
 * severity. Table cases compare the priority, tag and text of every captured entry. Death tests
 * match the standard-error report of failed checks and of the other fatal ends.
 */
#include "rtc_base/logging.h"

#include <errno.h>
#include <string.h>

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/android/log.h"
#include "rtc_base/checks.h"
#include "rtc_base/fatal_report.h"

namespace rtc {
namespace ovelo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Equality over all three fields lets whole vectors of entries be compared, and PrintTo makes
// gtest show them readably on failure.
struct Printed {
  int priority;
  std::string tag;
  std::string text;
  bool operator==(const Printed& other) const {
    return priority == other.priority && tag == other.tag && text == other.text;
  }
};

void PrintTo(const Printed& printed, std::ostream* os) {
  *os << "{" << printed.priority << ", " << printed.tag << ", \"" << printed.text << "\"}";
}

std::vector<Printed> Entries(const platform::ScopedAndroidLogCapture& capture) {
  std::vector<Printed> printed;
  for (const auto& entry : capture.entries()) {
    printed.push_back({entry.priority, entry.tag, entry.text});
  }
  return printed;
}

// Builds the same metadata RTC_LOG would, but for any file and line.
LogMetadata At(const char* file, int line, LoggingSeverity severity) {
  return LogMetadata{file, log_internal::PackLogWord(line, severity)};
}

// Emits the values exactly as a log statement would.
template <typename S>
void EmitChain(const S& streamer) {
  log_internal::LogCall() & streamer;
}
// Values are streamed one at a time because each << yields a streamer of a new type. The recursion
// ends in the one-argument overload, which emits.
template <typename S, typename T, typename... Rest>
void EmitChain(const S& streamer, const T& value, const Rest&... rest) {
  EmitChain(streamer << value, rest...);
}
template <typename First, typename... Rest>
void Emit(const First& first, const Rest&... rest) {
  EmitChain(log_internal::LogStreamer<>() << first, rest...);
}

class OveloLoggingTest : public ::testing::Test {
 protected:
  // Restores the defaults every test relies on: silent threshold, no prefixes and the monotonic
  // clock.
  void TearDown() override {
    SetLogSeverityThreshold(LS_NONE);
    SetLogThreadIds(false);
    SetLogTimestamps(false);
    log_internal::SetLogClockForTesting(nullptr);
  }
  platform::ScopedAndroidLogCapture capture_;
};

// The threshold starts at LS_NONE, so even errors are dropped. Once it is lowered to warning, info
// is dropped and warning then error print in order.
TEST_F(OveloLoggingTest, SilentUntilThresholdIsLowered) {
  EXPECT_EQ(GetLogSeverityThreshold(), LS_NONE);
  EXPECT_TRUE(IsLogNoopError());
  RTC_LOG(LS_ERROR) << "not printed";
  RTC_LOG(LS_WARNING) << "not printed";
  EXPECT_THAT(Entries(capture_), IsEmpty());

  SetLogSeverityThreshold(LS_WARNING);
  EXPECT_TRUE(IsLogNoop(LS_INFO));
  EXPECT_FALSE(IsLogNoopWarning());
  RTC_LOG(LS_INFO) << "info";
  RTC_LOG(LS_WARNING) << "warning";
  RTC_LOG(LS_ERROR) << "error";
  const std::vector<Printed> printed = Entries(capture_);
  ASSERT_EQ(printed.size(), 2u);
  EXPECT_EQ(printed[0].priority, ANDROID_LOG_WARN);
  EXPECT_EQ(printed[0].tag, "logging_unittest.cc");
  EXPECT_THAT(printed[0].text, ::testing::MatchesRegex("\\(line [0-9]+\\): warning\n"));
  EXPECT_EQ(printed[1].priority, ANDROID_LOG_ERROR);
}

struct LineCase {
  const char* name;
  void (*emit)();
  std::vector<Printed> expected;
};

TEST_F(OveloLoggingTest, LinesAsPrinted) {
  // "(line 7): " is 10 bytes and the newline one more.
  static const std::string k953(953, 'a');
  // k953 makes a line of 10 + 953 + 1 = 964 bytes, exactly one piece. k954 makes 965 bytes, so the
  // second piece holds only the newline.
  static const std::string k954(954, 'b');
  const std::vector<LineCase> cases = {
      {"verbose maps to priority 2, file name is the tag",
       [] { Emit(At("sdk/ovelo/engine/src/device.cc", 7, LS_VERBOSE), "x=", 5); },
       {{ANDROID_LOG_VERBOSE, "device.cc", "(line 7): x=5\n"}}},
      {"backslash paths",
       [] { Emit(At("c:\\src\\mixer.cc", 7, LS_INFO), "y"); },
       {{ANDROID_LOG_INFO, "mixer.cc", "(line 7): y\n"}}},
      {"tagged call has no line prefix",
       [] { Emit(LogMetadataTag{log_internal::PackLogWord(0, LS_ERROR), "OveloJava"}, "msg"); },
       {{ANDROID_LOG_ERROR, "OveloJava", "msg\n"}}},
      {"null text pointer",
       [] { Emit(At("a.cc", 7, LS_INFO), static_cast<const char*>(nullptr)); },
       {{ANDROID_LOG_INFO, "a.cc", "(line 7): (null)\n"}}},
      {"pointer as low 32 bits in hex",
       [] { Emit(At("a.cc", 7, LS_INFO), reinterpret_cast<const void*>(uintptr_t{0x12ABCDEF01})); },
       {{ANDROID_LOG_INFO, "a.cc", "(line 7): abcdef01\n"}}},
      {"numbers",
       [] { Emit(At("a.cc", 7, LS_INFO), -3, ' ', 4000000000u, ' ', 0.5, ' ', -int64_t{1099511627776}); },
       {{ANDROID_LOG_INFO, "a.cc", "(line 7): -3 4000000000 0.5 -1099511627776\n"}}},
      {"errno context",
       [] { Emit(LogMetadataErr{At("a.cc", 7, LS_ERROR), kErrorContextErrno, 110}, "connect"); },
       {{ANDROID_LOG_ERROR, "a.cc",
         std::string("(line 7): connect : [0x0000006E] ") + strerror(110) + "\n"}}},
      {"other error context keeps the number only",
       [] { Emit(LogMetadataErr{At("a.cc", 7, LS_ERROR), 2, 110}, "op"); },
       {{ANDROID_LOG_ERROR, "a.cc", "(line 7): op : [0x0000006E]\n"}}},
      {"964 bytes is one plain entry",
       [] { Emit(At("a.cc", 7, LS_INFO), k953); },
       {{ANDROID_LOG_INFO, "a.cc", "(line 7): " + k953 + "\n"}}},
      {"965 bytes is two numbered pieces",
       [] { Emit(At("a.cc", 7, LS_INFO), k954); },
       {{ANDROID_LOG_INFO, "a.cc", "[1/2] (line 7): " + k954},
        {ANDROID_LOG_INFO, "a.cc", "[2/2] \n"}}},
  };
  // The verbose threshold lets every case print. Each case clears the capture first so only its
  // own entries are compared.
  SetLogSeverityThreshold(LS_VERBOSE);
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    capture_.Clear();
    c.emit();
    EXPECT_EQ(Entries(capture_), c.expected);
  }
}

TEST_F(OveloLoggingTest, UnknownCodes) {
  SetLogSeverityThreshold(LS_VERBOSE);
  // A first code other than the three metadata codes: nothing at all.
  static const LogArgType kNoMetadata[] = {LogArgType::kInt, LogArgType::kEnd};
  EmitLog(kNoMetadata, 5);
  EXPECT_THAT(Entries(capture_), IsEmpty());
  // An unknown value code ends the list; the values before it are output.
  static const LogArgType kBadValue[] = {LogArgType::kLogMetadata, LogArgType::kInt,
                                         static_cast<LogArgType>(42), LogArgType::kInt,
                                         LogArgType::kEnd};
  // The unknown code 42 stops the loop after the first value, so 2 and 3 are never read.
  EmitLog(kBadValue, At("a.cc", 3, LS_INFO), 1, 2, 3);
  EXPECT_THAT(Entries(capture_), ElementsAre(Printed{ANDROID_LOG_INFO, "a.cc", "(line 3): 1\n"}));
}

int64_t g_fake_now_ms = 0;
int64_t FakeNowMs() { return g_fake_now_ms; }

// The fake clock starts at 5000 ms, and the first stamped line becomes the start, printing
// [000:000]. After +61234 ms the prefix is [061:234]. The last step brings elapsed time to 1000000
// ms, which prints [1000:000].
TEST_F(OveloLoggingTest, ElapsedTimeAndThreadPrefixes) {
  g_fake_now_ms = 5000;
  log_internal::SetLogClockForTesting(&FakeNowMs);
  SetLogSeverityThreshold(LS_INFO);
  SetLogTimestamps(true);
  const struct {
    int64_t advance_ms;
    const char* prefix;
  } kSteps[] = {{0, "[000:000]"}, {61234, "[061:234]"}, {1000000 - 61234, "[1000:000]"}};
  for (const auto& step : kSteps) {
    g_fake_now_ms += step.advance_ms;
    capture_.Clear();
    RTC_LOG_TAG(LS_INFO, "t") << "tick";
    EXPECT_THAT(Entries(capture_), ElementsAre(Printed{ANDROID_LOG_INFO, "t",
                                                       std::string(step.prefix) + "tick\n"}));
  }
  SetLogTimestamps(false);
  SetLogThreadIds(true);
  capture_.Clear();
  Emit(At("a.cc", 9, LS_INFO), "z");
  const std::vector<Printed> printed = Entries(capture_);
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_THAT(printed[0].text, ::testing::MatchesRegex("\\[[0-9]+\\] \\(line 9\\): z\n"));
}

// The report goes to standard error whatever the threshold.
using OveloFatalDeathTest = OveloLoggingTest;

TEST_F(OveloFatalDeathTest, ComparisonReportsOperandsInCheckOrder) {
  // 480 * 17 = 8160 exceeds 7680, so the check fails. The report prints both operands in the order
  // the check names them.
  const size_t length = 480 * 17;
  const size_t kMaxDataSizeSamples = 7680;
  EXPECT_DEATH(RTC_CHECK_LE(length, kMaxDataSizeSamples) << "frame " << 3,
               "# Fatal error in: .*logging_unittest.cc, line [0-9]+\n"
               "# last system error: [0-9]+\n"
               "# Check failed: length <= kMaxDataSizeSamples \\(8160 vs. 7680\\)\n"
               "# frame 3");
}

TEST_F(OveloFatalDeathTest, PlainCheckAndOtherEnds) {
  // A plain check prints only the condition text. The pointer streams as "0x10" here, unlike the
  // logger's bare low-32-bit hex.
  EXPECT_DEATH(RTC_CHECK(false) << "ptr " << reinterpret_cast<const void*>(0x10),
               "# Check failed: false\n# ptr 0x10");
  EXPECT_DEATH(FatalMessage("ilbc.c", 12, "bad mode"),
               "# Fatal error in: ilbc.c, line 12\n# last system error: [0-9]+\n"
               "# Check failed: bad mode\n# ");
  EXPECT_DEATH(UnreachableCodeReached(),
               "# Unreachable code reached \\(file and line unknown\\)\n# last system error:");
  // After 7 is printed, the unknown code 99 is reported with a marker in place of the remaining
  // values.
  static const LogArgType kBad[] = {LogArgType::kInt, static_cast<LogArgType>(99),
                                    LogArgType::kEnd};
  EXPECT_DEATH(FatalCheckFailed("f.cc", 1, "x", kBad, 7), "# 7\\[Invalid CheckArgType\\]");
  // errno is set just before the check, so the report's last system error reads 110.
  errno = 110;
  EXPECT_DEATH(RTC_CHECK(errno == 0), "# last system error: 110\n");
}

}  // namespace
}  // namespace ovelo
}  // namespace rtc
