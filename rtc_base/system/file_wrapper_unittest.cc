/*
 * Exercises FileWrapper on files in a fresh temporary directory per test: writing, truncation on
 * reopen, seeking, moving and releasing the handle, how a failed open is reported, and that every
 * call on a closed wrapper fails without crashing. Content is checked by reading it back through a
 * second wrapper with ReadWhole, so each writer is closed, flushed or destroyed before its file is
 * read.
 */
#include "rtc_base/system/file_wrapper.h"

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "gtest/gtest.h"
#include "rtc_base/checks.h"
#include "test/temp_dir.h"

namespace vrtc {
namespace {

class FileWrapperTest : public ::testing::Test {
 protected:
  // Fails the test at once if the temporary directory could not be made, printing the root it was
  // tried under.
  void SetUp() override { ASSERT_TRUE(temp_dir_.ok()) << test::TempRoot(); }
  std::string Path(const char* name) const { return dir_ + "/" + name; }

  std::string ReadWhole(const std::string& path) {
    FileWrapper in = FileWrapper::OpenReadOnly(path);
    EXPECT_TRUE(in.is_open());
    std::string text;
    // A 7-byte buffer forces several Read calls: the 21 bytes of "hello world, and more" take
    // three full reads and the fourth returns 0, after which ReadEof must hold, since a closed
    // wrapper also reads 0 but reports no end of file.
    char buf[7];
    size_t n;
    while ((n = in.Read(buf, sizeof(buf))) > 0) {
      text.append(buf, n);
    }
    EXPECT_TRUE(in.ReadEof());
    return text;
  }

  // dir_ is initialised from temp_dir_, so temp_dir_ must stay declared first; members are built
  // in declaration order.
  const test::TempDir temp_dir_{"file_wrapper_test"};
  const std::string dir_ = temp_dir_.path();
};

TEST_F(FileWrapperTest, WritesThenReadsBackToTheEnd) {
  FileWrapper out = FileWrapper::OpenWriteOnly(Path("a"));
  ASSERT_TRUE(out.is_open());
  EXPECT_TRUE(out.Write("hello ", 6));
  EXPECT_TRUE(out.Write("world, and more", 15));
  EXPECT_TRUE(out.Flush());
  EXPECT_TRUE(out.Close());
  EXPECT_FALSE(out.is_open());
  EXPECT_EQ(ReadWhole(Path("a")), "hello world, and more");
}

// Each scope destroys its writer, so the file is complete before it is reopened; 16 old bytes
// becoming 3 shows the reopen truncated instead of overwriting in place.
TEST_F(FileWrapperTest, OpenWriteOnlyTruncatesAnExistingFile) {
  {
    FileWrapper out = FileWrapper::OpenWriteOnly(Path("a"));
    ASSERT_TRUE(out.Write("long old content", 16));
  }
  {
    FileWrapper out = FileWrapper::OpenWriteOnly(Path("a"));
    ASSERT_TRUE(out.Write("new", 3));
  }
  EXPECT_EQ(ReadWhole(Path("a")), "new");
}

TEST_F(FileWrapperTest, FailedOpenReportsTheSystemError) {
  int error = 0;
  // The missing parent directory makes the open fail with ENOENT, which comes back through the
  // error pointer.
  FileWrapper out = FileWrapper::OpenWriteOnly(Path("missing/dir/file"), &error);
  EXPECT_FALSE(out.is_open());
  EXPECT_EQ(error, ENOENT);
  // Without an error pointer the failure is still just a closed wrapper.
  EXPECT_FALSE(FileWrapper::OpenWriteOnly(Path("missing/x")).is_open());
  EXPECT_FALSE(FileWrapper::OpenReadOnly(Path("nothing-here")).is_open());
}

TEST_F(FileWrapperTest, EveryOperationOnAClosedWrapperFailsSoftly) {
  FileWrapper closed;
  char buf[4];
  EXPECT_TRUE(closed.Close());  // Closing nothing succeeds.
  EXPECT_TRUE(closed.Close());
  EXPECT_FALSE(closed.Flush());
  EXPECT_FALSE(closed.SeekTo(0));
  EXPECT_FALSE(closed.SeekRelative(1));
  EXPECT_EQ(closed.Read(buf, sizeof(buf)), 0u);
  EXPECT_FALSE(closed.ReadEof());
  EXPECT_FALSE(closed.Write("x", 1));
  EXPECT_EQ(closed.Release(), nullptr);
}

TEST_F(FileWrapperTest, SeeksFromTheStartAndFromTheCurrentPosition) {
  {
    FileWrapper out = FileWrapper::OpenWriteOnly(Path("a"));
    ASSERT_TRUE(out.Write("0123456789", 10));
  }
  FileWrapper in = FileWrapper::OpenReadOnly(Path("a"));
  char c;
  // Positions count from the start: SeekTo(4) plus one read leaves 5, +2 makes 7, reading '7'
  // leaves 8, so -8 lands on 0.
  ASSERT_TRUE(in.SeekTo(4));
  ASSERT_EQ(in.Read(&c, 1), 1u);
  EXPECT_EQ(c, '4');
  ASSERT_TRUE(in.SeekRelative(2));  // Skips 5 and 6.
  ASSERT_EQ(in.Read(&c, 1), 1u);
  EXPECT_EQ(c, '7');
  ASSERT_TRUE(in.SeekRelative(-8));
  ASSERT_EQ(in.Read(&c, 1), 1u);
  EXPECT_EQ(c, '0');
  // After reading '0' the position is 1, so -5 would be -4; that failure does not set end of file.
  EXPECT_FALSE(in.SeekRelative(-5));  // Before the start.
  EXPECT_FALSE(in.ReadEof());
}

TEST_F(FileWrapperTest, MoveAssignmentClosesTheTargetsOwnFileFirst) {
  FileWrapper a = FileWrapper::OpenWriteOnly(Path("a"));
  ASSERT_TRUE(a.Write("buffered in a", 13));
  FileWrapper b = FileWrapper::OpenWriteOnly(Path("b"));
  ASSERT_TRUE(b.Write("from b", 6));

  // a still holds unflushed bytes, so the assignment must close a's own file before taking b's; b
  // is left closed.
  a = std::move(b);
  EXPECT_FALSE(b.is_open());  // NOLINT(bugprone-use-after-move)
  ASSERT_TRUE(a.is_open());
  // a's old file was closed, so its buffered bytes reached the disk.
  EXPECT_EQ(ReadWhole(Path("a")), "buffered in a");
  EXPECT_TRUE(a.Write(" and more", 9));

  // The move constructor carries b's original file on to c, and closing c writes out what was
  // buffered since.
  FileWrapper c(std::move(a));
  EXPECT_FALSE(a.is_open());  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(c.Close());
  EXPECT_EQ(ReadWhole(Path("b")), "from b and more");
}

TEST_F(FileWrapperTest, ReleaseHandsTheHandleOver) {
  FileWrapper out = FileWrapper::OpenWriteOnly(Path("a"));
  // After Release the wrapper no longer owns the FILE*, so the caller must fclose it.
  FILE* file = out.Release();
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(out.is_open());
  EXPECT_GE(fputs("kept", file), 0);
  EXPECT_EQ(fclose(file), 0);
  EXPECT_EQ(ReadWhole(Path("a")), "kept");
}

TEST_F(FileWrapperTest, PathWithANulCharacterIsAFatalCheck) {
  rtc::check_internal::SetFatalPauseMsForTesting(0);
  std::string bad = Path("a");
  // Puts a NUL just before the final character, so strlen of the path is one short of the string's
  // size.
  bad.insert(bad.size() - 1, 1, '\0');
  EXPECT_DEATH(FileWrapper::OpenWriteOnly(bad),
               "Check failed: strlen\\(p\\) == s.size\\(\\).*\n"
               "# Invalid filename, containing NUL character");
  EXPECT_DEATH(FileWrapper::OpenReadOnly(bad),
               "Invalid filename, containing NUL character");
}

}  // namespace
}  // namespace vrtc
