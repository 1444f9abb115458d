/*
 * Drives the module from CreateAudioDeviceModuleFromInputAndOutput over fake input and output
 * sides. It checks how Init failures unwind, how one shared AudioDeviceBuffer is attached and
 * detached across Init and Terminate, which calls reach the sides and which the module answers
 * itself, and which calls are expected to end the process. The fakes write into a SideLog the test
 * owns, so the test can still inspect what happened after the module has taken ownership of the
 * sides.
 */
#include "jni/audio_device/audio_device_module.h"

#include <memory>
#include <utility>

#include <gtest/gtest.h>

#include "modules/audio_device/audio_device_buffer.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace jni {
namespace {

// Sides that answer as told and record what reached them.
struct SideLog {
  // The counts let a case tell whether a side was tried at all and whether it was taken down
  // again.
  int init_calls = 0;
  int terminate_calls = 0;
  // Last buffer handed to AttachAudioBuffer; it is nullptr both before any attach and after a
  // detach.
  AudioDeviceBuffer* buffer = nullptr;
};

class FakeInput : public AudioInput {
 public:
  FakeInput(SideLog* log, int32_t init_result) : log_(log), init_result_(init_result) {}
  // The comma expression bumps the count and then returns the configured result, so a case can
  // make Init fail with -1.
  int32_t Init() override { return ++log_->init_calls, init_result_; }
  int32_t Terminate() override { return ++log_->terminate_calls, 0; }
  int32_t InitRecording() override { return initialized_ = true, 0; }
  bool RecordingIsInitialized() const override { return initialized_; }
  int32_t StartRecording() override { return recording_ = true, 0; }
  int32_t StopRecording() override { return recording_ = false, 0; }
  bool Recording() const override { return recording_; }
  void AttachAudioBuffer(AudioDeviceBuffer* buffer) override { log_->buffer = buffer; }
  bool IsAcousticEchoCancelerSupported() const override { return false; }
  bool IsNoiseSuppressorSupported() const override { return false; }
  int32_t EnableBuiltInAEC(bool) override { return -1; }
  int32_t EnableBuiltInNS(bool) override { return -1; }

 private:
  SideLog* const log_;
  const int32_t init_result_;
  bool initialized_ = false;
  bool recording_ = false;
};

class FakeOutput : public AudioOutput {
 public:
  FakeOutput(SideLog* log, int32_t init_result) : log_(log), init_result_(init_result) {}
  int32_t Init() override { return ++log_->init_calls, init_result_; }
  int32_t Terminate() override { return ++log_->terminate_calls, 0; }
  int32_t InitPlayout() override { return initialized_ = true, 0; }
  bool PlayoutIsInitialized() const override { return initialized_; }
  // starts counts only calls that reach the side, so a test can see that a second StartPlayout on
  // a playing module is absorbed before it gets here.
  int32_t StartPlayout() override { return ++starts, playing_ = true, 0; }
  int32_t StopPlayout() override { return playing_ = false, 0; }
  bool Playing() const override { return playing_; }
  bool SpeakerVolumeIsAvailable() override { return true; }
  int SetSpeakerVolume(uint32_t) override { return 0; }
  absl::optional<uint32_t> SpeakerVolume() const override { return absl::nullopt; }
  absl::optional<uint32_t> MaxSpeakerVolume() const override { return 15; }
  absl::optional<uint32_t> MinSpeakerVolume() const override { return 0; }
  void AttachAudioBuffer(AudioDeviceBuffer* buffer) override { log_->buffer = buffer; }
  // -2 is returned as is, so a test can tell that the module forwards the side's count untouched.
  int GetPlayoutUnderrunCount() override { return -2; }
  int starts = 0;

 private:
  SideLog* const log_;
  const int32_t init_result_;
  bool initialized_ = false;
  bool playing_ = false;
};

// output receives a raw pointer taken before the side moves into the module; it stays valid only
// while the returned module lives.
rtc::scoped_refptr<AudioDeviceModule> MakeModule(SideLog* in, int32_t in_result, SideLog* out,
                                                 int32_t out_result,
                                                 FakeOutput** output = nullptr) {
  auto fake_output = std::make_unique<FakeOutput>(out, out_result);
  if (output) *output = fake_output.get();
  return CreateAudioDeviceModuleFromInputAndOutput(
      AudioDeviceModule::kAndroidJavaAudio, false, false, kJavaAudioTotalDelayMs,
      std::make_unique<FakeInput>(in, in_result), std::move(fake_output));
}

TEST(JavaAudioDeviceModuleTest, InitFailuresLeaveTheModuleUninitialised) {
  struct Case {
    int32_t output_init;
    int32_t input_init;
    int input_inits;        // whether the input was tried
    int output_terminates;  // a failed input takes the output down again
  };
  // First case: the output's Init fails, so the input is never tried and nothing is terminated.
  // Second case: the input fails after the output succeeded, so the output is terminated once.
  const Case cases[] = {{-1, 0, 0, 0}, {0, -1, 1, 1}};
  for (const Case& c : cases) {
    SideLog in, out;
    auto adm = MakeModule(&in, c.input_init, &out, c.output_init);
    test::ScopedLogCapture log(rtc::LS_INFO);
    EXPECT_EQ(adm->Init(), -1);
    EXPECT_TRUE(log.Contains("Audio device initialization failed.", rtc::LS_ERROR));
    EXPECT_FALSE(adm->Initialized());
    EXPECT_EQ(in.init_calls, c.input_inits);
    EXPECT_EQ(out.terminate_calls, c.output_terminates);
    // Even after a failed Init, the module refuses InitPlayout.
    EXPECT_EQ(adm->InitPlayout(), -1);
  }
}

TEST(JavaAudioDeviceModuleTest, BufferFollowsInitAndTerminate) {
  SideLog in, out;
  FakeOutput* output;
  auto adm = MakeModule(&in, 0, &out, 0, &output);
  // A null callback is rejected both before Init and after Terminate.
  EXPECT_EQ(adm->RegisterAudioCallback(nullptr), -1);
  ASSERT_EQ(adm->Init(), 0);
  AudioDeviceBuffer* buffer = in.buffer;
  ASSERT_NE(buffer, nullptr);
  // Both sides are attached to the same buffer.
  EXPECT_EQ(out.buffer, buffer);
  // A second Init keeps the buffer the sides may be feeding.
  ASSERT_EQ(adm->Init(), 0);
  EXPECT_EQ(in.buffer, buffer);
  ASSERT_EQ(adm->InitPlayout(), 0);
  ASSERT_EQ(adm->StartPlayout(), 0);
  EXPECT_TRUE(buffer->playing());
  // A second StartPlayout still returns 0, but the count below shows it never reached the side.
  EXPECT_EQ(adm->StartPlayout(), 0);
  EXPECT_EQ(output->starts, 1);
  ASSERT_EQ(adm->StopPlayout(), 0);
  EXPECT_FALSE(buffer->playing());
  uint16_t delay = 0;
  EXPECT_EQ(adm->PlayoutDelay(&delay), 0);
  // The module was built with kJavaAudioTotalDelayMs, 150, yet reports 75 ms here.
  EXPECT_EQ(delay, 75);
  uint32_t volume = 3;
  // The fake has no current volume, so the call fails and leaves the out-parameter at its earlier
  // 3.
  EXPECT_EQ(adm->SpeakerVolume(&volume), -1);
  EXPECT_EQ(volume, 3u);
  EXPECT_EQ(adm->GetPlayoutUnderrunCount(), -2);
  EXPECT_EQ(adm->SetPlayoutSampleRate(44100), 0);
  ASSERT_EQ(adm->Terminate(), 0);
  // Terminate detaches both sides.
  EXPECT_EQ(in.buffer, nullptr);
  EXPECT_EQ(out.buffer, nullptr);
  EXPECT_EQ(adm->RegisterAudioCallback(nullptr), -1);
}

TEST(JavaAudioDeviceModuleDeathTest, CallsTheDesignRulesOut) {
  SideLog in, out;
  auto adm = MakeModule(&in, 0, &out, 0);
  // PlayoutDeviceName is expected to die before it would write to this array.
  char name[128];
  EXPECT_DEATH(adm->PlayoutDeviceName(0, name, nullptr), "Should never be called");
  EXPECT_DEATH(adm->SetMicrophoneMute(true), "Not implemented");
  EXPECT_DEATH(adm->EnableBuiltInAGC(true), "HW AGC is not available");
  // EnableBuiltInAEC is checked only after Init, against an input whose fake reports no echo
  // canceler.
  ASSERT_EQ(adm->Init(), 0);
  EXPECT_DEATH(adm->EnableBuiltInAEC(true), "HW AEC is not available");
}

}  // namespace
}  // namespace jni
}  // namespace vrtc
