/*
 * Drives CustomAudioDeviceModule through its public calls in the order an engine would: Init, then
 * RegisterAudioCallback, then the init and start calls for each side, with PCM pushed from the
 * test thread. Each test gets a fresh module at 16 kHz mono both ways. Its playout frames go to a
 * CountingObserver and its capture frames reach a RecordingAudioTransport. The checks cover the -1
 * results before Init, 10 ms framing, buffer replacement across Terminate and Init, and several
 * threads running at once.
 */
#include "modules/audio_device/custom/custom_audio_device_module.h"

#include <stdint.h>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test/audio/recording_audio_transport.h"
#include "test/scoped_log_capture.h"
#include "test/wait_until.h"

namespace vrtc {
namespace ios_adm {
namespace {

// Counts playout frames; both fields are atomic because the playout thread writes them while the
// test thread reads them.
class CountingObserver : public RemoteAudioDataObserver {
 public:
  void OnRemoteAudioData(const int16_t*, size_t samples_per_channel, size_t, size_t,
                         int) override {
    frames.fetch_add(1);
    last_samples_per_channel.store(samples_per_channel);
  }
  std::atomic<int> frames{0};
  std::atomic<size_t> last_samples_per_channel{0};
};

class CustomAudioDeviceModuleTest : public ::testing::Test {
 protected:
  CustomAudioDeviceModuleTest()
      : module_(CreateCustomAudioDeviceModule(16000, 1, 16000, 1, &observer_)) {}
  // Stops both sides and detaches the observer before the members go, so no device thread calls
  // into observer_ or transport_ while they are destroyed.
  ~CustomAudioDeviceModuleTest() override {
    module_->StopRecording();
    module_->StopPlayout();
    module_->SetRemoteAudioDataObserver(nullptr);
  }

  // Sizes are in bytes, so N int16 samples are 2N bytes; every sample is 500 so delivered frames
  // can be compared value for value.
  void Push(size_t samples) {
    std::vector<int16_t> pcm(samples, 500);
    module_->PushExternalAudioData(pcm.data(), pcm.size() * 2);
  }

  CountingObserver observer_;
  test::RecordingAudioTransport transport_;
  rtc::scoped_refptr<CustomAudioDeviceModule> module_;
};

// With no buffer before Init, every call reports -1, a push is not stored, and ActiveAudioLayer
// leaves its output untouched.
TEST_F(CustomAudioDeviceModuleTest, RegisteringBeforeInitFailsAndNothingReachesTheDevice) {
  EXPECT_EQ(module_->RegisterAudioCallback(&transport_), -1);
  EXPECT_EQ(module_->StartRecording(), -1);
  EXPECT_FALSE(module_->Recording());
  Push(480);
  EXPECT_EQ(module_->device()->BufferedSamples(), 0u);
  AudioDeviceModule::AudioLayer layer = AudioDeviceModule::kDummyAudio;
  EXPECT_EQ(module_->ActiveAudioLayer(&layer), -1);
  EXPECT_EQ(layer, AudioDeviceModule::kDummyAudio);
}

TEST_F(CustomAudioDeviceModuleTest, PushedAudioReachesTheTransportInTenMsFrames) {
  ASSERT_EQ(module_->Init(), 0);
  ASSERT_EQ(module_->RegisterAudioCallback(&transport_), 0);
  {
    test::ScopedLogCapture log(rtc::LS_INFO);
    // A fresh device already counts recording as initialised, so InitRecording succeeds at that
    // check and the log never reaches its output line.
    EXPECT_EQ(module_->InitRecording(), 0);
    EXPECT_TRUE(log.Contains("RecordingIsInitialized"));
    EXPECT_FALSE(log.Contains("output: InitRecording"));
  }
  Push(480);  // before StartRecording: dropped
  ASSERT_EQ(module_->StartRecording(), 0);
  EXPECT_EQ(module_->StartRecording(), 0);
  // Only this push counts: 480 samples at 16 kHz are 30 ms, cut into three 160-sample frames, so
  // exactly three calls carry 480 samples of 500.
  Push(480);
  ASSERT_TRUE(test::WaitUntil([&] { return transport_.recorded_calls() >= 3; }));
  EXPECT_EQ(module_->StopRecording(), 0);
  EXPECT_EQ(transport_.recorded_calls(), 3u);
  EXPECT_EQ(transport_.recorded_samples(), std::vector<int16_t>(480, 500));
  // The module never starts the buffer's own statistics.
  EXPECT_FALSE(module_->buffer()->recording());
}

TEST_F(CustomAudioDeviceModuleTest, PlayoutThreadFeedsTheObserver) {
  ASSERT_EQ(module_->Init(), 0);
  ASSERT_EQ(module_->RegisterAudioCallback(&transport_), 0);
  ASSERT_EQ(module_->InitPlayout(), 0);
  ASSERT_EQ(module_->StartPlayout(), 0);
  ASSERT_TRUE(test::WaitUntil([&] { return observer_.frames.load() >= 3; }));
  // Detaching must stop delivery while the playout thread keeps pulling: the transport sees three
  // more requests than the frames counted, and the frame count stays the same.
  module_->SetRemoteAudioDataObserver(nullptr);
  const int frames = observer_.frames.load();
  ASSERT_TRUE(test::WaitUntil([&] { return transport_.playout_requests() >= 3u + frames; }));
  EXPECT_EQ(observer_.frames.load(), frames);
  // 160 samples per channel is 10 ms at 16 kHz.
  EXPECT_EQ(observer_.last_samples_per_channel.load(), 160u);
  EXPECT_EQ(module_->StopPlayout(), 0);
}

TEST_F(CustomAudioDeviceModuleTest, StereoRecordingAlwaysSucceedsAfterInit) {
  // Fails before Init; after Init the availability query still reports -1, yet setting stereo
  // succeeds and reads back as on.
  EXPECT_EQ(module_->SetStereoRecording(true), -1);
  ASSERT_EQ(module_->Init(), 0);
  bool available = true;
  EXPECT_EQ(module_->StereoRecordingIsAvailable(&available), -1);
  EXPECT_EQ(module_->SetStereoRecording(true), 0);
  bool stereo = false;
  EXPECT_EQ(module_->StereoRecording(&stereo), 0);
  EXPECT_TRUE(stereo);
}

TEST_F(CustomAudioDeviceModuleTest, TerminateAndInitNeedTheTransportRegisteredAgain) {
  ASSERT_EQ(module_->Init(), 0);
  ASSERT_EQ(module_->RegisterAudioCallback(&transport_), 0);
  AudioDeviceBuffer* first = module_->buffer();
  // Terminate empties the device list, so PlayoutDevices gives -1; the next Init builds a new
  // buffer with no transport, so the callback must be registered again.
  ASSERT_EQ(module_->Terminate(), 0);
  EXPECT_EQ(module_->PlayoutDevices(), -1);
  ASSERT_EQ(module_->Init(), 0);
  EXPECT_EQ(module_->buffer()->audio_transport(), nullptr);
  EXPECT_EQ(module_->PlayoutDevices(), 1);
  (void)first;
}

// While recording, Terminate and Init keep the buffer in use, transport included, so 320 pushed
// samples still come out as two frames.
TEST_F(CustomAudioDeviceModuleTest, BufferInUseIsKeptAcrossTerminateWhileRecording) {
  ASSERT_EQ(module_->Init(), 0);
  ASSERT_EQ(module_->RegisterAudioCallback(&transport_), 0);
  ASSERT_EQ(module_->StartRecording(), 0);
  AudioDeviceBuffer* in_use = module_->buffer();
  ASSERT_EQ(module_->Terminate(), 0);
  ASSERT_EQ(module_->Init(), 0);
  EXPECT_EQ(module_->buffer(), in_use);
  Push(320);
  ASSERT_TRUE(test::WaitUntil([&] { return transport_.recorded_calls() >= 2; }));
}

// Pushing, the two device threads and control calls at once (run under TSan
// to check the locking).
TEST_F(CustomAudioDeviceModuleTest, PushDeviceAndControlThreadsTogether) {
  ASSERT_EQ(module_->Init(), 0);
  ASSERT_EQ(module_->RegisterAudioCallback(&transport_), 0);
  ASSERT_EQ(module_->InitPlayout(), 0);
  ASSERT_EQ(module_->StartPlayout(), 0);
  ASSERT_EQ(module_->StartRecording(), 0);
  std::atomic<bool> stop{false};
  // Pushes 10 ms of audio about every 3 ms, faster than capture drains it, while the main thread
  // cleans the store and toggles the observer.
  std::thread pusher([&] {
    std::vector<int16_t> pcm(160, 9);
    while (!stop.load()) {
      module_->PushExternalAudioData(pcm.data(), pcm.size() * 2);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  for (int i = 0; i < 5; ++i) {
    module_->CleanRecordingBuffer(0.05f);
    module_->SetRemoteAudioDataObserver(i % 2 ? &observer_ : nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(test::WaitUntil([&] { return transport_.recorded_calls() >= 10; }));
  module_->StopRecording();
  // Restarting recording while the pusher runs exercises stop and start against live pushes.
  module_->StartRecording();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop = true;
  pusher.join();
  module_->StopRecording();
  module_->StopPlayout();
}

}  // namespace
}  // namespace ios_adm
}  // namespace vrtc
