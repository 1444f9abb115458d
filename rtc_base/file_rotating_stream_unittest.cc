/*
 * Tests the rotating file streams and their readers against real files in a temporary directory.
 * Each test makes a LogDir, which owns a fresh directory and lets the test list, read and
 * pre-create files by name. The test points a stream at that directory, writes through
 * WriteAllOrFail, and then checks the results file by file or reads them back with a reader. Many
 * tests rely on rotation happening the moment a file reaches its size limit, so writes are sized
 * to land exactly on a boundary or just short of it. Tests that expect a failure capture standard
 * error, where the streams print it.
 */
#include "rtc_base/file_rotating_stream.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "test/temp_dir.h"

namespace rtc {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

constexpr size_t kMiB = 1024 * 1024;

// A fresh directory per test, removed with everything in it afterwards.
class LogDir {
 public:
  // EXPECT_TRUE is not fatal, so a directory that could not be made only shows up later as failed
  // file checks.
  LogDir() { EXPECT_TRUE(dir_.ok()) << "no temporary directory under " << test::TempRoot(); }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

  // Names in the directory, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    DIR* dir = opendir(path_.c_str());
    // readdir gives no particular order, so the names are sorted below to let tests compare
    // against a fixed list.
    while (struct dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string Read(const std::string& name) const {
    vrtc::FileWrapper file = vrtc::FileWrapper::OpenReadOnly(File(name));
    std::string text;
    // A file that cannot be opened reads as "<missing>", so tests can tell an absent file from an
    // empty one.
    if (!file.is_open()) return "<missing>";
    char buf[4096];
    size_t n;
    while ((n = file.Read(buf, sizeof(buf))) > 0) text.append(buf, n);
    return text;
  }

  void Write(const std::string& name, const std::string& text) const {
    vrtc::FileWrapper file = vrtc::FileWrapper::OpenWriteOnly(File(name));
    // ASSERT_TRUE in a void helper returns only from the helper; the calling test carries on.
    ASSERT_TRUE(file.Write(text.data(), text.size()));
  }

 private:
  const test::TempDir dir_{"file_rotating_stream_test"};
  // Bound to dir_'s path; dir_ is declared first, so it is already constructed when this reference
  // is taken.
  const std::string& path_ = dir_.path();
};

// Checks both the result and the count, since a single Write may accept less than asked and
// WriteAll has to loop until everything is written.
void WriteAllOrFail(StreamInterface* stream, const std::string& text) {
  size_t written = 0;
  EXPECT_EQ(stream->WriteAll(text.data(), text.size(), &written, nullptr),
            SR_SUCCESS);
  EXPECT_EQ(written, text.size());
}

// The width comes from the highest index, num_files - 1: 10 files end at 9 (one digit), 11 files
// end at 10 (two digits). The twelve-file stream also shows that a trailing slash in the directory
// is not doubled.
TEST(FileRotatingStreamTest, FileNamesArePaddedToTheWidthOfTheHighestIndex) {
  FileRotatingStream three("/logs", "app", 10, 3);
  ASSERT_EQ(three.GetNumFiles(), 3u);
  EXPECT_EQ(three.GetFilePath(0), "/logs/app_0");
  EXPECT_EQ(three.GetFilePath(2), "/logs/app_2");

  FileRotatingStream twelve("/logs/", "app", 10, 12);
  ASSERT_EQ(twelve.GetNumFiles(), 12u);
  EXPECT_EQ(twelve.GetFilePath(0), "/logs/app_00");
  EXPECT_EQ(twelve.GetFilePath(9), "/logs/app_09");
  EXPECT_EQ(twelve.GetFilePath(11), "/logs/app_11");

  FileRotatingStream ten("/logs", "app", 10, 10);
  EXPECT_EQ(ten.GetFilePath(9), "/logs/app_9");  // Highest index 9: one digit.
  FileRotatingStream eleven("/logs", "app", 10, 11);
  EXPECT_EQ(eleven.GetFilePath(0), "/logs/app_00");
}

TEST(FileRotatingStreamTest, SpreadsWritesOverTheFilesNewestInIndexZero) {
  LogDir dir;
  FileRotatingStream stream(dir.path(), "log", 10, 3);
  EXPECT_EQ(stream.GetState(), SS_CLOSED);
  ASSERT_TRUE(stream.Open());
  EXPECT_EQ(stream.GetState(), SS_OPEN);

  // With 10-byte files the a's fill _0 and rotate, the b's fill the new _0 and rotate again, and
  // five c's stay in _0; after only two rotations nothing has been deleted yet.
  WriteAllOrFail(&stream, "aaaaaaaaaabbbbbbbbbbccccc");  // 25 bytes.
  ASSERT_TRUE(stream.Flush());
  EXPECT_EQ(dir.Read("log_0"), "ccccc");
  EXPECT_EQ(dir.Read("log_1"), "bbbbbbbbbb");
  EXPECT_EQ(dir.Read("log_2"), "aaaaaaaaaa");

  // Ten more bytes fill _0 and rotate: the old _2 (the a's) is gone.
  WriteAllOrFail(&stream, "dddddddddd");
  ASSERT_TRUE(stream.Flush());
  EXPECT_EQ(dir.Read("log_0"), "ddddd");
  EXPECT_EQ(dir.Read("log_1"), "cccccddddd");
  EXPECT_EQ(dir.Read("log_2"), "bbbbbbbbbb");
  // Only the three files of the set exist.
  EXPECT_THAT(dir.Names(), ElementsAre("log_0", "log_1", "log_2"));
}

TEST(FileRotatingStreamTest, SingleWriteReportsWhatFitsInTheCurrentFile) {
  LogDir dir;
  FileRotatingStream stream(dir.path(), "log", 10, 3);
  ASSERT_TRUE(stream.Open());
  size_t written = 0;
  EXPECT_EQ(stream.Write("0123456", 7, &written, nullptr), SR_SUCCESS);
  EXPECT_EQ(written, 7u);
  // Seven bytes are already in the file, so 10 - 7 = 3 fit; the file fills and rotates to _1, and
  // the remaining six bytes are left to the caller.
  EXPECT_EQ(stream.Write("789abcdef", 9, &written, nullptr), SR_SUCCESS);
  EXPECT_EQ(written, 3u);  // Only three bytes fitted; the file rotated.
  EXPECT_EQ(dir.Read("log_1"), "0123456789");
  EXPECT_EQ(dir.Read("log_0"), "");
}

TEST(FileRotatingStreamTest, ExactlyFillingAFileRotatesAtOnce) {
  LogDir dir;
  FileRotatingStream stream(dir.path(), "log", 10, 3);
  ASSERT_TRUE(stream.Open());
  WriteAllOrFail(&stream, "0123456789");
  // The full file has moved to _1 and a fresh, empty _0 is open.
  EXPECT_EQ(dir.Read("log_1"), "0123456789");
  EXPECT_EQ(dir.Read("log_0"), "");
  // Only one rotation has happened, so no file has reached index 2.
  EXPECT_EQ(dir.Read("log_2"), "<missing>");

  WriteAllOrFail(&stream, "next");
  ASSERT_TRUE(stream.Flush());
  EXPECT_EQ(dir.Read("log_0"), "next");
  EXPECT_EQ(dir.Read("log_1"), "0123456789");
}

TEST(FileRotatingStreamTest, WriteBeforeOpenFailsAndSaysSo) {
  LogDir dir;
  FileRotatingStream stream(dir.path(), "log", 10, 3);
  ::testing::internal::CaptureStderr();
  // Preset to a non-zero value to show that a failed Write leaves the count untouched.
  size_t written = 99;
  EXPECT_EQ(stream.Write("x", 1, &written, nullptr), SR_ERROR);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Open() must be called before Write.\n");
  EXPECT_EQ(written, 99u);
  EXPECT_FALSE(stream.Flush());
  // Nothing was opened, so no file was created.
  EXPECT_TRUE(dir.Names().empty());
}

TEST(FileRotatingStreamTest, ReadAlwaysReportsEndOfStream) {
  LogDir dir;
  FileRotatingStream stream(dir.path(), "log", 10, 3);
  char buf[4];
  size_t read = 0;
  EXPECT_EQ(stream.Read(buf, sizeof(buf), &read, nullptr), SR_EOS);
  ASSERT_TRUE(stream.Open());
  WriteAllOrFail(&stream, "abc");
  EXPECT_EQ(stream.Read(buf, sizeof(buf), &read, nullptr), SR_EOS);
}

TEST(FileRotatingStreamTest, CloseEndsWritingUntilOpenedAgain) {
  LogDir dir;
  FileRotatingStream stream(dir.path(), "log", 10, 3);
  ASSERT_TRUE(stream.Open());
  WriteAllOrFail(&stream, "first");
  stream.Close();
  EXPECT_EQ(stream.GetState(), SS_CLOSED);
  EXPECT_EQ(dir.Read("log_0"), "first");
  ::testing::internal::CaptureStderr();
  // The error text goes to captured stderr and is thrown away by the next call, which also ends
  // the capture.
  EXPECT_EQ(stream.Write("x", 1, nullptr, nullptr), SR_ERROR);
  ::testing::internal::GetCapturedStderr();
  // Opening again starts a new set.
  ASSERT_TRUE(stream.Open());
  WriteAllOrFail(&stream, "second");
  stream.Close();
  // Open deleted the earlier _0 holding "first" before opening it anew.
  EXPECT_EQ(dir.Read("log_0"), "second");
}

TEST(FileRotatingStreamTest, OpenDeletesOnlyFilesOfTheRotationPattern) {
  LogDir dir;
  // log_0, log_1 and log_17 are prefix, underscore and digits, so they are deleted, log_17 even
  // though it lies beyond the three files of the set; every other name differs in prefix or
  // contains a non-digit.
  for (const char* name : {"log_0", "log_1", "log_17", "log_x", "log_",
                           "log.txt", "log_1.bak", "logs_1", "log", "other_0"}) {
    dir.Write(name, "old");
  }
  // A directory whose name fits the pattern; the expected list shows that it survives Open.
  ASSERT_EQ(mkdir(dir.File("log_5").c_str(), 0700), 0);

  FileRotatingStream stream(dir.path(), "log", 10, 3);
  ASSERT_TRUE(stream.Open());
  stream.Close();
  EXPECT_THAT(dir.Names(),
              UnorderedElementsAre("log_0", "log_x", "log_", "log.txt",
                                   "log_1.bak", "logs_1", "log", "other_0",
                                   "log_5"));
  EXPECT_EQ(dir.Read("log_0"), "");  // Opened afresh.
  EXPECT_EQ(dir.Read("log.txt"), "old");
}

TEST(FileRotatingStreamTest, OpenFailsInAMissingDirectory) {
  LogDir dir;
  FileRotatingStream stream(dir.File("missing"), "log", 10, 3);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(stream.Open());
  // The message carries the full path and errno 2, ENOENT on POSIX systems.
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ::testing::StartsWith("Failed to open: " + dir.path() +
                                    "/missing/log_0 Error: 2\n"));
  EXPECT_EQ(stream.GetState(), SS_CLOSED);
}

TEST(FileRotatingStreamTest, DisabledBufferingPutsEveryWriteOnDisk) {
  LogDir dir;
  FileRotatingStream stream(dir.path(), "log", 100, 3);
  ASSERT_TRUE(stream.Open());
  // No Flush follows the write; the file already holds the text because every write is flushed.
  ASSERT_TRUE(stream.DisableBuffering());
  WriteAllOrFail(&stream, "visible");
  EXPECT_EQ(dir.Read("log_0"), "visible");
}

TEST(FileRotatingStreamTest, ManyRotationsKeepTheNewestFiles) {
  LogDir dir;
  // Twelve 4-byte files, so the names run from _00 to _11.
  FileRotatingStream stream(dir.path(), "log", 4, 12);
  ASSERT_TRUE(stream.Open());
  std::string all;
  // Chunks "<0>" to "<9>" are 3 bytes and "<10>" to "<99>" are 4, 390 bytes in all, so 97 files
  // fill and rotate and _00 keeps the last 390 % 4 = 2 bytes.
  for (int i = 0; i < 100; ++i) {
    std::string chunk = "<" + std::to_string(i) + ">";
    all += chunk;
    WriteAllOrFail(&stream, chunk);
  }
  stream.Close();
  EXPECT_EQ(dir.Names().size(), 12u);
  FileRotatingStreamReader reader(dir.path(), "log");
  std::string back(reader.GetSize(), '\0');
  ASSERT_EQ(reader.ReadAll(&back[0], back.size()), back.size());
  // Eleven full files and the partly written _00: the tail of everything.
  EXPECT_EQ(back, all.substr(all.size() - back.size()));
  // 44 + 2 = 46 of the 390 bytes survive.
  EXPECT_EQ(back.size(), 11u * 4 + all.size() % 4);
}

// With a total of 4 MiB: three files, the first of 2 MiB, then 1 MiB each.
TEST(CallSessionFileRotatingStreamTest, KeepsTheBeginningOfTheCall) {
  LogDir dir;
  // Half of 4 MiB goes to the first file, and the other 2 MiB to files of 1 MiB, so there are 1 +
  // 2 = 3 files.
  CallSessionFileRotatingStream stream(dir.path(), 4 * kMiB);
  ASSERT_EQ(stream.GetNumFiles(), 3u);
  EXPECT_EQ(stream.GetFilePath(0), dir.path() + "/vrtc_log_0");
  ASSERT_TRUE(stream.Open());

  const std::string first(2 * kMiB, 'F');
  WriteAllOrFail(&stream, first);  // Exactly fills and rotates.
  EXPECT_EQ(dir.Read("vrtc_log_1"), first);

  // After the first rotation a file holds 1 MiB.
  const std::string second(kMiB, 'S');
  WriteAllOrFail(&stream, second);
  // The second rotation moved the first file up to _2.
  EXPECT_EQ(dir.Read("vrtc_log_2"), first);
  EXPECT_EQ(dir.Read("vrtc_log_1"), second);
  EXPECT_EQ(dir.Read("vrtc_log_0"), "");

  // From the second rotation on the first file is never deleted again.
  for (char c : {'T', 'U', 'V'}) {
    // Each further MiB fills _0 and rotates; the old _1 is dropped while _2 keeps the first file.
    WriteAllOrFail(&stream, std::string(kMiB, c));
    EXPECT_EQ(dir.Read("vrtc_log_2"), first) << c;
    EXPECT_EQ(dir.Read("vrtc_log_1"), std::string(kMiB, c)) << c;
  }
  WriteAllOrFail(&stream, "tail");
  stream.Close();
  CallSessionFileRotatingStreamReader reader(dir.path());
  // 2 MiB of first file in _2, 1 MiB of V's in _1 and 4 bytes of tail in _0.
  EXPECT_EQ(reader.GetSize(), 3 * kMiB + 4);
  std::string back(reader.GetSize(), '\0');
  ASSERT_EQ(reader.ReadAll(&back[0], back.size()), back.size());
  // The reader returns _2, _1 and _0 in that order.
  EXPECT_EQ(back, first + std::string(kMiB, 'V') + "tail");
}

TEST(CallSessionFileRotatingStreamTest, FileCountAndSizesFollowTheTotal) {
  // The cases follow one rule: the first file gets half the total. Below 6 MiB each later file
  // gets a quarter of the total; from 6 MiB on each gets 1 MiB. The file count is one plus half
  // the total divided by the later size, so 10 MiB gives 1 + 5 = 6.
  const struct {
    size_t total;
    size_t files;
    size_t first_size;
    size_t later_size;
  } kCases[] = {
      {4 * kMiB, 3, 2 * kMiB, kMiB},
      {6 * kMiB - 4, 3, 3 * kMiB - 2, (6 * kMiB - 4) / 4},
      {6 * kMiB, 4, 3 * kMiB, kMiB},
      {10 * kMiB, 6, 5 * kMiB, kMiB},
      {400, 3, 200, 100},
  };
  for (const auto& c : kCases) {
    // A fresh directory per case, since every stream deletes and rewrites the same vrtc_log files.
    LogDir dir;
    CallSessionFileRotatingStream stream(dir.path(), c.total);
    EXPECT_EQ(stream.GetNumFiles(), c.files) << c.total;
    ASSERT_TRUE(stream.Open());
    // One byte short of the first size does not rotate; the next byte does.
    WriteAllOrFail(&stream, std::string(c.first_size - 1, 'a'));
    EXPECT_EQ(dir.Read("vrtc_log_1"), "<missing>") << c.total;
    WriteAllOrFail(&stream, "a");
    EXPECT_EQ(dir.Read("vrtc_log_1").size(), c.first_size) << c.total;
    // The smaller limit applies after the first rotation, so later_size bytes exactly fill the new
    // _0 and rotate it, which pushes the first file to _2.
    WriteAllOrFail(&stream, std::string(c.later_size, 'b'));
    EXPECT_EQ(dir.Read("vrtc_log_1").size(), c.later_size) << c.total;
    EXPECT_EQ(dir.Read("vrtc_log_2").size(), c.first_size) << c.total;
  }
}

TEST(FileRotatingStreamReaderTest, ReadsOldestFirstAndStopsWhenTheBufferIsFull) {
  LogDir dir;
  // The files are written out of age order; the reader orders them by index, highest (oldest)
  // first, and skips the three names that are not the prefix, an underscore and digits.
  dir.Write("app_00", "newest.");
  dir.Write("app_01", "middle.");
  dir.Write("app_10", "oldest.");
  dir.Write("app_x", "not ours");
  dir.Write("app.txt", "not ours");
  dir.Write("other_00", "not ours");

  FileRotatingStreamReader reader(dir.path(), "app");
  // Three files of 7 bytes each.
  EXPECT_EQ(reader.GetSize(), 21u);
  std::string all(21, '\0');
  EXPECT_EQ(reader.ReadAll(&all[0], all.size()), 21u);
  EXPECT_EQ(all, "oldest.middle.newest.");

  char small[10];
  // The same reader can read again; a 10-byte buffer stops inside the second file, 7 + 3 bytes.
  ASSERT_EQ(reader.ReadAll(small, sizeof(small)), sizeof(small));
  EXPECT_EQ(std::string(small, sizeof(small)), "oldest.mid");
}

TEST(FileRotatingStreamReaderTest, EmptyOrMissingDirectoryReadsNothing) {
  LogDir dir;
  FileRotatingStreamReader empty(dir.path(), "app");
  EXPECT_EQ(empty.GetSize(), 0u);
  char buf[4];
  EXPECT_EQ(empty.ReadAll(buf, sizeof(buf)), 0u);
  // A directory that does not exist reads like an empty one.
  CallSessionFileRotatingStreamReader missing(dir.File("nope"));
  EXPECT_EQ(missing.GetSize(), 0u);
  EXPECT_EQ(missing.ReadAll(buf, sizeof(buf)), 0u);
}

TEST(FileRotatingStreamReaderTest, StopsAtAFileThatCannotBeOpened) {
  LogDir dir;
  dir.Write("app_2", "old.");
  dir.Write("app_1", "gone.");
  dir.Write("app_0", "new.");
  FileRotatingStreamReader reader(dir.path(), "app");
  // The reader listed the files when it was made; one vanishes afterwards.
  ASSERT_EQ(unlink(dir.File("app_1").c_str()), 0);
  // 4 + 0 + 4.
  EXPECT_EQ(reader.GetSize(), 8u);  // The missing file counts 0.
  char buf[64];
  // Reading stops at the missing _1, so the newest file is not read even though the buffer has
  // room.
  EXPECT_EQ(reader.ReadAll(buf, sizeof(buf)), 4u);
  EXPECT_EQ(std::string(buf, 4), "old.");
}

}  // namespace
}  // namespace rtc
