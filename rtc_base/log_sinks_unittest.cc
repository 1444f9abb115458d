/*
 * Tests the file sinks against a fresh temporary directory per test. The fixture reads back every
 * file of a prefix through FileRotatingStreamReader, and each test calls DisableBuffering before
 * reading so that buffered lines reach the files. The tests cover formatting through the logger
 * and by direct calls, dropping before Init, a failing Init, rotation by size and count, and the
 * call-session sink keeping the start of a call.
 */
#include "rtc_base/log_sinks.h"

#include <dirent.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "rtc_base/file_rotating_stream.h"
#include "rtc_base/logging.h"
#include "test/temp_dir.h"

namespace rtc {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

constexpr size_t kBytesPerMiB = 1024 * 1024;

class LogSinksTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temp_dir_.ok()) << test::TempRoot(); }
  // Restores the threshold so that a later test does not inherit LS_INFO from a test that logged
  // through the logger.
  void TearDown() override { SetLogSeverityThreshold(LS_NONE); }

  std::string ReadAll(const std::string& prefix) const {
    FileRotatingStreamReader reader(dir_, prefix);
    std::string text(reader.GetSize(), '\0');
    // Shrinks the buffer to the bytes actually read, in case that is fewer than GetSize reported.
    text.resize(reader.ReadAll(&text[0], text.size()));
    return text;
  }

  const test::TempDir temp_dir_{"log_sinks_test"};
  const std::string dir_ = temp_dir_.path();
};

TEST_F(LogSinksTest, WritesTagAndLineOfEveryLoggedMessage) {
  FileRotatingLogSink sink(dir_, "app", 1024, 3);
  ASSERT_TRUE(sink.Init());
  ASSERT_TRUE(sink.DisableBuffering());
  SetLogSeverityThreshold(LS_INFO);
  AddLogSink(&sink);
  RTC_LOG(LS_INFO) << "joined room " << 42;
  RTC_LOG_TAG(LS_WARNING, "VEXO") << "no audio";
  RTC_LOG(LS_VERBOSE) << "below the threshold";
  RemoveLogSink(&sink);

  // The tag is the base name of the source file, followed by the "(line N): " prefix the logger
  // builds; the verbose line is absent because the sink follows the LS_INFO threshold.
  EXPECT_THAT(ReadAll("app"),
              MatchesRegex("log_sinks_unittest.cc: \\(line [0-9]+\\): joined "
                           "room 42\n"
                           "VEXO: no audio\n"));
}

TEST_F(LogSinksTest, TextOnlyFormWritesTheTextAlone) {
  FileRotatingLogSink sink(dir_, "app", 1024, 3);
  ASSERT_TRUE(sink.Init());
  sink.OnLogMessage(std::string("plain\n"));
  // The (message, severity) form is not overridden, so the base class forwards it to the text-only
  // override; the null tag below is written as an empty one.
  sink.OnLogMessage(std::string("with severity\n"), LS_ERROR);
  sink.OnLogMessage(std::string("tagged\n"), LS_INFO, "T");
  sink.OnLogMessage(std::string("no tag\n"), LS_INFO, nullptr);
  ASSERT_TRUE(sink.DisableBuffering());
  EXPECT_EQ(ReadAll("app"), "plain\nwith severity\nT: tagged\n: no tag\n");
}

TEST_F(LogSinksTest, DropsLinesUntilInitialised) {
  FileRotatingLogSink sink(dir_, "app", 1024, 3);
  ::testing::internal::CaptureStderr();
  // Each dropped write prints its own notice, hence two lines.
  sink.OnLogMessage(std::string("early\n"), LS_INFO, "T");
  sink.OnLogMessage(std::string("early too\n"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Init() must be called before adding this sink.\n"
            "Init() must be called before adding this sink.\n");
  ASSERT_TRUE(sink.Init());
  sink.OnLogMessage(std::string("late\n"));
  ASSERT_TRUE(sink.DisableBuffering());
  EXPECT_EQ(ReadAll("app"), "late\n");
}

TEST_F(LogSinksTest, InitFailsWithoutTheDirectory) {
  // The subdirectory does not exist, so opening the first file fails.
  CallSessionFileRotatingLogSink sink(dir_ + "/missing", 4 * kBytesPerMiB);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(sink.Init());
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("Failed to open: "));
}

TEST_F(LogSinksTest, RotatesAtTheGivenSizeAndCount) {
  FileRotatingLogSink sink(dir_, "app", 16, 2);
  ASSERT_TRUE(sink.Init());
  for (int i = 0; i < 10; ++i) {
    // Ten lines of 7 bytes make 70 bytes in files of 16; the expected text is the last 70 - 48 =
    // 22 bytes.
    sink.OnLogMessage("line " + std::to_string(i) + "\n");  // 7 bytes each.
  }
  ASSERT_TRUE(sink.DisableBuffering());
  // 70 bytes: four full files went by; the last full one and the open one
  // remain.
  EXPECT_EQ(ReadAll("app"), std::string("line 0\nline 1\nline 2\nline 3\n"
                                        "line 4\nline 5\nline 6\nline 7\n"
                                        "line 8\nline 9\n")
                                .substr(64 - 16));
}

TEST_F(LogSinksTest, CallSessionSinkKeepsTheStartOfTheCall) {
  CallSessionFileRotatingLogSink sink(dir_, 4 * kBytesPerMiB);
  ASSERT_TRUE(sink.Init());
  const std::string line(1023, 'x');
  // 6 MiB of lines: the first 2 MiB are kept, then the newest 1-2 MiB.
  std::string first_line = "first line\n";
  sink.OnLogMessage(first_line);
  // 6 * 1024 lines of 1024 bytes give 6 MiB, more than the 4 MiB limit, so part of the middle must
  // be dropped.
  for (int i = 0; i < 6 * 1024; ++i) {
    sink.OnLogMessage(line + "\n");
  }
  sink.OnLogMessage(std::string("last line\n"));
  ASSERT_TRUE(sink.DisableBuffering());

  CallSessionFileRotatingStreamReader reader(dir_);
  EXPECT_LE(reader.GetSize(), 4 * kBytesPerMiB);
  std::string all = ReadAll("vrtc_log");
  EXPECT_EQ(all.size(), reader.GetSize());
  EXPECT_EQ(all.compare(0, first_line.size(), first_line), 0);
  EXPECT_EQ(all.substr(all.size() - 10), "last line\n");
  EXPECT_GT(all.size(), 3 * kBytesPerMiB);
}

}  // namespace
}  // namespace rtc
