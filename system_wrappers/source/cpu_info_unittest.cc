#include "system_wrappers/include/cpu_info.h"

#include <sched.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "test/run_command.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// nproc counts the CPUs of its affinity mask, which it inherits from this
// process (the OpenMP variables would override it).
TEST(CpuInfoTest, MatchesTheProcessorsNprocMayUse) {
  const test::CommandResult nproc =
      test::RunCommand("env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT /usr/bin/nproc");
  ASSERT_EQ(nproc.exit_status, 0);
  const int expected = atoi(nproc.output.c_str());
  ASSERT_GT(expected, 0);
  EXPECT_EQ(CpuInfo::NumberOfCores(), expected);
  EXPECT_EQ(CpuInfo::NumberOfCores(), expected);
}

// A thread held to some of the CPUs counts only those (as a process started
// under `taskset -c 0,1` does), however many are online.
TEST(CpuInfoTest, CountsTheCpusOfTheAffinityMask) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  }
  for (size_t take = 1; take <= cpus.size(); ++take) {
    long counted = -1;
    int set_result = -1;
    std::thread pinned([&] {
      cpu_set_t mask;
      CPU_ZERO(&mask);
      for (size_t i = 0; i < take; ++i) CPU_SET(cpus[i], &mask);
      set_result = sched_setaffinity(0, sizeof(mask), &mask);
      counted = cpu_info_internal::AllowedProcessors();
    });
    pinned.join();
    ASSERT_EQ(set_result, 0);
    EXPECT_EQ(counted, static_cast<long>(take));
  }
}

TEST(CpuInfoTest, SystemAnswersAndTheirLogLines) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  EXPECT_EQ(cpu_info_internal::CoresFromSystemAnswer(6), 6);
  EXPECT_EQ(cpu_info_internal::CoresFromSystemAnswer(-1), 1);
  EXPECT_THAT(log.texts(), ElementsAre(HasSubstr("Available number of cores: 6"),
                                       HasSubstr("Failed to get number of cores"),
                                       HasSubstr("Available number of cores: 1")));
}

TEST(CpuInfoDeathTest, ZeroCoresStopTheProgram) {
  rtc::check_internal::SetFatalPauseMsForTesting(0);
  EXPECT_DEATH(cpu_info_internal::CoresFromSystemAnswer(0), "number_of_cores > 0");
}

}  // namespace
}  // namespace vrtc
