/*
 * Implements the shared start/stop state machine and the camera, screen and custom capturers.
 * start claims the running flag by compare-exchange before it calls doStart, and releases the flag
 * if doStart fails; stop clears the flag before it calls doStop. The camera and screen capturers
 * forward every operation to their platform backend and answer kCaptureNoBackend (or a neutral
 * value) when backend creation failed. The custom capturer treats a missing backend as success.
 * Each destructor stops a running capture, then releases the backend before the source reference.
 */
#include "vexo_native/VexoEngine/VCapture/VVideoCapturer.h"

#include <utility>

#include "rtc_base/logging.h"

namespace VexoEngine {

// If two threads call start at once, only one flips the flag from false to true; the other gets
// kCaptureWrongState and leaves config_ untouched.
int32_t VVideoCapturerBase::start(const VideoCaptureConfig& config) {
  bool expected = false;
  if (!running_.compare_exchange_strong(expected, true)) {
    RTC_LOG(LS_WARNING) << "VVideoCapturerBase::start already running";
    return kCaptureWrongState;
  }
  // Stored before doStart and not reverted on failure, so lastConfig reports the last attempted
  // config.
  config_ = config;
  const int32_t ret = doStart(config);
  if (ret != kCaptureOk) {
    RTC_LOG(LS_ERROR) << "VVideoCapturerBase::doStart failed, ret=" << ret;
    // Clearing the flag lets a later start retry; without it the capturer would stay "running"
    // with nothing captured.
    running_ = false;
  }
  return ret;
}

int32_t VVideoCapturerBase::stop() {
  bool expected = true;
  // The flag is cleared before doStop and is not restored if doStop fails, so isRunning reads
  // false from here on.
  if (running_.compare_exchange_strong(expected, false)) return doStop();
  RTC_LOG(LS_WARNING) << "VVideoCapturerBase::stop not running";
  return kCaptureWrongState;
}

// ---- Camera ----

VCameraCapturer::VCameraCapturer(rtc::scoped_refptr<VVideoTrackSource> source,
                                 std::shared_ptr<vexo::PlatformContext> platformContext)
    : VVideoCapturerBase(kCapturerCamera),
      source_(std::move(source)),
      backend_(ICameraCaptureBackend::Create(std::move(platformContext))) {
  // The capturer is still built without a backend; every forwarding method below checks backend_
  // for null.
  if (!backend_) {
    RTC_LOG(LS_ERROR) << "VCameraCapturer: backend create failed (platform not supported?)";
  }
}

VCameraCapturer::~VCameraCapturer() {
  // Going through stop clears the running flag and lets doStop reach the backend while it still
  // exists. The backend is released before the source because Start handed it a raw source
  // pointer.
  if (isRunning()) stop();
  backend_.reset();
  source_ = nullptr;
}

int32_t VCameraCapturer::doStart(const VideoCaptureConfig& config) {
  if (!backend_) return kCaptureNoBackend;
  // The backend gets only a raw pointer; source_ is what keeps the source alive while capture
  // runs.
  if (!source_) return kCaptureWrongState;
  return backend_->Start(config, source_.get());
}

int32_t VCameraCapturer::doStop() {
  return backend_ ? backend_->Stop() : kCaptureNoBackend;
}

// With no backend, the setters answer kCaptureNoBackend, the queries answer false, and the maximum
// zoom answers 1.0.
int32_t VCameraCapturer::switchCamera(bool front) {
  return backend_ ? backend_->SwitchCamera(front) : kCaptureNoBackend;
}
int32_t VCameraCapturer::setCameraZoomRatio(float ratio) {
  return backend_ ? backend_->SetZoomRatio(ratio) : kCaptureNoBackend;
}
int32_t VCameraCapturer::enableCameraTorch(bool enable) {
  return backend_ ? backend_->EnableTorch(enable) : kCaptureNoBackend;
}
int32_t VCameraCapturer::setCameraFocusPosition(float x, float y) {
  return backend_ ? backend_->SetFocusPosition(x, y) : kCaptureNoBackend;
}
int32_t VCameraCapturer::enableCameraAutoFocus(bool enable) {
  return backend_ ? backend_->EnableAutoFocus(enable) : kCaptureNoBackend;
}
int32_t VCameraCapturer::setCameraDeviceOrientation(int32_t orientation) {
  return backend_ ? backend_->SetDeviceOrientation(orientation) : kCaptureNoBackend;
}
bool VCameraCapturer::isFrontCamera() { return backend_ ? backend_->IsFrontCamera() : false; }
bool VCameraCapturer::isCameraZoomSupported() {
  return backend_ ? backend_->IsZoomSupported() : false;
}
bool VCameraCapturer::isCameraTorchSupported() {
  return backend_ ? backend_->IsTorchSupported() : false;
}
bool VCameraCapturer::isAutoFocusEnabled() {
  return backend_ ? backend_->IsAutoFocusEnabled() : false;
}
float VCameraCapturer::getCameraZoomMaxRatio() {
  return backend_ ? backend_->GetZoomMaxRatio() : 1.0f;
}
int32_t VCameraCapturer::needBeautyEffect(bool need) {
  return backend_ ? backend_->NeedBeautyEffect(need) : kCaptureNoBackend;
}
int32_t VCameraCapturer::setWhitenessLevel(float level) {
  return backend_ ? backend_->SetWhitenessLevel(level) : kCaptureNoBackend;
}
int32_t VCameraCapturer::setBeautyLevel(float level) {
  return backend_ ? backend_->SetBeautyLevel(level) : kCaptureNoBackend;
}
int32_t VCameraCapturer::setToneLevel(float level) {
  return backend_ ? backend_->SetToneLevel(level) : kCaptureNoBackend;
}
void VCameraCapturer::setFrameCallback(ExternalFrameCallback callback) {
  // Without a backend the callback is dropped; the manager re-applies its stored callback whenever
  // it builds a new camera capturer.
  if (backend_) backend_->SetFrameCallback(std::move(callback));
}
void VCameraCapturer::setExternalCallbackEnabled(bool enabled) {
  if (backend_) backend_->SetExternalCallbackEnabled(enabled);
}

// ---- Screen ----

VScreenCapturer::VScreenCapturer(rtc::scoped_refptr<VVideoTrackSource> source,
                                 std::shared_ptr<vexo::PlatformContext> platformContext)
    : VVideoCapturerBase(kCapturerScreen),
      source_(std::move(source)),
      backend_(IScreenCaptureBackend::Create(std::move(platformContext))) {
  if (!backend_) {
    RTC_LOG(LS_ERROR) << "VScreenCapturer: backend create failed (platform not supported?)";
  }
}

VScreenCapturer::~VScreenCapturer() {
  if (isRunning()) stop();
  backend_.reset();
  source_ = nullptr;
}

// Same rules as the camera: no backend gives kCaptureNoBackend, no source gives
// kCaptureWrongState.
int32_t VScreenCapturer::doStart(const VideoCaptureConfig& config) {
  if (!backend_) return kCaptureNoBackend;
  if (!source_) return kCaptureWrongState;
  return backend_->Start(config, source_.get());
}

int32_t VScreenCapturer::doStop() {
  return backend_ ? backend_->Stop() : kCaptureNoBackend;
}

int32_t VScreenCapturer::setScreenOrientation(int32_t orientation) {
  return backend_ ? backend_->SetScreenOrientation(orientation) : kCaptureNoBackend;
}

// ---- Custom ----

VCustomCapturer::VCustomCapturer(rtc::scoped_refptr<VVideoTrackSource> source)
    : VVideoCapturerBase(kCapturerCustom),
      source_(std::move(source)),
      backend_(ICustomCaptureBackend::Create()) {}

VCustomCapturer::~VCustomCapturer() {
  if (isRunning()) stop();
  backend_.reset();
  source_ = nullptr;
}

// A source is required, but the backend is optional: with none, start succeeds and frames reach
// the source only through the manager's push calls.
int32_t VCustomCapturer::doStart(const VideoCaptureConfig& config) {
  if (!source_) return kCaptureWrongState;
  if (backend_) {
    const int32_t ret = backend_->Start(config);
    if (ret != kCaptureOk) return ret;
  }
  return kCaptureOk;
}

int32_t VCustomCapturer::doStop() {
  // The backend's Stop result is ignored, so stopping always reports kCaptureOk.
  if (backend_) backend_->Stop();
  return kCaptureOk;
}

vrtc::VideoFrame VCustomCapturer::makeFrame(const vrtc::VideoFrame& buffer, int32_t value1,
                                            int32_t value2) {
  if (backend_) return backend_->ConvertBuffer(buffer, value1, value2);
  // The returned frame has no buffer, which the caller checks to detect failure.
  return EmptyVideoFrame();
}

}  // namespace VexoEngine
