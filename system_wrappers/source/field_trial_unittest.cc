/*
 * Tests the field-trial store through its public functions. It covers how name/group pairs parse
 * and where malformed input stops the parse, and null versus empty replacement strings with their
 * log lines. It also covers the audio trials forced by the global config flag, the audio switches,
 * and lookups racing replacements. The store is process-wide, so each test starts and ends with an
 * empty set.
 */
#include "system_wrappers/include/field_trial.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/vexo_global_config.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

// One lookup and what FindFieldTrial should answer for it; an empty string means the name is not
// stored.
struct TrialExpectation {
  const char* name;
  const char* lookup;
};

struct TrialStringCase {
  const char* text;
  std::vector<TrialExpectation> expected;
};

class FieldTrialStoreTest : public ::testing::Test {
 protected:
  // The store outlives each test, so it is cleared on both sides to keep cases from leaking into
  // one another.
  void SetUp() override { ReplaceFieldTrials(""); }
  void TearDown() override { ReplaceFieldTrials(""); }
};

TEST_F(FieldTrialStoreTest, ParsesNameGroupPairs) {
  const std::vector<TrialStringCase> cases = {
      {"VRTC-A/Enabled/VRTC-B/Disabled/",
       {{"VRTC-A", "Enabled"}, {"VRTC-B", "Disabled"}, {"VRTC-C", ""}}},
      // No closing slash: nothing is stored.
      {"VRTC-A/Enabled", {{"VRTC-A", ""}}},
      // A malformed tail ends the parse; earlier pairs stay.
      {"VRTC-A/Enabled/VRTC-B", {{"VRTC-A", "Enabled"}, {"VRTC-B", ""}}},
      {"VRTC-A/Enabled/VRTC-B//VRTC-C/Enabled/", {{"VRTC-A", "Enabled"}, {"VRTC-B", ""}, {"VRTC-C", ""}}},
      {"/Enabled/VRTC-A/Enabled/", {{"VRTC-A", ""}}},
      // Only the exact word "Enabled" turns a trial on.
      {"VRTC-A/Enabled-1,2/VRTC-B/enabled/VRTC-C/Enabled_X/",
       {{"VRTC-A", "Disabled"}, {"VRTC-B", "Disabled"}, {"VRTC-C", "Disabled"}}},
      // A later pair overwrites an earlier one.
      {"VRTC-A/Enabled/VRTC-A/Disabled/", {{"VRTC-A", "Disabled"}}},
      {"VRTC-A/Disabled/VRTC-A/Enabled/", {{"VRTC-A", "Enabled"}}},
  };
  // Each case replaces the whole set, so pairs from an earlier case must not carry over.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ReplaceFieldTrials(c.text);
    for (const auto& e : c.expected) {
      EXPECT_EQ(FindFieldTrial(e.name), e.lookup) << e.name;
      // Enabled and Disabled are checked against the expected word too, so a name that is not
      // stored must answer false to both.
      EXPECT_EQ(IsFieldTrialEnabled(e.name), std::string(e.lookup) == "Enabled") << e.name;
      EXPECT_EQ(IsFieldTrialDisabled(e.name), std::string(e.lookup) == "Disabled") << e.name;
    }
  }
}

TEST_F(FieldTrialStoreTest, NullKeepsTrialsAndEmptyClearsThem) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  ReplaceFieldTrials("VRTC-A/Enabled/VRTC-B/Disabled/");
  EXPECT_TRUE(log.Contains("[Debug SDP]Setting field trial string:VRTC-A/Enabled/VRTC-B/Disabled/"));
  EXPECT_TRUE(log.Contains("[Debug SDP] trials key:VRTC-A -> Enabled"));
  EXPECT_TRUE(log.Contains("[Debug SDP] trials key:VRTC-B -> Disabled"));

  // Null only logs, so the previous pairs must still be found.
  ReplaceFieldTrials(nullptr);
  EXPECT_TRUE(log.Contains("[Debug SDP]Setting field trial string:Null"));
  EXPECT_EQ(FindFieldTrial("VRTC-A"), "Enabled");
  EXPECT_EQ(FindFieldTrial("VRTC-B"), "Disabled");

  ReplaceFieldTrials("");
  EXPECT_EQ(FindFieldTrial("VRTC-A"), "");
  EXPECT_EQ(FindFieldTrial("VRTC-B"), "");
}

TEST_F(FieldTrialStoreTest, AudioSendTransportSeqForcesAudioTrials) {
  VexoGlobalConfig* config = VexoGlobalConfig::GetInstance();
  // The flag is process-wide, so its value is saved here and restored at the end.
  const bool saved = config->AudioSendTransportSeq;
  config->AudioSendTransportSeq = true;
  // The forced values must win both when the string has no pairs and when it says the opposite.
  for (const char* text : {"", "VRTC-Audio-SendSideBwe/Disabled/VRTC-Audio-ABWENoTWCC/Enabled/"}) {
    SCOPED_TRACE(text);
    ReplaceFieldTrials(text);
    EXPECT_EQ(FindFieldTrial("VRTC-Audio-SendSideBwe"), "Enabled");
    EXPECT_EQ(FindFieldTrial("VRTC-Audio-ABWENoTWCC"), "Disabled");
  }
  config->AudioSendTransportSeq = false;
  // With the flag off, the string is taken as written and the second audio trial stays unknown.
  ReplaceFieldTrials("VRTC-Audio-SendSideBwe/Disabled/");
  EXPECT_EQ(FindFieldTrial("VRTC-Audio-SendSideBwe"), "Disabled");
  EXPECT_EQ(FindFieldTrial("VRTC-Audio-ABWENoTWCC"), "");
  config->AudioSendTransportSeq = saved;
}

TEST_F(FieldTrialStoreTest, AudioSwitchesKeepTheirValuesAndLog) {
  // These expectations rely on the switch defaults (FEC off, RTX on) and on every test restoring
  // them.
  EXPECT_FALSE(IsAudioFecFieldTrialEnabled());
  EXPECT_TRUE(IsAudioRtxFieldTrialEnabled());
  test::ScopedLogCapture log(rtc::LS_INFO);
  SetAudioFecFieldTrial(true);
  SetAudioRtxFieldTrial(false);
  EXPECT_TRUE(IsAudioFecFieldTrialEnabled());
  EXPECT_FALSE(IsAudioRtxFieldTrialEnabled());
  EXPECT_TRUE(log.Contains("[AudioFEC]Setting Audio Fec field trial :Enable"));
  EXPECT_TRUE(log.Contains("[AudioRTX]Setting Audio Rtx field trial :Disable"));
  ReplaceFieldTrials("");  // the trial set does not touch the switches
  EXPECT_TRUE(IsAudioFecFieldTrialEnabled());
  // Puts the defaults back for later tests.
  SetAudioFecFieldTrial(false);
  SetAudioRtxFieldTrial(true);
}

// A reader racing a replacement sees either the old or the new set.
TEST_F(FieldTrialStoreTest, LookupsNeverSeeAHalfBuiltSet) {
  const char* const kOld = "VRTC-A/Enabled/VRTC-B/Enabled/";
  const char* const kNew = "VRTC-A/Disabled/VRTC-B/Disabled/";
  ReplaceFieldTrials(kOld);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop.load()) {
      std::string a = FindFieldTrial("VRTC-A");
      std::string b = FindFieldTrial("VRTC-B");
      // An empty answer would mean a lookup landed between the clear and the parse of a
      // replacement. Both kOld and kNew store both names, so any other answer comes from a whole
      // set.
      if (a.empty() || b.empty()) torn++;
    }
  });
  // 2000 replacements alternate between the two sets while the reader keeps looking.
  for (int i = 0; i < 2000; ++i) ReplaceFieldTrials(i % 2 ? kOld : kNew);
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace vrtc
