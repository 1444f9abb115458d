/*
 * Exercises RtcEventLogOutputFile against real files in a temporary directory: the byte limit, an
 * unopenable path, truncation with byte-exact contents, a stream whose writes fail, and a limit
 * too large to keep. Files are read back only after the output is destroyed and has closed them.
 */
#include "api/rtc_event_log_output_file.h"

#include <stdio.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "test/scoped_log_capture.h"
#include "test/temp_dir.h"

namespace vrtc {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// accepted[i] is the expected Write result for blocks[i]; bytes_in_file is the size read back
// after the output is gone.
struct LimitCase {
  const char* name;
  uint64_t limit;
  std::vector<size_t> blocks;
  std::vector<bool> accepted;
  size_t bytes_in_file;
  bool active_after;
};

TEST(RtcEventLogOutputFileTest, WritesUpToTheLimitThenStopsForGood) {
  // Traces: 60 then 40 reaches exactly 100 and is kept, while 1 more would make 101; with no
  // limit, 4096 + 70000 + 1 = 74097; empty blocks add nothing, so 0 + 10 + 0 never passes 10.
  const LimitCase cases[] = {
      {"exact limit then one more", 100, {60, 40, 1}, {true, true, false}, 100, false},
      {"first block too large", 100, {101, 1}, {false, false}, 0, false},
      {"no limit", 0, {4096, 70000, 1}, {true, true, true}, 74097, true},
      {"empty block", 10, {0, 10, 0}, {true, true, true}, 10, true},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.path() + "/event.log";
    test::ScopedLogCapture log(rtc::LS_VERBOSE);
    {
      RtcEventLogOutputFile out(fopen(path.c_str(), "wb"), c.limit);
      ASSERT_TRUE(out.IsActive());
      for (size_t i = 0; i < c.blocks.size(); ++i) {
        EXPECT_EQ(out.Write(std::string(c.blocks[i], 'x')), c.accepted[i]) << "block " << i;
      }
      EXPECT_EQ(out.IsActive(), c.active_after);
    }
    EXPECT_EQ(ReadAll(path).size(), c.bytes_in_file);
    if (!c.active_after) {
      // Both limited cases close only through the size check, so that message must be logged at
      // verbose level.
      EXPECT_EQ(log.SeverityOf("Max file size reached."), rtc::LS_VERBOSE);
    }
  }
}

TEST(RtcEventLogOutputFileTest, PathThatCannotOpenGivesAnInactiveOutput) {
  test::TempDir dir;
  test::ScopedLogCapture log(rtc::LS_INFO);
  RtcEventLogOutputFile out(dir.path() + "/missing/dir/event.log");
  EXPECT_FALSE(out.IsActive());
  EXPECT_EQ(log.SeverityOf("Invalid file. VRTC event log not started."), rtc::LS_ERROR);
  // The limit is 0, so this write reaches the closed-file failure path.
  EXPECT_FALSE(out.Write("abc"));
  EXPECT_EQ(log.SeverityOf("Write to VrtcEventLog file failed."), rtc::LS_ERROR);
}

TEST(RtcEventLogOutputFileTest, PathIsTruncatedAndWrittenInOrder) {
  test::TempDir dir;
  // The old text must vanish: the path constructor starts the file from empty.
  const std::string path = dir.WriteFile("event.log", "old content that must go");
  {
    RtcEventLogOutputFile out(path);
    ASSERT_TRUE(out.IsActive());
    EXPECT_TRUE(out.Write("first,"));
    // Seven bytes with an embedded NUL: Write uses the string's size, so 6 + 7 = 13.
    EXPECT_TRUE(out.Write(std::string("bin\0ary", 7)));
    EXPECT_EQ(out.written_bytes(), 13u);
  }
  EXPECT_EQ(ReadAll(path), std::string("first,bin\0ary", 13));
}

TEST(RtcEventLogOutputFileTest, FailedWriteClosesTheFile) {
  // A read-only stream refuses every write.
  test::TempDir dir;
  const std::string path = dir.WriteFile("ro.log", "");
  test::ScopedLogCapture log(rtc::LS_INFO);
  RtcEventLogOutputFile out(fopen(path.c_str(), "rb"), 0);
  ASSERT_TRUE(out.IsActive());
  EXPECT_FALSE(out.Write(std::string(8192, 'y')));
  EXPECT_FALSE(out.IsActive());
  EXPECT_TRUE(log.Contains("Write to VrtcEventLog file failed."));
}

TEST(RtcEventLogOutputFileTest, LimitAboveTheLargestFileSizeIsLoweredNotFatal) {
  test::TempDir dir;
  const std::string path = dir.WriteFile("huge.log", "");
  test::ScopedLogCapture log(rtc::LS_INFO);
  RtcEventLogOutputFile out(fopen(path.c_str(), "wb"), UINT64_MAX);
  // The clamp value is the largest int64_t.
  EXPECT_TRUE(log.Contains("lowered to 9223372036854775807"));
  EXPECT_TRUE(out.IsActive());
  EXPECT_TRUE(out.Write("abc"));
}

}  // namespace
}  // namespace vrtc
