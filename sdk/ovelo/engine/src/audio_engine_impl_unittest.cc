/*
 * Drives OveloEngineImpl end to end against a fake platform device and a fake processing module,
 * both injected through the test constructor, and tests the flat-interface callback adapter on its
 * own. The fixture keeps raw handles to both fakes, so tests can steer their results and inspect
 * what reached them after the engine has taken ownership. Tests cover start and stop codes,
 * sharing as a gate on share pushes, device volumes, a capture and playout round trip through a
 * client transport, listener fan-out and an engine with no device.
 */
#include "engine/src/audio_engine_impl.h"

#include <atomic>
#include <memory>
#include <vector>

#include "engine/modules/audio_device/test/fake_platform_audio_device.h"
#include "engine/test/fake_process_module.h"
#include "gtest/gtest.h"
#include "rtc_base/ref_counted_object.h"

namespace OveloEngine {
namespace {

using test::FakePlatformAudioDevice;
using test::FakePlatformFactory;
using test::FakeProcessModule;
using test::RecordingClientTransport;

// A platform device whose microphone initialisation can be made to fail.
class MicrophonePlatformDevice : public FakePlatformAudioDevice {
 public:
  // Both init results are read on every call, so a test can change them between StartRecording
  // attempts; zero means success.
  int32_t InitMicrophone() override { return init_microphone_result.load(); }
  int32_t InitRecording() override { return init_recording_result.load(); }
  std::atomic<int32_t> init_microphone_result{0};
  std::atomic<int32_t> init_recording_result{0};
};

class EngineTest : public ::testing::Test {
 protected:
  // The raw module_ pointer is taken before ownership moves into the engine, and it stays valid
  // exactly as long as engine_ does.
  EngineTest() : platform_(rtc::ovelo::make_ref_counted<MicrophonePlatformDevice>()) {
    auto module = std::make_unique<FakeProcessModule>();
    module_ = module.get();
    engine_ = std::make_unique<OveloEngineImpl>(
        nullptr, std::make_unique<FakePlatformFactory>(platform_), std::move(module));
  }

  rtc::ovelo::scoped_refptr<MicrophonePlatformDevice> platform_;
  FakeProcessModule* module_ = nullptr;
  // Declared last so it is destroyed first, before platform_ drops the test's reference to the
  // fake device.
  std::unique_ptr<OveloEngineImpl> engine_;
};

TEST_F(EngineTest, StartsAndStopsRecordingAndPlayout) {
  EXPECT_TRUE(engine_->IsValid());
  EXPECT_STREQ("1.1.3.1cd0e7816b", engine_->GetSdkVersion());
  EXPECT_EQ(0, engine_->StartRecording());
  EXPECT_EQ(1, engine_->IsRecording());
  EXPECT_EQ(0, engine_->StopRecording());
  EXPECT_EQ(0, engine_->IsRecording());
  // The fake's speaker initialisation fails; playout starts all the same.
  EXPECT_EQ(0, engine_->StartPlayout());
  EXPECT_EQ(1, engine_->IsPlaying());
  EXPECT_EQ(0, engine_->StopPlayout());
  EXPECT_EQ(0, engine_->IsPlaying());
}

// Either init failure gives -2 and the device's StartRecording is never reached, so
// start_recording_calls stays 0 across both attempts.
TEST_F(EngineTest, FailedMicrophoneOrRecordingInitialisationGivesMinusTwoWithoutStarting) {
  platform_->init_microphone_result = -1;
  EXPECT_EQ(-2, engine_->StartRecording());
  platform_->init_microphone_result = 0;
  platform_->init_recording_result = -1;
  EXPECT_EQ(-2, engine_->StartRecording());
  EXPECT_EQ(0, platform_->start_recording_calls.load());
  EXPECT_EQ(0, engine_->IsRecording());
}

// A failing device start comes back unchanged as -7, after InitPlayout ran exactly once; init
// failures on the recording side become -2 instead.
TEST_F(EngineTest, PlayoutReturnsTheDevicesStartResult) {
  platform_->start_playout_result = -7;
  EXPECT_EQ(-7, engine_->StartPlayout());
  EXPECT_EQ(1, platform_->init_playout_calls.load());
}

// The block is 480 samples of 2 bytes in 1 channel at 48000 Hz; the same push gives -1 before
// StartShareAudio, 0 while sharing and -1 again after StopShareAudio.
TEST_F(EngineTest, SharingIsASwitchThatGatesSharePushes) {
  OveloEngineDevice* device = engine_->GetDevice();
  const std::vector<int16_t> block(480, 100);
  EXPECT_EQ(-1, device->PushShareAudioData(block.data(), 480, 2, 1, 48000));
  EXPECT_EQ(0, engine_->IsSharing());
  EXPECT_EQ(0, engine_->StartShareAudio());
  EXPECT_EQ(1, engine_->IsSharing());
  EXPECT_EQ(0, device->PushShareAudioData(block.data(), 480, 2, 1, 48000));
  EXPECT_EQ(0, engine_->StopShareAudio());
  EXPECT_EQ(-1, device->PushShareAudioData(block.data(), 480, 2, 1, 48000));
}

TEST_F(EngineTest, DeviceQueriesAndVolumes) {
  OveloEngineDevice* device = engine_->GetDevice();
  EXPECT_EQ(-2, device->PlayoutDefaultDeviceName());
  EXPECT_EQ(-2, device->RecordingDefaultDeviceName());
  EXPECT_EQ(1, device->RecordingDevices());
  device->SetReservedValue1(5);
  device->SetReservedValue2(6);
  // The fake has a speaker volume control but no microphone volume control.
  EXPECT_EQ(0, device->SetPlayoutDeviceVolume(40));
  uint32_t volume = 0;
  EXPECT_EQ(0, device->GetPlayoutDeviceVolume(&volume));
  EXPECT_EQ(40u, volume);
  // Recording volume calls answer -2 because the fake has no microphone volume control, while the
  // playout volume of 40 reads back unchanged.
  EXPECT_EQ(-2, device->SetRecordDeviceVolume(40));
  EXPECT_EQ(-2, device->GetRecordDeviceVolume(&volume));
}

// One 480-sample capture block at 48000 Hz passes through the module once and reaches the client
// as one block of 160 samples; one 480-sample playout pull asks the client once and hands one
// render block to the module.
TEST_F(EngineTest, AudioFlowsFromTheDeviceThroughProcessingToTheClientAndBack) {
  RecordingClientTransport client;
  client.playout.assign(1600, 3000);
  EXPECT_EQ(0, engine_->RegisterTransport(&client));
  std::vector<int16_t> capture(480, 5000);
  platform_->PushCapture(capture, 1, 48000);
  ASSERT_EQ(1u, module_->capture_blocks().size());
  ASSERT_EQ(1u, client.captures().size());
  EXPECT_EQ(160u, client.captures()[0].size());
  std::vector<int16_t> playout(480);
  EXPECT_EQ(480u, platform_->PullPlayout(playout, 1, 48000));
  EXPECT_EQ(1, client.playout_requests);
  EXPECT_EQ(1u, module_->render_blocks().size());
  // Mixer channels and the ear monitor are the transport's.
  const int id = engine_->AddMixerDataChannel();
  EXPECT_EQ(0, id);
  // Mixer pushes accept 2 bytes per sample; the same block declared as 1 byte per sample is
  // rejected with -1.
  EXPECT_EQ(-1, engine_->PushMixerData(id, capture.data(), 480, 1, 1, 0, 0, 48000));
  EXPECT_EQ(0, engine_->PushMixerData(id, capture.data(), 480, 2, 1, 0, 0, 48000));
  EXPECT_EQ(0, engine_->CleanMixerData(id));
  engine_->RemoveMixerDataChannel(id);
  EXPECT_EQ(0, engine_->EnableVoiceEarMonitor(true));
  EXPECT_EQ(0, engine_->EnableInEarMonitoring(false, 3));
  // Unregistering here means the engine, which the fixture destroys later, no longer refers to
  // client once client goes out of scope.
  engine_->RegisterTransport(nullptr);
}

class EngineCountingListener : public OveloEngineListener {
 public:
  void OnVolumeIndication(int, bool, int volume) override { last_volume = volume, ++calls; }
  int calls = 0;
  int last_volume = -1;
};

TEST_F(EngineTest, VolumeReportsReachListeners) {
  EngineCountingListener listener;
  engine_->AddListener(&listener);
  ASSERT_NE(nullptr, module_->state_observer);
  module_->state_observer->OnAudioVolumeIndication(0, 0, true, 42);
  EXPECT_EQ(1, listener.calls);
  EXPECT_EQ(42, listener.last_volume);
  engine_->RemoveListener(&listener);
  module_->state_observer->OnAudioVolumeIndication(0, 0, true, 43);
  EXPECT_EQ(1, listener.calls);
}

// A null platform factory leaves the engine with no device: starts and stops answer -1, the Is*
// queries answer 0, and device facade calls answer -1 rather than the -2 seen with a device.
TEST(EngineWithoutDeviceTest, DeviceOperationsFailAndQueriesAnswerZero) {
  OveloEngineImpl engine(nullptr, nullptr, std::make_unique<FakeProcessModule>());
  EXPECT_EQ(-1, engine.StartRecording());
  EXPECT_EQ(-1, engine.StopRecording());
  EXPECT_EQ(-1, engine.StartPlayout());
  EXPECT_EQ(-1, engine.StopPlayout());
  EXPECT_EQ(0, engine.IsRecording());
  EXPECT_EQ(0, engine.IsPlaying());
  EXPECT_EQ(-1, engine.GetDevice()->PlayoutDefaultDeviceName());
}

TEST(CallbackAdapterTest, CallsOnlyThePresentFunctionsWithTheCurrentContext) {
  struct Seen {
    int captures = 0;
    int playouts = 0;
    void* context = nullptr;
  } seen;
  // Only a captureless lambda converts to a plain function pointer, so the lambda reaches the
  // test's state through this static.
  static Seen* target;
  target = &seen;
  const OveloEngineTransportCallbacks playout_only = {
      nullptr, [](void* context, int16_t* data, int32_t samples, int32_t, int32_t, int32_t) {
        target->playouts++;
        target->context = context;
        data[samples - 1] = 9;
      }};
  OveloEngineTransportImplC adapter;
  EXPECT_TRUE(adapter.IsValid());
  int16_t buffer[160] = {};
  adapter.OnNeedPlayoutData(buffer, 160, 2, 1, 16000);  // no record yet
  EXPECT_EQ(0, seen.playouts);
  int context = 0;
  adapter.SetCallbacks(&playout_only);
  adapter.SetUserContext(&context);
  adapter.OnProcessedCaptureData(buffer, 160, 2, 1, 16000);
  adapter.OnNeedPlayoutData(buffer, 160, 2, 1, 16000);
  EXPECT_EQ(0, seen.captures);
  EXPECT_EQ(1, seen.playouts);
  EXPECT_EQ(&context, seen.context);
  EXPECT_EQ(9, buffer[159]);
}

}  // namespace
}  // namespace OveloEngine
