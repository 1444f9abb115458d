// VexoEngine::VexoVideoCaptureManager: the engine's one owner of local video
// production. It holds the camera, screen and custom capturers and the two
// sources they deliver into: the camera source (shared by the camera and the
// application's pushed frames) and the screen source. The room takes the
// sources to make its published tracks.
//
//   VexoEngine::VexoVideoCaptureManager manager;
//   manager.setPlatformContext(platform);
//   manager.startCameraCapture(config);
//   auto source = manager.getCameraVideoSource();   // for the published track
//   manager.withCameraCapturer([](VexoEngine::VCameraCapturer& c) { c.switchCamera(false); });
//
// One mutex serialises every operation. Camera, beauty and query calls come
// from application threads while setPlatformContext may replace an idle
// camera capturer, so they go through withCameraCapturer, which runs them
// under that mutex; getCameraCapturer's pointer is only safe while no other
// thread replaces the platform context.
#ifndef VEXO_NATIVE_VEXOENGINE_VCAPTURE_VEXOVIDEOCAPTUREMANAGER_H_
#define VEXO_NATIVE_VEXOENGINE_VCAPTURE_VEXOVIDEOCAPTUREMANAGER_H_

#include <stdint.h>

#include <functional>
#include <memory>
#include <mutex>

#include "api/scoped_refptr.h"
#include "api/video/video_frame.h"
#include "vexo_native/VexoEngine/VCapture/VVideoCapturer.h"
#include "vexo_native/VexoEngine/VCapture/VVideoTrackSource.h"
#include "vexo_native/VexoEngine/VCapture/VideoCaptureBackend.h"

namespace VexoEngine {

class VexoVideoCaptureManager {
 public:
  VexoVideoCaptureManager();
  ~VexoVideoCaptureManager();

  // Rebuilds an idle camera capturer over the new context.
  void setPlatformContext(std::shared_ptr<vexo::PlatformContext> platformContext);
  void setExternalFrameCallback(ExternalFrameCallback callback);
  void EnableExternalCallback(bool enable);

  // Made when missing. Prefer withCameraCapturer from application threads.
  VCameraCapturer* getCameraCapturer();
  // Runs `fn` on the camera capturer (made when missing) under the mutex.
  void withCameraCapturer(const std::function<void(VCameraCapturer&)>& fn);

  // 0 (with a warning) when already running.
  int32_t startCameraCapture(const VideoCaptureConfig& config);
  int32_t stopCameraCapture();
  bool isCameraCapturing();
  rtc::scoped_refptr<VVideoTrackSource> getCameraVideoSource();

  int32_t startCustomCapture(const VideoCaptureConfig& config);
  bool isCustomCapturing();
  // Starts the custom capture when it does not run and delivers into the
  // camera source; 0.
  int32_t pushExternalVideoFrame(const vrtc::VideoFrame& frame);
  // -1 when the custom backend cannot convert the buffer.
  int32_t PushExternalVideoFrameFromBuffer(const vrtc::VideoFrame& buffer, int32_t value1,
                                           int32_t value2);

  int32_t startScreenCapture(const VideoCaptureConfig& config);
  int32_t stopScreenCapture();
  bool isScreenCapturing();
  rtc::scoped_refptr<VVideoTrackSource> getScreenVideoSource();
  // -7 when no screen capturer exists.
  int32_t setScreenCaptureOrientation(int32_t orientation);

 private:
  VCameraCapturer* CameraCapturerLocked();
  rtc::scoped_refptr<VVideoTrackSource> CameraSourceLocked();
  rtc::scoped_refptr<VVideoTrackSource> ScreenSourceLocked();
  void StartCustomCaptureIfIdleLocked();

  std::mutex mutex_;
  std::shared_ptr<vexo::PlatformContext> platform_context_;
  bool external_callback_enabled_ = false;
  ExternalFrameCallback external_frame_callback_;
  rtc::scoped_refptr<VVideoTrackSource> camera_source_;
  std::unique_ptr<VCameraCapturer> camera_capturer_;
  std::unique_ptr<VCustomCapturer> custom_capturer_;
  rtc::scoped_refptr<VVideoTrackSource> screen_source_;
  std::unique_ptr<VScreenCapturer> screen_capturer_;
};

// Counts the application's pushed frames for the whole process and writes
// an "[ExtCapture]" line at most every 5000 ms with the interval's frame
// rate. Safe from any thread.
class ExternalCaptureStats {
 public:
  // `now_ms`: a monotonic clock in milliseconds.
  void OnFrame(int width, int height, int64_t now_ms);
  int64_t totalFrames();

  // The process-wide counters the manager feeds (monotonic clock).
  static ExternalCaptureStats& Global();

 private:
  std::mutex mutex_;
  int64_t total_frames_ = 0;
  int64_t interval_frames_ = 0;
  int width_ = 0;
  int height_ = 0;
  int64_t interval_start_ms_ = 0;
};

}  // namespace VexoEngine

#endif  // VEXO_NATIVE_VEXOENGINE_VCAPTURE_VEXOVIDEOCAPTUREMANAGER_H_
