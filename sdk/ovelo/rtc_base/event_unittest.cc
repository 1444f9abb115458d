#include "rtc_base/event.h"

#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/android/log.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace rtc {
namespace ovelo {
namespace {

constexpr int64_t kMs = kNumMicrosecsPerMillisec;
// Every wait in these tests gives up in the end.
constexpr int64_t kTestTimeoutUs = 10 * 1000 * 1000;

TEST(OveloEventTest, AutoResetConsumesOneSignalManualResetKeepsIt) {
  Event automatic;
  automatic.Set();
  EXPECT_TRUE(automatic.Wait(0));
  EXPECT_FALSE(automatic.Wait(0));

  Event manual(/*manual_reset=*/true, /*initially_signaled=*/true);
  EXPECT_TRUE(manual.Wait(0));
  EXPECT_TRUE(manual.Wait(0));
  manual.Reset();
  EXPECT_FALSE(manual.Wait(0));
}

TEST(OveloEventTest, GivesUpAfterItsTime) {
  Event event;
  const int64_t start_us = TimeMicros();
  EXPECT_FALSE(event.Wait(10 * kMs));
  EXPECT_GE(TimeMicros() - start_us, 10 * kMs);
}

TEST(OveloEventTest, SetWakesEveryWaiterOfManualEvent) {
  Event event(/*manual_reset=*/true, false);
  std::vector<std::thread> waiters;
  std::atomic<int> woken{0};
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      if (event.Wait(kTestTimeoutUs)) ++woken;
    });
  }
  event.Set();
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(woken.load(), 4);
}

// The engine's blocking calls warn after 3 s; the mechanism is the same at
// any warn time, so a short one keeps the test quick.
TEST(OveloEventTest, LongWaitReportsOneProbableDeadlockWithStack) {
  platform::ScopedAndroidLogCapture capture;
  SetLogSeverityThreshold(LS_WARNING);
  Event event;
  auto reported = [&capture] {
    for (const auto& entry : capture.entries()) {
      if (entry.text.find("#00 pc ") != std::string::npos) return true;
    }
    return false;
  };
  std::thread setter([&] {
    // Set only once the report is out (or after 10 s): the waiter must
    // report exactly once, keep waiting, and then see the signal.
    const int64_t deadline_us = TimeMicros() + 10 * kNumMicrosecsPerSec;
    while (!reported() && TimeMicros() < deadline_us) Event().Wait(5 * kMs);
    Event().Wait(30 * kMs);
    event.Set();
  });
  EXPECT_TRUE(event.Wait(Event::kForever, 20 * kMs));
  setter.join();
  SetLogSeverityThreshold(LS_NONE);

  std::vector<std::string> texts;
  for (const auto& entry : capture.entries()) texts.push_back(entry.text);
  ASSERT_GE(texts.size(), 2u);
  int deadlock_lines = 0;
  for (const auto& text : texts) {
    if (text.find("Probable deadlock:") != std::string::npos) ++deadlock_lines;
  }
  EXPECT_EQ(deadlock_lines, 1);
  EXPECT_NE(texts[0].find("Probable deadlock:"), std::string::npos);
  EXPECT_NE(texts[1].find("#00 pc "), std::string::npos) << texts[1];
}

TEST(OveloEventTest, NoReportWhenWarningsDoNotPrint) {
  platform::ScopedAndroidLogCapture capture;
  Event event;
  std::thread setter([&] {
    Event().Wait(50 * kMs);
    event.Set();
  });
  EXPECT_TRUE(event.Wait(Event::kForever, 5 * kMs));
  setter.join();
  EXPECT_TRUE(capture.entries().empty());
}

}  // namespace
}  // namespace ovelo
}  // namespace rtc
