// The capture manager as the room's video source provider
// (VRoom/VideoSourceProvider.h): the room context and the local user take
// the camera and screen sources from it and start the capture they need
// before publishing. The engine installs one over its manager and detaches
// it before the manager goes; a detached provider answers as if there were
// no capture at all.
//
//   auto provider = std::make_shared<VexoEngine::CaptureSourceProvider>(manager);
//   VexoEngine::SetVideoSourceProvider(provider);
//   ...
//   provider->Detach();                          // before deleting the manager
//   VexoEngine::SetVideoSourceProvider(nullptr);
#ifndef VEXO_NATIVE_VEXOENGINE_VCAPTURE_CAPTURESOURCEPROVIDER_H_
#define VEXO_NATIVE_VEXOENGINE_VCAPTURE_CAPTURESOURCEPROVIDER_H_

#include <stdint.h>

#include <mutex>

#include "vexo_native/VexoEngine/VCapture/VexoVideoCaptureManager.h"
#include "vexo_native/VexoEngine/VRoom/VideoSourceProvider.h"

namespace VexoEngine {

class CaptureSourceProvider : public VideoSourceProvider {
 public:
  // `manager` is borrowed until Detach.
  explicit CaptureSourceProvider(VexoVideoCaptureManager* manager) : manager_(manager) {}

  void Detach();

  rtc::scoped_refptr<vrtc::VideoTrackSourceInterface> cameraVideoSource() override;
  rtc::scoped_refptr<vrtc::VideoTrackSourceInterface> screenVideoSource() override;
  // Camera (0), custom (98, 99) and screen (2) capture.
  bool isCaptureRunning(VideoSourceType sourceType) override;
  int32_t startCapture(VideoSourceType sourceType, int32_t captureResolutionLevel,
                       int32_t frameRate, int32_t maxBitrate, int32_t reserved) override;

 private:
  // Held across each call so Detach waits for calls in progress.
  std::mutex mutex_;
  VexoVideoCaptureManager* manager_;
};

}  // namespace VexoEngine

#endif  // VEXO_NATIVE_VEXOENGINE_VCAPTURE_CAPTURESOURCEPROVIDER_H_
