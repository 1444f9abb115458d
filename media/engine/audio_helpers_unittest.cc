// The device and processing set-up steps, run against modules that record
// each call and answer with scripted results.
#include <map>
#include <string>
#include <vector>

#include "api/scoped_refptr.h"
#include "gtest/gtest.h"
#include "media/engine/adm_helpers.h"
#include "media/engine/apm_helpers.h"
#include "modules/audio_device/include/audio_device.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "rtc_base/ref_counted_object.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

// Stands in for a device module. Each overridden call is recorded by name, with its argument where
// it has one, and answers 0 unless a Fail prefix matches.
class RecordingDevice : public AudioDeviceModule {
 public:
  int32_t Init() override { return Record("Init"); }
  int32_t SetPlayoutDevice(uint16_t index) override {
    return Record("SetPlayoutDevice(" + std::to_string(index) + ")");
  }
  int32_t SetRecordingDevice(uint16_t index) override {
    return Record("SetRecordingDevice(" + std::to_string(index) + ")");
  }
  int32_t InitSpeaker() override { return Record("InitSpeaker"); }
  int32_t InitMicrophone() override { return Record("InitMicrophone"); }
  // available is written before the answer is chosen, so a failing stereo query still reports
  // stereo_. With the default of true, the set-up then goes on to SetStereoPlayout(true).
  int32_t StereoPlayoutIsAvailable(bool* available) const override {
    *available = stereo_;
    return Record("StereoPlayoutIsAvailable");
  }
  int32_t SetStereoPlayout(bool enable) override {
    return Record(std::string("SetStereoPlayout(") + (enable ? "true" : "false") + ")");
  }
  int32_t StereoRecordingIsAvailable(bool* available) const override {
    *available = stereo_;
    return Record("StereoRecordingIsAvailable");
  }
  int32_t SetStereoRecording(bool enable) override {
    return Record(std::string("SetStereoRecording(") + (enable ? "true" : "false") + ")");
  }

  // Calls whose name starts with `prefix` answer -1.
  void Fail(const std::string& prefix) { failing_.push_back(prefix); }
  void set_stereo(bool stereo) { stereo_ = stereo; }
  const std::vector<std::string>& calls() const { return calls_; }

 private:
  // The call is recorded before its result is chosen, so failing calls also appear in calls().
  // Matching is by prefix: Fail("Init") would also match InitSpeaker and InitMicrophone, but a
  // failing Init ends the set-up before either is reached.
  int32_t Record(const std::string& call) const {
    calls_.push_back(call);
    for (const std::string& prefix : failing_) {
      if (call.compare(0, prefix.size(), prefix) == 0) return -1;
    }
    return 0;
  }

  bool stereo_ = true;
  std::vector<std::string> failing_;
  // Mutable because Record is const and is called from the const stereo queries.
  mutable std::vector<std::string> calls_;
};

// Holds a config that GetConfig returns and ApplyConfig replaces, counting applies so a test can
// check that a helper writes exactly once.
class RecordingProcessing : public AudioProcessing {
 public:
  Config GetConfig() const override { return config_; }
  void ApplyConfig(const Config& config) override {
    config_ = config;
    ++applied_;
  }
  Config config_;
  int applied_ = 0;
};

TEST(AdmHelpersTest, SetsUpBothSidesInOrder) {
  rtc::scoped_refptr<RecordingDevice> adm(new rtc::RefCountedObject<RecordingDevice>());
  ::test::ScopedLogCapture log(rtc::LS_ERROR);
  adm_helpers::Init(adm.get());
  // The full nine-call sequence for a stereo device; both stereo setters receive true.
  EXPECT_EQ((std::vector<std::string>{"Init", "SetPlayoutDevice(0)", "InitSpeaker",
                                      "StereoPlayoutIsAvailable", "SetStereoPlayout(true)",
                                      "SetRecordingDevice(0)", "InitMicrophone",
                                      "StereoRecordingIsAvailable", "SetStereoRecording(true)"}),
            adm->calls());
  EXPECT_TRUE(log.texts(rtc::LS_ERROR).empty());
}

TEST(AdmHelpersTest, Failures) {
  struct Case {
    const char* fail;
    std::vector<std::string> calls;
    std::string error;
  };
  // Each case fails one call by prefix. A failing Init or device selection cuts the sequence
  // short, while InitSpeaker's failure still lets every later step run.
  const std::vector<Case> cases = {
      // A device module that cannot start (a busy or missing device) ends the
      // set-up with an error line instead of ending the process.
      {"Init", {"Init"}, "Failed to initialize the ADM."},
      {"SetPlayoutDevice", {"Init", "SetPlayoutDevice(0)"}, "Unable to set playout device."},
      {"SetRecordingDevice",
       {"Init", "SetPlayoutDevice(0)", "InitSpeaker", "StereoPlayoutIsAvailable",
        "SetStereoPlayout(true)", "SetRecordingDevice(0)"},
       "Unable to set recording device."},
      {"InitSpeaker",
       {"Init", "SetPlayoutDevice(0)", "InitSpeaker", "StereoPlayoutIsAvailable",
        "SetStereoPlayout(true)", "SetRecordingDevice(0)", "InitMicrophone",
        "StereoRecordingIsAvailable", "SetStereoRecording(true)"},
       "Unable to access speaker."},
      {"InitMicrophone", {}, "Unable to access microphone."},
      {"StereoPlayoutIsAvailable", {}, "Failed to query stereo playout."},
      {"SetStereoPlayout", {}, "Failed to set stereo playout mode."},
      {"StereoRecordingIsAvailable", {}, "Failed to query stereo recording."},
      {"SetStereoRecording", {}, "Failed to set stereo recording mode."},
  };
  for (const Case& c : cases) {
    rtc::scoped_refptr<RecordingDevice> adm(new rtc::RefCountedObject<RecordingDevice>());
    adm->Fail(c.fail);
    ::test::ScopedLogCapture log(rtc::LS_ERROR);
    adm_helpers::Init(adm.get());
    // An empty list leaves the call order unchecked, and only the error line is tested.
    if (!c.calls.empty()) {
      EXPECT_EQ(c.calls, adm->calls()) << c.fail;
    }
    // Exactly one error line is expected, since a failed step does not cause further errors later.
    EXPECT_EQ(1u, log.texts(rtc::LS_ERROR).size()) << c.fail;
    EXPECT_TRUE(log.Contains(c.error, rtc::LS_ERROR)) << c.fail;
  }
}

TEST(AdmHelpersTest, MonoDeviceGetsMono) {
  rtc::scoped_refptr<RecordingDevice> adm(new rtc::RefCountedObject<RecordingDevice>());
  adm->set_stereo(false);
  adm_helpers::Init(adm.get());
  // Indices 4 and 8 are the two stereo setters in the nine-call sequence.
  EXPECT_EQ("SetStereoPlayout(false)", adm->calls()[4]);
  EXPECT_EQ("SetStereoRecording(false)", adm->calls()[8]);
}

TEST(ApmHelpersTest, FixedDigitalGainOverTheFullRange) {
  rtc::scoped_refptr<RecordingProcessing> apm(new rtc::RefCountedObject<RecordingProcessing>());
  // The preset range of 10 to 100 and the enabled noise suppression show what Init replaces and
  // what it keeps.
  apm->config_.gain_controller1.analog_level_minimum = 10;
  apm->config_.gain_controller1.analog_level_maximum = 100;
  apm->config_.noise_suppression.enabled = true;
  ::test::ScopedLogCapture log(rtc::LS_INFO);
  apm_helpers::Init(apm.get());
  EXPECT_EQ(1, apm->applied_);
  EXPECT_EQ(AudioProcessing::Config::GainController1::kFixedDigital,
            apm->config_.gain_controller1.mode);
  EXPECT_EQ(0, apm->config_.gain_controller1.analog_level_minimum);
  EXPECT_EQ(255, apm->config_.gain_controller1.analog_level_maximum);
  EXPECT_TRUE(apm->config_.noise_suppression.enabled);  // the rest is kept
  EXPECT_TRUE(log.Contains("Setting AGC mode to 2", rtc::LS_INFO));
}

TEST(ApmHelpersTest, EchoModes) {
  struct Case {
    bool enable;
    int mode;
    bool mobile;
    bool extra;
  };
  // Mode 1 gives mobile, 3 adds extra control, and 2 gives neither; disabling with mode 2 keeps
  // both flags false.
  for (const Case& c : {Case{true, 1, true, false}, Case{true, 2, false, false},
                        Case{true, 3, false, true}, Case{false, 2, false, false}}) {
    rtc::scoped_refptr<RecordingProcessing> apm(new rtc::RefCountedObject<RecordingProcessing>());
    // Preset to true to show that SetEcStatus clears it for every mode.
    apm->config_.echo_canceller.legacy_moderate_suppression_level = true;
    ::test::ScopedLogCapture log(rtc::LS_INFO);
    apm_helpers::SetEcStatus(apm.get(), c.enable, c.mode);
    EXPECT_EQ(c.enable, apm->config_.echo_canceller.enabled) << c.mode;
    EXPECT_EQ(c.mobile, apm->config_.echo_canceller.mobile_mode) << c.mode;
    EXPECT_EQ(c.extra, apm->config_.echo_canceller.enable_extra_echo_control) << c.mode;
    EXPECT_FALSE(apm->config_.echo_canceller.legacy_moderate_suppression_level) << c.mode;
    EXPECT_TRUE(log.Contains("Echo control set to ", rtc::LS_INFO));
    EXPECT_TRUE(log.Contains(" with mode " + std::to_string(c.mode), rtc::LS_INFO));
  }
}

}  // namespace
}  // namespace vrtc
