// Where the room context and the local user take the camera and screen video
// sources and the capture state from. The engine's video capture manager is
// that provider once it is installed; until then none is installed, and the
// callers take their "no capture manager" paths (publishing with no source).
// Tests install a provider of test sources.
//
//   class TestSources : public VexoEngine::VideoSourceProvider { ... };
//   VexoEngine::SetVideoSourceProvider(std::make_shared<TestSources>());
//   auto provider = VexoEngine::GetVideoSourceProvider();   // may be null
//   if (provider) source = provider->cameraVideoSource();
#ifndef VEXO_NATIVE_VEXOENGINE_VROOM_VIDEOSOURCEPROVIDER_H_
#define VEXO_NATIVE_VEXOENGINE_VROOM_VIDEOSOURCEPROVIDER_H_

#include <stdint.h>

#include <memory>

#include "api/scoped_refptr.h"
#include "vexo_native/VexoEngine/VEngine/IRtcEngine.h"

namespace vrtc {
class VideoTrackSourceInterface;
}  // namespace vrtc

namespace VexoEngine {

class VideoSourceProvider {
 public:
  virtual ~VideoSourceProvider() = default;
  // Null when there is none.
  virtual rtc::scoped_refptr<vrtc::VideoTrackSourceInterface> cameraVideoSource() = 0;
  virtual rtc::scoped_refptr<vrtc::VideoTrackSourceInterface> screenVideoSource() = 0;
  // Whether the capture of `sourceType` (0 camera, 98/99 custom) runs.
  virtual bool isCaptureRunning(VideoSourceType sourceType) = 0;
  // Starts the capture of `sourceType` with the camera configuration's capture
  // resolution level, frame rate and maximum bitrate; 0 on success.
  virtual int32_t startCapture(VideoSourceType sourceType, int32_t captureResolutionLevel,
                               int32_t frameRate, int32_t maxBitrate, int32_t reserved) = 0;
};

// Any thread. Callers keep the returned share while they use it.
void SetVideoSourceProvider(std::shared_ptr<VideoSourceProvider> provider);
std::shared_ptr<VideoSourceProvider> GetVideoSourceProvider();

}  // namespace VexoEngine

#endif  // VEXO_NATIVE_VEXOENGINE_VROOM_VIDEOSOURCEPROVIDER_H_
