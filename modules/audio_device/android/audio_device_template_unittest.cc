// The device template's fixed answers, refusals and init statuses, over the
// OpenSL ES back ends (on the in-memory OpenSL ES) and over recording test
// sides where a side must fail or report its calls.
#include "modules/audio_device/android/audio_device_template.h"

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/task_queue/default_task_queue_factory.h"
#include "modules/audio_device/android/opensles_player.h"
#include "modules/audio_device/android/opensles_recorder.h"
#include "modules/audio_device/android/test/fake_audio_manager.h"
#include "modules/audio_device/audio_device_buffer.h"
#include "platform/opensles/fake_opensles.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using Layer = AudioDeviceModule::AudioLayer;

// A side that records what the template asked of it.
struct SideCalls {
  // The value the side's Init returns; the counters and `enables` record what the template asked
  // of it.
  int init_result = 0;
  int init = 0;
  int terminate = 0;
  int set_speaker_volume = 0;
  std::vector<std::string> enables;
};

class TestInput {
 public:
  explicit TestInput(AudioManagerInterface*) {}
  // Static because the template builds its sides from the manager pointer alone; the fixture
  // points this at its own record before any device is made.
  static SideCalls* calls;
  int Init() {
    ++calls->init;
    return calls->init_result;
  }
  int Terminate() {
    ++calls->terminate;
    return 0;
  }
  int InitRecording() { return 0; }
  bool RecordingIsInitialized() const { return false; }
  int StartRecording() { return 0; }
  int StopRecording() { return 0; }
  bool Recording() const { return false; }
  void AttachAudioBuffer(AudioDeviceBuffer*) {}
  int EnableBuiltInAEC(bool) { return Enable("AEC"); }
  int EnableBuiltInAGC(bool) { return Enable("AGC"); }
  int EnableBuiltInNS(bool) { return Enable("NS"); }

 private:
  int Enable(const std::string& what) {
    calls->enables.push_back(what);
    return 0;
  }
};
SideCalls* TestInput::calls = nullptr;

// Declares speaker volume support, so the template's volume calls reach it.
class TestOutput {
 public:
  static constexpr bool kHasSpeakerVolume = true;
  explicit TestOutput(AudioManagerInterface*) {}
  static SideCalls* calls;
  int Init() {
    ++calls->init;
    return calls->init_result;
  }
  int Terminate() {
    ++calls->terminate;
    return 0;
  }
  int InitPlayout() { return 0; }
  bool PlayoutIsInitialized() const { return false; }
  int StartPlayout() { return 0; }
  int StopPlayout() { return 0; }
  bool Playing() const { return false; }
  void AttachAudioBuffer(AudioDeviceBuffer*) {}
  int SetSpeakerVolume(uint32_t) {
    ++calls->set_speaker_volume;
    return 0;
  }
  // Fixed answers let the test tell forwarded values apart from the template's own.
  int SpeakerVolume(uint32_t& volume) const {
    volume = 7;
    return 0;
  }
  int MaxSpeakerVolume(uint32_t& volume) const {
    volume = 15;
    return 0;
  }
};
SideCalls* TestOutput::calls = nullptr;

using TestDevice = AudioDeviceTemplate<TestInput, TestOutput>;
using OpenSLDevice = AudioDeviceTemplate<OpenSLESRecorder, OpenSLESPlayer>;
using MixedDevice = AudioDeviceTemplate<TestInput, OpenSLESPlayer>;

class AudioDeviceTemplateTest : public ::testing::Test {
 protected:
  // Each test gets a fresh fixture, so the static pointers always refer to this test's records.
  AudioDeviceTemplateTest() {
    TestInput::calls = &input_calls_;
    TestOutput::calls = &output_calls_;
    fake_.SetTimerThreadsEnabled(false);
  }

  platform::FakeOpenSles fake_;
  // The second argument is the channel count reported for playout and recording.
  FakeAudioManager manager_{48000, 1, 192};
  SideCalls input_calls_;
  SideCalls output_calls_;
};

TEST_F(AudioDeviceTemplateTest, InitStatusNamesTheFailingSide) {
  struct Case {
    bool manager_ok;
    int output_result;
    int input_result;
    AudioDeviceGeneric::InitStatus status;
    int output_terminated;
    int closes;
  };
  // Each case lists which side fails, the expected status, how often the output was terminated and
  // how often the manager was closed; the failing side decides how much is undone.
  for (const Case& c : {Case{true, 0, 0, AudioDeviceGeneric::kOk, 0, 0},
                        Case{false, 0, 0, AudioDeviceGeneric::kAudioManagerError, 0, 0},
                        Case{true, -1, 0, AudioDeviceGeneric::kPlayoutError, 0, 1},
                        Case{true, 0, -1, AudioDeviceGeneric::kRecordingError, 1, 1}}) {
    // The records are reset in place, so the static pointers stay valid across cases.
    input_calls_ = SideCalls();
    output_calls_ = SideCalls();
    input_calls_.init_result = c.input_result;
    output_calls_.init_result = c.output_result;
    // A separate manager per case keeps the close counts from adding up.
    FakeAudioManager manager(48000, 1, 192);
    manager.init_result = c.manager_ok;
    TestDevice device(Layer::kAndroidOpenSLESAudio, &manager);
    EXPECT_EQ(device.Init(), c.status);
    EXPECT_EQ(device.Initialized(), c.status == AudioDeviceGeneric::kOk);
    EXPECT_EQ(output_calls_.terminate, c.output_terminated);
    EXPECT_EQ(manager.close_calls, c.closes);
  }
}

TEST_F(AudioDeviceTemplateTest, TerminateReportsAFailedClose) {
  TestDevice device(Layer::kAndroidJavaAudio, &manager_);
  ASSERT_EQ(device.Init(), AudioDeviceGeneric::kOk);
  manager_.close_result = false;
  // Both sides terminate with 0 and the failed close adds 1.
  EXPECT_EQ(device.Terminate(), 1);
  EXPECT_FALSE(device.Initialized());
  EXPECT_EQ(input_calls_.terminate, 1);
  EXPECT_EQ(output_calls_.terminate, 1);
}

TEST_F(AudioDeviceTemplateTest, StereoFollowsTheReportedChannels) {
  struct Case {
    size_t channels;
    bool enable;
    int32_t result;
  };
  // Each channel count is tried with the matching request, which succeeds, and the mismatched one,
  // which fails with -1.
  for (const Case& c : {Case{1, true, -1}, Case{1, false, 0}, Case{2, true, 0},
                        Case{2, false, -1}}) {
    FakeAudioManager manager(48000, c.channels, 192);
    TestDevice device(Layer::kAndroidJavaAudio, &manager);
    EXPECT_EQ(device.SetStereoPlayout(c.enable), c.result) << c.channels << c.enable;
    EXPECT_EQ(device.SetStereoRecording(c.enable), c.result) << c.channels << c.enable;
    // Starts opposite to the request so that a method which leaves it untouched would fail some
    // cases.
    bool available = !c.enable;
    EXPECT_EQ(device.StereoPlayoutIsAvailable(available), 0);
    EXPECT_EQ(available, c.channels == 2);
    bool enabled = false;
    EXPECT_EQ(device.StereoPlayout(enabled), 0);
    EXPECT_EQ(enabled, c.channels == 2);
  }
}

TEST_F(AudioDeviceTemplateTest, PlayoutDelayIsHalfTheEstimate) {
  // Halving is checked on two estimates: 150 gives 75 and 50 gives 25.
  for (int estimate : {150, 50}) {
    manager_.delay_ms = estimate;
    OpenSLDevice device(Layer::kAndroidOpenSLESAudio, &manager_);
    uint16_t delay = 0;
    EXPECT_EQ(device.PlayoutDelay(delay), 0);
    EXPECT_EQ(delay, estimate / 2);
  }
}

// Shows the two stop paths log in different places: StopPlayout logs only its Playing query, and
// StopRecording logs only its own name.
TEST_F(AudioDeviceTemplateTest, StopWithoutStartLogsOnlyTheQuery) {
  OpenSLDevice device(Layer::kAndroidOpenSLESAudio, &manager_);
  ::test::ScopedLogCapture log(rtc::LS_INFO);
  EXPECT_EQ(device.StopPlayout(), 0);
  ASSERT_EQ(log.texts().size(), 1u);
  EXPECT_TRUE(log.Contains("Playing"));
  log.Clear();
  EXPECT_EQ(device.StopRecording(), 0);
  ASSERT_EQ(log.texts().size(), 1u);
  EXPECT_TRUE(log.Contains("StopRecording"));
}

TEST_F(AudioDeviceTemplateTest, OpenSLESPlayerHasNoSpeakerVolume) {
  MixedDevice device(Layer::kAndroidJavaInputAndOpenSLESOutputAudio, &manager_);
  bool available = true;
  EXPECT_EQ(device.SpeakerVolumeIsAvailable(available), 0);
  EXPECT_FALSE(available);
  uint32_t volume = 0;
  EXPECT_EQ(device.SetSpeakerVolume(3), -1);
  EXPECT_EQ(device.SpeakerVolume(volume), -1);
  EXPECT_EQ(device.MaxSpeakerVolume(volume), -1);
  EXPECT_EQ(device.MinSpeakerVolume(volume), -1);
  // The microphone volume query also answers -1 and clears `available`.
  EXPECT_EQ(device.MicrophoneVolumeIsAvailable(available), -1);
  EXPECT_FALSE(available);
}

TEST_F(AudioDeviceTemplateTest, TrackAnswersSpeakerVolume) {
  TestDevice device(Layer::kAndroidJavaAudio, &manager_);
  bool available = false;
  EXPECT_EQ(device.SpeakerVolumeIsAvailable(available), 0);
  EXPECT_TRUE(available);
  uint32_t volume = 99;
  EXPECT_EQ(device.SetSpeakerVolume(3), 0);
  EXPECT_EQ(output_calls_.set_speaker_volume, 1);
  EXPECT_EQ(device.SpeakerVolume(volume), 0);
  EXPECT_EQ(volume, 7u);
  EXPECT_EQ(device.MaxSpeakerVolume(volume), 0);
  EXPECT_EQ(volume, 15u);
  // The minimum of 0 comes from the template, while 7 and 15 come from TestOutput.
  EXPECT_EQ(device.MinSpeakerVolume(volume), 0);
  EXPECT_EQ(volume, 0u);
  EXPECT_EQ(device.PlayoutDevices(), 1);
  // Any index is accepted for the single playout device.
  EXPECT_EQ(device.SetPlayoutDevice(uint16_t{5}), 0);
}

TEST_F(AudioDeviceTemplateTest, BuiltInEffectsReachTheInputWhenReported) {
  manager_.hw_aec = true;
  manager_.hw_ns = true;
  TestDevice device(Layer::kAndroidJavaAudio, &manager_);
  EXPECT_TRUE(device.BuiltInAECIsAvailable());
  // AGC was not reported by the manager, so it shows as unavailable.
  EXPECT_FALSE(device.BuiltInAGCIsAvailable());
  EXPECT_EQ(device.EnableBuiltInAEC(true), 0);
  // Enabling with false is still forwarded; the record keeps call order, AEC then NS.
  EXPECT_EQ(device.EnableBuiltInNS(false), 0);
  EXPECT_EQ(input_calls_.enables, (std::vector<std::string>{"AEC", "NS"}));
}

TEST_F(AudioDeviceTemplateTest, CommunicationModeWarningOnStart) {
  manager_.communication_mode = false;
  TestDevice device(Layer::kAndroidJavaAudio, &manager_);
  ::test::ScopedLogCapture log(rtc::LS_WARNING);
  EXPECT_EQ(device.StartPlayout(), 0);
  EXPECT_EQ(device.StartRecording(), 0);
  // One warning per start, playout and recording, while communication mode is off.
  EXPECT_EQ(log.Count("The application should use MODE_IN_COMMUNICATION audio mode!"), 2u);
}

// Layer 6 end to end on the in-memory OpenSL ES.
TEST_F(AudioDeviceTemplateTest, OpenSLESLayerRunsBothDirections) {
  auto factory = CreateDefaultTaskQueueFactory();
  AudioDeviceBuffer buffer(factory.get());
  OpenSLDevice device(Layer::kAndroidOpenSLESAudio, &manager_);
  device.AttachAudioBuffer(&buffer);
  ASSERT_EQ(device.Init(), AudioDeviceGeneric::kOk);
  Layer layer = Layer::kPlatformDefaultAudio;
  EXPECT_EQ(device.ActiveAudioLayer(layer), 0);
  EXPECT_EQ(layer, Layer::kAndroidOpenSLESAudio);
  ASSERT_EQ(device.InitPlayout(), 0);
  ASSERT_EQ(device.InitRecording(), 0);
  EXPECT_TRUE(device.PlayoutIsInitialized());
  EXPECT_TRUE(device.RecordingIsInitialized());
  ASSERT_EQ(device.StartPlayout(), 0);
  ASSERT_EQ(device.StartRecording(), 0);
  EXPECT_TRUE(device.Playing());
  EXPECT_TRUE(device.Recording());
  EXPECT_TRUE(fake_.CompletePlayerBuffer());
  EXPECT_TRUE(fake_.CompleteRecorderBuffer());
  EXPECT_EQ(device.StopPlayout(), 0);
  EXPECT_EQ(device.StopRecording(), 0);
  EXPECT_FALSE(device.Playing());
  EXPECT_FALSE(device.Recording());
  EXPECT_EQ(device.Terminate(), 0);
  // Init opened the manager and Terminate closed it once.
  EXPECT_EQ(manager_.close_calls, 1);
}

TEST_F(AudioDeviceTemplateTest, RefusedOperationsAreFatal) {
  TestDevice device(Layer::kAndroidJavaAudio, &manager_);
  char name[AudioDeviceGeneric::kNameSize];
  char guid[AudioDeviceGeneric::kGuidSize];
  uint32_t volume = 0;
  bool flag = false;
  EXPECT_DEATH(device.PlayoutDeviceName(0, name, guid), "Should never be called");
  EXPECT_DEATH(device.SetRecordingDevice(AudioDeviceModule::kDefaultDevice),
               "Should never be called");
  EXPECT_DEATH(device.MicrophoneVolume(volume), "Should never be called");
  EXPECT_DEATH(device.SpeakerMute(flag), "Should never be called");
  EXPECT_DEATH(device.SetMicrophoneMute(true), "Not implemented");
  // AGC is unreported by the manager, so the availability check aborts before reaching the input.
  EXPECT_DEATH(device.EnableBuiltInAGC(true), "HW AGC is not available");
}

}  // namespace
}  // namespace vrtc
