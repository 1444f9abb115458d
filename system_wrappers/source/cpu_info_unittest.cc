#include "system_wrappers/include/cpu_info.h"

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class CollectingSink : public rtc::LogSink {
 public:
  void OnLogMessage(const std::string& message) override { lines.push_back(message); }
  std::vector<std::string> lines;
};

TEST(CpuInfoTest, MatchesTheOnlineProcessorsGetconfReports) {
  FILE* pipe = popen("/usr/bin/getconf _NPROCESSORS_ONLN", "r");
  ASSERT_NE(pipe, nullptr);
  char output[32] = {0};
  ASSERT_NE(fgets(output, sizeof(output), pipe), nullptr);
  ASSERT_EQ(pclose(pipe), 0);
  const int expected = atoi(output);
  ASSERT_GT(expected, 0);
  EXPECT_EQ(CpuInfo::NumberOfCores(), expected);
  EXPECT_EQ(CpuInfo::NumberOfCores(), expected);
}

TEST(CpuInfoTest, SystemAnswersAndTheirLogLines) {
  CollectingSink sink;
  rtc::SetLogSeverityThreshold(rtc::LS_INFO);
  rtc::AddLogSink(&sink);
  EXPECT_EQ(cpu_info_internal::CoresFromSystemAnswer(6), 6);
  EXPECT_EQ(cpu_info_internal::CoresFromSystemAnswer(-1), 1);
  rtc::RemoveLogSink(&sink);
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  ASSERT_EQ(sink.lines.size(), 3u);
  EXPECT_THAT(sink.lines[0], HasSubstr("Available number of cores: 6"));
  EXPECT_THAT(sink.lines[1], HasSubstr("Failed to get number of cores"));
  EXPECT_THAT(sink.lines[2], HasSubstr("Available number of cores: 1"));
}

TEST(CpuInfoDeathTest, ZeroCoresStopTheProgram) {
  rtc::check_internal::SetFatalPauseMsForTesting(0);
  EXPECT_DEATH(cpu_info_internal::CoresFromSystemAnswer(0), "number_of_cores > 0");
}

}  // namespace
}  // namespace vrtc
