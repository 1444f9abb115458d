/*
 * Checks FecControllerRS against fixed cases: table rates per mode, the mode-2 smoothing, hold and
 * padding rules, burst measurement from the loss mask, and the overhead floor and cap. Each case
 * uses a simulated clock and a callback that records the last parameters it was given. It also
 * checks the contents of the rs_fec_tables factors. When python3 is installed, it compares every
 * mode, RTT band edge and loss level against a Python model of the rules, which reads cases from
 * stdin and prints one rate pair per case.
 */
#include "modules/video_coding/fec_controller_rs.h"

#include <stdio.h>

#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rs_fec_protection_tables.h"
#include "modules/rtp_rtcp/test/simulated_clock.h"
#include "test/run_command.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

// Keeps a copy of the last delta and key parameters and reports the configured sent bitrates. With
// the default zeros the controller sees no overhead and returns the whole estimate.
class RecordingProtection : public VCMProtectionCallback {
 public:
  int ProtectionRequest(const FecProtectionParams* delta, const FecProtectionParams* key,
                        uint32_t* video, uint32_t* nack, uint32_t* fec) override {
    this->delta = *delta;
    this->key = *key;
    *video = video_bps;
    *nack = nack_bps;
    *fec = fec_bps;
    ++calls;
    return 0;
  }
  FecProtectionParams delta;
  FecProtectionParams key;
  uint32_t video_bps = 0;
  uint32_t nack_bps = 0;
  uint32_t fec_bps = 0;
  int calls = 0;
};

// Default settings apart from the mode, so burst collection is on with a 0.9 percentile.
FecControllerRS::Settings Mode(int mode) {
  FecControllerRS::Settings settings;
  settings.optimize_mode = mode;
  return settings;
}

class FecControllerRSTest : public ::testing::Test {
 protected:
  // The clock moves only when a test advances it, so hold, padding and burst windows are hit to
  // the millisecond.
  rtp_test::SimulatedClock clock_{100000};
  RecordingProtection protection_;
};

// Every row uses the default limit of 100, so base equals the table factor. Factor 21 gives delta
// 53 and key 107. Loss 150 past band 1's entries reads 200, giving 510 and 1020 with no cap. Mode
// 1 shares mode 0's rates.
TEST_F(FecControllerRSTest, RatesFromTheTables) {
  struct Case {
    int mode;
    int64_t rtt;
    uint8_t loss;
    int delta;
    int key;
  } cases[] = {
      {0, 40, 20, 0, 0},       // band 3 gives nothing up to loss 24
      {0, 200, 13, 53, 107},   // factor 21
      {0, 120, 150, 510, 1020},  // beyond band 1's 135 entries: 200
      {0, 200, 0, 0, 0},
      {1, 200, 13, 53, 107},
  };
  for (const Case& c : cases) {
    FecControllerRS fec(&clock_, &protection_, Mode(c.mode));
    // An empty mask adds no bursts, and a fresh controller has nothing held, so each row publishes
    // its own rates.
    const uint32_t media = fec.UpdateFecRates(1000000, 30, c.loss, {}, c.rtt);
    EXPECT_EQ(protection_.delta.fec_rate, c.delta) << int{c.loss} << " " << c.rtt;
    EXPECT_EQ(protection_.key.fec_rate, c.key) << int{c.loss} << " " << c.rtt;
    EXPECT_FLOAT_EQ(protection_.delta.loss, c.loss / 256.0f);
    EXPECT_FLOAT_EQ(protection_.delta.rtt, static_cast<float>(c.rtt));
    // Only the delta parameters carry loss and RTT.
    EXPECT_EQ(protection_.key.loss, 0.0f);
    // Nothing was sent as FEC or NACK: the whole estimate is media.
    EXPECT_EQ(media, 1000000u);
  }
}

TEST_F(FecControllerRSTest, ModeTwoUsesTheSmoothedFiguresAndSetB) {
  FecControllerRS fec(&clock_, &protection_, Mode(2));
  // Smoothed loss 40 and smoothed RTT 30 before the update.
  for (int i = 0; i < 200; ++i) fec.UpdateNetworkStats(30, 40);
  // Loss max(60, 0.1*60 + 0.9*~40) = 60 at RTT 30 gives factor 50. Delta is 50*255/100 = 127, and
  // key is trunc(50*1.5*255/100) = 191.
  fec.UpdateFecRates(1000000, 30, 60, {}, 30);
  EXPECT_EQ(protection_.delta.fec_rate, 127);
  EXPECT_EQ(protection_.key.fec_rate, 191);
}

TEST_F(FecControllerRSTest, HoldRules) {
  // Loss 150 at RTT 200 gives factor 200, so the limit sets base = 2 * limit.
  FecControllerRS fec(&clock_, &protection_, Mode(0));
  auto update = [&](float limit) {
    fec.UpdateRedundancyRate(limit);
    fec.UpdateFecRates(1000000, 30, 150, {}, 200);
    return std::make_pair(protection_.delta.fec_rate, protection_.key.fec_rate);
  };
  // Limit 20 gives base 40: delta 40*255/100 = 102 and key 40*510/100 = 204.
  EXPECT_EQ(update(20), std::make_pair(102, 204));
  clock_.AdvanceMs(1000);
  // A small drop is published at once.
  EXPECT_EQ(update(18), std::make_pair(91, 183));
  clock_.AdvanceMs(1000);
  // A sharp drop is held against the remembered (102, 204) for 5 s.
  EXPECT_EQ(update(8), std::make_pair(102, 204));
  // The small-drop publication at one second restarted the hold window, so 3 s later (102, 204) is
  // still held.
  clock_.AdvanceMs(2000);  // 3 s after the last publication
  EXPECT_EQ(update(8), std::make_pair(102, 204));
  clock_.AdvanceMs(2001);
  // 5001 ms after the last publication the hold has lapsed: base 16 gives 40 and 81.
  EXPECT_EQ(update(8), std::make_pair(40, 81));
  // A rise is published at once.
  EXPECT_EQ(update(30), std::make_pair(153, 306));
}

TEST_F(FecControllerRSTest, PaddingRaisesTheRememberedRatesAtMostEvery20Ms) {
  FecControllerRS fec(&clock_, &protection_, Mode(0));
  fec.UpdateRedundancyRate(20);
  // After this, each padding call within 20 ms of the previous step is ignored.
  fec.UpdateFecRates(1000000, 30, 150, {}, 200);  // (102, 204)
  for (int i = 0; i < 10; ++i) {
    clock_.AdvanceMs(21);
    fec.OnGetPadding();
    fec.OnGetPadding();  // within 20 ms: no step
  }
  fec.UpdateRedundancyRate(8);
  fec.UpdateFecRates(1000000, 30, 150, {}, 200);
  // Ten steps raised the remembered rates to (112, 214). The computed (40, 81) is a sharp drop
  // inside the hold window, so the remembered rates are sent.
  EXPECT_EQ(protection_.delta.fec_rate, 112);
  EXPECT_EQ(protection_.key.fec_rate, 214);
  for (int i = 0; i < 100; ++i) {
    clock_.AdvanceMs(21);
    fec.OnGetPadding();
  }
  fec.UpdateFecRates(1000000, 30, 150, {}, 200);
  // 100 further steps lift key from 214 and stop it at the 255 cap; the computed rates are still
  // held.
  EXPECT_EQ(protection_.key.fec_rate, 255);
}

TEST_F(FecControllerRSTest, BurstsFromTheLossMask) {
  FecControllerRS fec(&clock_, &protection_, Mode(0));
  // Runs of 2 and 3 are closed by a received packet; the trailing single loss is not counted.
  fec.UpdateFecRates(1000000, 30, 10, {true, true, false, true, true, true, false, true}, 200);
  EXPECT_EQ(fec.BurstsForTesting(), (std::vector<uint32_t>{2, 3}));
  // Rank min(trunc(0.9*2), 1) = 1 picks 3. Both parameter sets carry the same length.
  EXPECT_EQ(protection_.delta.burst_loss_len, 3);
  EXPECT_EQ(protection_.key.burst_loss_len, 3);
  // Older than 10 s: forgotten.
  clock_.AdvanceMs(10001);
  // 10001 ms is past the 10000 ms window, so both bursts expire and the length falls to 0.
  fec.UpdateFecRates(1000000, 30, 10, {}, 200);
  EXPECT_TRUE(fec.BurstsForTesting().empty());
  EXPECT_EQ(protection_.delta.burst_loss_len, 0);
}

TEST_F(FecControllerRSTest, BurstLengthIsThePercentileRank) {
  FecControllerRS fec(&clock_, &protection_, Mode(0));
  // Bursts 1, 1, 2, 3, 8: rank min(trunc(0.9 * 5), 4) = 4.
  fec.UpdateFecRates(1000000, 30, 10,
                     {true, false, true, false, true, true, false, true, true, true, false,
                      true, true, true, true, true, true, true, true, false},
                     200);
  // The last run of eight losses is closed by the final false.
  EXPECT_EQ(fec.BurstsForTesting(), (std::vector<uint32_t>{1, 1, 2, 3, 8}));
  EXPECT_EQ(protection_.delta.burst_loss_len, 8);

  FecControllerRS::Settings off = Mode(0);
  off.collect_burst_loss = false;
  FecControllerRS no_bursts(&clock_, &protection_, off);
  EXPECT_FALSE(no_bursts.UseLossVectorMask());
  // With collection off, the mask is ignored and no burst is recorded.
  no_bursts.UpdateFecRates(1000000, 30, 10, {true, false}, 200);
  EXPECT_TRUE(no_bursts.BurstsForTesting().empty());
}

TEST_F(FecControllerRSTest, OverheadFloorInModeOneOnly) {
  protection_.video_bps = 98;
  protection_.fec_bps = 2;
  for (int mode : {0, 1}) {
    FecControllerRS fec(&clock_, &protection_, Mode(mode));
    // Loss 150 at RTT 200 gives factor 200, so limit 10 means base 20.
    fec.UpdateRedundancyRate(10);  // base 20: delta 51, key 102
    const uint32_t media = fec.UpdateFecRates(1000000, 30, 150, {}, 200);
    ASSERT_EQ(protection_.delta.fec_rate, 51);
    ASSERT_EQ(protection_.key.fec_rate, 102);
    if (mode == 0) {
      // Mode 0 applies no floor: the measured 2 % overhead leaves 980000.
      EXPECT_NEAR(media, 980000u, 1);
    } else {
      // Mode 1 raises the 2 % to 51/306, the floor for the smaller rate of 51.
      EXPECT_NEAR(media, 1000000.0 * (1 - 51.0 / 306), 2);
    }
  }
  // The overhead never takes more than 85 %.
  protection_.video_bps = 1;
  // 99 % overhead is capped at 85 %, leaving 150000 of 1000000.
  protection_.fec_bps = 99;
  FecControllerRS fec(&clock_, &protection_, Mode(0));
  EXPECT_NEAR(fec.UpdateFecRates(1000000, 30, 0, {}, 200), 150000u, 2);
}

// Checks each band's length, that a level past its end reads 200, and that factors never fall as
// loss grows. It also checks that band 3 gives nothing up to loss 24, that the audio table equals
// band 2 one level on, and a few fixed points of the audio table and set B.
TEST(RsFecProtectionTablesTest, GivenValuesLengthsAndOrder) {
  using namespace rs_fec_tables;
  const int lengths[] = {131, 135, 144, 158};
  for (int band = 0; band < 4; ++band) {
    EXPECT_EQ(SetALength(band), lengths[band]);
    EXPECT_EQ(FactorSetA(band, lengths[band] + 1), 200);
    for (int level = 2; level <= lengths[band]; ++level) {
      EXPECT_LE(FactorSetA(band, level - 1), FactorSetA(band, level)) << band << " " << level;
    }
  }
  for (int level = 1; level <= 24; ++level) EXPECT_EQ(FactorSetA(3, level), 0);
  // The audio table is band 2 shifted by one, entry for entry; band 2 is
  // tuned between its telling values, not a straight line (loss levels 11
  // and 140 read 7 and 188, where a line through them gives 8 and 183).
  for (int i = 0; i < kAudioLossTableSize; ++i) EXPECT_EQ(AudioLossFactor(i), FactorSetA(2, i + 1));
  // The first thirteen audio entries are pinned one by one.
  const int audio_first[] = {0, 0, 0, 1, 1, 4, 4, 4, 6, 7, 7, 7, 10};
  for (int i = 0; i < 13; ++i) EXPECT_EQ(AudioLossFactor(i), audio_first[i]);
  EXPECT_EQ(AudioLossFactor(139), 188);
  EXPECT_EQ(AudioLossFactor(141), 188);
  EXPECT_EQ(AudioLossFactor(142), 194);
  EXPECT_EQ(AudioLossFactor(143), 194);
  EXPECT_EQ(AudioLossFactor(20), 16);
  EXPECT_EQ(FactorSetB(3, 60), 50);
  EXPECT_EQ(FactorSetB(0, 101), 100);
}

// Every mode, band edge and loss level against the Python walk of the rules.
TEST_F(FecControllerRSTest, RatesMatchThePythonTableWalk) {
  // Skips the comparison rather than failing when the interpreter is missing.
  if (test::FindTool("/usr/bin/python3").empty()) {
    NORVANE_SKIP_WITHOUT_TOOL("/usr/bin/python3 is not installed (scripts/install-deps.sh)");
  }
  // Reads the whole model script into memory; it is passed to the interpreter as text.
  FILE* file = fopen(FEC_CONTROLLER_TEST_DATA_DIR "/fec_controller_rs_model.py", "rb");
  ASSERT_NE(file, nullptr);
  std::string script;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), file)) > 0) script.append(chunk, n);
  fclose(file);

  struct Case {
    int mode, rtt, loss, limit;
  };
  std::vector<Case> cases;
  for (int mode : {0, 2}) {
    for (int rtt : {10, 50, 51, 100, 101, 150, 151, 400}) {
      // Mode 0 covers every loss level, and mode 2 every third. Each loss divisible by 7 uses
      // limit 60 instead of 100, to exercise the scaling.
      for (int loss = 0; loss < 256; loss += (mode == 0 ? 1 : 3)) {
        cases.push_back({mode, rtt, loss, loss % 7 == 0 ? 60 : 100});
      }
    }
  }
  std::ostringstream input;
  for (const Case& c : cases) input << c.mode << " " << c.rtt << " " << c.loss << " " << c.limit << "\n";
  // The input has one case per line as "mode rtt loss limit". The script must print one "delta
  // key" pair per case, in the same order.
  const test::CommandResult result = test::RunPythonScript(script, input.str());
  ASSERT_EQ(result.exit_status, 0) << result.output;
  std::istringstream lines(result.output);
  int compared = 0;
  for (const Case& c : cases) {
    int delta = -1, key = -1;
    // Fails if the script printed fewer pairs than there are cases.
    ASSERT_TRUE(lines >> delta >> key);
    // A fresh controller per case leaves no held rates or smoothed state behind. In mode 2, a
    // single call therefore uses the raw loss and RTT.
    FecControllerRS fec(&clock_, &protection_, Mode(c.mode));
    fec.UpdateRedundancyRate(static_cast<float>(c.limit));
    fec.UpdateFecRates(1000000, 30, static_cast<uint8_t>(c.loss), {}, c.rtt);
    EXPECT_EQ(protection_.delta.fec_rate, delta) << c.mode << " " << c.rtt << " " << c.loss;
    EXPECT_EQ(protection_.key.fec_rate, key) << c.mode << " " << c.rtt << " " << c.loss;
    ++compared;
  }
  EXPECT_EQ(compared, static_cast<int>(cases.size()));
}

}  // namespace
}  // namespace vrtc
