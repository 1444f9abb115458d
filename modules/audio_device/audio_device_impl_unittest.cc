/*
 * Tests the module's checking front and how creation picks a device. The creation tests call
 * Create or CreateForTest with layer numbers under a log capture and check the returned module and
 * its error lines; they rely on no Android factory being installed in the process. The fixture
 * builds a module over a CountingDevice through the device constructor and keeps a raw pointer to
 * it, so tests can read its counters after calling through the module.
 */
#include "modules/audio_device/audio_device_impl.h"

#include <memory>
#include <utility>

#include <gtest/gtest.h>

#include "api/task_queue/default_task_queue_factory.h"
#include "modules/audio_device/audio_device_dummy.h"
#include "rtc_base/ref_counted_object.h"
#include "test/audio/recording_audio_transport.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

// A device that plays and records as it is told and counts every call that
// reaches it.
class CountingDevice : public AudioDeviceDummy {
 public:
  // Raised only by the overrides that increment it; SpeakerVolume, PlayoutDelay, Playing and the
  // inherited methods leave it alone.
  int calls = 0;
  int start_playout_calls = 0;
  // Returned by both stereo setters; -1 by default, so they fail until a test changes it.
  int32_t stereo_result = -1;
  // Set by StartPlayout and StopPlayout and reported by Playing().
  bool playing = false;

  // The comma expression counts the call and then returns the value on its right.
  InitStatus Init() override { return ++calls, kOk; }
  int32_t InitPlayout() override { return ++calls, 0; }
  int32_t StartPlayout() override {
    ++calls;
    ++start_playout_calls;
    playing = true;
    return 0;
  }
  int32_t StopPlayout() override {
    ++calls;
    playing = false;
    return 0;
  }
  bool Playing() const override { return playing; }
  int16_t PlayoutDevices() override { return ++calls, 1; }
  int32_t SetStereoPlayout(bool) override { return ++calls, stereo_result; }
  int32_t SetStereoRecording(bool) override { return ++calls, stereo_result; }
  // Fixed answers that do not count as calls, so the query tests see known values.
  int32_t SpeakerVolume(uint32_t& volume) const override {
    volume = 42;
    return 0;
  }
  int32_t PlayoutDelay(uint16_t& delay) const override {
    delay = 33;
    return 0;
  }
};

class AudioDeviceModuleImplTest : public ::testing::Test {
 protected:
  // device_ is taken before ownership moves into the module and stays valid only while module_
  // holds it; factory_ is declared first, so it is destroyed after the module that uses it.
  AudioDeviceModuleImplTest() : factory_(CreateDefaultTaskQueueFactory()) {
    auto device = std::make_unique<CountingDevice>();
    device_ = device.get();
    module_ = new rtc::RefCountedObject<AudioDeviceModuleImpl>(std::move(device), factory_.get());
  }

  std::unique_ptr<TaskQueueFactory> factory_;
  CountingDevice* device_;
  rtc::scoped_refptr<AudioDeviceModuleImpl> module_;
};

TEST(AudioDeviceModuleCreateTest, DummyLayerLogsUnsupportedThenWorksWithoutPlayout) {
  auto factory = CreateDefaultTaskQueueFactory();
  test::ScopedLogCapture log(rtc::LS_INFO);
  // kDummyAudio goes through the unsupported-layer branch, which logs an error and still makes the
  // null device.
  auto module = AudioDeviceModule::Create(AudioDeviceModule::kDummyAudio, factory.get());
  ASSERT_TRUE(module);
  EXPECT_TRUE(log.Contains("The requested audio layer is not supported", rtc::LS_ERROR));
  EXPECT_TRUE(log.Contains("Dummy Audio APIs will be utilized.", rtc::LS_INFO));
  EXPECT_EQ(module->Init(), 0);
  // The null device answers -1 for playout set-up and the device count even after Init, but
  // stopping succeeds.
  EXPECT_EQ(module->InitPlayout(), -1);
  EXPECT_EQ(module->PlayoutDevices(), -1);
  // Preset to another layer so the test can see that a failed query leaves it unchanged.
  AudioDeviceModule::AudioLayer layer = AudioDeviceModule::kLinuxAlsaAudio;
  EXPECT_EQ(module->ActiveAudioLayer(&layer), -1);
  EXPECT_EQ(layer, AudioDeviceModule::kLinuxAlsaAudio);
  EXPECT_EQ(module->StopPlayout(), 0);
}

// What a peer-connection factory given no module asks for: on a host
// without the Android devices the null device stands in, and no error is
// logged.
TEST(AudioDeviceModuleCreateTest, PlatformDefaultWithoutAndroidDevicesIsTheNullDevice) {
  auto factory = CreateDefaultTaskQueueFactory();
  test::ScopedLogCapture log(rtc::LS_INFO);
  auto module = AudioDeviceModule::Create(AudioDeviceModule::kPlatformDefaultAudio, factory.get());
  ASSERT_TRUE(module);
  // Unlike the dummy layer, the platform default reaches the null device with no error line at
  // all.
  EXPECT_TRUE(log.texts(rtc::LS_ERROR).empty()) << log.text();
  EXPECT_TRUE(log.Contains("Dummy Audio APIs will be utilized.", rtc::LS_INFO));
  EXPECT_EQ(module->Init(), 0);
  EXPECT_EQ(module->InitPlayout(), -1);
  EXPECT_EQ(module->StopPlayout(), 0);
}

// Each layer is created under a fresh log capture; the first error line shows which branch refused
// it.
TEST(AudioDeviceModuleCreateTest, LayersWithoutDeviceFailCreation) {
  auto factory = CreateDefaultTaskQueueFactory();
  struct Case {
    int layer;
    const char* error;  // the first error line
  };
  const Case cases[] = {
      {8, "Failed to create the platform specific ADM implementation."},
      {9, "Failed to create the platform specific ADM implementation."},
      {2, "Use the CreateWindowsCoreAudioAudioDeviceModule() factory method"},
      {1, "The requested audio layer is not supported"},
      {3, "The requested audio layer is not supported"},
      {4, "The requested audio layer is not supported"},
      {11, "The requested audio layer is not supported"},
      // The Android device types are not part of the desktop build; only
      // the platform default (layer 0) falls back to the null device.
      {5, "Failed to create the platform specific ADM implementation."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layer);
    test::ScopedLogCapture log(rtc::LS_INFO);
    EXPECT_FALSE(AudioDeviceModule::CreateForTest(
        static_cast<AudioDeviceModule::AudioLayer>(c.layer), factory.get()));
    const auto errors = log.texts(rtc::LS_ERROR);
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
    // For layers 8 and 9 the creation failure must also be the only error, so nothing before the
    // null check logged one.
    if (c.layer == 8 || c.layer == 9) {
      EXPECT_EQ(errors.size(), 1u);
    }
  }
}

// Before Init every call gives its not-initialised answer, the device counter stays 0, and the out
// arguments keep their preset values true, 7 and 9.
TEST_F(AudioDeviceModuleImplTest, NothingReachesTheDeviceBeforeInit) {
  bool flag = true;
  uint32_t volume = 7;
  uint16_t delay = 9;
  char name[128] = {};
  EXPECT_EQ(module_->PlayoutDevices(), -1);
  EXPECT_EQ(module_->InitPlayout(), -1);
  EXPECT_EQ(module_->StartPlayout(), -1);
  EXPECT_EQ(module_->StopPlayout(), -1);
  EXPECT_FALSE(module_->Playing());
  EXPECT_FALSE(module_->PlayoutIsInitialized());
  EXPECT_EQ(module_->PlayoutIsAvailable(&flag), -1);
  EXPECT_EQ(module_->SpeakerVolume(&volume), -1);
  EXPECT_EQ(module_->PlayoutDelay(&delay), -1);
  EXPECT_EQ(module_->PlayoutDeviceName(0, name, nullptr), -1);
  EXPECT_EQ(module_->SetStereoPlayout(true), -1);
  EXPECT_FALSE(module_->BuiltInAECIsAvailable());
  EXPECT_EQ(module_->GetPlayoutUnderrunCount(), -1);
  EXPECT_EQ(module_->SetPlayoutSampleRate(48000), -1);
  EXPECT_EQ(device_->calls, 0);
  EXPECT_TRUE(flag);
  EXPECT_EQ(volume, 7u);
  EXPECT_EQ(delay, 9);
}

TEST_F(AudioDeviceModuleImplTest, SecondStartPlayoutDoesNotReachTheDevice) {
  ASSERT_EQ(module_->Init(), 0);
  // The second start returns 0 but reaches neither the buffer nor the device again, so only one
  // StartPlayout is counted.
  EXPECT_EQ(module_->StartPlayout(), 0);
  EXPECT_EQ(module_->StartPlayout(), 0);
  EXPECT_EQ(device_->start_playout_calls, 1);
  EXPECT_TRUE(module_->GetAudioDeviceBuffer()->playing());
  EXPECT_EQ(module_->StopPlayout(), 0);
  EXPECT_FALSE(module_->GetAudioDeviceBuffer()->playing());
  // Stopping again still reaches the device and the buffer.
  const int calls = device_->calls;
  EXPECT_EQ(module_->StopPlayout(), 0);
  EXPECT_EQ(device_->calls, calls + 1);
}

// SpeakerVolume copies the device's 42 on success; MaxSpeakerVolume falls to the inherited body,
// which fails, so the preset 5 survives.
TEST_F(AudioDeviceModuleImplTest, QueriesCopyOnlyOnSuccess) {
  ASSERT_EQ(module_->Init(), 0);
  uint32_t volume = 0;
  EXPECT_EQ(module_->SpeakerVolume(&volume), 0);
  EXPECT_EQ(volume, 42u);
  uint16_t delay = 0;
  EXPECT_EQ(module_->PlayoutDelay(&delay), 0);
  EXPECT_EQ(delay, 33);
  uint32_t max_volume = 5;
  EXPECT_EQ(module_->MaxSpeakerVolume(&max_volume), -1);
  EXPECT_EQ(max_volume, 5u);
  EXPECT_EQ(module_->PlayoutDevices(), 1);
}

// Traces stereo results: -1 fails either way but warns only on enable, 3 fails for playout yet
// succeeds for recording, and 0 succeeds for playout; each success sets two channels in the
// buffer.
TEST_F(AudioDeviceModuleImplTest, StereoFailuresAndTheirWarnings) {
  ASSERT_EQ(module_->Init(), 0);
  test::ScopedLogCapture log(rtc::LS_INFO);
  device_->stereo_result = -1;
  EXPECT_EQ(module_->SetStereoRecording(false), -1);
  EXPECT_FALSE(log.Contains("failed to enable stereo recording"));
  EXPECT_EQ(module_->SetStereoRecording(true), -1);
  EXPECT_TRUE(log.Contains("failed to enable stereo recording", rtc::LS_WARNING));
  device_->stereo_result = 3;
  EXPECT_EQ(module_->SetStereoPlayout(true), -1);
  EXPECT_TRUE(log.Contains("stereo playout is not supported", rtc::LS_WARNING));
  // Any result but -1 counts as success for recording.
  EXPECT_EQ(module_->SetStereoRecording(true), 0);
  EXPECT_EQ(module_->GetAudioDeviceBuffer()->RecordingChannels(), 2u);
  device_->stereo_result = 0;
  EXPECT_EQ(module_->SetStereoPlayout(true), 0);
  EXPECT_EQ(module_->GetAudioDeviceBuffer()->PlayoutChannels(), 2u);
}

class LevelTransport : public test::RecordingAudioTransport {
 public:
  // A fixed level, so the module's answer can be recognised.
  int GetCaptureLevel() override { return 1234; }
};

// The level is read from the transport without Init: -1 while none is registered, then the
// transport's 1234 once one is.
TEST_F(AudioDeviceModuleImplTest, CaptureAverageLevelComesFromTheTransport) {
  EXPECT_EQ(module_->GetCaptureAverageLevel(), -1);
  LevelTransport transport;
  ASSERT_EQ(module_->RegisterAudioCallback(&transport), 0);
  EXPECT_EQ(module_->GetCaptureAverageLevel(), 1234);
}

}  // namespace
}  // namespace vrtc
