/*
 * Checks the helpers against worked cases. Tables of inputs and expected results cover the text
 * functions, a clock bracket covers the time functions, and real temporary directories cover
 * creation and the old-file sweep. Age and Exists set up and observe file times and entries
 * without following symbolic links.
 */
#include "vexo_native/vexo/client/signal/signal-sdp-utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "test/scoped_log_capture.h"
#include "test/temp_dir.h"

namespace vexo {
namespace client {
namespace signal {
namespace {

using Pieces = std::vector<std::string>;

TEST(SignalSdpUtilsTest, CompareVersionComparesAllFourNumbersInOrder) {
  const struct {
    const char* a;
    const char* b;
    int32_t order;
  } kCases[] = {
      {"2.10.0", "2.9.9", 1},  {"2.9.9", "2.10.0", -1}, {"1.2.3", "1.2.3", 0},
      {"2.1", "2.1.0", 0},     {"1.2.3.4", "1.2.3.5", -1}, {"1.2.3.5", "1.2.3.4", 1},
      {"1.2.3.4.9", "1.2.3.4.1", 0},  // a fifth number is not compared
      {"1..2", "1.2", 0},      {"1.2a", "1.2", 0},        {"1.x", "1.0", 0},
      {"3", "2.99", 1},        {"", "0", 0},              {"", "", 0},
      {"99999999999", "1", 1},
  };
  // Odd rows: "1.2a" reads 2 and "1.x" reads 0 by their leading digits, "3" beats "2.99" on the
  // first piece, and "99999999999" saturates to the int maximum.
  for (const auto& c : kCases) {
    EXPECT_EQ(CompareVersion(c.a, c.b), c.order) << c.a << " vs " << c.b;
  }
}

TEST(SignalSdpUtilsTest, CompareIntTextReadsLeadingIntegers) {
  const struct {
    const char* a;
    const char* b;
    int32_t order;
  } kCases[] = {{"10", "9", 1},    {"9", "10", -1},  {"abc", "0", 0}, {" 7x", "7", 0},
                {"-1", "0", -1},   {"99999999999", "0", 0}, {"", "1", -1}};
  // " 7x" reads 7 because stoi skips leading blanks and stops at the first non-digit, while "abc"
  // and "" read 0.
  for (const auto& c : kCases) {
    EXPECT_EQ(CompareIntText(c.a, c.b), c.order) << c.a << " vs " << c.b;
  }
}

TEST(SignalSdpUtilsTest, SplittingKeepsOrDropsEmptyPieces) {
  EXPECT_EQ(SplitString("", "."), Pieces{});
  EXPECT_EQ(SplitString("a.", "."), (Pieces{"a", ""}));
  EXPECT_EQ(SplitString("a..b.", "."), (Pieces{"a", "", "b", ""}));
  EXPECT_EQ(SplitString("abc", "."), Pieces{"abc"});
  EXPECT_EQ(SplitString("a,b|c", ",|"), (Pieces{"a", "b", "c"}));

  // The vector starts non-empty to show that SplitNonEmpty appends, and the two refused calls
  // leave the size at three.
  Pieces out = {"kept"};
  EXPECT_EQ(SplitNonEmpty(out, "..a..b.", "."), 2);
  EXPECT_EQ(out, (Pieces{"kept", "a", "b"}));
  EXPECT_EQ(SplitNonEmpty(out, "", "."), 0);
  EXPECT_EQ(SplitNonEmpty(out, "a.b", ""), 0);
  EXPECT_EQ(out.size(), 3u);

  EXPECT_EQ(GetSecondDotField("a.b.c"), "");
  EXPECT_EQ(GetSecondDotField("a.b.c.d"), "b");
  EXPECT_EQ(GetSecondDotField("a..c.d"), "");
}

TEST(SignalSdpUtilsTest, ReplaceAllScansOnAfterEachReplacement) {
  const struct {
    const char* text;
    const char* search;
    const char* replacement;
    const char* result;
  } kCases[] = {
      {"v1.2.0-SNAPSHOT", "-SNAPSHOT", "", "v1.2.0"},
      {"v1.v2", "v", "", "1.2"},
      {"aaaa", "aa", "a", "aa"},      // no new occurrence is chased
      {"aaa", "a", "aa", "aaaaaa"},   // a replacement containing the search ends
      {"a,b,c", ",", ";", "a;b;c"},
      {"", "a", "b", ""},
      {"abc", "", "x", "abc"},        // an empty search is refused
      {"abc", "x", "y", "abc"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(StringReplaceAll(c.text, c.search, c.replacement), c.result)
        << c.text << " / " << c.search << " / " << c.replacement;
  }
}

TEST(SignalSdpUtilsTest, CurrentTimeIsTheWallClockInMilliseconds) {
  // Reading the wall clock before and after brackets CurrentTimeMillis. The string is taken later,
  // so its value is equal or larger, and it holds digits alone.
  const int64_t before = rtc::WallClockMillis();
  const int64_t now = CurrentTimeMillis();
  const int64_t after = rtc::WallClockMillis();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
  const std::string text = CurrentTimeMillisString();
  EXPECT_GE(std::stoll(text), now);
  EXPECT_EQ(text.find_first_not_of("0123456789"), std::string::npos);
}

TEST(SignalSdpUtilsTest, CreateDirectoriesMakesMissingParents) {
  test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  // The backslash makes "dir/a/b" a parent, while the file system takes "b\c" as one name beside
  // it, so both directories are checked.
  const std::string nested = dir.path() + "/a/b\\c";
  EXPECT_EQ(CreateDirectories(nested), 0);
  struct stat info;
  ASSERT_EQ(stat((dir.path() + "/a/b").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  ASSERT_EQ(stat(nested.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // Existing paths, including the temporary directory itself, return 1.
  EXPECT_EQ(CreateDirectories(nested), 1);
  EXPECT_EQ(CreateDirectories(dir.path()), 1);
  // A path with no separator and a missing top-level entry both end with -1 before any mkdir is
  // attempted.
  EXPECT_EQ(CreateDirectories("no-separator-norvane-test"), -1);
  EXPECT_EQ(CreateDirectories("/norvane-test-missing-top-level"), -1);
  // A file in the way fails the creation below it.
  const std::string file = dir.WriteFile("file", "x");
  // The file exists, so the parent step returns 1, and then mkdir under a regular file fails.
  EXPECT_EQ(CreateDirectories(file + "/below"), -1);
}

// Sets the modification time of `path` to `age_seconds` ago.
void Age(const std::string& path, int64_t age_seconds) {
  // Both access and modification times are set. AT_SYMLINK_NOFOLLOW ages a link itself rather than
  // its target.
  struct timespec times[2];
  times[0].tv_sec = time(nullptr) - age_seconds;
  times[0].tv_nsec = 0;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

bool Exists(const std::string& path) {
  struct stat info;
  // lstat keeps a dangling link counted as existing after its target is deleted.
  return lstat(path.c_str(), &info) == 0;
}

TEST(SignalSdpUtilsTest, DeletesRegularFilesOlderThanTheDayCount) {
  constexpr int64_t kDay = 86400;
  test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  // Under a 5-day limit, old.pcm at 10 days goes, while recent.pcm at 2 days and the fresh new.pcm
  // stay. The subdirectory, its nested file and the link are all aged 30 days to show that only
  // top-level regular files are judged.
  const std::string old_file = dir.WriteFile("old.pcm", "x");
  const std::string recent_file = dir.WriteFile("recent.pcm", "x");
  const std::string new_file = dir.WriteFile("new.pcm", "x");
  const std::string sub = dir.path() + "/sub";
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  const std::string nested_old = sub + "/nested_old.pcm";
  ASSERT_EQ(symlink("old.pcm", (dir.path() + "/link").c_str()), 0);
  ASSERT_EQ(close(open(nested_old.c_str(), O_CREAT | O_WRONLY, 0644)), 0);
  Age(old_file, 10 * kDay);
  Age(recent_file, 2 * kDay);
  Age(sub, 30 * kDay);
  Age(nested_old, 30 * kDay);
  Age(dir.path() + "/link", 30 * kDay);

  // Captures from info level so that both the start line and the error lines can be checked.
  test::ScopedLogCapture log(rtc::LS_INFO);
  deleteFilesOlderThanDays(dir.path(), 5);
  EXPECT_TRUE(log.Contains("deleteFilesOlderThanDays:" + dir.path() + " dayCount:5"));
  EXPECT_FALSE(Exists(old_file));
  EXPECT_TRUE(Exists(recent_file));
  EXPECT_TRUE(Exists(new_file));
  EXPECT_TRUE(Exists(sub));
  EXPECT_TRUE(Exists(nested_old));  // the walk does not descend
  EXPECT_TRUE(Exists(dir.path() + "/link"));

  // A negative count is refused before the directory is opened, so recent.pcm survives.
  deleteFilesOlderThanDays(dir.path(), -1);
  EXPECT_TRUE(Exists(recent_file));
  EXPECT_TRUE(log.Contains("deleteFilesOlderThanDays refuses dayCount:-1", rtc::LS_ERROR));

  // Zero deletes every remaining regular file regardless of age, still sparing the subdirectory,
  // its content and the link.
  deleteFilesOlderThanDays(dir.path(), 0);
  EXPECT_FALSE(Exists(recent_file));
  EXPECT_FALSE(Exists(new_file));
  EXPECT_TRUE(Exists(sub));
  EXPECT_TRUE(Exists(nested_old));
  EXPECT_TRUE(Exists(dir.path() + "/link"));

  // A missing directory is logged and the call returns without touching anything.
  deleteFilesOlderThanDays(dir.path() + "/missing", 1);
  EXPECT_TRUE(log.Contains("Failed to open directory: " + dir.path() + "/missing"));
}

}  // namespace
}  // namespace signal
}  // namespace client
}  // namespace vexo
