/*
 * Chooses which capture backends Create makes. A process-wide set of maker functions, guarded by a
 * mutex, can be replaced by tests, and each kind with an empty maker falls back to its Android
 * backend. EmptyVideoFrame produces the bufferless frame that stands for a failed buffer
 * conversion.
 */
#include "vexo_native/VexoEngine/VCapture/VideoCaptureBackend.h"

#include <mutex>
#include <utility>

#include "api/video/i420_buffer.h"
#include "vexo_native/VexoEngine/system_wrappers/android/android_capture_backends.h"

namespace VexoEngine {
namespace {

// Heap-allocated and never freed, so the mutex and the makers stay usable even while other statics
// are being destroyed.
std::mutex& MakersMutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}

CaptureBackendMakers& Makers() {
  static CaptureBackendMakers* makers = new CaptureBackendMakers();
  return *makers;
}

// Copies under the lock so the chosen maker then runs unlocked. A concurrent
// SetCaptureBackendMakers cannot replace or free it mid-call.
CaptureBackendMakers CurrentMakers() {
  std::lock_guard<std::mutex> lock(MakersMutex());
  return Makers();
}

}  // namespace

void SetCaptureBackendMakers(CaptureBackendMakers makers) {
  std::lock_guard<std::mutex> lock(MakersMutex());
  Makers() = std::move(makers);
}

std::unique_ptr<ICameraCaptureBackend> ICameraCaptureBackend::Create(
    std::shared_ptr<vexo::PlatformContext> platformContext) {
  CaptureBackendMakers makers = CurrentMakers();
  // An empty std::function tests false, so only an installed maker is used.
  if (makers.camera) return makers.camera(std::move(platformContext));
  return CreateAndroidCameraBackend(std::move(platformContext));
}

std::unique_ptr<IScreenCaptureBackend> IScreenCaptureBackend::Create(
    std::shared_ptr<vexo::PlatformContext> platformContext) {
  CaptureBackendMakers makers = CurrentMakers();
  if (makers.screen) return makers.screen(std::move(platformContext));
  return CreateAndroidScreenBackend(std::move(platformContext));
}

std::unique_ptr<ICustomCaptureBackend> ICustomCaptureBackend::Create() {
  CaptureBackendMakers makers = CurrentMakers();
  if (makers.custom) return makers.custom();
  return CreateAndroidCustomBackend();
}

vrtc::VideoFrame EmptyVideoFrame() {
  // A frame cannot be built without a buffer; the one a frame is moved out
  // of has none (and width 0).
  vrtc::VideoFrame frame =
      vrtc::VideoFrame::Builder().set_video_frame_buffer(vrtc::I420Buffer::Create(2, 2)).Build();
  vrtc::VideoFrame taken(std::move(frame));
  return frame;  // NOLINT(bugprone-use-after-move): the empty frame is the point
}

}  // namespace VexoEngine
