// Capture backends that record their calls instead of driving a platform,
// for the capture manager's and the engine's tests. Install them with
// Install(); every backend made afterwards writes into the shared record.
//
//   auto record = std::make_shared<engine_test::CaptureRecord>();
//   engine_test::InstallFakeCaptureBackends(record);
//   manager.startCameraCapture(config);
//   EXPECT_EQ(record->Count("camera Start"), 1);
//   engine_test::UninstallFakeCaptureBackends();
#ifndef VEXO_NATIVE_VEXOENGINE_TEST_FAKE_CAPTURE_BACKENDS_H_
#define VEXO_NATIVE_VEXOENGINE_TEST_FAKE_CAPTURE_BACKENDS_H_

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "vexo_native/VexoEngine/VCapture/VideoCaptureBackend.h"

namespace engine_test {

// Holds the state shared by every fake backend and by the maker lambdas. Each of them keeps a
// shared_ptr to it, so the record lives as long as the longest of them. Calls are kept in the
// order they arrive. Count compares whole strings, so "camera Start" and "screen Start" are
// counted apart.
struct CaptureRecord {
  // Locked because backends may be called on threads other than the test's, while the test reads
  // Count or Calls.
  void Add(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(call);
  }
  int Count(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
  }
  // Returns a copy taken under the lock, so the test can walk it while backends keep writing.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }

  std::mutex mutex;
  std::vector<std::string> calls;
  // Result of the next camera and screen Start calls.
  std::atomic<int32_t> start_result{0};
  // Goes up in each FakeCameraBackend constructor and down in its destructor. After the manager
  // makes one camera backend and destroys it, this reads 0 again.
  std::atomic<int> camera_backends_alive{0};
  // The sink of the running camera, for delivering frames.
  std::atomic<VexoEngine::VideoFrameSink*> camera_sink{nullptr};
  // When set, the camera maker still records that it was asked, then returns nullptr instead of a
  // backend. Tests use this to drive a failed backend creation.
  std::atomic<bool> no_camera_backend{false};
};

// Keeps its running state in the record's camera_sink rather than in the object. IsRunning
// therefore follows the latest Start or Stop of any camera backend sharing the record.
class FakeCameraBackend : public VexoEngine::ICameraCaptureBackend {
 public:
  explicit FakeCameraBackend(std::shared_ptr<CaptureRecord> record) : record_(std::move(record)) {
    ++record_->camera_backends_alive;
  }
  ~FakeCameraBackend() override { --record_->camera_backends_alive; }

  // Stores the sink only when start_result is 0. A failing Start leaves camera_sink as it was. The
  // config is ignored.
  int32_t Start(const VexoEngine::VideoCaptureConfig&, VexoEngine::VideoFrameSink* sink) override {
    record_->Add("camera Start");
    const int32_t result = record_->start_result.load();
    if (result == 0) record_->camera_sink = sink;
    return result;
  }
  // Always returns 0 and clears the shared sink, so IsRunning is false afterwards even if no Start
  // succeeded.
  int32_t Stop() override {
    record_->Add("camera Stop");
    record_->camera_sink = nullptr;
    return 0;
  }
  bool IsRunning() override { return record_->camera_sink.load() != nullptr; }
  // front_ starts true; IsFrontCamera reports the argument of the last SwitchCamera.
  int32_t SwitchCamera(bool front) override {
    record_->Add(front ? "SwitchCamera front" : "SwitchCamera back");
    front_ = front;
    return 0;
  }
  int32_t SetZoomRatio(float) override { return Call("SetZoomRatio"); }
  int32_t EnableTorch(bool) override { return Call("EnableTorch"); }
  int32_t SetFocusPosition(float, float) override { return Call("SetFocusPosition"); }
  int32_t EnableAutoFocus(bool) override { return Call("EnableAutoFocus"); }
  int32_t SetDeviceOrientation(int32_t) override { return Call("SetDeviceOrientation"); }
  int32_t ChangeCaptureFormat(int32_t, int32_t, int32_t) override {
    return Call("ChangeCaptureFormat");
  }
  bool IsFrontCamera() override { return front_; }
  // Capability queries return constants and record nothing. Zoom and torch are supported and the
  // maximum zoom is 4.0. Autofocus reads as off whatever EnableAutoFocus was given.
  bool IsZoomSupported() override { return true; }
  bool IsTorchSupported() override { return true; }
  bool IsAutoFocusEnabled() override { return false; }
  float GetZoomMaxRatio() override { return 4.0f; }
  int32_t NeedBeautyEffect(bool) override { return Call("NeedBeautyEffect"); }
  int32_t SetWhitenessLevel(float) override { return Call("SetWhitenessLevel"); }
  int32_t SetBeautyLevel(float) override { return Call("SetBeautyLevel"); }
  int32_t SetToneLevel(float) override { return Call("SetToneLevel"); }
  // The callback is not kept, so this fake never calls it.
  void SetFrameCallback(VexoEngine::ExternalFrameCallback) override {
    record_->Add("SetFrameCallback");
  }
  void SetExternalCallbackEnabled(bool enabled) override {
    record_->Add(enabled ? "SetExternalCallbackEnabled 1" : "SetExternalCallbackEnabled 0");
  }

 private:
  // Records the name and reports success without storing any argument, so the setters leave no
  // state behind.
  int32_t Call(const std::string& name) {
    record_->Add(name);
    return 0;
  }

  std::shared_ptr<CaptureRecord> record_;
  bool front_ = true;
};

// Unlike the camera fake, keeps running_ per object, and drops the sink, so it never delivers
// frames.
class FakeScreenBackend : public VexoEngine::IScreenCaptureBackend {
 public:
  explicit FakeScreenBackend(std::shared_ptr<CaptureRecord> record) : record_(std::move(record)) {}
  // running_ becomes true only when start_result is 0; Start returns that same result.
  int32_t Start(const VexoEngine::VideoCaptureConfig&, VexoEngine::VideoFrameSink*) override {
    record_->Add("screen Start");
    running_ = record_->start_result.load() == 0;
    return record_->start_result.load();
  }
  int32_t Stop() override {
    record_->Add("screen Stop");
    running_ = false;
    return 0;
  }
  bool IsRunning() override { return running_; }
  int32_t SetScreenOrientation(int32_t) override {
    record_->Add("SetScreenOrientation");
    return 0;
  }
  // Returns 0 and records nothing.
  int32_t SetMediaProjectionData(void*) override { return 0; }

 private:
  std::shared_ptr<CaptureRecord> record_;
  bool running_ = false;
};

// Records Start and Stop, always returns 0, and keeps no running state.
class FakeCustomBackend : public VexoEngine::ICustomCaptureBackend {
 public:
  explicit FakeCustomBackend(std::shared_ptr<CaptureRecord> record) : record_(std::move(record)) {}
  int32_t Start(const VexoEngine::VideoCaptureConfig&) override {
    record_->Add("custom Start");
    return 0;
  }
  int32_t Stop() override {
    record_->Add("custom Stop");
    return 0;
  }
  // Passes the pushed frame on as it is.
  vrtc::VideoFrame ConvertBuffer(const vrtc::VideoFrame& buffer, int32_t, int32_t) override {
    return buffer;
  }

 private:
  std::shared_ptr<CaptureRecord> record_;
};

// Replaces the engine's backend makers. Each lambda captures the record by value, so the installed
// makers share ownership of it.
inline void InstallFakeCaptureBackends(std::shared_ptr<CaptureRecord> record) {
  VexoEngine::CaptureBackendMakers makers;
  makers.camera = [record](std::shared_ptr<vexo::PlatformContext> context)
      -> std::unique_ptr<VexoEngine::ICameraCaptureBackend> {
    // Records a different line when a platform context is passed, so tests can check whether the
    // manager supplied one. This line is written even when no_camera_backend makes the maker
    // return nullptr.
    record->Add(context ? "camera backend made with context" : "camera backend made");
    if (record->no_camera_backend) return nullptr;
    return std::make_unique<FakeCameraBackend>(record);
  };
  // The screen maker ignores the context and records nothing when it makes a backend.
  makers.screen = [record](std::shared_ptr<vexo::PlatformContext>) {
    return std::make_unique<FakeScreenBackend>(record);
  };
  makers.custom = [record]() { return std::make_unique<FakeCustomBackend>(record); };
  VexoEngine::SetCaptureBackendMakers(std::move(makers));
}

// Installs a default-constructed CaptureBackendMakers. This drops the fake lambdas and their
// shares of the record.
inline void UninstallFakeCaptureBackends() {
  VexoEngine::SetCaptureBackendMakers(VexoEngine::CaptureBackendMakers());
}

}  // namespace engine_test

#endif  // VEXO_NATIVE_VEXOENGINE_TEST_FAKE_CAPTURE_BACKENDS_H_
