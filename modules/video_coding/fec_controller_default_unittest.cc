/*
 * Checks the default FEC controller's observable rules through a recording protection callback.
 * The callback stores the last delta and key parameters, counts requests and answers with sent
 * rates set per test, and the controller works out its return value from those rates. The fixture
 * sets up a 640x480 stream with one temporal layer and 1200-byte payloads but leaves the
 * protection method unset, so each test chooses one. Tests that need a fresh hold or loss history
 * build a second controller on the shared simulated clock. The FEC rate table, the loss history
 * filter and the trial parsing are also checked directly.
 */
#include "modules/video_coding/fec_controller_default.h"

#include <stdint.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/video/video_frame_type.h"
#include "modules/rtp_rtcp/source/forward_error_correction.h"
#include "modules/video_coding/internal/fec_rate_table.h"
#include "modules/video_coding/protection_methods.h"
#include "system_wrappers/include/field_trial.h"
#include "test/scoped_log_capture.h"
#include "test/simulated_clock.h"

namespace vrtc {
namespace {

using media_optimization::LossProtectionLogic;

// Frame types as the int that UpdateWithEncodedData takes.
constexpr int kKeyFrame = static_cast<int>(VideoFrameType::kVideoFrameKey);
constexpr int kDeltaFrame = static_cast<int>(VideoFrameType::kVideoFrameDelta);

class RecordingProtectionCallback : public VCMProtectionCallback {
 public:
  int ProtectionRequest(const FecProtectionParams* delta_params, const FecProtectionParams* key_params,
                        uint32_t* sent_video_rate_bps, uint32_t* sent_nack_rate_bps,
                        uint32_t* sent_fec_rate_bps) override {
    delta = *delta_params;
    key = *key_params;
    ++requests;
    *sent_video_rate_bps = video_bps;
    *sent_nack_rate_bps = nack_bps;
    *sent_fec_rate_bps = fec_bps;
    return 0;
  }
  FecProtectionParams delta;
  FecProtectionParams key;
  int requests = 0;
  uint32_t video_bps = 0;
  uint32_t nack_bps = 0;
  uint32_t fec_bps = 0;
};

class FecControllerDefaultTest : public testing::Test {
 protected:
  FecControllerDefaultTest() : clock_(100000), fec_(&clock_) {
    fec_.SetProtectionCallback(&callback_);
    fec_.SetEncodingData(640, 480, 1, 1200);
  }
  // Each call goes to the fixture's callback, so afterwards callback_ holds this call's
  // parameters.
  uint32_t Update(uint8_t loss, int64_t rtt_ms = 100, uint32_t bps = 1000000) {
    return fec_.UpdateFecRates(bps, 30, loss, {}, rtt_ms);
  }

  ::test::SimulatedClock clock_;
  RecordingProtectionCallback callback_;
  FecControllerDefault fec_;
};

// The table is stored as rows of 129 entries, with row r starting at r*129. A few rows are checked
// in full over their first 20 columns. Every one of the 50 rows must start at 0, never fall along
// the row and stay at most 127, and it must end at 127 except in the first five rows.
TEST(FecRateTableTest, HoldsEveryKnownValue) {
  using fec_private_tables::kFecRateTable;
  const std::vector<std::pair<int, std::vector<int>>> rows = {
      {0, std::vector<int>(20, 0)},
      {1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 8}},
      {2, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 6, 6, 23, 23}},
      {5, {0, 0, 0, 0, 0, 0, 0, 4, 14, 27, 27, 27, 27, 27, 31, 41, 52, 52, 56, 69}},
      {10, {0, 0, 0, 18, 43, 43, 43, 53, 53, 53, 53, 53, 53, 53, 53, 58, 58, 58, 58, 71}},
      {20, {0, 29, 29, 29, 29, 29, 56, 56, 59, 70, 70, 79, 86, 89, 89, 89, 89, 89, 100, 100}},
      {49, {0, 13, 27, 40, 54, 54, 67, 76, 76, 76, 85, 85, 85, 85, 85, 85, 112, 112, 112, 112}},
  };
  for (const auto& row : rows) {
    for (int column = 0; column < 20; ++column) {
      EXPECT_EQ(kFecRateTable[row.first * 129 + column], row.second[column])
          << "row " << row.first << " column " << column;
    }
  }
  const int column_128[] = {51, 78, 88, 100, 115};
  for (int row = 0; row < 50; ++row) {
    EXPECT_EQ(kFecRateTable[row * 129 + 128], row < 5 ? column_128[row] : 127) << row;
    EXPECT_EQ(kFecRateTable[row * 129], 0) << row;
    for (int column = 1; column < 129; ++column) {
      ASSERT_LE(kFecRateTable[row * 129 + column - 1], kFecRateTable[row * 129 + column]);
      ASSERT_LE(kFecRateTable[row * 129 + column], 127);
    }
  }
}

// Zero loss gives zero rates, and since the callback reports only video rate, no overhead is taken
// and the estimate comes back whole.
TEST_F(FecControllerDefaultTest, NoLossGivesNoFecAndOneFramePerBlock) {
  fec_.SetProtectionMethod(/*enable_fec=*/true, /*enable_nack=*/false);
  callback_.video_bps = 1000000;
  EXPECT_EQ(Update(0), 1000000u);
  ASSERT_EQ(callback_.requests, 1);
  EXPECT_EQ(callback_.delta.fec_rate, 0);
  EXPECT_EQ(callback_.key.fec_rate, 0);
  EXPECT_EQ(callback_.delta.max_fec_frames, 1);
  EXPECT_EQ(callback_.key.max_fec_frames, 1);
  EXPECT_EQ(callback_.key.fec_mask_type, kFecMaskRandom);
}

// With the max filter, each second's maximum goes into a history with one entry per second, and
// the read is the largest value still in it. The first report counts at once, and a loss of 50
// stays visible until between 11 and 12 s.
TEST(LossProtectionLogicTest, ALossyReportIsRememberedForTenSeconds) {
  LossProtectionLogic logic(0);
  EXPECT_EQ(logic.FilteredLoss(1000, media_optimization::kMaxFilter, 50), 50);
  struct Case {
    int64_t now_ms;
    uint8_t expected;
  };
  // One report a second without loss: the one-second maxima age out after
  // ten seconds.
  const Case cases[] = {{1500, 50}, {2000, 50}, {6000, 50}, {11000, 50}, {12000, 0}, {13000, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(logic.FilteredLoss(c.now_ms, media_optimization::kMaxFilter, 0), c.expected) << c.now_ms;
  }
}

// Several reports in one second collapse to their maximum. That maximum is stored only when a
// later second starts, so here it is 80 despite the later 20.
TEST(LossProtectionLogicTest, OneHistoryEntryPerSecondHoldsItsMaximum) {
  LossProtectionLogic logic(0);
  logic.FilteredLoss(1000, media_optimization::kMaxFilter, 10);
  logic.FilteredLoss(1200, media_optimization::kMaxFilter, 80);  // same second
  logic.FilteredLoss(1400, media_optimization::kMaxFilter, 20);
  // A new second: the previous second's maximum (80) is stored.
  EXPECT_EQ(logic.FilteredLoss(2000, media_optimization::kMaxFilter, 0), 80);
  EXPECT_EQ(logic.FilteredLoss(12000, media_optimization::kMaxFilter, 0), 80);
  EXPECT_EQ(logic.FilteredLoss(13000, media_optimization::kMaxFilter, 0), 0);
  // Other modes.
  EXPECT_EQ(logic.FilteredLoss(13100, media_optimization::kNoFilter, 33), 33);
}

// With both NACK and FEC, key frames get FEC at 19 ms as well, but delta frames only from 20 ms
// RTT. Loss 40 at 2 Mbps is high enough that the delta rate is nonzero once it is allowed.
TEST_F(FecControllerDefaultTest, HybridGivesDeltaFramesFecFromTwentyMsRtt) {
  fec_.SetProtectionMethod(true, true);
  struct Case {
    int64_t rtt_ms;
    bool delta_fec;
  };
  for (const Case& c : {Case{19, false}, Case{20, true}}) {
    clock_.AdvanceMs(6000);  // past the hold
    Update(40, c.rtt_ms, 2000000);
    EXPECT_EQ(callback_.delta.fec_rate > 0, c.delta_fec) << c.rtt_ms;
    EXPECT_GT(callback_.key.fec_rate, 0) << c.rtt_ms;
  }
}

// The first update at loss 60 sets the reference rates. Each case then uses a fresh controller so
// its hold starts at a known time. Halving the limit after that controller's first update makes
// its next computed rates lower than the held ones, and the hold keeps the held ones through 5000
// ms and drops them at 5001 ms.
TEST_F(FecControllerDefaultTest, HoldKeepsHigherRatesForFiveSeconds) {
  fec_.SetProtectionMethod(true, false);
  Update(60);
  const int held_key = callback_.key.fec_rate;
  const int held_delta = callback_.delta.fec_rate;
  ASSERT_GT(held_key, 0);
  struct Case {
    int64_t after_ms;
    uint8_t loss;
    bool held;
  };
  // Loss 0 within ten seconds still reads as 60 through the loss history, so
  // a lower rate is made here with the redundancy limit.
  const Case cases[] = {{5000, 0, true}, {5001, 0, false}};
  for (const Case& c : cases) {
    FecControllerDefault fec(&clock_);
    RecordingProtectionCallback callback;
    fec.SetProtectionCallback(&callback);
    fec.SetEncodingData(640, 480, 1, 1200);
    fec.SetProtectionMethod(true, false);
    const int64_t start = clock_.NowMs();
    fec.UpdateFecRates(1000000, 30, 60, {}, 100);
    fec.UpdateRedundancyRate(50.0f);
    clock_.AdvanceMs(c.after_ms);
    ::test::ScopedLogCapture log(rtc::LS_INFO);
    fec.UpdateFecRates(1000000, 30, 60, {}, 100);
    EXPECT_EQ(callback.key.fec_rate == held_key, c.held) << c.after_ms;
    EXPECT_EQ(callback.delta.fec_rate == held_delta, c.held) << c.after_ms;
    // The rates log line appears only when newly computed rates replace the held ones.
    EXPECT_EQ(log.Contains("[FEC] Rtt:100"), !c.held) << c.after_ms;
    if (!c.held) {
      // Once the hold has expired, the 50 % limit gives half the unlimited rate, rounded down.
      EXPECT_EQ(callback.key.fec_rate, held_key / 2);
    }
    // Puts each case's start 20 s after the previous case's start on the shared clock.
    clock_.AdvanceMs(20000 - (clock_.NowMs() - start));
  }
}

// Within the hold, a computed rate above the held one replaces it at once. Loss 40 one second
// after loss 5 raises the key rate and logs the new rates.
TEST_F(FecControllerDefaultTest, AHigherRateEndsTheHold) {
  fec_.SetProtectionMethod(true, false);
  fec_.UpdateRedundancyRate(30.0f);  // keeps the rates well below 255
  Update(5);
  const int first_key = callback_.key.fec_rate;
  clock_.AdvanceMs(1000);
  ::test::ScopedLogCapture log(rtc::LS_INFO);
  Update(40);
  EXPECT_GT(callback_.key.fec_rate, first_key);
  EXPECT_TRUE(log.Contains("[FEC] Rtt:100 LossRate:"));
}

// A padding request raises both held rates by one only if more than 20 ms have passed since the
// last counted request; exactly 20 ms does not count. 300 requests spaced 21 ms apart push both
// rates to the 255 ceiling from these starting rates.
TEST_F(FecControllerDefaultTest, PaddingRaisesHeldRatesOncePer20MsUpTo255) {
  fec_.SetProtectionMethod(true, false);
  Update(3);
  const int key = callback_.key.fec_rate;
  const int delta = callback_.delta.fec_rate;
  ASSERT_LT(key, 255);
  clock_.AdvanceMs(21);
  fec_.OnGetPadding();
  clock_.AdvanceMs(20);
  fec_.OnGetPadding();  // 20 ms after the last step: not counted
  Update(3);            // within the hold: the raised rates
  EXPECT_EQ(callback_.key.fec_rate, key + 1);
  EXPECT_EQ(callback_.delta.fec_rate, delta + 1);
  ::test::ScopedLogCapture log(rtc::LS_INFO);
  for (int i = 0; i < 300; ++i) {
    clock_.AdvanceMs(21);
    fec_.OnGetPadding();
  }
  EXPECT_EQ(fec_.HeldRatesForTesting(), std::make_pair(255, 255));
  // The expected padding log texts are fixed for the starting rates that loss 3 gives in this
  // setup.
  EXPECT_TRUE(log.Contains("[FEC] Add 10 cycle Key Fec Params On GetPadding key_fec_params_last:181"));
  EXPECT_TRUE(log.Contains("[FEC] Add 10 cycle Delta Fec Params On GetPadding delta_fec_params_last:71"));
}

// With NACK only, both FEC rates stay zero, but the NACK share still counts as overhead. 250000 of
// 1000000 sent is 25 %, which leaves 750000 of the estimate.
TEST_F(FecControllerDefaultTest, NackOnlyRequestsNoFecButPaysTheNackShare) {
  fec_.SetProtectionMethod(false, true);
  callback_.video_bps = 750000;
  callback_.nack_bps = 250000;
  EXPECT_EQ(Update(60), 750000u);
  EXPECT_EQ(callback_.delta.fec_rate, 0);
  EXPECT_EQ(callback_.key.fec_rate, 0);
  EXPECT_EQ(callback_.key.max_fec_frames, 1);
}

// The cases fit a return of the estimate times one minus the overhead share, where the share is
// NACK plus FEC over everything sent and is capped at the 0.7 default. For example, 900000 of
// 1000000 is 90 %, capped to 70 %, which leaves 300000. All-zero sent rates leave the estimate
// unchanged.
TEST_F(FecControllerDefaultTest, OverheadIsCappedAndZeroTotalsChangeNothing) {
  fec_.SetProtectionMethod(true, false);
  struct Case {
    uint32_t video, nack, fec, expected;
  };
  const Case cases[] = {
      {100000, 450000, 450000, 300000},  // 90 % capped at 70 %
      {0, 0, 0, 1000000},
      {750000, 0, 250000, 750000},
  };
  for (const Case& c : cases) {
    callback_.video_bps = c.video;
    callback_.nack_bps = c.nack;
    callback_.fec_bps = c.fec;
    EXPECT_EQ(Update(60), c.expected);
  }
}

// The fixture sets no method, so the estimate passes through and no request is made. A controller
// with both methods but no callback also returns the estimate.
TEST_F(FecControllerDefaultTest, NoMethodOrNoCallbackReturnsTheEstimate) {
  EXPECT_EQ(Update(60), 1000000u);
  EXPECT_EQ(callback_.requests, 0);
  FecControllerDefault without_callback(&clock_);
  without_callback.SetProtectionMethod(true, true);
  EXPECT_EQ(without_callback.UpdateFecRates(1000000, 30, 60, {}, 100), 1000000u);
  // The default controller does not ask for a loss mask here.
  EXPECT_FALSE(without_callback.UseLossVectorMask());
}

// The unlimited rates at loss 60 are the reference. A 50 % limit set before the first update
// halves both, rounded down, and the limit change is logged.
TEST_F(FecControllerDefaultTest, RedundancyLimitScalesTheRates) {
  fec_.SetProtectionMethod(true, false);
  Update(60);
  const int full_key = callback_.key.fec_rate;
  const int full_delta = callback_.delta.fec_rate;
  FecControllerDefault halved(&clock_);
  halved.SetProtectionCallback(&callback_);
  halved.SetEncodingData(640, 480, 1, 1200);
  halved.SetProtectionMethod(true, false);
  ::test::ScopedLogCapture log(rtc::LS_INFO);
  halved.UpdateRedundancyRate(50.0f);
  EXPECT_TRUE(log.Contains("[RedundancyLimit] UpdateRedundancyRate:50"));
  halved.UpdateFecRates(1000000, 30, 60, {}, 100);
  EXPECT_EQ(callback_.key.fec_rate, full_key / 2);
  EXPECT_EQ(callback_.delta.fec_rate, full_delta / 2);
}

// The fixture controller has no encoded-frame reports and gives the plain key rate. A second
// controller that has seen a 20000-byte key frame next to a 1000-byte delta frame, at 1000-byte
// payloads, gets a higher key rate for the same loss of 30 at 300 kbps.
TEST_F(FecControllerDefaultTest, KeyFramesOfManyPacketsRaiseTheKeyRate) {
  fec_.SetProtectionMethod(true, false);
  fec_.SetEncodingData(320, 240, 1, 1000);
  Update(30, 100, 300000);
  const int plain_key = callback_.key.fec_rate;
  FecControllerDefault boosted(&clock_);
  boosted.SetProtectionCallback(&callback_);
  boosted.SetEncodingData(320, 240, 1, 1000);
  boosted.SetProtectionMethod(true, false);
  boosted.UpdateWithEncodedData(1000, kDeltaFrame);
  boosted.UpdateWithEncodedData(20000, kKeyFrame);
  boosted.UpdateWithEncodedData(0, kKeyFrame);  // ignored
  boosted.UpdateFecRates(300000, 30, 30, {}, 100);
  EXPECT_GT(callback_.key.fec_rate, plain_key);
}

// The texts 0.5 and 1 are accepted and logged. 1.5 and -1 fall back to 0.7 with a warning, while
// non-numbers, the empty text and 0 fall back without one.
TEST(FecControllerDefaultTrialTest, OverheadThresholdFromTheTrialText) {
  struct Case {
    const char* text;
    float threshold;
    bool warning;
    bool info;
  };
  const Case cases[] = {
      {"0.5", 0.5f, false, true}, {"1", 1.0f, false, true},     {"1.5", 0.7f, true, false},
      {"-1", 0.7f, true, false},  {"Enabled", 0.7f, false, false}, {"", 0.7f, false, false},
      {"0", 0.7f, false, false},
  };
  for (const Case& c : cases) {
    ::test::ScopedLogCapture log(rtc::LS_INFO);
    EXPECT_FLOAT_EQ(FecControllerDefault::ParseOverheadThreshold(c.text), c.threshold) << c.text;
    EXPECT_EQ(log.Contains("field trial is set to an invalid value, expecting a value between (0, 1]."),
              c.warning)
        << c.text;
    EXPECT_EQ(log.Contains("ProtectionOverheadRateThreshold is set to "), c.info) << c.text;
  }
  // A controller built while the trial holds a non-numeric value ends up with the default 0.7.
  ReplaceFieldTrials("VRTC-ProtectionOverheadRateThreshold/Enabled/");
  ::test::SimulatedClock clock(1000);
  EXPECT_FLOAT_EQ(FecControllerDefault(&clock).overhead_threshold(), 0.7f);
  // Clears the trial so later tests in the binary see none.
  ReplaceFieldTrials("");
}

}  // namespace
}  // namespace vrtc
