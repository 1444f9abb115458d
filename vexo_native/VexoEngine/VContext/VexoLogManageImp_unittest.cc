#include "vexo_native/VexoEngine/VContext/VexoLogManageImp.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/logging.h"
#include "test/wait_until.h"
#include "vexo_native/VexoEngine/test/engine_test_support.h"

namespace VexoEngine {
namespace {

struct Received {
  std::mutex mutex;
  std::vector<std::string> lines;
  void Add(const std::string& m, int32_t s, const std::string& t) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(m + "|" + std::to_string(s) + "|" + t);
  }
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
  }
  bool Has(const std::string& needle) {
    for (const std::string& line : Get()) {
      if (line.find(needle) != std::string::npos) return true;
    }
    return false;
  }
};

class LogManageTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_threshold_ = rtc::GetLogSeverityThreshold(); }
  void TearDown() override { rtc::SetLogSeverityThreshold(previous_threshold_); }

  LogCallback Into(Received* received) {
    return [received](const std::string& m, int32_t s, const std::string& t) { received->Add(m, s, t); };
  }

  int32_t previous_threshold_ = rtc::LS_NONE;
  engine_test::ReportCounts counts_;
};

TEST_F(LogManageTest, ThreeSinkFormsReachTheCallback) {
  Received received;  // outlives the manager's delivery thread
  VexoLogManageImp logs(nullptr, nullptr);
  logs.setLogCallback(Into(&received));
  logs.OnLogMessage("x", rtc::LS_WARNING, "T");
  logs.OnLogMessage("y", rtc::LS_ERROR);
  logs.OnLogMessage("z");
  logs.OnLogMessage("n", rtc::LS_INFO, nullptr);
  ASSERT_TRUE(test::WaitUntil([&] { return received.Get().size() == 4; }));
  EXPECT_EQ(received.Get(), (std::vector<std::string>{"x|3|T", "y|4|", "z|2|", "n|2|"}));
}

TEST_F(LogManageTest, RegisteredSinkGetsInfoAndAboveOnly) {
  Received received;  // outlives the manager's delivery thread
  VexoLogManageImp logs(nullptr, nullptr);
  logs.setLogCallback(Into(&received));
  logs.registerLogSink();
  logs.registerLogSink();  // added once
  RTC_LOG(LS_VERBOSE) << "verbose-line-7";
  RTC_LOG_TAG(LS_WARNING, "T") << "warning-line-7";
  RTC_LOG(LS_INFO) << "info-line-7";
  ASSERT_TRUE(test::WaitUntil([&] { return received.Has("info-line-7"); }));
  EXPECT_TRUE(received.Has("warning-line-7\n|3|T") || received.Has("warning-line-7|3|T"));
  EXPECT_FALSE(received.Has("verbose-line-7"));
  size_t info_lines = 0;
  for (const std::string& line : received.Get()) {
    if (line.find("info-line-7") != std::string::npos) ++info_lines;
  }
  EXPECT_EQ(info_lines, 1u) << "the sink is added once";
}

TEST_F(LogManageTest, NoCallbackDropsLines) {
  Received received;  // outlives the manager's delivery thread
  VexoLogManageImp logs(nullptr, nullptr);
  logs.OnLogMessage("lost", rtc::LS_ERROR, "T");
  logs.setLogCallback(Into(&received));
  logs.OnLogMessage("kept", rtc::LS_ERROR, "T");
  ASSERT_TRUE(test::WaitUntil([&] { return received.Get().size() == 1; }));
  EXPECT_EQ(received.Get()[0], "kept|4|T");
}

// The callback may wait on a thread that is logging: the logger's lock is not
// held while it runs.
TEST_F(LogManageTest, CallbackMayWaitForALoggingThread) {
  // Both outlive the manager's delivery thread.
  std::atomic<bool> other_logged{false};
  Received received;
  VexoLogManageImp logs(nullptr, nullptr);
  logs.registerLogSink();
  logs.setLogCallback([&](const std::string& m, int32_t s, const std::string& t) {
    if (m.find("first-line-8") != std::string::npos) {
      std::thread other([] { RTC_LOG(LS_INFO) << "from-other-8"; });
      other.join();
      other_logged = true;
    }
    received.Add(m, s, t);
  });
  RTC_LOG(LS_INFO) << "first-line-8";
  ASSERT_TRUE(test::WaitUntil([&] { return received.Has("from-other-8"); }));
  EXPECT_TRUE(other_logged.load());
}

TEST_F(LogManageTest, FullQueueCountsDroppedLines) {
  // The gate and the count outlive the manager's delivery thread.
  std::mutex gate;
  std::atomic<int> delivered{0};
  VexoLogManageImp logs(nullptr, nullptr);
  std::unique_lock<std::mutex> hold(gate);
  logs.setLogCallback([&](const std::string&, int32_t, const std::string&) {
    std::lock_guard<std::mutex> wait(gate);
    ++delivered;
  });
  const size_t total = VexoLogManageImp::kMaxQueuedLines + 50;
  for (size_t i = 0; i < total; ++i) logs.OnLogMessage("l", rtc::LS_INFO, "");
  // One line may have left the queue and be waiting in the callback.
  EXPECT_GE(logs.droppedLines(), 49u);
  EXPECT_LE(logs.droppedLines(), 50u);
  hold.unlock();
  ASSERT_TRUE(test::WaitUntil(
      [&] { return static_cast<uint64_t>(delivered.load()) + logs.droppedLines() == total; }));
}

// Replacing the callback while other threads log: every line reaches the old
// or the new callback, none after the new one is in place reaches the old.
TEST_F(LogManageTest, CallbackReplacedMidTraffic) {
  // The counters outlive the manager: its delivery thread may still be in a
  // callback until the manager's destruction joins it.
  std::atomic<int> first{0};
  std::atomic<int> second{0};
  VexoLogManageImp logs(nullptr, nullptr);
  logs.setLogCallback([&](const std::string&, int32_t, const std::string&) { ++first; });
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < 3; ++t) {
    writers.emplace_back([&] {
      while (!stop) logs.OnLogMessage("traffic", rtc::LS_INFO, "T");
    });
  }
  ASSERT_TRUE(test::WaitUntil([&] { return first.load() > 100; }));
  logs.setLogCallback([&](const std::string&, int32_t, const std::string&) { ++second; });
  ASSERT_TRUE(test::WaitUntil([&] { return second.load() > 100; }));
  const int first_after = first.load();
  ASSERT_TRUE(test::WaitUntil([&] { return second.load() > 300; }));
  EXPECT_LE(first.load(), first_after + 1);
  stop = true;
  for (std::thread& writer : writers) writer.join();
}

TEST_F(LogManageTest, DestructionStopsTheEventReport) {
  auto reports = std::make_shared<engine_test::ReportCounts>();
  engine_test::RecordingReportServices services(reports);
  { VexoLogManageImp logs(nullptr, &services); }
  EXPECT_EQ(reports->event_report_stops.load(), 1);
}

}  // namespace
}  // namespace VexoEngine
