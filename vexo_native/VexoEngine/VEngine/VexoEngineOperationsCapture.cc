// The engine's capture and camera operations, run on the caller's thread
// against the capture manager, and the operations this engine does not
// implement (one warning each).
#include <functional>
#include <memory>
#include <mutex>

#include "rtc_base/logging.h"
#include "vexo_native/VexoEngine/VCapture/CaptureSourceProvider.h"
#include "vexo_native/VexoEngine/VCapture/VexoVideoCaptureManager.h"
#include "vexo_native/VexoEngine/VEngine/VexoEngineImp.h"

namespace VexoEngine {
namespace {

// Maps a null C string to the literal "null", so the warning lines below can log optional caller
// strings without passing a null pointer to the log stream; any non-null pointer is returned
// unchanged.
const char* CaptureLogText(const char* text) { return text ? text : "null"; }

}  // namespace

// Lazily builds the capture manager at most once. It configures the manager fully before storing
// it and registers the source provider last, so rooms are only pointed at a manager whose frame
// callback is already installed.
void VexoEngineImp::createVideoCaptureManagerIfNeeded() {
  // Fast path without the lock: once a manager exists, later calls return without touching
  // capture_manager_mutex_.
  if (captureManager()) return;
  std::lock_guard<std::mutex> lock(capture_manager_mutex_);
  // Checked again under the lock, because another thread may have passed the unlocked check too
  // and finished creating the manager before this thread got the mutex; without this check two
  // managers would be built.
  if (capture_manager_owner_) return;
  auto manager = std::make_unique<VexoVideoCaptureManager>();
  // Each captured frame goes to whatever frame handler is current at that moment, not the one
  // present at creation, so a handler set later is used without rebuilding the manager; with no
  // handler the callback reports false.
  manager->setExternalFrameCallback([this](const VideoFrameData& frame) {
    IRtcVideoFrameEventHandler* handler = videoFrameHandler();
    return handler ? handler->onCaptureVideoFrame(frame) : false;
  });
  // The external callback is switched on here only when a handler already exists; with none set,
  // creation leaves it off.
  if (videoFrameHandler()) manager->EnableExternalCallback(true);
  // capture_manager_owner_ holds ownership; capture_manager_ on the next line is a second,
  // non-owning pointer to the same object.
  capture_manager_owner_ = std::move(manager);
  capture_manager_ = capture_manager_owner_.get();
  // The rooms take their video sources from the manager from now on.
  capture_source_provider_ = std::make_shared<CaptureSourceProvider>(capture_manager_owner_.get());
  // The provider was given a raw pointer to the manager owned by capture_manager_owner_, so it
  // depends on that manager staying alive while the provider is in use.
  SetVideoSourceProvider(capture_source_provider_);
}

// Creates the manager on first use, so callers get one even before any capture has been started;
// the camera operations below do not create it.
VexoVideoCaptureManager* VexoEngineImp::getVideoCaptureManager() {
  createVideoCaptureManagerIfNeeded();
  return captureManager();
}

// Starting is one of the calls that creates the manager on demand, so it works as the very first
// capture call; the manager's return code is logged with the config's resolution level, frame rate
// and bitrate and returned unchanged.
int32_t VexoEngineImp::startCameraCapture(const VideoCaptureConfig& config) {
  createVideoCaptureManagerIfNeeded();
  const int32_t ret = captureManager()->startCameraCapture(config);
  RTC_LOG(LS_INFO) << "VexoEngineImp::startCameraCapture [CAPTURE] resolution="
                   << config.resolutionLevel << " frameRate=" << config.frameRate
                   << " bitrate=" << config.bitrate << " ret=" << ret;
  return ret;
}

int32_t VexoEngineImp::stopCameraCapture() {
  VexoVideoCaptureManager* manager = captureManager();
  // Stopping never creates a manager: with none, nothing can have been started, and 0 is returned
  // as if the stop succeeded.
  if (!manager) return 0;
  const int32_t ret = manager->stopCameraCapture();
  RTC_LOG(LS_INFO) << "VexoEngineImp::stopCameraCapture [CAPTURE] ret=" << ret;
  return ret;
}

int32_t VexoEngineImp::startScreenCapture(const VideoCaptureConfig& config) {
  createVideoCaptureManagerIfNeeded();
  // Like startCameraCapture, creates the manager if needed; only the resolution level and frame
  // rate are logged here.
  const int32_t ret = captureManager()->startScreenCapture(config);
  RTC_LOG(LS_INFO) << "VexoEngineImp::startScreenCapture [CAPTURE] resolution="
                   << config.resolutionLevel << " frameRate=" << config.frameRate << " ret=" << ret;
  return ret;
}

int32_t VexoEngineImp::stopScreenCapture() {
  VexoVideoCaptureManager* manager = captureManager();
  // Same rule as stopCameraCapture: no manager means no screen capture can be running, so the call
  // reports 0.
  if (!manager) return 0;
  const int32_t ret = manager->stopScreenCapture();
  RTC_LOG(LS_INFO) << "VexoEngineImp::stopScreenCapture [CAPTURE] ret=" << ret;
  return ret;
}

// type is only written to the log; just orientation reaches the manager. Without a manager the
// orientation is dropped and 0 is returned, so a call made before any capture start leaves nothing
// set.
int32_t VexoEngineImp::setScreenCaptureOrientation(int32_t type, int32_t orientation) {
  RTC_LOG(LS_INFO) << "VexoEngineImp::setScreenCaptureOrientation [CAPTURE] type=" << type
                   << " orientation=" << orientation;
  VexoVideoCaptureManager* manager = captureManager();
  return manager ? manager->setScreenCaptureOrientation(orientation) : 0;
}

// The camera operations reach the camera capturer under the manager's
// mutex: another thread may meanwhile replace an idle capturer when the
// platform context changes.
namespace {

// Runs call on the manager's camera capturer and returns its result, or without_manager when there
// is no manager. Example: switchCamera before any capture start finds captureManager() null and
// returns -1 without touching a capturer.
template <typename R>
R OnCameraCapturer(VexoVideoCaptureManager* manager, R without_manager,
                   const std::function<R(VCameraCapturer&)>& call) {
  if (!manager) return without_manager;
  // result starts at the fallback, so the same fallback is returned if withCameraCapturer does not
  // invoke the callback.
  R result = without_manager;
  // The lambda captures result by reference and stores the value of call into it; the next line
  // returns whatever was stored last, or the fallback.
  manager->withCameraCapturer([&](VCameraCapturer& capturer) { result = call(capturer); });
  return result;
}

}  // namespace

int32_t VexoEngineImp::setCameraDeviceOrientation(int32_t type, int32_t orientation) {
  RTC_LOG(LS_INFO) << "VexoEngineImp::setCameraDeviceOrientation [CAPTURE] type=" << type
                   << " orientation=" << orientation;
  // Unlike the other camera setters, this one falls back to 0 rather than -1 when no manager
  // exists, and type is only logged.
  return OnCameraCapturer<int32_t>(captureManager(), 0, [orientation](VCameraCapturer& c) {
    return c.setCameraDeviceOrientation(orientation);
  });
}

int32_t VexoEngineImp::switchCamera(bool front) {
  // Camera operations never create the manager, so each setter from here on returns -1 without
  // effect until a start call has created it.
  return OnCameraCapturer<int32_t>(captureManager(), -1,
                                   [front](VCameraCapturer& c) { return c.switchCamera(front); });
}

int32_t VexoEngineImp::setCameraZoomRatio(float ratio) {
  return OnCameraCapturer<int32_t>(captureManager(), -1, [ratio](VCameraCapturer& c) {
    return c.setCameraZoomRatio(ratio);
  });
}

int32_t VexoEngineImp::enableCameraTorch(bool enable) {
  return OnCameraCapturer<int32_t>(captureManager(), -1, [enable](VCameraCapturer& c) {
    return c.enableCameraTorch(enable);
  });
}

int32_t VexoEngineImp::setCameraFocusPosition(float x, float y) {
  return OnCameraCapturer<int32_t>(captureManager(), -1, [x, y](VCameraCapturer& c) {
    return c.setCameraFocusPosition(x, y);
  });
}

int32_t VexoEngineImp::enableCameraAutoFocus(bool enable) {
  return OnCameraCapturer<int32_t>(captureManager(), -1, [enable](VCameraCapturer& c) {
    return c.enableCameraAutoFocus(enable);
  });
}

bool VexoEngineImp::isFrontCamera() {
  // The query fallbacks describe a camera with no features: not front-facing, no zoom, no torch.
  return OnCameraCapturer<bool>(captureManager(), false,
                                [](VCameraCapturer& c) { return c.isFrontCamera(); });
}

bool VexoEngineImp::isCameraZoomSupported() {
  return OnCameraCapturer<bool>(captureManager(), false,
                                [](VCameraCapturer& c) { return c.isCameraZoomSupported(); });
}

float VexoEngineImp::getCameraZoomMaxRatio() {
  // Without a manager the maximum is reported as 1.0f, not 0; a caller clamping a requested ratio
  // of 2.5 to this maximum gets 1.0.
  return OnCameraCapturer<float>(captureManager(), 1.0f,
                                 [](VCameraCapturer& c) { return c.getCameraZoomMaxRatio(); });
}

bool VexoEngineImp::isCameraTorchSupported() {
  return OnCameraCapturer<bool>(captureManager(), false,
                                [](VCameraCapturer& c) { return c.isCameraTorchSupported(); });
}

// ---- Not implemented ----

int32_t VexoEngineImp::queryDeviceScore() {
  // The calls in this section log one warning with their arguments and return 0, so a caller that
  // treats only negative values as failure sees no error from them.
  RTC_LOG(LS_WARNING) << "VexoEngineImp::queryDeviceScore [ENGINE] not implemented";
  return 0;
}

// The caller's UserInfo buffer is ignored and left untouched; the result is always nullptr, so
// callers must check it before reading.
UserInfo* VexoEngineImp::getUserInfoByUserId(const char* userId, UserInfo*) {
  RTC_LOG(LS_WARNING) << "VexoEngineImp::getUserInfoByUserId [USER] not implemented, userId="
                      << CaptureLogText(userId);
  return nullptr;
}

int32_t VexoEngineImp::registerLocalUserInfo(const char* appId, const char* userId,
                                             const char* nickName) {
  // Any of the three strings may be null; each goes through CaptureLogText before it is logged.
  RTC_LOG(LS_WARNING) << "VexoEngineImp::registerLocalUserInfo [USER] not implemented, appId="
                      << CaptureLogText(appId) << ", userId=" << CaptureLogText(userId)
                      << ", nickName=" << CaptureLogText(nickName);
  return 0;
}

int32_t VexoEngineImp::setLocalRenderMode(VideoSourceType sourceType, int32_t renderMode,
                                          int32_t mirrorMode) {
  RTC_LOG(LS_WARNING) << "VexoEngineImp::setLocalRenderMode [RENDER] not implemented, sourceType="
                      << sourceType << ", renderMode=" << renderMode
                      << ", mirrorMode=" << mirrorMode;
  return 0;
}

int32_t VexoEngineImp::setLocalRenderTargetFps(VideoSourceType sourceType, int32_t targetFps) {
  RTC_LOG(LS_WARNING)
      << "VexoEngineImp::setLocalRenderTargetFps [RENDER] not implemented, sourceType="
      << sourceType << ", targetFps=" << targetFps;
  return 0;
}

int32_t VexoEngineImp::setRemoteRenderTargetFps(VideoSourceType sourceType, int32_t targetFps) {
  RTC_LOG(LS_WARNING)
      << "VexoEngineImp::setRemoteRenderTargetFps [RENDER] not implemented, sourceType="
      << sourceType << ", targetFps=" << targetFps;
  return 0;
}

int32_t VexoEngineImp::setRemoteRenderMode(const char* userId, VideoSourceType sourceType,
                                           int32_t renderMode, int32_t mirrorMode,
                                           const RtcConnection&) {
  RTC_LOG(LS_WARNING) << "VexoEngineImp::setRemoteRenderMode [RENDER] not implemented, userId="
                      << CaptureLogText(userId) << ", sourceType=" << sourceType
                      << ", renderMode=" << renderMode << ", mirrorMode=" << mirrorMode;
  return 0;
}

int32_t VexoEngineImp::enableAudioVolumeIndication(int32_t interval, int32_t smooth,
                                                   bool reportVad) {
  RTC_LOG(LS_WARNING)
      << "VexoEngineImp::enableAudioVolumeIndication [AUDIO] not implemented, interval="
      << interval << ", smooth=" << smooth << ", reportVad=" << reportVad;
  return 0;
}

int32_t VexoEngineImp::enableLoopbackRecording(bool enabled, const char* deviceName) {
  RTC_LOG(LS_WARNING) << "VexoEngineImp::enableLoopbackRecording [AUDIO] not implemented, enabled="
                      << enabled << ", deviceName=" << CaptureLogText(deviceName);
  return 0;
}

int32_t VexoEngineImp::adjustLoopbackSignalVolume(int32_t volume) {
  RTC_LOG(LS_WARNING)
      << "VexoEngineImp::adjustLoopbackSignalVolume [AUDIO] not implemented, volume=" << volume;
  return 0;
}

int32_t VexoEngineImp::getLoopbackRecordingVolume() {
  RTC_LOG(LS_WARNING) << "VexoEngineImp::getLoopbackRecordingVolume [AUDIO] not implemented";
  return 0;
}

// The user id array is never read, so neither its contents nor its length is checked; only the
// count userIdNumber is logged. The same holds for the three list setters that follow.
int32_t VexoEngineImp::setSubscribeAudioBlocklist(const char**, int32_t userIdNumber,
                                                  const RtcConnection&) {
  RTC_LOG(LS_WARNING)
      << "VexoEngineImp::setSubscribeAudioBlocklist [SUBSCRIBE] not implemented, userIdNumber="
      << userIdNumber;
  return 0;
}

int32_t VexoEngineImp::setSubscribeAudioAllowlist(const char**, int32_t userIdNumber,
                                                  const RtcConnection&) {
  RTC_LOG(LS_WARNING)
      << "VexoEngineImp::setSubscribeAudioAllowlist [SUBSCRIBE] not implemented, userIdNumber="
      << userIdNumber;
  return 0;
}

int32_t VexoEngineImp::setSubscribeVideoBlocklist(const char**, int32_t userIdNumber,
                                                  const RtcConnection&) {
  RTC_LOG(LS_WARNING)
      << "VexoEngineImp::setSubscribeVideoBlocklist [SUBSCRIBE] not implemented, userIdNumber="
      << userIdNumber;
  return 0;
}

int32_t VexoEngineImp::setSubscribeVideoAllowlist(const char**, int32_t userIdNumber,
                                                  const RtcConnection&) {
  RTC_LOG(LS_WARNING)
      << "VexoEngineImp::setSubscribeVideoAllowlist [SUBSCRIBE] not implemented, userIdNumber="
      << userIdNumber;
  return 0;
}

int32_t VexoEngineImp::setRemoteVideoSubscriptionOptions(const char* userId,
                                                         const VideoSubscriptionOptions& options,
                                                         const RtcConnection&) {
  // Only these option fields are logged; nothing from options is stored.
  RTC_LOG(LS_WARNING)
      << "VexoEngineImp::setRemoteVideoSubscriptionOptions [SUBSCRIBE] not implemented, userId="
      << CaptureLogText(userId) << ", sourceType=" << options.sourceType
      << ", maxWidth=" << options.maxWidth << ", maxHeight=" << options.maxHeight
      << ", maxBitrate=" << options.maxBitrate;
  return 0;
}

int32_t VexoEngineImp::setLogLevel(int32_t level) {
  // The level is logged but not applied, so the logging threshold stays as it was.
  RTC_LOG(LS_WARNING) << "VexoEngineImp::setLogLevel [ENGINE] not implemented, level=" << level;
  return 0;
}

int32_t VexoEngineImp::writeLog(int32_t level, const char*) {
  // The message text is not read, so it never reaches the log; only its level appears in the
  // warning.
  RTC_LOG(LS_WARNING) << "VexoEngineImp::writeLog [ENGINE] not implemented, level=" << level;
  return 0;
}

}  // namespace VexoEngine
