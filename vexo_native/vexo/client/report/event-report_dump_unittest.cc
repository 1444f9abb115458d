/*
 * Tests the dump-file manager against a temporary data directory. Its "dump_data" holds five
 * regular files aged 2 to 20 days, a 30-day-old sub-directory and a 30-day-old symbolic link to a
 * 40-day-old file outside it. Each test builds a DumpFileManage over fake services: configuration
 * from a map, the temporary directory as data directory, a write-statistics function whose cost
 * grows with the events already posted, and an event hook that records what it receives. Left()
 * then shows which entries survive for each setting, and the tests also check whether a periodic
 * thread exists and what each round reports.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "test/scoped_log_capture.h"
#include "test/temp_dir.h"
#include "test/wait_until.h"
#include "vexo_native/vexo/client/report/event-report.h"

namespace vexo {
namespace client {
namespace dump {
namespace {

// Seconds per day, used to move modification times back.
constexpr int64_t kDay = 86400;

bool Exists(const std::string& path) {
  // lstat reports on a link itself, so "oldlink" counts as present whatever happens to its target.
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// A file (or link, or directory) whose modification time is `days` ago.
void Age(const std::string& path, double days) {
  struct timespec times[2];
  // Access and modification time both go back days*86400 seconds; for example 2 days gives 172800
  // seconds.
  times[0].tv_sec = time(nullptr) - static_cast<time_t>(days * kDay);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  // AT_SYMLINK_NOFOLLOW ages the link itself, leaving the outside file's own 40-day age alone; the
  // ASSERT only returns from Age, so SetUp continues after a failure.
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class DumpFileManageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dump_ = dir_.path() + "/dump_data";
    ASSERT_EQ(mkdir(dump_.c_str(), 0755), 0);
    outside_ = dir_.path() + "/outside.bin";
    std::ofstream(outside_) << "keep";
    // The old file beside dump_data, not in it, shows that cleanup neither leaves the dump
    // directory nor follows the link pointing here.
    Age(outside_, 40);
    for (const auto& file : std::map<std::string, double>{
             {"age2", 2}, {"age4", 4}, {"age6", 6}, {"age14", 14}, {"age20", 20}}) {
      std::ofstream(dump_ + "/" + file.first) << "x";
      Age(dump_ + "/" + file.first, file.second);
    }
    ASSERT_EQ(mkdir((dump_ + "/olddir").c_str(), 0755), 0);
    std::ofstream(dump_ + "/olddir/inner") << "x";
    // The inner file is aged before its directory because creating it changed the directory's
    // modification time.
    Age(dump_ + "/olddir/inner", 30);
    Age(dump_ + "/olddir", 30);
    ASSERT_EQ(symlink(outside_.c_str(), (dump_ + "/oldlink").c_str()), 0);
    Age(dump_ + "/oldlink", 30);
  }

  DumpFileManageServices Services() {
    DumpFileManageServices s;
    // Configuration and events are read and written under the mutex because in the periodic test
    // the manager's thread calls these services while the test thread reads them.
    s.configString = [this](const std::string& key) {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto found = config_.find(key);
      return found == config_.end() ? std::string() : found->second;
    };
    const std::string data = dir_.path();
    s.dataDirectory = [data] { return data; };
    s.fileWriteStat = [this](int64_t* cost, int64_t* counter) {
      std::lock_guard<std::mutex> lock(mutex_);
      *cost = 1500 + static_cast<int64_t>(events_.size());
      *counter = 7;
    };
    s.postEvent = [this](const std::string& type, int32_t code, std::vector<std::string>& f) {
      std::lock_guard<std::mutex> lock(mutex_);
      // Each event is stored as type, code as text, then the fields.
      events_.push_back({type, std::to_string(code)});
      events_.back().insert(events_.back().end(), f.begin(), f.end());
    };
    return s;
  }

  void Set(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    config_[key] = value;
  }
  size_t EventCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_.size();
  }

  // The files of the dump directory that are left, in name order.
  std::vector<std::string> Left() {
    std::vector<std::string> left;
    // Names are listed in text order ("age14" before "age2"), so results compare directly with the
    // expected vectors.
    for (const char* name : {"age14", "age2", "age20", "age4", "age6", "olddir", "oldlink"}) {
      if (Exists(dump_ + "/" + name)) left.push_back(name);
    }
    return left;
  }

  test::TempDir dir_;
  std::string dump_;
  std::string outside_;
  std::mutex mutex_;
  std::map<std::string, std::string> config_;
  std::vector<std::vector<std::string>> events_;
};

// Without configuration the limit is five days: age6, age14 and age20 go in one pass, no thread is
// made and nothing is reported.
TEST_F(DumpFileManageTest, DefaultDeletesOlderThanFiveDaysOnceWithoutAThread) {
  DumpFileManage manage(Services());
  manage.start();
  EXPECT_EQ(Left(), (std::vector<std::string>{"age2", "age4", "olddir", "oldlink"}));
  EXPECT_FALSE(manage.hasThread());
  EXPECT_EQ(EventCount(), 0u);
  // Neither the sub-directory's content nor a link's target is touched.
  EXPECT_TRUE(Exists(dump_ + "/olddir/inner"));
  EXPECT_TRUE(Exists(outside_));
}

// The count of 30 is held to kMaxDaysKept, so age20 (20 days) goes but age14 stays; 0 and -2
// remove every regular file, yet never the directory or the link.
TEST_F(DumpFileManageTest, DayCountLimits) {
  const struct {
    const char* count;
    std::vector<std::string> left;
  } cases[] = {
      {"30", {"age14", "age2", "age4", "age6", "olddir", "oldlink"}},  // at most 15 days
      {"3", {"age2", "olddir", "oldlink"}},
      {"0", {"olddir", "oldlink"}},  // every regular file
      {"-2", {"olddir", "oldlink"}},
  };
  for (const auto& c : cases) {
    // Files are recreated each round because the previous case deleted some; writing resets their
    // time, so ageing follows.
    for (const char* name : {"age2", "age4", "age6", "age14", "age20"}) {
      std::ofstream(dump_ + "/" + name) << "x";
    }
    for (const auto& age : std::map<std::string, double>{
             {"age2", 2}, {"age4", 4}, {"age6", 6}, {"age14", 14}, {"age20", 20}}) {
      Age(dump_ + "/" + age.first, age.second);
    }
    Set("dump_file_day_count", c.count);
    DumpFileManage manage(Services());
    manage.start();
    EXPECT_EQ(Left(), c.left) << c.count;
    EXPECT_FALSE(manage.hasThread());
  }
}

// A zero day count still gives one immediate pass even with management enabled, but neither a
// thread nor a report.
TEST_F(DumpFileManageTest, EnabledWithZeroDaysDeletesEverythingOnceWithoutAThread) {
  Set("dump_file_manage_enable", "true");
  Set("dump_file_day_count", "0");
  DumpFileManage manage(Services());
  manage.start();
  EXPECT_EQ(Left(), (std::vector<std::string>{"olddir", "oldlink"}));
  EXPECT_FALSE(manage.hasThread());
  EXPECT_EQ(EventCount(), 0u);
}

TEST_F(DumpFileManageTest, PeriodicCleanUpKeepsFifteenDaysAndReportsEachRound) {
  Set("dump_file_manage_enable", "true");
  Set("dump_file_day_count", "30");
  DumpFileManageServices services = Services();
  services.firstCleanupDelayMs = 20;
  services.cleanupPeriodMs = 30;
  DumpFileManage manage(services);
  manage.start();
  EXPECT_TRUE(manage.hasThread());
  // Checked immediately after start, well within the 20 ms first delay.
  EXPECT_EQ(Left().size(), 7u) << "nothing before the first tick";
  // Three events mean at least three timer rounds have run.
  ASSERT_TRUE(test::WaitUntil([&] { return EventCount() >= 3; }, test::kLongWaitMs));
  EXPECT_EQ(Left(), (std::vector<std::string>{"age14", "age2", "age4", "age6", "olddir",
                                              "oldlink"}));
  std::lock_guard<std::mutex> lock(mutex_);
  EXPECT_EQ(events_[0],
            (std::vector<std::string>{"profileEvent", "0", "1004", "dumpFile", "", "1500|7"}));
  EXPECT_EQ(events_[1][5], "1501|7");
}

TEST_F(DumpFileManageTest, RelativeOrEmptyDataDirectoryDeletesNothing) {
  for (const std::string& data : {std::string(), std::string("relative/dir")}) {
    DumpFileManageServices services = Services();
    services.dataDirectory = [data] { return data; };
    Set("dump_file_day_count", "0");
    DumpFileManage manage(services);
    // An empty or relative data directory yields no dump directory, so even a zero day count
    // deletes nothing and start only logs.
    EXPECT_EQ(manage.dumpDirectory(), "");
    test::ScopedLogCapture log;
    manage.start();
    EXPECT_TRUE(log.Contains("DumpFileManage no absolute data directory"));
  }
  // After both directories were tried, all seven entries are still there.
  EXPECT_EQ(Left().size(), 7u);
}

}  // namespace
}  // namespace dump
}  // namespace client
}  // namespace vexo
