// The capturers of the capture manager: a common start/stop state machine
// (VVideoCapturerBase) and the camera, screen and custom capturers, each of
// which delivers into its video track source through a platform backend
// (VCapture/VideoCaptureBackend.h).
//
//   VexoEngine::VCameraCapturer camera(source, platform_context);
//   camera.start(config);        // -2 when already running
//   camera.switchCamera(false);  // -6 without a backend
//   camera.stop();
//
// start and stop may race from different threads: the running flag changes
// atomically, so only one of them wins. The forwarding operations have no
// lock of their own; the capture manager serialises them.
#ifndef VEXO_NATIVE_VEXOENGINE_VCAPTURE_VVIDEOCAPTURER_H_
#define VEXO_NATIVE_VEXOENGINE_VCAPTURE_VVIDEOCAPTURER_H_

#include <stdint.h>

#include <atomic>
#include <memory>

#include "api/scoped_refptr.h"
#include "vexo_native/VexoEngine/VCapture/VVideoTrackSource.h"
#include "vexo_native/VexoEngine/VCapture/VideoCaptureBackend.h"

namespace VexoEngine {

constexpr int32_t kCapturerCamera = 0;
constexpr int32_t kCapturerScreen = 2;
constexpr int32_t kCapturerCustom = 99;

class VVideoCapturerBase {
 public:
  explicit VVideoCapturerBase(int32_t type) : type_(type) {}
  virtual ~VVideoCapturerBase() = default;

  // -2 when already running; otherwise doStart's status, idle again when it
  // failed.
  int32_t start(const VideoCaptureConfig& config);
  // -2 when not running; otherwise doStop's status.
  int32_t stop();
  bool isRunning() const { return running_.load(); }
  int32_t type() const { return type_; }
  VideoCaptureConfig lastConfig() const { return config_; }

 protected:
  virtual int32_t doStart(const VideoCaptureConfig& config) = 0;
  virtual int32_t doStop() = 0;

 private:
  std::atomic<bool> running_{false};
  VideoCaptureConfig config_;
  const int32_t type_;
};

class VCameraCapturer : public VVideoCapturerBase {
 public:
  VCameraCapturer(rtc::scoped_refptr<VVideoTrackSource> source,
                  std::shared_ptr<vexo::PlatformContext> platformContext);
  ~VCameraCapturer() override;

  int32_t switchCamera(bool front);
  int32_t setCameraZoomRatio(float ratio);
  int32_t enableCameraTorch(bool enable);
  int32_t setCameraFocusPosition(float x, float y);
  int32_t enableCameraAutoFocus(bool enable);
  int32_t setCameraDeviceOrientation(int32_t orientation);
  bool isFrontCamera();
  bool isCameraZoomSupported();
  bool isCameraTorchSupported();
  bool isAutoFocusEnabled();
  float getCameraZoomMaxRatio();
  int32_t needBeautyEffect(bool need);
  int32_t setWhitenessLevel(float level);
  int32_t setBeautyLevel(float level);
  int32_t setToneLevel(float level);
  void setFrameCallback(ExternalFrameCallback callback);
  void setExternalCallbackEnabled(bool enabled);

  bool hasBackend() const { return backend_ != nullptr; }

 protected:
  int32_t doStart(const VideoCaptureConfig& config) override;
  int32_t doStop() override;

 private:
  rtc::scoped_refptr<VVideoTrackSource> source_;
  std::unique_ptr<ICameraCaptureBackend> backend_;
};

class VScreenCapturer : public VVideoCapturerBase {
 public:
  VScreenCapturer(rtc::scoped_refptr<VVideoTrackSource> source,
                  std::shared_ptr<vexo::PlatformContext> platformContext);
  ~VScreenCapturer() override;

  int32_t setScreenOrientation(int32_t orientation);

 protected:
  int32_t doStart(const VideoCaptureConfig& config) override;
  int32_t doStop() override;

 private:
  rtc::scoped_refptr<VVideoTrackSource> source_;
  std::unique_ptr<IScreenCaptureBackend> backend_;
};

class VCustomCapturer : public VVideoCapturerBase {
 public:
  explicit VCustomCapturer(rtc::scoped_refptr<VVideoTrackSource> source);
  ~VCustomCapturer() override;

  // The backend's conversion of `buffer`; a frame without buffer when there
  // is no backend.
  vrtc::VideoFrame makeFrame(const vrtc::VideoFrame& buffer, int32_t value1, int32_t value2);

 protected:
  int32_t doStart(const VideoCaptureConfig& config) override;
  int32_t doStop() override;

 private:
  rtc::scoped_refptr<VVideoTrackSource> source_;
  std::unique_ptr<ICustomCaptureBackend> backend_;
};

}  // namespace VexoEngine

#endif  // VEXO_NATIVE_VEXOENGINE_VCAPTURE_VVIDEOCAPTURER_H_
