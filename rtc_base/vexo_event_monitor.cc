/*
 * Implements per-source frame watchdogs that count idle statistics ticks and call a handler once a
 * source goes quiet. It also makes a device-error flag holder lazily. A process-wide monitor owns
 * four watchdogs, posts deduplicated address-change events and plain port events through
 * PostRtcEvent, and stores the capture interval.
 */
#include "rtc_base/vexo_event_monitor.h"

#include <utility>
#include <vector>

#include "rtc_base/logging.h"
#include "rtc_base/process_hooks.h"

namespace rtc {

// Only the exact text "true" enables the monitor, and the setting is read once here, at
// construction.
VAVFrameMonitor::VAVFrameMonitor()
    : VAVFrameMonitor(GetConfigValue("monitor_video_capture") == "true") {}

VAVFrameMonitor::VAVFrameMonitor(bool enabled) : enabled_(enabled) {}

VAVFrameMonitor::~VAVFrameMonitor() = default;

void VAVFrameMonitor::SetName(const std::string& name) {
  if (!enabled_.load()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  name_ = name;
}

std::string VAVFrameMonitor::name() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return name_;
}

void VAVFrameMonitor::SetNoFrameHandler(std::function<void(int32_t)> handler) {
  if (!enabled_.load()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  no_frame_handler_ = std::move(handler);
}

void VAVFrameMonitor::startMonitor() {
  if (!enabled_.load()) return;
  RTC_LOG(LS_INFO) << "[CFM] monitor startMonitor:" << name();
  // The counters and fired_ are cleared before running_ is stored, so a tick that sees the monitor
  // running finds a fresh idle count.
  frame_seen_.store(0);
  idle_ticks_.store(0);
  fired_.store(false);
  running_.store(true);
}

void VAVFrameMonitor::stopMonitor() {
  if (!enabled_.load()) return;
  RTC_LOG(LS_INFO) << "[CFM] monitor stopMonitor:" << name();
  // Only running_ is cleared; counts and fired_ stay until the next startMonitor.
  running_.store(false);
}

void VAVFrameMonitor::OnFrame() {
  if (!enabled_.load()) return;
  frame_seen_.store(1);
  // Clearing fired_ rearms a monitor that already fired; the next tick then restarts the idle
  // count.
  fired_.store(false);
}

void VAVFrameMonitor::OnTick() {
  if (!enabled_.load() || !running_.load() || fired_.load()) return;
  // A tick with no frame since the last one adds one idle tick; a tick after a frame resets the
  // count to 0 and consumes the frame. Example: eight idle ticks and then a frame; the next tick
  // sets 0, and ten more idle ticks reach the threshold.
  if (frame_seen_.load() == 0) {
    idle_ticks_.fetch_add(1);
  } else {
    idle_ticks_.store(0);
    frame_seen_.store(0);
  }
  if (idle_ticks_.load() < idle_threshold_.load()) return;
  // fired_ keeps later ticks out until OnFrame or startMonitor clears it. The handler runs with
  // mutex_ held, so it must not call SetName, SetNoFrameHandler or name() on this monitor.
  fired_.store(true);
  std::lock_guard<std::mutex> lock(mutex_);
  RTC_LOG(LS_INFO) << "[CFM] frame_monitor no frame:" << name_;
  if (no_frame_handler_) no_frame_handler_(-1);
}

VexoDeviceErrorMoc* VexoDeviceErrorMoc::GetInstance() {
  static std::atomic<VexoDeviceErrorMoc*> instance{nullptr};
  static std::mutex mutex;
  // Double-checked creation. An acquire load serves the common path; the mutex and the relaxed
  // recheck stop two threads from both creating; and the release store publishes a fully built
  // object, which is never deleted.
  VexoDeviceErrorMoc* flags = instance.load(std::memory_order_acquire);
  if (flags == nullptr) {
    std::lock_guard<std::mutex> lock(mutex);
    flags = instance.load(std::memory_order_relaxed);
    if (flags == nullptr) {
      flags = new VexoDeviceErrorMoc();
      instance.store(flags, std::memory_order_release);
    }
  }
  return flags;
}

}  // namespace rtc

VexoGlobalEventMonitor* VexoGlobalEventMonitor::GetInstance() {
  static std::atomic<VexoGlobalEventMonitor*> instance{nullptr};
  static std::mutex mutex;
  VexoGlobalEventMonitor* monitor = instance.load(std::memory_order_acquire);
  if (monitor == nullptr) {
    std::lock_guard<std::mutex> lock(mutex);
    monitor = instance.load(std::memory_order_relaxed);
    if (monitor == nullptr) {
      monitor = new VexoGlobalEventMonitor();
      instance.store(monitor, std::memory_order_release);
    }
  }
  return monitor;
}

VexoGlobalEventMonitor::VexoGlobalEventMonitor() {
  static const char* const kNames[] = {"audio_capture", "audio_playout", "camera_capture",
                                       "desktop_capture"};
  // Each frame monitor read the configuration when it was default-constructed, so SetName only
  // takes effect on the enabled ones.
  for (int i = 0; i < 4; ++i) frame_monitors_[i].SetName(kNames[i]);
}

VexoGlobalEventMonitor::~VexoGlobalEventMonitor() = default;

void VexoGlobalEventMonitor::ReportAddressChange(const std::string& first,
                                                 const std::string& second) {
  // Compare, post and remember happen under one lock, so two threads reporting the same new pair
  // post it once.
  std::lock_guard<std::mutex> lock(pair_mutex_);
  if (first == last_first_ && second == last_second_) return;
  std::vector<std::string> fields = {"100008", first, second, "1004"};
  PostRtcEvent("rtcEvent", 0, fields);
  last_first_ = first;
  last_second_ = second;
}

void VexoGlobalEventMonitor::ReportPortEvent(int32_t code, const std::string& text) {
  std::vector<std::string> fields = {"100011", std::to_string(code), text, "1004"};
  PostRtcEvent("rtcEvent", 0, fields);
}

void VexoGlobalEventMonitor::SetEventCaptureInterval(int32_t value) {
  event_capture_interval_.store(value);
  RTC_LOG(LS_INFO) << "[EventMonitor] SetEventCaptureInterval:" << value;
}

rtc::VAVFrameMonitor* VexoGlobalEventMonitor::GetFrameMonitor(FrameSource source) {
  // Guards casts from other integers, such as 4 or a negative value, before indexing the
  // four-element array.
  if (source < kAudioCapture || source > kDesktopCapture) return nullptr;
  return &frame_monitors_[source];
}
