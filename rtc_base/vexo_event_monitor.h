// Process-wide watchers that report what they see through the event hook
// (rtc_base/process_hooks.h).
//
// VexoGlobalEventMonitor raises the address-change (100008) and port
// (100011) events of the ICE layer, keeps the event-capture interval the room
// client sets and holds one frame monitor per media source:
//
//   VexoGlobalEventMonitor* monitor = VexoGlobalEventMonitor::GetInstance();
//   monitor->ReportAddressChange("192.168.1.2:5000", "10.0.0.1:3478");
//   rtc::VAVFrameMonitor* mic =
//       monitor->GetFrameMonitor(VexoGlobalEventMonitor::kAudioCapture);
//   mic->startMonitor();       // when a room is joined
//   mic->OnFrame();            // audio thread, per frame
//   mic->OnTick();             // statistics tick; fires after 10 idle ticks
//
// rtc::VexoDeviceErrorMoc carries device-error flags the audio device buffer
// consults before delivering or requesting audio.
#ifndef RTC_BASE_VEXO_EVENT_MONITOR_H_
#define RTC_BASE_VEXO_EVENT_MONITOR_H_

#include <stdint.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

namespace rtc {

// Notices a media source that stops delivering frames while it is expected
// to: after `kIdleThreshold` consecutive ticks without a frame the no-frame
// handler is called once with -1, and again only after a frame arrived or
// the monitor was restarted. Frames and ticks may come from different
// threads.
class VAVFrameMonitor {
 public:
  static constexpr int32_t kIdleThreshold = 10;

  // Enabled exactly when the key-lookup hook answers "monitor_video_capture"
  // with "true".
  VAVFrameMonitor();
  explicit VAVFrameMonitor(bool enabled);
  virtual ~VAVFrameMonitor();
  VAVFrameMonitor(const VAVFrameMonitor&) = delete;
  VAVFrameMonitor& operator=(const VAVFrameMonitor&) = delete;

  // Every operation does nothing while the monitor is disabled.
  void SetName(const std::string& name);
  void SetNoFrameHandler(std::function<void(int32_t)> handler);
  void startMonitor();
  void stopMonitor();
  void OnFrame();
  void OnTick();

  bool enabled() const { return enabled_.load(); }
  bool running() const { return running_.load(); }
  bool fired() const { return fired_.load(); }
  int32_t idle_ticks() const { return idle_ticks_.load(); }
  std::string name() const;

 private:
  std::atomic<int32_t> frame_seen_{0};
  std::atomic<int32_t> idle_ticks_{0};
  std::atomic<int32_t> idle_threshold_{kIdleThreshold};
  std::atomic<bool> running_{false};
  std::atomic<bool> fired_{false};
  mutable std::mutex mutex_;
  std::function<void(int32_t)> no_frame_handler_;
  std::string name_;
  std::atomic<bool> enabled_{false};
};

// Four device-error flags, all false; nothing in the library sets them. The
// audio device buffer skips delivering recorded audio while the capture flag
// is set and skips a playout request while the playout flag is set.
class VexoDeviceErrorMoc {
 public:
  // The process instance, made on first use; never destroyed.
  static VexoDeviceErrorMoc* GetInstance();

  VexoDeviceErrorMoc() = default;
  virtual ~VexoDeviceErrorMoc() = default;

  std::atomic<bool> capture_error{false};
  std::atomic<bool> playout_error{false};
  std::atomic<bool> reserved_error_1{false};
  std::atomic<bool> reserved_error_2{false};
};

}  // namespace rtc

class VexoGlobalEventMonitor {
 public:
  enum FrameSource : int32_t {
    kAudioCapture = 0,
    kAudioPlayout = 1,
    kCameraCapture = 2,
    kDesktopCapture = 3,
  };

  // The process instance, made on first use; never destroyed.
  static VexoGlobalEventMonitor* GetInstance();

  // Names the four frame monitors "audio_capture", "audio_playout",
  // "camera_capture" and "desktop_capture".
  VexoGlobalEventMonitor();
  virtual ~VexoGlobalEventMonitor();
  VexoGlobalEventMonitor(const VexoGlobalEventMonitor&) = delete;
  VexoGlobalEventMonitor& operator=(const VexoGlobalEventMonitor&) = delete;

  // Raises "rtcEvent" {"100008", first, second, "1004"} when the pair differs
  // from the last one reported; an unchanged pair raises nothing.
  void ReportAddressChange(const std::string& first, const std::string& second);
  // Raises "rtcEvent" {"100011", code, text, "1004"}.
  void ReportPortEvent(int32_t code, const std::string& text);

  void SetEventCaptureInterval(int32_t value);
  int32_t GetEventCaptureInterval() const { return event_capture_interval_.load(); }

  // Null for a value outside FrameSource.
  rtc::VAVFrameMonitor* GetFrameMonitor(FrameSource source);

  // The sinks attached to video tracks, process-wide; tracks add and
  // subtract as sinks come and go (negative `delta`).
  void AddVideoSinks(int32_t delta) { video_sink_count_.fetch_add(delta); }
  int32_t video_sink_count() const { return video_sink_count_.load(); }

 private:
  rtc::VAVFrameMonitor frame_monitors_[4];
  std::mutex pair_mutex_;
  std::string last_first_;
  std::string last_second_;
  std::atomic<int32_t> event_capture_interval_{100000};
  std::atomic<int32_t> video_sink_count_{0};
};

#endif  // RTC_BASE_VEXO_EVENT_MONITOR_H_
