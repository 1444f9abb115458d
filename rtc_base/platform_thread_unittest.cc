/*
 * Tests PlatformThread by running Observe on each started thread, which records in an Observed
 * struct what the thread saw: its argument, OS name, stack size and scheduling. Stop joins before
 * any check, so the plain fields are read only after the thread's writes are complete.
 */
#include "rtc_base/platform_thread.h"

#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "gtest/gtest.h"
#include "test/scoped_env.h"

namespace rtc {
namespace {

using ::test::ScopedEnv;

struct Observed {
  // Counts how many times the function ran; each Start should add one.
  std::atomic<int> runs{0};
  void* arg = nullptr;
  std::string os_name;
  size_t stack_size = 0;
  int policy = -1;
  int sched_priority = -1;
};

void Observe(void* param) {
  Observed* observed = static_cast<Observed*>(param);
  observed->arg = param;
  char name[32] = {};
  prctl(PR_GET_NAME, name);
  observed->os_name = name;
  pthread_attr_t attr;
  // pthread_getattr_np reports the running thread's actual stack size, which is checked against
  // the 1 MiB set in Start.
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &observed->stack_size);
    pthread_attr_destroy(&attr);
  }
  struct sched_param sched;
  // Pid 0 means the calling thread, so these calls read the new thread's own policy and priority.
  observed->policy = sched_getscheduler(0);
  if (sched_getparam(0, &sched) == 0) observed->sched_priority = sched.sched_priority;
  observed->runs.fetch_add(1);
}

TEST(PlatformThreadTest, RunsOnceWithArgumentNameAndStack) {
  Observed observed;
  PlatformThread thread(&Observe, &observed, "AudioEncoder");
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_EQ(thread.priority(), kNormalPriority);
  thread.Start();
  EXPECT_TRUE(thread.IsRunning());
  thread.Stop();
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_EQ(thread.GetThreadRef(), pthread_t{0});
  EXPECT_EQ(observed.runs.load(), 1);
  EXPECT_EQ(observed.arg, &observed);
  EXPECT_EQ(observed.os_name, "AudioEncoder");
  EXPECT_EQ(observed.stack_size, 1024u * 1024u);
}

TEST(PlatformThreadTest, OsNameKeepsFifteenBytes) {
  Observed observed;
  PlatformThread thread(&Observe, &observed, "vrtc_audio_module_capture_thread");
  thread.Start();
  thread.Stop();
  // The kernel keeps 15 bytes of the 32-character name, while name() still returns it whole.
  EXPECT_EQ(observed.os_name, "vrtc_audio_modu");
  EXPECT_EQ(thread.name(), "vrtc_audio_module_capture_thread");
}

TEST(PlatformThreadTest, CanStartAgainAfterStop) {
  Observed observed;
  PlatformThread thread(&Observe, &observed, "restart");
  thread.Start();
  thread.Stop();
  thread.Start();
  thread.Stop();
  // The first Stop zeroed the handle, so IsRunning is false and this Stop returns without joining.
  thread.Stop();  // nothing to join
  EXPECT_EQ(observed.runs.load(), 2);
}

TEST(PlatformThreadTest, SchedFifoMapping) {
  // The range Linux offers: 1..99.
  EXPECT_EQ(SchedFifoPriorityFor(kLowPriority, 1, 99), 2);
  EXPECT_EQ(SchedFifoPriorityFor(kNormalPriority, 1, 99), 49);
  EXPECT_EQ(SchedFifoPriorityFor(kHighPriority, 1, 99), 96);
  EXPECT_EQ(SchedFifoPriorityFor(kHighestPriority, 1, 99), 97);
  EXPECT_EQ(SchedFifoPriorityFor(kRealtimePriority, 1, 99), 98);
  // A narrow range: high and highest are held above the lowest level.
  EXPECT_EQ(SchedFifoPriorityFor(kHighPriority, 0, 3), 1);
  EXPECT_EQ(SchedFifoPriorityFor(kHighestPriority, 0, 3), 1);
  EXPECT_EQ(SchedFifoPriorityFor(kNormalPriority, 0, 3), 1);
  // Too few levels or an unknown range: scheduling stays as inherited.
  EXPECT_EQ(SchedFifoPriorityFor(kNormalPriority, 1, 3), -1);
  EXPECT_EQ(SchedFifoPriorityFor(kNormalPriority, -1, 99), -1);
  EXPECT_EQ(SchedFifoPriorityFor(kNormalPriority, 1, -1), -1);
}

TEST(PlatformThreadTest, ThreadsRunAtTheirFifoPriority) {
  // Unsets the switch so Run tries SCHED_FIFO; the expected values assume the 1..99 range.
  ScopedEnv env(kNoThreadPrioritiesEnv, nullptr);
  const struct {
    ThreadPriority priority;
    int expected;
  } cases[] = {{kLowPriority, 2},     {kNormalPriority, 49},  {kHighPriority, 96},
               {kHighestPriority, 97}, {kRealtimePriority, 98}};
  for (const auto& c : cases) {
    Observed observed;
    PlatformThread thread(&Observe, &observed, "prio", c.priority);
    thread.Start();
    thread.Stop();
    // Without real-time rights, pthread_setschedparam fails and the thread keeps its inherited
    // policy; GTEST_SKIP then ends the whole test.
    if (observed.policy != SCHED_FIFO) {
      GTEST_SKIP() << "no permission for SCHED_FIFO here (uid " << getuid() << ")";
    }
    EXPECT_EQ(observed.sched_priority, c.expected) << c.priority;
  }
}

TEST(PlatformThreadTest, EnvironmentSwitchLeavesSchedulingInherited) {
  int inherited_policy = sched_getscheduler(0);
  for (const char* value : {"1", "yes"}) {
    ScopedEnv env(kNoThreadPrioritiesEnv, value);
    Observed observed;
    PlatformThread thread(&Observe, &observed, "noprio", kRealtimePriority);
    thread.Start();
    thread.Stop();
    EXPECT_EQ(observed.policy, inherited_policy) << value;
    // Assumes the test process itself does not run under SCHED_FIFO.
    EXPECT_NE(observed.policy, SCHED_FIFO) << value;
  }
}

}  // namespace
}  // namespace rtc
