// The three capture backends the capturers delegate to: a camera and a
// screen backend that drive the platform's capture object and deliver into a
// sink, and a custom backend for frames the application pushes. Statuses are
// 0 success, -1 a platform (Java) call failed, -2 wrong state, -6 no backend
// or no platform object.
//
//   std::unique_ptr<VexoEngine::ICameraCaptureBackend> camera =
//       VexoEngine::ICameraCaptureBackend::Create(platform_context);
//   if (camera) camera->Start(config, source);   // source: a frame sink
//
// Create makes the platform's backends (on Android those of
// system_wrappers/android/android_capture_backends.h). Tests replace them
// with SetCaptureBackendMakers.
#ifndef VEXO_NATIVE_VEXOENGINE_VCAPTURE_VIDEOCAPTUREBACKEND_H_
#define VEXO_NATIVE_VEXOENGINE_VCAPTURE_VIDEOCAPTUREBACKEND_H_

#include <stdint.h>

#include <functional>
#include <memory>

#include "api/video/video_frame.h"
#include "api/video/video_source_interface.h"
#include "vexo_native/VexoEngine/VContext/IRtcContext.h"
#include "vexo_native/VexoEngine/VEngine/IRtcEngine.h"

namespace VexoEngine {

constexpr int32_t kCaptureOk = 0;
constexpr int32_t kCaptureJavaFailed = -1;
constexpr int32_t kCaptureWrongState = -2;
constexpr int32_t kCaptureNoBackend = -6;
constexpr int32_t kCaptureNoScreenCapturer = -7;

using VideoFrameSink = rtc::VideoSinkInterface<vrtc::VideoFrame>;
// Hands a captured frame to the application; true when it took the frame.
using ExternalFrameCallback = std::function<bool(const VideoFrameData&)>;

class ICameraCaptureBackend {
 public:
  virtual ~ICameraCaptureBackend() = default;
  // `sink` is borrowed until Stop.
  virtual int32_t Start(const VideoCaptureConfig& config, VideoFrameSink* sink) = 0;
  virtual int32_t Stop() = 0;
  virtual bool IsRunning() = 0;
  virtual int32_t SwitchCamera(bool front) = 0;
  virtual int32_t SetZoomRatio(float ratio) = 0;
  virtual int32_t EnableTorch(bool enable) = 0;
  virtual int32_t SetFocusPosition(float x, float y) = 0;
  virtual int32_t EnableAutoFocus(bool enable) = 0;
  virtual int32_t SetDeviceOrientation(int32_t orientation) = 0;
  virtual int32_t ChangeCaptureFormat(int32_t width, int32_t height, int32_t frameRate) = 0;
  virtual bool IsFrontCamera() = 0;
  virtual bool IsZoomSupported() = 0;
  virtual bool IsTorchSupported() = 0;
  virtual bool IsAutoFocusEnabled() = 0;
  virtual float GetZoomMaxRatio() = 0;
  virtual int32_t NeedBeautyEffect(bool need) = 0;
  virtual int32_t SetWhitenessLevel(float level) = 0;
  virtual int32_t SetBeautyLevel(float level) = 0;
  virtual int32_t SetToneLevel(float level) = 0;
  virtual void SetFrameCallback(ExternalFrameCallback callback) = 0;
  virtual void SetExternalCallbackEnabled(bool enabled) = 0;

  // Null when the platform has no camera backend.
  static std::unique_ptr<ICameraCaptureBackend> Create(
      std::shared_ptr<vexo::PlatformContext> platformContext);
};

class IScreenCaptureBackend {
 public:
  virtual ~IScreenCaptureBackend() = default;
  virtual int32_t Start(const VideoCaptureConfig& config, VideoFrameSink* sink) = 0;
  virtual int32_t Stop() = 0;
  virtual bool IsRunning() = 0;
  virtual int32_t SetScreenOrientation(int32_t orientation) = 0;
  // The platform's screen-projection grant; opaque here.
  virtual int32_t SetMediaProjectionData(void* projectionData) = 0;

  static std::unique_ptr<IScreenCaptureBackend> Create(
      std::shared_ptr<vexo::PlatformContext> platformContext);
};

class ICustomCaptureBackend {
 public:
  virtual ~ICustomCaptureBackend() = default;
  virtual int32_t Start(const VideoCaptureConfig& config) = 0;
  virtual int32_t Stop() = 0;
  // A frame made from a platform buffer; a frame without buffer when the
  // buffer cannot be converted.
  virtual vrtc::VideoFrame ConvertBuffer(const vrtc::VideoFrame& buffer, int32_t value1,
                                         int32_t value2) = 0;

  static std::unique_ptr<ICustomCaptureBackend> Create();
};

// Replaces the backends Create makes; empty members restore the platform's.
struct CaptureBackendMakers {
  std::function<std::unique_ptr<ICameraCaptureBackend>(std::shared_ptr<vexo::PlatformContext>)>
      camera;
  std::function<std::unique_ptr<IScreenCaptureBackend>(std::shared_ptr<vexo::PlatformContext>)>
      screen;
  std::function<std::unique_ptr<ICustomCaptureBackend>()> custom;
};
void SetCaptureBackendMakers(CaptureBackendMakers makers);

// A frame that has no buffer: what a failed conversion gives.
vrtc::VideoFrame EmptyVideoFrame();

}  // namespace VexoEngine

#endif  // VEXO_NATIVE_VEXOENGINE_VCAPTURE_VIDEOCAPTUREBACKEND_H_
