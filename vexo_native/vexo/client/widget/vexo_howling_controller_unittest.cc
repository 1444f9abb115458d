// The howling controller against a recording audio processing module: what it
// tells the module, where its timer message goes, and the callback path.
#include "vexo_native/vexo/client/widget/vexo_howling_controller.h"

#include <atomic>
#include <thread>

#include "gtest/gtest.h"
#include "rtc_base/ref_counted_object.h"
#include "test/scoped_log_capture.h"
#include "vexo_native/vexo/client/widget/test_recording_audio_processing.h"

namespace vexo {
namespace client {
namespace widget {
namespace {

TEST(HowlingControllerTest, SetCallbackRegistersAndEnableSwitchesDetector) {
  auto timer = rtc::Thread::Create();  // never started: posted messages stay queued
  HowlingController controller(timer.get());
  auto apm = rtc::make_ref_counted<RecordingAudioProcessing>();
  std::atomic<int> howls{0};
  test::ScopedLogCapture log;
  controller.setCallback(apm, [&](bool howling) { howls += howling ? 1 : 100; });
  EXPECT_TRUE(log.Contains("HowlingController setCallback"));
  EXPECT_EQ(apm->observer(), &controller);
  EXPECT_FALSE(apm->ReportHowling()) << "detection is off until Enable(true)";

  controller.Enable(true);
  EXPECT_EQ(apm->enables(), std::vector<bool>({true}));
  EXPECT_TRUE(apm->ReportHowling());
  EXPECT_EQ(howls.load(), 1);

  controller.Enable(false);
  EXPECT_EQ(apm->enables(), std::vector<bool>({true, false}));
  EXPECT_FALSE(apm->ReportHowling());
  EXPECT_EQ(howls.load(), 1);
}

// The pending timer message is removed from the thread it was posted to, also
// when Enable is called from another thread.
TEST(HowlingControllerTest, EnableKeepsOneTimerMessageOnTheTimerThread) {
  auto timer = rtc::Thread::Create();
  HowlingController controller(timer.get());
  controller.setCallback(rtc::make_ref_counted<RecordingAudioProcessing>(), nullptr);
  controller.Enable(true);
  controller.Enable(true);
  controller.Enable(true);
  // Only the controller posts to this thread.
  EXPECT_EQ(timer->size(), 1u);
  std::thread other([&] { controller.Enable(true); });
  other.join();
  EXPECT_EQ(timer->size(), 1u);
  controller.Enable(false);
  EXPECT_TRUE(timer->empty());
}

TEST(HowlingControllerTest, ReplacingTheModuleUnregistersThePreviousOne) {
  auto timer = rtc::Thread::Create();
  auto first = rtc::make_ref_counted<RecordingAudioProcessing>();
  auto second = rtc::make_ref_counted<RecordingAudioProcessing>();
  {
    HowlingController controller(timer.get());
    controller.setCallback(first, nullptr);
    controller.setCallback(second, nullptr);
    EXPECT_EQ(first->observer(), nullptr);
    EXPECT_EQ(second->observer(), &controller);
    controller.Enable(true);
    EXPECT_TRUE(first->enables().empty());
    EXPECT_EQ(second->enables(), std::vector<bool>({true}));
  }
  // Destroyed: no module reaches it and no timer message is left for it.
  EXPECT_EQ(second->observer(), nullptr);
  EXPECT_TRUE(timer->empty());
}

TEST(HowlingControllerTest, EnableWithoutModuleOnlyLogs) {
  auto timer = rtc::Thread::Create();
  HowlingController controller(timer.get());
  test::ScopedLogCapture log;
  controller.Enable(true);
  EXPECT_TRUE(log.Contains("HowlingController Enable without an audio processing module"));
  EXPECT_EQ(timer->size(), 1u);
}

}  // namespace
}  // namespace widget
}  // namespace client
}  // namespace vexo
