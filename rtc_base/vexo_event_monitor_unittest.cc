/*
 * Checks the global monitor's event posting and deduplication, its interval setting and its
 * frame-monitor lookup. It also checks the device-error singleton's cleared flags and the
 * idle-tick watchdog, driven by scripts of ticks and frames. Events and logs are captured in
 * scope, and the configuration hook is installed only around construction.
 */
#include "rtc_base/vexo_event_monitor.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/threads_test_support.h"
#include "test/scoped_log_capture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Every captured event is also checked to be an "rtcEvent" with code 0, so callers compare only
// the field lists.
std::vector<std::vector<std::string>> FieldsOf(const rtc::testing::ScopedEventCapture& events) {
  std::vector<std::vector<std::string>> fields;
  for (const rtc::testing::CapturedEvent& event : events.Events()) {
    EXPECT_EQ(event.type, "rtcEvent");
    EXPECT_EQ(event.code, 0);
    fields.push_back(event.fields);
  }
  return fields;
}

TEST(VexoGlobalEventMonitorTest, AddressChangeIsReportedOncePerNewPair) {
  VexoGlobalEventMonitor monitor;
  rtc::testing::ScopedEventCapture events;
  // Five reports give three events: each repeat of the last pair is dropped, while a change in
  // either address alone is enough to post.
  monitor.ReportAddressChange("10.0.0.2:5000", "1.2.3.4:3478");
  monitor.ReportAddressChange("10.0.0.2:5000", "1.2.3.4:3478");
  monitor.ReportAddressChange("10.0.0.2:5000", "1.2.3.5:3478");  // second differs
  monitor.ReportAddressChange("10.0.0.3:5000", "1.2.3.5:3478");  // first differs
  monitor.ReportAddressChange("10.0.0.3:5000", "1.2.3.5:3478");
  EXPECT_THAT(FieldsOf(events),
              ElementsAre(ElementsAre("100008", "10.0.0.2:5000", "1.2.3.4:3478", "1004"),
                          ElementsAre("100008", "10.0.0.2:5000", "1.2.3.5:3478", "1004"),
                          ElementsAre("100008", "10.0.0.3:5000", "1.2.3.5:3478", "1004")));
}

TEST(VexoGlobalEventMonitorTest, PortEventsAreNotDeduplicated) {
  VexoGlobalEventMonitor monitor;
  rtc::testing::ScopedEventCapture events;
  // Identical port events are both posted; only address changes are compared with the previous
  // report.
  monitor.ReportPortEvent(-3, "bind failed");
  monitor.ReportPortEvent(-3, "bind failed");
  EXPECT_THAT(FieldsOf(events),
              ElementsAre(ElementsAre("100011", "-3", "bind failed", "1004"),
                          ElementsAre("100011", "-3", "bind failed", "1004")));
}

TEST(VexoGlobalEventMonitorTest, EventCaptureIntervalAndFrameMonitors) {
  VexoGlobalEventMonitor monitor;
  EXPECT_EQ(monitor.GetEventCaptureInterval(), 100000);
  test::ScopedLogCapture log(rtc::LS_INFO);
  monitor.SetEventCaptureInterval(2500);
  EXPECT_EQ(monitor.GetEventCaptureInterval(), 2500);
  EXPECT_TRUE(log.Contains("[EventMonitor] SetEventCaptureInterval:2500"));

  // 4 is one past kDesktopCapture, so the range check returns null instead of indexing past the
  // array.
  EXPECT_EQ(monitor.GetFrameMonitor(static_cast<VexoGlobalEventMonitor::FrameSource>(4)),
            nullptr);
  EXPECT_NE(monitor.GetFrameMonitor(VexoGlobalEventMonitor::kAudioCapture),
            monitor.GetFrameMonitor(VexoGlobalEventMonitor::kDesktopCapture));
}

TEST(VexoGlobalEventMonitorTest, FrameMonitorsAreNamedWhenEnabledByConfiguration) {
  // The hook matters only while the monitor is built, because each frame monitor reads the setting
  // once in its constructor; it is removed right after.
  SetConfigValueHook([](const std::string& key) {
    return key == "monitor_video_capture" ? std::string("true") : std::string();
  });
  VexoGlobalEventMonitor monitor;
  SetConfigValueHook(nullptr);
  const char* const names[] = {"audio_capture", "audio_playout", "camera_capture",
                               "desktop_capture"};
  for (int32_t source = 0; source < 4; ++source) {
    rtc::VAVFrameMonitor* frames =
        monitor.GetFrameMonitor(static_cast<VexoGlobalEventMonitor::FrameSource>(source));
    EXPECT_TRUE(frames->enabled());
    EXPECT_EQ(frames->name(), names[source]);
  }
  // Without the switch every monitor stays off and unnamed.
  VexoGlobalEventMonitor off;
  // Built after the hook was removed, so its monitors were never enabled and SetName left them
  // unnamed.
  EXPECT_FALSE(off.GetFrameMonitor(VexoGlobalEventMonitor::kAudioCapture)->enabled());
}

TEST(VexoDeviceErrorMocTest, OneInstanceWithAllFlagsClear) {
  // Both calls give the same object, and no flag has been set.
  rtc::VexoDeviceErrorMoc* flags = rtc::VexoDeviceErrorMoc::GetInstance();
  EXPECT_EQ(flags, rtc::VexoDeviceErrorMoc::GetInstance());
  EXPECT_FALSE(flags->capture_error.load());
  EXPECT_FALSE(flags->playout_error.load());
  EXPECT_FALSE(flags->reserved_error_1.load());
  EXPECT_FALSE(flags->reserved_error_2.load());
}

// Feeds a frame monitor a script: 'f' a frame, 't' a tick; returns at which
// ticks (1-based over the script) the no-frame handler fired.
std::vector<int> RunScript(rtc::VAVFrameMonitor* monitor, const std::string& script) {
  std::vector<int> fired_at;
  int tick = 0;
  // The handler records the tick count at the moment it fires. It captures locals by reference, so
  // it is removed before they go out of scope.
  monitor->SetNoFrameHandler([&](int32_t value) {
    EXPECT_EQ(value, -1);
    fired_at.push_back(tick);
  });
  for (char step : script) {
    if (step == 'f') {
      monitor->OnFrame();
    } else {
      ++tick;
      monitor->OnTick();
    }
  }
  monitor->SetNoFrameHandler(nullptr);
  return fired_at;
}

TEST(VAVFrameMonitorTest, FiresOnceAfterTenIdleTicks) {
  struct Case {
    const char* name;
    const char* script;
    std::vector<int> fired_at;
  };
  // Traces: twelve idle ticks fire once, at 10, and then stay quiet. Nine idle ticks, a frame and
  // nine more never reach 10. After eight idle ticks and a frame, tick 9 resets the count and
  // ticks 10 to 19 reach 10. A frame after firing rearms: tick 11 resets and tick 21 fires. A
  // frame before every tick keeps the count at 0.
  const Case cases[] = {
      {"ten_idle_ticks_fire_once", "tttttttttttt", {10}},
      {"nine_idle_then_frame_then_nine", "tttttttttfttttttttt", {}},
      // The tick after a frame resets the count, so ten more are needed.
      {"frame_ends_the_idle_run", "ttttttttfttttttttttt", {19}},
      {"frame_after_firing_rearms", "ttttttttttfttttttttttt", {10, 21}},
      {"frames_every_tick_never_fire", "ftftftftftftftftftftftftft", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rtc::VAVFrameMonitor monitor(true);
    monitor.SetName("audio_capture");
    monitor.startMonitor();
    EXPECT_EQ(RunScript(&monitor, c.script), c.fired_at);
  }
}

TEST(VAVFrameMonitorTest, StoppedOrDisabledMonitorsNeverFire) {
  rtc::VAVFrameMonitor never_started(true);
  // Never started, so running_ is false and every tick returns early.
  EXPECT_THAT(RunScript(&never_started, std::string(20, 't')), IsEmpty());

  rtc::VAVFrameMonitor stopped(true);
  stopped.startMonitor();
  stopped.stopMonitor();
  EXPECT_THAT(RunScript(&stopped, std::string(20, 't')), IsEmpty());

  rtc::VAVFrameMonitor disabled(false);
  // Disabled, so startMonitor is ignored and the handler is not even stored.
  disabled.startMonitor();
  EXPECT_FALSE(disabled.running());
  EXPECT_THAT(RunScript(&disabled, std::string(20, 't')), IsEmpty());
}

TEST(VAVFrameMonitorTest, RestartClearsTheIdleCountAndLogs) {
  rtc::VAVFrameMonitor monitor(true);
  monitor.SetName("audio_playout");
  test::ScopedLogCapture log(rtc::LS_INFO);
  monitor.startMonitor();
  EXPECT_THAT(RunScript(&monitor, std::string(10, 't')), ElementsAre(10));
  EXPECT_TRUE(log.Contains("[CFM] frame_monitor no frame:audio_playout"));
  // Restarting is what rearms here: after firing with no frames, fired_ would keep the second run
  // silent.
  monitor.stopMonitor();
  monitor.startMonitor();
  EXPECT_EQ(monitor.idle_ticks(), 0);
  EXPECT_FALSE(monitor.fired());
  EXPECT_THAT(RunScript(&monitor, std::string(10, 't')), ElementsAre(10));
  EXPECT_EQ(log.Count("[CFM] monitor startMonitor:audio_playout"), 2u);
  EXPECT_TRUE(log.Contains("[CFM] monitor stopMonitor:audio_playout"));
}

}  // namespace
