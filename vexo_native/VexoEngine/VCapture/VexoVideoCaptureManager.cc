/*
 * Every public method takes mutex_. The *Locked helpers assume it is held and create sources and
 * capturers lazily on first use. The camera source is shared: both the camera capturer and the
 * custom capturer are built over it, and pushed frames are delivered straight into it. The
 * platform context, external callback and callback flag are kept in the manager, so a rebuilt
 * camera capturer gets them again. ExternalCaptureStats counts pushed frames process-wide under
 * its own mutex, independent of the manager's lock.
 */
#include "vexo_native/VexoEngine/VCapture/VexoVideoCaptureManager.h"

#include <utility>

#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace VexoEngine {

VexoVideoCaptureManager::VexoVideoCaptureManager() = default;

VexoVideoCaptureManager::~VexoVideoCaptureManager() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the camera is stopped here explicitly; the screen and custom capturers stop themselves in
  // their destructors. Capturers go before the source references they deliver into.
  if (camera_capturer_ && camera_capturer_->isRunning()) camera_capturer_->stop();
  screen_capturer_.reset();
  screen_source_ = nullptr;
  custom_capturer_.reset();
  camera_capturer_.reset();
  camera_source_ = nullptr;
  external_frame_callback_ = nullptr;
  platform_context_.reset();
}

void VexoVideoCaptureManager::setPlatformContext(
    std::shared_ptr<vexo::PlatformContext> platformContext) {
  std::lock_guard<std::mutex> lock(mutex_);
  platform_context_ = std::move(platformContext);
  // A running camera keeps its old context. An idle one is rebuilt at once, and
  // CameraCapturerLocked re-applies the stored callback and flag, so the next operation uses the
  // new context.
  if (camera_capturer_ && !camera_capturer_->isRunning()) {
    camera_capturer_.reset();
    CameraCapturerLocked();
  }
}

void VexoVideoCaptureManager::setExternalFrameCallback(ExternalFrameCallback callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  external_frame_callback_ = std::move(callback);
  // The callback is stored even when no capturer exists yet, so a capturer made later still
  // receives it.
  if (camera_capturer_) camera_capturer_->setFrameCallback(external_frame_callback_);
}

void VexoVideoCaptureManager::EnableExternalCallback(bool enable) {
  std::lock_guard<std::mutex> lock(mutex_);
  external_callback_enabled_ = enable;
  RTC_LOG(LS_INFO) << "VexoVideoCaptureManager::EnableExternalCallback enable=" << enable;
  if (camera_capturer_) camera_capturer_->setExternalCallbackEnabled(enable);
}

rtc::scoped_refptr<VVideoTrackSource> VexoVideoCaptureManager::CameraSourceLocked() {
  if (!camera_source_) camera_source_ = VVideoTrackSource::Create(/*is_screencast=*/false);
  return camera_source_;
}

rtc::scoped_refptr<VVideoTrackSource> VexoVideoCaptureManager::ScreenSourceLocked() {
  if (!screen_source_) screen_source_ = VVideoTrackSource::Create(/*is_screencast=*/true);
  return screen_source_;
}

VCameraCapturer* VexoVideoCaptureManager::CameraCapturerLocked() {
  if (!camera_capturer_) {
    camera_capturer_ = std::make_unique<VCameraCapturer>(CameraSourceLocked(), platform_context_);
    if (external_frame_callback_) camera_capturer_->setFrameCallback(external_frame_callback_);
    // Only an enabled flag is pushed into a fresh capturer; false is left at the backend's own
    // default.
    if (external_callback_enabled_) camera_capturer_->setExternalCallbackEnabled(true);
  }
  return camera_capturer_.get();
}

VCameraCapturer* VexoVideoCaptureManager::getCameraCapturer() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The pointer outlives the lock; a later setPlatformContext or the manager's destruction can
  // delete the capturer behind it.
  return CameraCapturerLocked();
}

void VexoVideoCaptureManager::withCameraCapturer(
    const std::function<void(VCameraCapturer&)>& fn) {
  std::lock_guard<std::mutex> lock(mutex_);
  // fn runs with mutex_ held; it must not call back into this manager, because std::mutex is not
  // recursive and the call would deadlock.
  fn(*CameraCapturerLocked());
}

int32_t VexoVideoCaptureManager::startCameraCapture(const VideoCaptureConfig& config) {
  std::lock_guard<std::mutex> lock(mutex_);
  VCameraCapturer* capturer = CameraCapturerLocked();
  if (capturer->isRunning()) {
    RTC_LOG(LS_WARNING) << "Camera capture already running";
    // Answers kCaptureOk rather than the base class's kCaptureWrongState, so repeated starts look
    // successful to callers.
    return kCaptureOk;
  }
  return capturer->start(config);
}

int32_t VexoVideoCaptureManager::stopCameraCapture() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (camera_capturer_ && camera_capturer_->isRunning()) return camera_capturer_->stop();
  return kCaptureOk;
}

bool VexoVideoCaptureManager::isCameraCapturing() {
  std::lock_guard<std::mutex> lock(mutex_);
  return camera_capturer_ && camera_capturer_->isRunning();
}

rtc::scoped_refptr<VVideoTrackSource> VexoVideoCaptureManager::getCameraVideoSource() {
  std::lock_guard<std::mutex> lock(mutex_);
  return CameraSourceLocked();
}

int32_t VexoVideoCaptureManager::startCustomCapture(const VideoCaptureConfig& config) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Built over the camera source, so pushed frames and camera frames feed the same published
  // track.
  if (!custom_capturer_) custom_capturer_ = std::make_unique<VCustomCapturer>(CameraSourceLocked());
  if (custom_capturer_->isRunning()) {
    RTC_LOG(LS_WARNING) << "Custom capture already running";
    return kCaptureOk;
  }
  return custom_capturer_->start(config);
}

bool VexoVideoCaptureManager::isCustomCapturing() {
  std::lock_guard<std::mutex> lock(mutex_);
  return custom_capturer_ && custom_capturer_->isRunning();
}

void VexoVideoCaptureManager::StartCustomCaptureIfIdleLocked() {
  if (!custom_capturer_) custom_capturer_ = std::make_unique<VCustomCapturer>(CameraSourceLocked());
  // Started with a default config, and the start result is ignored; frames are delivered whether
  // or not start succeeded.
  if (!custom_capturer_->isRunning()) custom_capturer_->start(VideoCaptureConfig());
}

int32_t VexoVideoCaptureManager::pushExternalVideoFrame(const vrtc::VideoFrame& frame) {
  // Counted before the lock and before delivery. The buffer variant below counts only after a
  // successful conversion.
  ExternalCaptureStats::Global().OnFrame(frame.width(), frame.height(), rtc::MonotonicMillis());
  std::lock_guard<std::mutex> lock(mutex_);
  StartCustomCaptureIfIdleLocked();
  // camera_source_ is non-null here because StartCustomCaptureIfIdleLocked created it through
  // CameraSourceLocked.
  camera_source_->OnFrame(frame);
  return kCaptureOk;
}

int32_t VexoVideoCaptureManager::PushExternalVideoFrameFromBuffer(const vrtc::VideoFrame& buffer,
                                                                  int32_t value1,
                                                                  int32_t value2) {
  std::lock_guard<std::mutex> lock(mutex_);
  StartCustomCaptureIfIdleLocked();
  vrtc::VideoFrame frame = custom_capturer_->makeFrame(buffer, value1, value2);
  // A frame without a buffer signals failed conversion, including the case where the custom
  // capturer has no backend.
  if (!frame.video_frame_buffer()) {
    RTC_LOG(LS_ERROR) << "PushExternalVideoFrameFromBuffer: ConvertBuffer failed";
    return kCaptureJavaFailed;
  }
  camera_source_->OnFrame(frame);
  ExternalCaptureStats::Global().OnFrame(frame.width(), frame.height(), rtc::MonotonicMillis());
  return kCaptureOk;
}

int32_t VexoVideoCaptureManager::startScreenCapture(const VideoCaptureConfig& config) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!screen_capturer_) {
    // The screen capturer gets its own source, created as a screencast, separate from the camera
    // source.
    screen_capturer_ = std::make_unique<VScreenCapturer>(ScreenSourceLocked(), platform_context_);
  }
  if (screen_capturer_->isRunning()) {
    RTC_LOG(LS_WARNING) << "Screen capture already running";
    return kCaptureOk;
  }
  return screen_capturer_->start(config);
}

int32_t VexoVideoCaptureManager::stopScreenCapture() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (screen_capturer_ && screen_capturer_->isRunning()) return screen_capturer_->stop();
  return kCaptureOk;
}

bool VexoVideoCaptureManager::isScreenCapturing() {
  std::lock_guard<std::mutex> lock(mutex_);
  return screen_capturer_ && screen_capturer_->isRunning();
}

rtc::scoped_refptr<VVideoTrackSource> VexoVideoCaptureManager::getScreenVideoSource() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ScreenSourceLocked();
}

int32_t VexoVideoCaptureManager::setScreenCaptureOrientation(int32_t orientation) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The orientation is not stored, so a call made before startScreenCapture has no effect on a
  // later capture.
  if (!screen_capturer_) return kCaptureNoScreenCapturer;
  return screen_capturer_->setScreenOrientation(orientation);
}

// ---- External capture statistics ----

ExternalCaptureStats& ExternalCaptureStats::Global() {
  // Heap-allocated and never deleted, so the object stays valid even for calls made during static
  // destruction.
  static ExternalCaptureStats* stats = new ExternalCaptureStats();
  return *stats;
}

int64_t ExternalCaptureStats::totalFrames() {
  std::lock_guard<std::mutex> lock(mutex_);
  return total_frames_;
}

void ExternalCaptureStats::OnFrame(int width, int height, int64_t now_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++total_frames_;
  ++interval_frames_;
  width_ = width;
  height_ = height;
  // The first frame only starts the interval. For example, a frame at 1000 ms sets the start time
  // and is already counted in interval_frames_.
  if (interval_start_ms_ == 0) {
    interval_start_ms_ = now_ms;
    return;
  }
  const int64_t elapsed_ms = now_ms - interval_start_ms_;
  if (elapsed_ms < 5000) return;
  const int64_t seconds = elapsed_ms / 1000;
  // For example, with a start at 1000 ms and 151 frames counted by 6000 ms: elapsed is 5000,
  // seconds is 5 and rate is 30. The counter then resets and the next interval starts at 6000.
  const int64_t rate = seconds > 0 ? interval_frames_ / seconds : 0;
  RTC_LOG(LS_INFO) << "[ExtCapture] 总帧数=" << total_frames_ << ", 分辨率=" << width_ << "x"
                   << height_ << ", 区间帧率=" << rate;
  interval_start_ms_ = now_ms;
  interval_frames_ = 0;
}

}  // namespace VexoEngine
