/*
 * Tests the video capture manager, the camera capturer and the external-capture statistics against
 * fake capture backends. The fixture installs the fakes before each test and removes them after
 * it. The fakes log each call by name into a shared CaptureRecord, and the tests count those
 * entries. Log capture checks the warnings and errors that each refused or failed step writes.
 * Flags on the record let a test make backend creation or start fail.
 */
#include "vexo_native/VexoEngine/VCapture/VexoVideoCaptureManager.h"

#include <memory>
#include <string>

#include "api/video/i420_buffer.h"
#include "gtest/gtest.h"
#include "test/scoped_log_capture.h"
#include "vexo_native/VexoEngine/test/engine_test_support.h"
#include "vexo_native/VexoEngine/test/fake_capture_backends.h"

namespace VexoEngine {
namespace {

// A platform context whose Java capture object and class are both null, passed to
// setPlatformContext to trigger a rebuild of the camera capturer.
class NullPlatformContext : public vexo::PlatformContext {
 public:
  void* getJavaCapturer() override { return nullptr; }
  void* getJavaCapturerClass() override { return nullptr; }
};

// The RTP stamp of 1234 and the 90-degree rotation are chosen so a sink can tell whether the
// source restamped the time and whether it applied the rotation.
vrtc::VideoFrame Frame(int width, int height, int64_t timestamp_us) {
  return vrtc::VideoFrame::Builder()
      .set_video_frame_buffer(vrtc::I420Buffer::Create(width, height))
      .set_timestamp_us(timestamp_us)
      .set_timestamp_rtp(1234)
      .set_rotation(vrtc::kVideoRotation_90)
      .Build();
}

// Keeps the last frame a source delivered.
class LastFrameSink : public rtc::VideoSinkInterface<vrtc::VideoFrame> {
 public:
  void OnFrame(const vrtc::VideoFrame& frame) override {
    ++frames;
    last_timestamp_us = frame.timestamp_us();
    last_rtp = frame.timestamp();
    last_rotation = frame.rotation();
    last_width = frame.width();
  }
  // The starting values differ from what a delivered frame carries, so a 0 in last_rtp can only
  // come from a frame the source restamped.
  int frames = 0;
  int64_t last_timestamp_us = -1;
  uint32_t last_rtp = 99;
  vrtc::VideoRotation last_rotation = vrtc::kVideoRotation_0;
  int last_width = 0;
};

class CaptureManagerTest : public ::testing::Test {
 protected:
  // Installing per test and uninstalling in TearDown keeps each test's record separate, and
  // afterwards Create goes back to the platform backends.
  void SetUp() override { engine_test::InstallFakeCaptureBackends(record_); }
  void TearDown() override { engine_test::UninstallFakeCaptureBackends(); }

  // Handed to the fakes so they can log calls and read start_result and no_camera_backend through
  // it.
  std::shared_ptr<engine_test::CaptureRecord> record_ = std::make_shared<engine_test::CaptureRecord>();
};

// A second start is accepted with a warning but never reaches the backend again. Stopping an idle
// camera returns 0 without calling the backend's Stop.
TEST_F(CaptureManagerTest, SecondCameraStartSucceedsWithoutStartingTheBackendAgain) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  VexoVideoCaptureManager manager;
  EXPECT_EQ(manager.startCameraCapture(VideoCaptureConfig()), 0);
  EXPECT_EQ(manager.startCameraCapture(VideoCaptureConfig()), 0);
  EXPECT_EQ(record_->Count("camera Start"), 1);
  EXPECT_TRUE(log.Contains("Camera capture already running", rtc::LS_WARNING));
  EXPECT_TRUE(manager.isCameraCapturing());
  EXPECT_EQ(manager.stopCameraCapture(), 0);
  EXPECT_EQ(record_->Count("camera Stop"), 1);
  EXPECT_EQ(manager.stopCameraCapture(), 0);  // idle: nothing to stop
  EXPECT_EQ(record_->Count("camera Stop"), 1);
}

TEST_F(CaptureManagerTest, CapturerStateMachine) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  VCameraCapturer capturer(VVideoTrackSource::Create(false), nullptr);
  // Stopping a capturer that never started is refused with kCaptureWrongState (-2) rather than
  // passed to the backend.
  EXPECT_EQ(capturer.stop(), kCaptureWrongState);
  EXPECT_TRUE(log.Contains("VVideoCapturerBase::stop not running", rtc::LS_WARNING));

  // A failed backend start leaves the capturer idle, so a later start tries
  // again.
  record_->start_result = -1;
  // The second field is the frame rate, as lastConfig().frameRate of 30 shows below.
  VideoCaptureConfig config{3, 30, 0, 0};
  EXPECT_EQ(capturer.start(config), -1);
  EXPECT_TRUE(log.Contains("VVideoCapturerBase::doStart failed, ret=-1", rtc::LS_ERROR));
  EXPECT_FALSE(capturer.isRunning());
  record_->start_result = 0;
  EXPECT_EQ(capturer.start(config), 0);
  EXPECT_EQ(capturer.lastConfig().frameRate, 30);
  EXPECT_EQ(capturer.start(config), kCaptureWrongState);
  EXPECT_TRUE(log.Contains("VVideoCapturerBase::start already running", rtc::LS_WARNING));
  // Two starts reached the backend: the failed one and the successful one. The third was refused
  // by the capturer's own running check.
  EXPECT_EQ(record_->Count("camera Start"), 2);
}

TEST_F(CaptureManagerTest, CapturerWithoutBackendAnswersItsDefaults) {
  // The fake camera maker returns no backend, so starting reports kCaptureNoBackend (-6). The
  // capturer still answers with defaults: zoom ratio 1.0, no zoom, not the front camera, and -6
  // for every operation.
  record_->no_camera_backend = true;
  test::ScopedLogCapture log(rtc::LS_INFO);
  VexoVideoCaptureManager manager;
  EXPECT_EQ(manager.startCameraCapture(VideoCaptureConfig()), kCaptureNoBackend);
  EXPECT_TRUE(log.Contains("VCameraCapturer: backend create failed (platform not supported?)",
                           rtc::LS_ERROR));
  EXPECT_FALSE(manager.isCameraCapturing());
  manager.withCameraCapturer([](VCameraCapturer& camera) {
    EXPECT_EQ(camera.getCameraZoomMaxRatio(), 1.0f);
    EXPECT_FALSE(camera.isCameraZoomSupported());
    EXPECT_FALSE(camera.isFrontCamera());
    EXPECT_EQ(camera.switchCamera(false), kCaptureNoBackend);
    EXPECT_EQ(camera.setBeautyLevel(0.5f), kCaptureNoBackend);
  });
}

TEST_F(CaptureManagerTest, PushedFrameStartsTheCustomCaptureAndReachesTheCameraSource) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  VexoVideoCaptureManager manager;
  EXPECT_FALSE(manager.isCustomCapturing());
  LastFrameSink sink;
  manager.getCameraVideoSource()->AddOrUpdateSink(&sink, rtc::VideoSinkWants());

  // The first pushed frame starts the custom capture by itself and is delivered through the camera
  // video source.
  EXPECT_EQ(manager.pushExternalVideoFrame(Frame(64, 48, 777)), 0);
  EXPECT_TRUE(manager.isCustomCapturing());
  EXPECT_EQ(record_->Count("custom Start"), 1);
  EXPECT_EQ(sink.frames, 1);
  EXPECT_EQ(sink.last_timestamp_us, 777);
  EXPECT_EQ(sink.last_rtp, 0u);  // the source restamps RTP time 0
  EXPECT_EQ(sink.last_rotation, vrtc::kVideoRotation_90);

  // Later pushes find the custom capture running and do not start it again.
  manager.pushExternalVideoFrame(Frame(64, 48, 800));
  EXPECT_EQ(record_->Count("custom Start"), 1);
  EXPECT_EQ(manager.startCustomCapture(VideoCaptureConfig()), 0);
  EXPECT_TRUE(log.Contains("Custom capture already running", rtc::LS_WARNING));
  EXPECT_EQ(record_->Count("camera Start"), 0);  // the camera is not involved

  // A sink that wants rotation applied gets the picture turned upright.
  manager.getCameraVideoSource()->RemoveSink(&sink);
  // With rotation_applied set, the 64x48 frame marked 90 degrees arrives turned upright, so its
  // width becomes 48 and its rotation 0.
  rtc::VideoSinkWants upright;
  upright.rotation_applied = true;
  manager.getCameraVideoSource()->AddOrUpdateSink(&sink, upright);
  manager.pushExternalVideoFrame(Frame(64, 48, 900));
  EXPECT_EQ(sink.last_rotation, vrtc::kVideoRotation_0);
  EXPECT_EQ(sink.last_width, 48);
  manager.getCameraVideoSource()->RemoveSink(&sink);
}

TEST_F(CaptureManagerTest, BufferPushReportsAFailedConversion) {
  engine_test::UninstallFakeCaptureBackends();  // the platform's custom backend
  test::ScopedLogCapture log(rtc::LS_INFO);
  VexoVideoCaptureManager manager;
  // The push starts the custom capture before converting, so the capture stays running even though
  // the conversion fails with -1.
  EXPECT_EQ(manager.PushExternalVideoFrameFromBuffer(Frame(16, 16, 1), 0, 0), -1);
  EXPECT_TRUE(log.Contains("PushExternalVideoFrameFromBuffer: ConvertBuffer failed", rtc::LS_ERROR));
  EXPECT_TRUE(manager.isCustomCapturing());

  // With the fakes back in place, conversion yields a frame, and that frame reaches the sink.
  engine_test::InstallFakeCaptureBackends(record_);
  VexoVideoCaptureManager converting;
  LastFrameSink sink;
  converting.getCameraVideoSource()->AddOrUpdateSink(&sink, rtc::VideoSinkWants());
  EXPECT_EQ(converting.PushExternalVideoFrameFromBuffer(Frame(16, 16, 5), 0, 0), 0);
  EXPECT_EQ(sink.frames, 1);
  converting.getCameraVideoSource()->RemoveSink(&sink);
}

TEST_F(CaptureManagerTest, ScreenCapture) {
  VexoVideoCaptureManager manager;
  // Before any screen capture has started there is no screen capturer to orient, hence
  // kCaptureNoScreenCapturer (-7).
  EXPECT_EQ(manager.setScreenCaptureOrientation(90), kCaptureNoScreenCapturer);
  EXPECT_EQ(manager.startScreenCapture(VideoCaptureConfig()), 0);
  EXPECT_EQ(manager.startScreenCapture(VideoCaptureConfig()), 0);
  EXPECT_EQ(record_->Count("screen Start"), 1);
  EXPECT_EQ(manager.setScreenCaptureOrientation(90), 0);
  // Only the screen source reports itself as a screencast.
  EXPECT_TRUE(manager.getScreenVideoSource()->is_screencast());
  EXPECT_FALSE(manager.getCameraVideoSource()->is_screencast());
  EXPECT_EQ(manager.stopScreenCapture(), 0);
  EXPECT_EQ(record_->Count("screen Stop"), 1);
}

TEST_F(CaptureManagerTest, NewPlatformContextRebuildsOnlyAnIdleCameraCapturer) {
  VexoVideoCaptureManager manager;
  // The callback settings are made before the capturer is fetched, so the test can check that they
  // are handed to it.
  manager.EnableExternalCallback(true);
  manager.setExternalFrameCallback([](const VideoFrameData&) { return true; });
  VCameraCapturer* first = manager.getCameraCapturer();
  EXPECT_EQ(record_->Count("camera backend made"), 1);
  EXPECT_EQ(record_->Count("SetFrameCallback"), 1);  // handed to the new capturer
  manager.setPlatformContext(std::make_shared<NullPlatformContext>());
  // An idle capturer is rebuilt with the new context. One backend stays alive, so the old one was
  // destroyed. The enabled flag and the callback are applied again, which brings each count to 2.
  EXPECT_EQ(record_->Count("camera backend made with context"), 1);
  EXPECT_EQ(record_->camera_backends_alive.load(), 1);
  EXPECT_EQ(record_->Count("SetExternalCallbackEnabled 1"), 2);
  EXPECT_EQ(record_->Count("SetFrameCallback"), 2);
  (void)first;

  manager.startCameraCapture(VideoCaptureConfig());
  // A running capturer is kept, so no backend is made with this second context.
  manager.setPlatformContext(std::make_shared<NullPlatformContext>());
  EXPECT_EQ(record_->Count("camera backend made with context"), 1);  // running: kept
  EXPECT_TRUE(manager.isCameraCapturing());
}

TEST_F(CaptureManagerTest, DestructionStopsTheRunningCamera) {
  {
    VexoVideoCaptureManager manager;
    manager.startCameraCapture(VideoCaptureConfig());
  }
  // Destroying the manager stops the running camera once and destroys its backend.
  EXPECT_EQ(record_->Count("camera Stop"), 1);
  EXPECT_EQ(record_->camera_backends_alive.load(), 0);
}

// Frames pushed at 30 per second: a line 5 s after the first frame with an
// interval rate of 30, and the next one 5 s later.
TEST(ExternalCaptureStatsTest, WritesTheRateEveryFiveSeconds) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  ExternalCaptureStats stats;
  const int64_t start_ms = 10000;
  int lines_at_5s = -1;
  for (int i = 0; i <= 300; ++i) {
    // Frames land at integer milliseconds 33 or 34 apart: i=149 gives 10000+149015/30 = 14967,
    // i=150 gives exactly 15000, and i=300 gives 20000.
    const int64_t now_ms = start_ms + (i * 1000 + 15) / 30;  // 33.3 ms apart
    stats.OnFrame(640, 360, now_ms);
    // At 4967 ms elapsed the 5000 ms interval has not passed, so nothing is logged yet.
    if (i == 149) {
      EXPECT_EQ(log.Count("[ExtCapture]"), 0u) << "before 5000 ms";
    }
    // Records the line count at the first frame at or past 5000 ms (i=150), showing that this
    // frame itself writes the first line.
    if (now_ms - start_ms >= 5000 && lines_at_5s < 0) lines_at_5s = static_cast<int>(log.Count("[ExtCapture]"));
  }
  EXPECT_EQ(lines_at_5s, 1);
  EXPECT_EQ(log.Count("[ExtCapture]"), 2u);
  // Frames i=0 through 150 make the 151 counted at the first line. The second line comes at i=300,
  // after 301 frames in total.
  EXPECT_EQ(log.Count("[ExtCapture] 总帧数=151, 分辨率=640x360, 区间帧率=30"), 1u);
  EXPECT_EQ(log.Count(", 区间帧率=30"), 2u);
  EXPECT_EQ(stats.totalFrames(), 301);
}

}  // namespace
}  // namespace VexoEngine
