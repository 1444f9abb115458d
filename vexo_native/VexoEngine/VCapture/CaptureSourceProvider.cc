/*
 * Forwards capture queries and start requests to a manager under one mutex, so Detach can clear
 * the manager while other threads call in. After Detach, sources come back null, capture reports
 * not running, and startCapture returns kCaptureNoBackend.
 */
#include "vexo_native/VexoEngine/VCapture/CaptureSourceProvider.h"

namespace VexoEngine {
namespace {

bool IsCustom(VideoSourceType sourceType) { return sourceType == 98 || sourceType == 99; }

}  // namespace

void CaptureSourceProvider::Detach() {
  std::lock_guard<std::mutex> lock(mutex_);
  manager_ = nullptr;
}

rtc::scoped_refptr<vrtc::VideoTrackSourceInterface> CaptureSourceProvider::cameraVideoSource() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!manager_) return nullptr;
  return manager_->getCameraVideoSource();
}

rtc::scoped_refptr<vrtc::VideoTrackSourceInterface> CaptureSourceProvider::screenVideoSource() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!manager_) return nullptr;
  return manager_->getScreenVideoSource();
}

// The screen type asks about screen capture, types 98 and 99 ask about custom capture, and any
// other type falls through to the camera.
bool CaptureSourceProvider::isCaptureRunning(VideoSourceType sourceType) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!manager_) return false;
  if (sourceType == kVideoSourceScreen) return manager_->isScreenCapturing();
  if (IsCustom(sourceType)) return manager_->isCustomCapturing();
  return manager_->isCameraCapturing();
}

int32_t CaptureSourceProvider::startCapture(VideoSourceType sourceType,
                                            int32_t captureResolutionLevel, int32_t frameRate,
                                            int32_t maxBitrate, int32_t reserved) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!manager_) return kCaptureNoBackend;
  // The four arguments go into the config in their call order, and the source type then picks
  // which start method gets it.
  VideoCaptureConfig config{captureResolutionLevel, frameRate, maxBitrate, reserved};
  if (sourceType == kVideoSourceScreen) return manager_->startScreenCapture(config);
  if (IsCustom(sourceType)) return manager_->startCustomCapture(config);
  return manager_->startCameraCapture(config);
}

}  // namespace VexoEngine
