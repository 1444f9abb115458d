// The Android module's own logic over fake input and output sides (no JVM).
#include "jni/audio_device/audio_device_module.h"

#include <map>
#include <memory>
#include <utility>

#include "gtest/gtest.h"
#include "system_wrappers/include/metrics.h"

namespace vrtc {
namespace ovelo {
namespace jni {
namespace {

// Counts the calls one fake side gets and the last buffer handed to it; the fixture owns one per
// side, so the counts stay readable after the module has taken the fakes.
struct SideLog {
  int init_calls = 0;
  int terminate_calls = 0;
  int attach_calls = 0;
  AudioDeviceBuffer* attached = nullptr;
};

// Input side with a chosen Init result; each Init and Terminate bumps the shared log, and the
// state flags just follow the calls, so the module's own checks are what the tests exercise. It
// claims echo cancelling but not noise suppression.
class FakeInput : public AudioInput {
 public:
  explicit FakeInput(SideLog* log, int32_t init_result = 0) : log_(log), init_(init_result) {}
  // The comma operator counts the call first, then returns the configured result, such as -1 for a
  // failing side.
  int32_t Init() override { return ++log_->init_calls, init_; }
  int32_t Terminate() override { return ++log_->terminate_calls, 0; }
  int32_t InitRecording() override { return initialized_ = true, 0; }
  bool RecordingIsInitialized() const override { return initialized_; }
  int32_t StartRecording() override { return recording_ = true, 0; }
  int32_t StopRecording() override { return recording_ = false, 0; }
  bool Recording() const override { return recording_; }
  void AttachAudioBuffer(AudioDeviceBuffer* buffer) override {
    ++log_->attach_calls;
    log_->attached = buffer;
  }
  bool IsAcousticEchoCancelerSupported() const override { return true; }
  bool IsNoiseSuppressorSupported() const override { return false; }
  int32_t EnableBuiltInAEC(bool) override { return 0; }
  int32_t EnableBuiltInNS(bool) override { return 0; }

 private:
  SideLog* log_;
  int32_t init_;
  bool initialized_ = false;
  bool recording_ = false;
};

// Output counterpart of FakeInput with fixed answers the tests look for: a maximum volume of 15,
// no current volume, and three underruns.
class FakeOutput : public AudioOutput {
 public:
  explicit FakeOutput(SideLog* log, int32_t init_result = 0) : log_(log), init_(init_result) {}
  int32_t Init() override { return ++log_->init_calls, init_; }
  int32_t Terminate() override { return ++log_->terminate_calls, 0; }
  int32_t InitPlayout() override { return initialized_ = true, 0; }
  bool PlayoutIsInitialized() const override { return initialized_; }
  int32_t StartPlayout() override { return playing_ = true, 0; }
  int32_t StopPlayout() override { return playing_ = false, 0; }
  bool Playing() const override { return playing_; }
  bool SpeakerVolumeIsAvailable() override { return true; }
  int SetSpeakerVolume(uint32_t) override { return 0; }
  absl::optional<uint32_t> SpeakerVolume() const override { return absl::nullopt; }
  absl::optional<uint32_t> MaxSpeakerVolume() const override { return 15; }
  absl::optional<uint32_t> MinSpeakerVolume() const override { return 0; }
  void AttachAudioBuffer(AudioDeviceBuffer* buffer) override {
    ++log_->attach_calls;
    log_->attached = buffer;
  }
  int GetPlayoutUnderrunCount() override { return 3; }
  absl::optional<AudioDeviceStats> GetStats() const override { return absl::nullopt; }

 private:
  SideLog* log_;
  int32_t init_;
  bool initialized_ = false;
  bool playing_ = false;
};

// Reads the per-status sample counts of the init-result enumeration; an empty map stands for a
// histogram not yet created. Counts accumulate across cases, so callers compare before and after.
std::map<int, int> InitResults() {
  metrics::RtcHistogram* h =
      metrics::HistogramFactoryGetEnumeration("VRTC.Audio.InitializationResult", 4);
  return h ? h->Samples() : std::map<int, int>{};
}

class OveloAndroidAudioDeviceModuleTest : public ::testing::Test {
 protected:
  // Turns on metric collection once, before any case, so InitResults has samples to read.
  static void SetUpTestSuite() { metrics::EnableForTesting(); }

  // Builds a module over fresh fakes that log into the fixture's input_ and output_; stereo
  // recording is off in every module made here, and the playout delay is kJavaAudioDelayMs, 150.
  rtc::ovelo::scoped_refptr<AudioDeviceModule> Make(int32_t input_init, int32_t output_init,
                                                     bool stereo_playout = false) {
    return CreateAudioDeviceModuleFromInputAndOutput(
        AudioDeviceModule::kAndroidJavaAudio, stereo_playout, false, kJavaAudioDelayMs,
        std::make_unique<FakeInput>(&input_, input_init),
        std::make_unique<FakeOutput>(&output_, output_init));
  }

  SideLog input_;
  SideLog output_;
};

TEST_F(OveloAndroidAudioDeviceModuleTest, InitStatusIsRecorded) {
  struct Case {
    int32_t input_init;
    int32_t output_init;
    int32_t result;
    int status;
    int input_inits;
    int output_terminates;
  };
  // Fields per row: input Init result, output Init result, expected module result, expected status
  // sample, expected input Init calls, expected output Terminate calls. Together the rows have the
  // output started before the input, and status 0, 1 or 2 marking success, output failure or input
  // failure.
  const Case cases[] = {
      {0, 0, 0, 0, 1, 0},
      {0, -1, -1, 1, 0, 0},  // output fails: the input is left alone
      {-1, 0, -1, 2, 1, 1},  // input fails: the output is terminated again
  };
  for (const Case& c : cases) {
    // Reset by assignment, so the fakes' pointers into the fixture stay valid while the counts
    // start again at zero.
    input_ = SideLog();
    output_ = SideLog();
    const std::map<int, int> before = InitResults();
    auto adm = Make(c.input_init, c.output_init);
    EXPECT_EQ(adm->Init(), c.result);
    EXPECT_EQ(adm->Initialized(), c.result == 0);
    std::map<int, int> after = InitResults();
    // A delta rather than the raw count, because samples from earlier cases stay in the histogram;
    // count is checked first because at throws on a missing status.
    EXPECT_EQ(after[c.status] - (before.count(c.status) ? before.at(c.status) : 0), 1)
        << "status " << c.status;
    EXPECT_EQ(input_.init_calls, c.input_inits);
    EXPECT_EQ(output_.terminate_calls, c.output_terminates);
    // Both sides share the module's buffer, attached at the first Init.
    EXPECT_NE(input_.attached, nullptr);
    EXPECT_EQ(input_.attached, output_.attached);
  }
}

// Expects every control, volume and effect call to refuse with -1 or false until Init succeeds,
// while Terminate on a module never initialized still returns 0.
TEST_F(OveloAndroidAudioDeviceModuleTest, OperationsBeforeInitFail) {
  auto adm = Make(0, 0);
  EXPECT_EQ(adm->InitPlayout(), -1);
  EXPECT_EQ(adm->InitRecording(), -1);
  EXPECT_EQ(adm->StartPlayout(), -1);
  EXPECT_EQ(adm->StopRecording(), -1);
  EXPECT_EQ(adm->InitSpeaker(), -1);
  EXPECT_FALSE(adm->BuiltInAECIsAvailable());
  EXPECT_EQ(adm->EnableBuiltInAEC(true), -1);
  EXPECT_EQ(adm->GetPlayoutUnderrunCount(), -1);
  uint32_t volume = 0;
  EXPECT_EQ(adm->MaxSpeakerVolume(&volume), -1);
  EXPECT_EQ(adm->Terminate(), 0);
}

// Built with stereo playout on, so only SetStereoPlayout(true) and SetStereoRecording(false) match
// the fixed formats and are accepted.
TEST_F(OveloAndroidAudioDeviceModuleTest, FixedAnswersAndForwarding) {
  auto adm = Make(0, 0, /*stereo_playout=*/true);
  ASSERT_EQ(adm->Init(), 0);
  uint16_t delay = 0;
  EXPECT_EQ(adm->PlayoutDelay(&delay), 0);
  // Make passed 150 as the playout delay, and the value expected to be reported here is 75.
  EXPECT_EQ(delay, 75);
  EXPECT_EQ(adm->SetStereoPlayout(true), 0);
  EXPECT_EQ(adm->SetStereoPlayout(false), -1);
  EXPECT_EQ(adm->SetStereoRecording(false), 0);
  EXPECT_EQ(adm->SetStereoRecording(true), -1);
  EXPECT_EQ(adm->PlayoutDevices(), 1);
  EXPECT_EQ(adm->RecordingDevices(), 1);
  // Any device index is accepted, with one playout and one recording device reported.
  EXPECT_EQ(adm->SetPlayoutDevice(uint16_t{3}), 0);
  bool available = true;
  EXPECT_EQ(adm->MicrophoneVolumeIsAvailable(&available), -1);
  EXPECT_FALSE(available);
  uint32_t volume = 0;
  EXPECT_EQ(adm->MaxSpeakerVolume(&volume), 0);
  EXPECT_EQ(volume, 15u);
  EXPECT_EQ(adm->SpeakerVolume(&volume), -1);  // the output had no answer
  EXPECT_TRUE(adm->BuiltInAECIsAvailable());
  EXPECT_FALSE(adm->BuiltInAGCIsAvailable());
  EXPECT_EQ(adm->EnableBuiltInNS(true), -1);  // not available
  EXPECT_EQ(adm->GetPlayoutUnderrunCount(), 3);
  EXPECT_EQ(adm->RegisterAudioStateObserver(nullptr), -1);
  EXPECT_EQ(adm->InitPlayout(), 0);
  EXPECT_EQ(adm->StartPlayout(), 0);
  EXPECT_TRUE(adm->Playing());
  EXPECT_EQ(adm->StopPlayout(), 0);
  EXPECT_EQ(adm->Terminate(), 0);
  // After Terminate the input's last attached buffer is expected to be null.
  EXPECT_EQ(input_.attached, nullptr);
}

}  // namespace
}  // namespace jni
}  // namespace ovelo
}  // namespace vrtc
