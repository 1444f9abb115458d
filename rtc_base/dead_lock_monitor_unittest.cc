/*
 * Tests DeadLockMonitor with a manual clock and a check interval of an hour, so reports depend
 * only on explicit CheckNowForTesting calls and clock steps. A watched rtc::Thread runs a posted
 * task that blocks on an Event, which keeps its dispatch open while the clock moves past the
 * threshold. The tests check the exact log line and event, one report per thread, that finished,
 * unwatched and unregistered threads are ignored, the periodic check on the monitor's own thread,
 * the OS thread name, a race between dispatches and checks, the crash switch, and the process
 * singleton.
 */
#include "rtc_base/dead_lock_monitor.h"

#include <dirent.h>

#include <algorithm>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "rtc_base/checks.h"
#include "rtc_base/event.h"
#include "rtc_base/platform_thread_types.h"
#include "rtc_base/thread.h"
#include "rtc_base/threads_test_support.h"
#include "test/scoped_log_capture.h"
#include "rtc_base/time_utils.h"
#include "test/wait_until.h"

namespace rtc {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The upper bound on how long each Event wait in these tests blocks.
constexpr int kMonitorWaitMs = 5000;

TEST(DeadLockTaskRecordTest, TextsAreCutToLeaveATerminatingNul) {
  const std::string long_location(2000, 'x');
  const std::string long_name(300, 'n');
  DeadLockTaskRecord record(long_location, long_name, 1234, 77);
  // 2000 characters are cut to 1023 and 300 to 255, leaving room for the NUL in the 1024- and
  // 256-byte arrays.
  EXPECT_EQ(std::string(record.location), std::string(1023, 'x'));
  EXPECT_EQ(std::string(record.thread_name), std::string(255, 'n'));
  EXPECT_EQ(record.start_time_ms, 1234);
  EXPECT_EQ(record.thread_id, 77);

  DeadLockTaskRecord short_record("Run@a.cc:1", "worker", 5, 6);
  EXPECT_STREQ(short_record.location, "Run@a.cc:1");
  // NUL-padded to the end.
  EXPECT_EQ(short_record.location[sizeof(short_record.location) - 1], '\0');
  // Index 200 is past the 6-character name, so it shows the zero padding.
  EXPECT_EQ(short_record.thread_name[200], '\0');
}

// A monitor on a manual clock whose own periodic check is an hour away, so
// only the test's explicit checks run.
class DeadLockMonitorTest : public ::testing::Test {
 protected:
  // The clock starts at 100000 ms, so record start times are not zero.
  DeadLockMonitorTest() : clock_(100000) {
    DeadLockMonitor::Settings settings;
    settings.check_interval_ms = 3600 * 1000;
    settings.clock = &clock_;
    monitor_ = std::make_unique<DeadLockMonitor>(settings);
    monitor_->SetEnabled(true);
  }

  // Starts a watched thread and makes it run a message that blocks until
  // released; returns once the message has begun.
  void StartStalledDispatch(const Location& from) {
    watched_ = Thread::Create();
    watched_->SetName("worker_thread", nullptr);
    watched_->AddDeadLockMonitor(monitor_.get());
    watched_->Start();
    // Reads the watched thread's id from inside it, to compare against the id in the report.
    watched_tid_ = watched_->Invoke<int32_t>(RTC_FROM_HERE, [] { return CurrentThreadId(); });
    PostStall(from);
  }
  void PostStall(const Location& from) {
    stall_started_.Reset();
    release_.Reset();
    watched_->PostTask(from, [this] {
      stall_started_.Set();
      release_.Wait(kMonitorWaitMs);
    });
    // Waiting for the task to start ensures BeginTask has stored the record before the test moves
    // the clock.
    ASSERT_TRUE(stall_started_.Wait(kMonitorWaitMs));
  }
  void ReleaseStall() {
    release_.Set();
    // The empty Invoke returns only after the blocked task has ended, so its EndTask has already
    // cleared the record.
    watched_->Invoke<void>(RTC_FROM_HERE, [] {});
  }

  void TearDown() override {
    if (watched_) {
      // Releases a task still blocked, so Stop does not wait out the full kMonitorWaitMs.
      release_.Set();
      watched_->Stop();
    }
    monitor_.reset();
  }

  ManualMonotonicClock clock_;
  std::unique_ptr<DeadLockMonitor> monitor_;
  std::unique_ptr<Thread> watched_;
  int32_t watched_tid_ = 0;
  Event stall_started_{true, false};
  Event release_{true, false};
};

TEST_F(DeadLockMonitorTest, StallAboveThresholdIsReportedOnceExactlyThresholdIsNot) {
  ::test::ScopedLogCapture log(LS_INFO);
  testing::ScopedEventCapture events;
  const Location from = RTC_FROM_HERE_WITH_FUNCTION("Decode");
  StartStalledDispatch(from);

  // Age exactly equal to the threshold is not reported, because the check needs a strictly greater
  // age.
  clock_.AdvanceMs(10000);  // exactly 10 s old
  monitor_->CheckNowForTesting();
  EXPECT_THAT(log.LinesWith("[DeadLock]"), IsEmpty());
  EXPECT_THAT(events.Events(), IsEmpty());

  clock_.AdvanceMs(1);
  monitor_->CheckNowForTesting();
  const std::string expected_line = "[DeadLock] thread:worker_thread id:" +
                                    std::to_string(watched_tid_) + " On:" + from.ToString();
  auto lines = log.LinesWith("[DeadLock]");
  ASSERT_EQ(lines.size(), 1u);
  // The line has the form "[DeadLock] thread:<name> id:<tid> On:<location>".
  EXPECT_THAT(lines[0].text, HasSubstr(expected_line));
  EXPECT_EQ(lines[0].severity, LS_ERROR);
  auto reported = events.Events();
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].type, "rtcError");
  EXPECT_EQ(reported[0].code, 0);
  EXPECT_THAT(reported[0].fields,
              ElementsAre("31001002", "worker_thread", from.ToString(), "1004"));

  // Later checks of the same stall report nothing more.
  clock_.AdvanceMs(5000);
  monitor_->CheckNowForTesting();
  EXPECT_EQ(log.LinesWith("[DeadLock]").size(), 1u);

  // Nor does a second stall on the same thread.
  ReleaseStall();
  // The second stall on the same thread id falls under the entry already in reported_, so it is
  // not reported even 20 s later.
  PostStall(from);
  clock_.AdvanceMs(20000);
  monitor_->CheckNowForTesting();
  EXPECT_EQ(log.LinesWith("[DeadLock]").size(), 1u);
  EXPECT_EQ(events.Events().size(), 1u);
  ReleaseStall();
  watched_->Stop();
}

TEST_F(DeadLockMonitorTest, EventLocationHasCommasReplacedLogKeepsThem) {
  ::test::ScopedLogCapture log(LS_ERROR);
  testing::ScopedEventCapture events;
  // A function name with a comma shows the difference between the event field and the log text.
  const Location from = RTC_FROM_HERE_WITH_FUNCTION("Map<int,int>");
  StartStalledDispatch(from);
  clock_.AdvanceMs(10001);
  monitor_->CheckNowForTesting();
  std::string with_plus = from.ToString();
  std::replace(with_plus.begin(), with_plus.end(), ',', '+');
  auto reported = events.Events();
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].fields[2], with_plus);
  EXPECT_THAT(log.LinesWith("[DeadLock]")[0].text, HasSubstr("On:" + from.ToString()));
  ReleaseStall();
  watched_->Stop();
}

TEST_F(DeadLockMonitorTest, FinishedDispatchIsNotReported) {
  testing::ScopedEventCapture events;
  StartStalledDispatch(RTC_FROM_HERE);
  ReleaseStall();
  // EndTask has cleared the record, so however much time passes, the check finds nothing to
  // report.
  clock_.AdvanceMs(60000);
  monitor_->CheckNowForTesting();
  EXPECT_THAT(events.Events(), IsEmpty());
  watched_->Stop();
}

TEST_F(DeadLockMonitorTest, DisabledMonitorWatchesNothingEvenAfterEnabling) {
  testing::ScopedEventCapture events;
  // AddThread returns at once while the monitor is disabled, so this thread never gets an entry
  // and enabling later finds none.
  monitor_->SetEnabled(false);
  // Registered while disabled: no entry.
  StartStalledDispatch(RTC_FROM_HERE);
  clock_.AdvanceMs(20000);
  monitor_->CheckNowForTesting();
  monitor_->SetEnabled(true);
  clock_.AdvanceMs(20000);
  monitor_->CheckNowForTesting();
  EXPECT_THAT(events.Events(), IsEmpty());
  ReleaseStall();
  watched_->Stop();
}

TEST_F(DeadLockMonitorTest, RunningThreadRegistersThroughInvoke) {
  testing::ScopedEventCapture events;
  watched_ = Thread::Create();
  watched_->SetName("signaling_thread", nullptr);
  watched_->Start();
  // Registering after Start still takes effect, because the registration reaches the running
  // thread through Invoke.
  watched_->AddDeadLockMonitor(monitor_.get());  // already running
  PostStall(RTC_FROM_HERE);
  clock_.AdvanceMs(10001);
  monitor_->CheckNowForTesting();
  auto reported = events.Events();
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].fields[1], "signaling_thread");
  ReleaseStall();
  watched_->Stop();
}

TEST_F(DeadLockMonitorTest, ThreadEndingItsRunIsNoLongerWatched) {
  testing::ScopedEventCapture events;
  StartStalledDispatch(RTC_FROM_HERE);
  ReleaseStall();
  watched_->Stop();
  // The entry is gone; a record claiming that thread id changes nothing.
  DeadLockTaskRecord stray("Stray@x.cc:1", "worker_thread", clock_.NowMillis(), watched_tid_);
  monitor_->BeginTask(&stray);
  clock_.AdvanceMs(20000);
  monitor_->CheckNowForTesting();
  monitor_->EndTask(&stray);
  EXPECT_THAT(events.Events(), IsEmpty());
}

TEST(DeadLockMonitorPeriodicTest, OwnThreadChecksPeriodically) {
  testing::ScopedEventCapture events;
  ManualMonotonicClock clock(0);
  DeadLockMonitor::Settings settings;
  // This interval is in real time while the ages come from the manual clock, so one clock step
  // lets the next periodic pass report.
  settings.check_interval_ms = 5;  // real milliseconds between checks
  settings.clock = &clock;
  {
    DeadLockMonitor monitor(settings);
    monitor.SetEnabled(true);
    EXPECT_EQ(monitor.NowMs(), 0);
    Event started, release;
    auto watched = Thread::Create();
    watched->AddDeadLockMonitor(&monitor);
    watched->Start();
    watched->PostTask(RTC_FROM_HERE, [&] {
      started.Set();
      release.Wait(kMonitorWaitMs);
    });
    ASSERT_TRUE(started.Wait(kMonitorWaitMs));
    clock.AdvanceMs(10001);
    // WaitUntil polls until the monitor thread's own check has posted the event.
    EXPECT_TRUE(test::WaitUntil([&] { return !events.Events().empty(); })) << "no dead-lock event";
    EXPECT_EQ(events.Events().size(), 1u);
    release.Set();
    watched->Stop();
  }
}

// The OS names of this process's threads.
std::vector<std::string> OsThreadNames() {
  std::vector<std::string> names;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return names;
  while (dirent* entry = readdir(tasks)) {
    // Skips the "." and ".." entries of the task directory.
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name)) names.push_back(name);
  }
  closedir(tasks);
  return names;
}

TEST(DeadLockMonitorThreadTest, MonitorThreadIsNamedForTheOs) {
  DeadLockMonitor::Settings settings;
  settings.check_interval_ms = 3600 * 1000;
  DeadLockMonitor monitor(settings);
  // Waiting for one check ensures the monitor thread has started running, and so has already set
  // its name.
  monitor.CheckNowForTesting();  // the thread is past its start-up
  // "DeadLockMonitorThread" cut to the kernel's 15 bytes.
  EXPECT_THAT(OsThreadNames(), ::testing::Contains("DeadLockMonitor"));
}

// Dispatches end while checks read their records; ThreadSanitizer would flag
// a check reading a record after its dispatch ended.
TEST_F(DeadLockMonitorTest, ChecksAndDispatchesRaceSafely) {
  testing::ScopedEventCapture events;
  watched_ = Thread::Create();
  watched_->AddDeadLockMonitor(monitor_.get());
  watched_->Start();
  // The watched thread keeps dispatching short messages, each re-posting the
  // next, until the checks are done.
  std::atomic<bool> stop{false};
  Event drained;
  std::function<void()> spin = [&] {
    if (stop.load()) {
      drained.Set();
      return;
    }
    // Each message posts the next one, so the record is set and cleared again and again while the
    // checks read it.
    watched_->PostTask(RTC_FROM_HERE, [&] { spin(); });
  };
  watched_->PostTask(RTC_FROM_HERE, [&] { spin(); });
  // Time runs fast, so the records a check finds look ancient and are read.
  for (int i = 0; i < 300; ++i) {
    // Jumping 20 s before each check makes any record the check finds old enough to be read and
    // reported.
    clock_.AdvanceMs(20000);
    monitor_->CheckNowForTesting();
  }
  stop = true;
  ASSERT_TRUE(drained.Wait(kMonitorWaitMs));
  // At most one report for the thread, however many records were seen.
  EXPECT_LE(events.Events().size(), 1u);
  watched_->Stop();
}

// Hangs a watched dispatch past the threshold with the crash switch on.
void RunIntoADeadLockWithCrashSwitch() {
  ManualMonotonicClock clock(0);
  DeadLockMonitor::Settings settings;
  settings.check_interval_ms = 3600 * 1000;
  settings.clock = &clock;
  DeadLockMonitor monitor(settings);
  monitor.SetEnabled(true);
  // With the crash switch on, the first report ends in a failed RTC_CHECK whose message the death
  // test matches.
  monitor.SetCrashOnDeadLock(true);
  Event started, never;
  auto watched = Thread::Create();
  watched->SetName("worker_thread", nullptr);
  watched->AddDeadLockMonitor(&monitor);
  watched->Start();
  watched->PostTask(RTC_FROM_HERE_WITH_FUNCTION("Hang"), [&] {
    started.Set();
    never.Wait(kMonitorWaitMs);
  });
  started.Wait(kMonitorWaitMs);
  clock.AdvanceMs(10001);
  monitor.CheckNowForTesting();
}

TEST(DeadLockMonitorDeathTest, CrashSwitchStopsTheProcess) {
  rtc::check_internal::SetFatalPauseMsForTesting(0);
  // The expected text matches the fatal message "DeadLock Thread:<name> On:<location>" for the
  // location named "Hang".
  EXPECT_DEATH(RunIntoADeadLockWithCrashSwitch(), "DeadLock Thread:worker_thread On:Hang@");
}

TEST(DeadLockMonitorInstanceTest, ProcessMonitorIsASingletonAndStartsDisabled) {
  DeadLockMonitor* instance = DeadLockMonitor::GetInstance();
  EXPECT_EQ(instance, DeadLockMonitor::GetInstance());
  // The process monitor starts disabled until SetEnabled(true) is called.
  EXPECT_FALSE(instance->enabled());
}

}  // namespace
}  // namespace rtc
