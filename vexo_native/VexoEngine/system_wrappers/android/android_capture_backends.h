// The Android capture backends: the camera and screen backends drive the
// platform context's Java capture object (com/norvane/vexo/internal/
// VideoCapturerDevice) by method name through JNI and connect the native
// video source it feeds to the capturer's track source; the custom backend
// has nothing to drive (the application pushes its frames).
//
//   auto camera = VexoEngine::CreateAndroidCameraBackend(platform_context);
//   camera->Start(config, sink);   // Java "init"(source, "front", w, h, fps)
//   camera->SwitchCamera(false);   // "init" again with "back"
//   camera->Stop();                // Java "stopCapture"
//
// No lock: the capture manager serialises the calls. Every Java call uses the
// calling thread's environment (attached when needed) and never leaves a
// Java exception pending.
#ifndef VEXO_NATIVE_VEXOENGINE_SYSTEM_WRAPPERS_ANDROID_ANDROID_CAPTURE_BACKENDS_H_
#define VEXO_NATIVE_VEXOENGINE_SYSTEM_WRAPPERS_ANDROID_ANDROID_CAPTURE_BACKENDS_H_

#include <stdint.h>

#include <memory>

#include "api/scoped_refptr.h"
#include "jni/video/java_video_source.h"
#include "vexo_native/VexoEngine/VCapture/VideoCaptureBackend.h"

namespace VexoEngine {

// Capture size of a resolution level (0..4; anything else 1280x720).
struct CaptureSize {
  int32_t width;
  int32_t height;
};
CaptureSize CaptureSizeForLevel(int32_t level);

class AndroidCameraBackend : public ICameraCaptureBackend {
 public:
  explicit AndroidCameraBackend(std::shared_ptr<vexo::PlatformContext> platformContext);
  ~AndroidCameraBackend() override;

  int32_t Start(const VideoCaptureConfig& config, VideoFrameSink* sink) override;
  int32_t Stop() override;
  bool IsRunning() override { return running_; }
  int32_t SwitchCamera(bool front) override;
  int32_t SetZoomRatio(float ratio) override;
  int32_t EnableTorch(bool enable) override;
  int32_t SetFocusPosition(float x, float y) override;
  int32_t EnableAutoFocus(bool enable) override;
  int32_t SetDeviceOrientation(int32_t orientation) override;
  int32_t ChangeCaptureFormat(int32_t width, int32_t height, int32_t frameRate) override;
  bool IsFrontCamera() override { return front_camera_; }
  bool IsZoomSupported() override;
  bool IsTorchSupported() override { return true; }
  bool IsAutoFocusEnabled() override;
  float GetZoomMaxRatio() override;
  int32_t NeedBeautyEffect(bool need) override;
  int32_t SetWhitenessLevel(float level) override;
  int32_t SetBeautyLevel(float level) override;
  int32_t SetToneLevel(float level) override;
  void SetFrameCallback(ExternalFrameCallback) override {}
  void SetExternalCallbackEnabled(bool) override {}

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  int32_t frameRate() const { return frame_rate_; }

 private:
  bool HasJavaCapturer() const;
  void ReleaseSource();

  std::shared_ptr<vexo::PlatformContext> platform_context_;
  rtc::scoped_refptr<vrtc::JavaVideoTrackSourceInterface> java_video_source_;
  VideoFrameSink* sink_ = nullptr;
  bool front_camera_ = true;
  bool running_ = false;
  int32_t width_ = 1280;
  int32_t height_ = 720;
  int32_t frame_rate_ = 25;
};

class AndroidScreenBackend : public IScreenCaptureBackend {
 public:
  explicit AndroidScreenBackend(std::shared_ptr<vexo::PlatformContext> platformContext);
  ~AndroidScreenBackend() override;

  int32_t Start(const VideoCaptureConfig& config, VideoFrameSink* sink) override;
  int32_t Stop() override;
  bool IsRunning() override { return running_; }
  int32_t SetScreenOrientation(int32_t orientation) override;
  int32_t SetMediaProjectionData(void* projectionData) override;

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  int32_t frameRate() const { return frame_rate_; }

 private:
  void ReleaseSource();

  std::shared_ptr<vexo::PlatformContext> platform_context_;
  rtc::scoped_refptr<vrtc::JavaVideoTrackSourceInterface> java_video_source_;
  VideoFrameSink* sink_ = nullptr;
  bool running_ = false;
  int32_t width_ = 1280;
  int32_t height_ = 720;
  int32_t frame_rate_ = 25;
};

class AndroidCustomBackend : public ICustomCaptureBackend {
 public:
  int32_t Start(const VideoCaptureConfig& config) override;
  int32_t Stop() override;
  // Platform buffers cannot be converted here: always a frame without buffer.
  vrtc::VideoFrame ConvertBuffer(const vrtc::VideoFrame& buffer, int32_t value1,
                                 int32_t value2) override;
};

std::unique_ptr<ICameraCaptureBackend> CreateAndroidCameraBackend(
    std::shared_ptr<vexo::PlatformContext> platformContext);
std::unique_ptr<IScreenCaptureBackend> CreateAndroidScreenBackend(
    std::shared_ptr<vexo::PlatformContext> platformContext);
std::unique_ptr<ICustomCaptureBackend> CreateAndroidCustomBackend();

}  // namespace VexoEngine

#endif  // VEXO_NATIVE_VEXOENGINE_SYSTEM_WRAPPERS_ANDROID_ANDROID_CAPTURE_BACKENDS_H_
