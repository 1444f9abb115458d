// Camera calls from two application threads while a third replaces the
// platform context (which rebuilds an idle camera capturer) and a fourth
// pushes frames, through the engine; run under ThreadSanitizer in CI.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "test/wait_until.h"
#include "vexo_native/VexoEngine/VCapture/VexoVideoCaptureManager.h"
#include "vexo_native/VexoEngine/VContext/VexoContextImp.h"
#include "vexo_native/VexoEngine/VEngine/VexoEngineImp.h"
#include "vexo_native/VexoEngine/test/engine_factory_double.h"
#include "vexo_native/VexoEngine/test/engine_test_support.h"
#include "vexo_native/VexoEngine/test/fake_capture_backends.h"

namespace VexoEngine {
namespace {

// A platform context whose capturer accessors both return null; each replacement hands the rebuilt
// camera capturer one of these.
class NullPlatformContext : public vexo::PlatformContext {
 public:
  void* getJavaCapturer() override { return nullptr; }
  void* getJavaCapturerClass() override { return nullptr; }
};

// Frames arrive on the pushing thread while the test thread reads the count, hence the atomic.
class CountingSink : public rtc::VideoSinkInterface<vrtc::VideoFrame> {
 public:
  void OnFrame(const vrtc::VideoFrame&) override { ++frames; }
  std::atomic<int> frames{0};
};

TEST(CaptureThreadsTest, CameraCallsWhileThePlatformContextChangesAndFramesFlow) {
  auto capture = std::make_shared<engine_test::CaptureRecord>();
  engine_test::InstallFakeCaptureBackends(capture);
  auto room_record = std::make_shared<engine_test::RecordingRoom::Record>();
  SetRtcRoomMaker([room_record](IRtcContext*) {
    return std::make_unique<engine_test::RecordingRoom>(room_record);
  });
  auto doubles = std::make_shared<engine_test::ContextDoubles>();
  SetRtcContextMaker([doubles]() -> std::unique_ptr<IRtcContext> {
    return std::make_unique<VexoContextImp>(doubles->Dependencies());
  });
  VexoEngineImp* engine = VexoEngineImp::getInstance();
  engine->initialize(EngineContext());

  CountingSink sink;
  // The sink is attached before any thread starts, so every pushed frame is counted.
  engine->getVideoCaptureManager()->getCameraVideoSource()->AddOrUpdateSink(&sink, rtc::VideoSinkWants());
  constexpr int kRounds = 300;
  std::atomic<int> camera_answers{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // The two threads ask for opposite cameras: thread 0 asks for the front camera on even
        // rounds, thread 1 on odd rounds. A call counts when it answers 0.
        if (engine->switchCamera((i + t) % 2 == 0) == 0) ++camera_answers;
        engine->setCameraZoomRatio(1.5f);
        engine->isFrontCamera();
        engine->getCameraZoomMaxRatio();
        if (i % 50 == 0) {
          engine->startCameraCapture(VideoCaptureConfig());
          engine->stopCameraCapture();
        }
      }
    });
  }
  threads.emplace_back([&] {
    // Each call replaces the context, which rebuilds the camera capturer whenever it is idle,
    // racing with the camera calls above.
    for (int i = 0; i < kRounds; ++i) engine->setPlatformContextForCapture(std::make_shared<NullPlatformContext>());
  });
  // A 32x32 I420 frame needs 32*32*3/2 = 1536 bytes, here all set to 3.
  std::vector<uint8_t> yuv(32 * 32 * 3 / 2, 3);
  threads.emplace_back([&] {
    ExternalVideoFrame frame;
    frame.data = yuv.data();
    frame.dataSize = yuv.size();
    frame.width = 32;
    frame.height = 32;
    for (int i = 0; i < kRounds; ++i) engine->pushExternalVideoFrame(0, frame);
  });
  for (std::thread& thread : threads) thread.join();

  // Each of the 300 pushes must reach the sink exactly once.
  EXPECT_EQ(sink.frames.load(), kRounds);
  EXPECT_EQ(camera_answers.load(), 2 * kRounds);  // every call found a live capturer
  // Each rebuild destroys the previous backend, so exactly one camera backend is alive at the end.
  EXPECT_EQ(capture->camera_backends_alive.load(), 1);
  engine->getVideoCaptureManager()->getCameraVideoSource()->RemoveSink(&sink);
  VexoEngineImp::destroyInstance();
  // Destroying the engine destroys the manager and with it the last camera backend.
  EXPECT_EQ(capture->camera_backends_alive.load(), 0);
  SetRtcRoomMaker(nullptr);
  SetRtcContextMaker(nullptr);
  engine_test::UninstallFakeCaptureBackends();
}

}  // namespace
}  // namespace VexoEngine
