#include "system_wrappers/include/cpu_info.h"

#include <stdio.h>
#include <stdlib.h>

#include <string>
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

TEST(CpuInfoTest, MatchesTheOnlineProcessorsGetconfReports) {
  const test::CommandResult getconf = test::RunCommand("/usr/bin/getconf _NPROCESSORS_ONLN");
  ASSERT_EQ(getconf.exit_status, 0);
  const int expected = atoi(getconf.output.c_str());
  ASSERT_GT(expected, 0);
  EXPECT_EQ(CpuInfo::NumberOfCores(), expected);
  EXPECT_EQ(CpuInfo::NumberOfCores(), expected);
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
