// The application's own media through a real engine: video into the camera
// source, PCM to the audio wrapper, Opus to the sending streams on
// "sdk_thread", the send-buffer fade-out.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "api/video/encoded_video_frame_buffer.h"
#include "gtest/gtest.h"
#include "test/scoped_log_capture.h"
#include "test/wait_until.h"
#include "vexo_native/VexoEngine/VCapture/VexoVideoCaptureManager.h"
#include "vexo_native/VexoEngine/VContext/VexoContextImp.h"
#include "vexo_native/VexoEngine/VEngine/VexoEngineImp.h"
#include "vexo_native/VexoEngine/VEngine/opus_send_chain.h"
#include "vexo_native/VexoEngine/test/engine_factory_double.h"
#include "vexo_native/VexoEngine/test/engine_test_support.h"
#include "vexo_native/VexoEngine/test/fake_capture_backends.h"

namespace VexoEngine {
namespace {

// Keeps every frame the camera source hands it, under a mutex because delivery and the test's
// reads need not share a thread; frames() returns a copy taken under the lock, so the test can
// inspect it while frames keep coming.
class KeepingSink : public rtc::VideoSinkInterface<vrtc::VideoFrame> {
 public:
  void OnFrame(const vrtc::VideoFrame& frame) override {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.push_back(frame);
  }
  std::vector<vrtc::VideoFrame> frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }

 private:
  std::mutex mutex_;
  std::vector<vrtc::VideoFrame> frames_;
};

// What the recording Opus chain was handed.
struct SentOpus {
  std::mutex mutex;
  // One entry per send call, built by the chain double in the Opus test as "stream:size:first
  // byte:samples:rate:speech flag:thread".
  std::vector<std::string> sends;
};

// SetUp installs fake capture backends and global room and context makers, so that the singleton
// engine built next uses them. It then waits for the room to receive its observer. TearDown
// destroys the engine before clearing the makers and the Opus chain.
class ExternalMediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_test::InstallFakeCaptureBackends(capture_);
    // The makers are process-wide, so each lambda captures its own copy of the shared pointer
    // rather than the fixture.
    auto record = room_record_;
    SetRtcRoomMaker([record](IRtcContext*) { return std::make_unique<engine_test::RecordingRoom>(record); });
    auto doubles = doubles_;
    SetRtcContextMaker([doubles]() -> std::unique_ptr<IRtcContext> {
      return std::make_unique<VexoContextImp>(doubles->Dependencies());
    });
    engine_ = VexoEngineImp::getInstance();
    engine_->initialize(EngineContext());
    // initialize only posts InitializeTask to "sdk_thread" and returns. setObserver is the task's
    // last room call, so a non-null observer shows the room exists and the task has got that far.
    ASSERT_TRUE(test::WaitUntil([&] {
      std::lock_guard<std::mutex> lock(room_record_->mutex);
      return room_record_->observer != nullptr;
    }));
  }
  void TearDown() override {
    // After destroyInstance, the next test's getInstance builds a fresh engine, and that engine
    // reads the makers installed by that test.
    VexoEngineImp::destroyInstance();
    SetRtcRoomMaker(nullptr);
    SetRtcContextMaker(nullptr);
    SetOpusSendChain(nullptr);
    engine_test::UninstallFakeCaptureBackends();
  }

  // Posts a marker task straight to "sdk_thread" and waits for it to run. Tasks run in order, so
  // anything posted earlier without delay has also run, including tasks posted through the
  // engine's PostTask.
  void Sync() {
    std::atomic<bool> ran{false};
    engine_->sdkThread()->PostTask(RTC_FROM_HERE, [&ran] { ran = true; });
    ASSERT_TRUE(test::WaitUntil([&] { return ran.load(); }));
  }

  std::shared_ptr<engine_test::RecordingRoom::Record> room_record_ =
      std::make_shared<engine_test::RecordingRoom::Record>();
  std::shared_ptr<engine_test::CaptureRecord> capture_ = std::make_shared<engine_test::CaptureRecord>();
  std::shared_ptr<engine_test::ContextDoubles> doubles_ = std::make_shared<engine_test::ContextDoubles>();
  VexoEngineImp* engine_ = nullptr;
};

// No capture manager has been made yet, so the push only logs the warning. The zero "custom Start"
// count shows no custom source was started.
TEST_F(ExternalMediaTest, VideoNeedsTheCaptureManager) {
  // A 16×16 I420 frame takes 256 luma bytes plus two 8×8 chroma planes: 256 + 128 = 384 = 16 × 16
  // × 3 / 2.
  std::vector<uint8_t> yuv(16 * 16 * 3 / 2, 1);
  ExternalVideoFrame frame;
  frame.data = yuv.data();
  frame.dataSize = yuv.size();
  frame.width = 16;
  frame.height = 16;
  test::ScopedLogCapture log(rtc::LS_INFO);
  engine_->pushExternalVideoFrame(0, frame);
  EXPECT_TRUE(log.Contains("pushExternalVideoFrame: videoCaptureManager_ is null, please call "
                           "startCameraCapture/startScreenCapture first",
                           rtc::LS_WARNING));
  EXPECT_EQ(capture_->Count("custom Start"), 0);
}

TEST_F(ExternalMediaTest, PushedFramesReachTheCameraSource) {
  KeepingSink sink;
  // Attaching the sink before any push means every frame that reaches the camera source is
  // recorded.
  engine_->getVideoCaptureManager()->getCameraVideoSource()->AddOrUpdateSink(&sink, rtc::VideoSinkWants());
  // 32 × 8 × 3 / 2 = 384 bytes, all set to 7, so the first luma byte checked below is 7.
  std::vector<uint8_t> yuv(32 * 8 * 3 / 2, 7);
  ExternalVideoFrame raw;
  raw.data = yuv.data();
  raw.dataSize = yuv.size();
  raw.width = 32;
  raw.height = 8;
  raw.timestamp = 5555;  // microseconds for I420
  raw.rotation = 270;
  engine_->pushExternalVideoFrame(0, raw);

  const uint8_t bitstream[] = {0, 0, 0, 1, 0x65, 0x88};
  ExternalVideoFrame encoded;
  encoded.format = 1;
  encoded.data = bitstream;
  encoded.dataSize = sizeof(bitstream);
  encoded.width = 1280;
  encoded.height = 720;
  // 1500000000 ns is 1500 ms, the render time checked for the second recorded frame.
  encoded.timestamp = 1500000000;  // nanoseconds for encoded frames
  encoded.rotation = 90;
  engine_->pushExternalVideoFrame(0, encoded);
  // With format 3, exactly two frames are expected at the sink: the I420 frame and the first
  // encoded one.
  encoded.format = 3;  // unknown: ignored
  engine_->pushExternalVideoFrame(0, encoded);

  std::vector<vrtc::VideoFrame> frames = sink.frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].timestamp_us(), 5555);
  EXPECT_EQ(frames[0].rotation(), vrtc::kVideoRotation_270);
  EXPECT_EQ(frames[0].video_frame_buffer()->GetI420()->DataY()[0], 7);
  EXPECT_EQ(frames[1].render_time_ms(), 1500);
  // The encoded frame was pushed with rotation 90 but arrives with rotation 0, while the I420
  // frame keeps its 270.
  EXPECT_EQ(frames[1].rotation(), vrtc::kVideoRotation_0);
  const vrtc::EncodedVideoFrameBuffer* carried =
      vrtc::EncodedVideoFrameBuffer::From(frames[1].video_frame_buffer().get());
  ASSERT_NE(carried, nullptr);
  EXPECT_EQ(carried->bitstream_size(), sizeof(bitstream));
  EXPECT_NE(carried->bitstream(), bitstream);  // a copy
  EXPECT_EQ(carried->width(), 1280);
  // Three frames were pushed but the custom source started only once.
  EXPECT_EQ(capture_->Count("custom Start"), 1);
  engine_->getVideoCaptureManager()->getCameraVideoSource()->RemoveSink(&sink);
}

// PCM is checked against samples × channels × 2 bytes before anything reaches the audio wrapper.
TEST_F(ExternalMediaTest, PcmShorterThanItsSamplesIsRefused) {
  std::vector<int16_t> pcm(480 * 2);
  AudioFrame frame;
  frame.data = pcm.data();
  frame.samples = 480;
  frame.channels = 2;
  frame.sampleRate = 48000;
  // 480 stereo samples need 480 × 2 × 2 = 1920 bytes; 1919 is one byte short.
  frame.dataSize = 480 * 2 * 2 - 1;
  test::ScopedLogCapture log(rtc::LS_INFO);
  engine_->pushExternalAudioFrame(frame);
  EXPECT_TRUE(log.Contains("VexoEngineImp::pushExternalAudioFrame [AUDIO] pcm data too small", rtc::LS_ERROR));
  // 2^62 × 2 channels × 2 bytes exceeds the int64 range, so PcmBytes returns -1. The frame takes
  // the same refusal even though dataSize is huge.
  frame.samples = 1LL << 62;  // the byte count would overflow
  frame.dataSize = 1LL << 62;
  engine_->pushExternalAudioFrame(frame);
  EXPECT_EQ(log.Count("pcm data too small"), 2u);
}

TEST_F(ExternalMediaTest, OpusFramesGoToEverySendingStreamOnSdkThread) {
  auto sent = std::make_shared<SentOpus>();
  VexoEngineImp* engine = engine_;
  // The chain double reports two sending streams. Each send records what it got and whether it ran
  // on "sdk_thread".
  SetOpusSendChain([sent, engine](IRtcContextWrapper*) {
    OpusSendLinks links;
    for (int stream = 0; stream < 2; ++stream) {
      links.streams.push_back([sent, engine, stream](const uint8_t* data, size_t size,
                                                     const vrtc::AudioEncoder::EncodedInfo& info) {
        std::lock_guard<std::mutex> lock(sent->mutex);
        sent->sends.push_back(std::to_string(stream) + ":" + std::to_string(size) + ":" +
                              std::to_string(data[0]) + ":" + std::to_string(info.encoded_samples) +
                              ":" + std::to_string(info.encoded_sample_rate_hz) + ":" +
                              (info.speech ? "speech" : "-") + ":" +
                              (engine->sdkThread()->IsCurrent() ? "sdk_thread" : "other"));
      });
    }
    return links;
  });
  // The expected strings give 0x78 as 120.
  std::vector<uint8_t> opus = {0x78, 1, 2, 3};
  AudioFrame frame;
  frame.type = 1;
  frame.data = opus.data();
  frame.dataSize = static_cast<int64_t>(opus.size());
  frame.samples = 960;
  frame.channels = 2;
  frame.sampleRate = 48000;
  engine_->pushExternalAudioFrame(frame);
  // This overwrite happens after the push but before the task runs. The recorded first byte is
  // still 120, which proves the push copied the bytes.
  opus[0] = 0;  // the push copied the bytes
  Sync();
  std::lock_guard<std::mutex> lock(sent->mutex);
  EXPECT_EQ(sent->sends, (std::vector<std::string>{"0:4:120:960:48000:speech:sdk_thread",
                                                   "1:4:120:960:48000:speech:sdk_thread"}));
}

// channels = 0 is refused on the caller's thread before anything is queued. The loop then makes
// the chain report each Missing value in turn. For kComplete with no streams, the task logs "no
// sending audio stream".
TEST_F(ExternalMediaTest, OpusRefusalsAndMissingLinks) {
  std::vector<uint8_t> opus(20, 1);
  AudioFrame frame;
  frame.type = 1;
  frame.data = opus.data();
  frame.dataSize = 20;
  frame.samples = 960;
  frame.channels = 0;
  frame.sampleRate = 48000;
  test::ScopedLogCapture log(rtc::LS_INFO);
  engine_->pushExternalAudioFrame(frame);
  EXPECT_TRUE(log.Contains("VexoEngineImp::pushExternalAudioFrame [AUDIO] invalid opus frame, dataSize=20, "
                           "samples=960, channels=0, sampleRate=48000",
                           rtc::LS_WARNING));
  frame.channels = 1;
  const std::vector<std::pair<OpusSendLinks::Missing, const char*>> links = {
      {OpusSendLinks::kNoFactory, "VexoEngineImp::pushExternalAudioFrame [AUDIO] factory is null"},
      {OpusSendLinks::kNoMediaEngine, "VexoEngineImp::pushExternalAudioFrame [AUDIO] media engine is null"},
      {OpusSendLinks::kNoAudioState, "VexoEngineImp::pushExternalAudioFrame [AUDIO] audio state is null"},
      {OpusSendLinks::kComplete, "VexoEngineImp::pushExternalAudioFrame [AUDIO] no sending audio stream"},
  };
  for (const auto& link : links) {
    const OpusSendLinks::Missing missing = link.first;
    SetOpusSendChain([missing](IRtcContextWrapper*) {
      OpusSendLinks result;
      result.missing = missing;
      return result;
    });
    engine_->pushExternalAudioFrame(frame);
    // These messages are logged on "sdk_thread", so the test waits for the posted task before
    // looking.
    Sync();
    EXPECT_TRUE(log.Contains(link.second)) << link.second;
  }
}

TEST_F(ExternalMediaTest, TheTwoHundredAndFirstPendingOpusFrameIsDropped) {
  std::atomic<bool> release{false};
  // This task occupies "sdk_thread" until release is set, so no queued Opus task can run and give
  // back its slot.
  engine_->sdkThread()->PostTask(RTC_FROM_HERE, [&release] {
    test::WaitUntil([&release] { return release.load(); }, test::kLongWaitMs);
  });
  auto sent = std::make_shared<std::atomic<int>>(0);
  SetOpusSendChain([sent](IRtcContextWrapper*) {
    OpusSendLinks links;
    links.streams.push_back([sent](const uint8_t*, size_t, const vrtc::AudioEncoder::EncodedInfo&) { ++*sent; });
    return links;
  });
  std::vector<uint8_t> opus(10, 1);
  AudioFrame frame;
  frame.type = 1;
  frame.data = opus.data();
  frame.dataSize = 10;
  frame.samples = 960;
  frame.channels = 1;
  frame.sampleRate = 48000;
  test::ScopedLogCapture log(rtc::LS_INFO);
  // Pushes 1 through 200 each reserve a slot. The 201st sees pending = 200 and is dropped, which
  // gives exactly one "queue busy" line.
  for (int i = 0; i < 201; ++i) engine_->pushExternalAudioFrame(frame);
  EXPECT_EQ(log.Count("VexoEngineImp::pushExternalAudioFrame [AUDIO] sdk_thread queue busy, drop opus frame, pending=200"), 1u);
  release = true;
  // Each task's PendingOpusSlot is destroyed after it runs, which brings the shared counter back
  // to zero.
  Sync();
  EXPECT_EQ(sent->load(), 200);
  // The counter went back down: the next frame is taken.
  engine_->pushExternalAudioFrame(frame);
  Sync();
  EXPECT_EQ(sent->load(), 201);
}

// Custom audio capture is enabled and the factory is created first. The log line shows the wrapper
// turning a fade-out of 0 seconds into 1.
TEST_F(ExternalMediaTest, CleanSendBufferFadesOutOverOneSecondForZero) {
  IRtcContextWrapper* wrapper = engine_->context()->getContextWrapper();
  wrapper->setEnableCustomAudioCapture(true);
  wrapper->getPeerConnectionFactory();
  test::ScopedLogCapture log(rtc::LS_INFO);
  engine_->cleanSendBuffer(0.0f);
  EXPECT_TRUE(log.Contains("Need to Clean Buffer. Set fade out seconds to: 1"));
  wrapper->releasePeerConnectionFactory();
}

}  // namespace
}  // namespace VexoEngine
