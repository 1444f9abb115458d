/*
 * Checks the controller against hand-traced cases on a manual clock. The cases cover the loss and
 * round-trip table and its monotonicity, constraint handling, the 10 s hold on decreases,
 * retransmission levels and the packet-ratio lookup, the bitrate split and overhead averaging, and
 * the burst-loss delta. Two more tests pipe batches of queries through a Python model of the same
 * rules and compare the answers line by line. They are skipped when python3 with numpy is absent.
 */
#include "audio/audio_fec_controller.h"

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/audio_fec_sender.h"
#include "rtc_base/monotonic_clock.h"
#include "test/run_command.h"
#include "test/scoped_log_capture.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

// The ratio levels the lookup must know; the model test cycles through all 16 with i % 16.
constexpr int kLevels[] = {0, 25, 50, 75, 100, 125, 150, 175, 200, 250, 300, 350, 400, 500, 600, 700};

// Losses (×255) that ask for these FEC params at a short round-trip time.
constexpr uint8_t kLossFor100 = 51;
constexpr uint8_t kLossFor250 = 99;
constexpr uint8_t kLossFor25 = 5;

rtcp::BurstLossLengthEstimate BurstReport(uint8_t before, uint8_t after, uint16_t id = 1) {
  rtcp::BurstLossLengthEstimate report;
  // 0x1234 is 4660, the ssrc that the dropped-report log line prints.
  report.media_ssrc = 0x1234;
  report.burst_loss_length_before_recovery = before;
  report.burst_loss_length_after_recovery = after;
  report.report_id = id;
  return report;
}

class AudioFecControllerTest : public ::testing::Test {
 protected:
  void Make(int optimize_level, bool burst_loss_fec) {
    fec_ = std::make_unique<AudioFecController>(optimize_level, burst_loss_fec, &clock_);
    // Every fixture starts from 16000..64000, so no split runs against zero constraints.
    fec_->SetBitrateConstraints(16000, 64000);
  }
  // One bitrate update of the send stream.
  void Update(uint8_t loss, uint32_t rtt_ms = 0, uint32_t target_bps = 200000) {
    fec_->SetNetworkQuality(target_bps, rtt_ms, loss);
    // There are no retransmissions and no sent bitrate, so the overhead is never measured and
    // every split uses the 20000 floor.
    fec_->UpdateFecAllocation(0, 0);
  }

  // Starting at 1000000 ms puts the clock far past the 45 s burst timeout, so the first report
  // resets the history.
  rtc::ManualMonotonicClock clock_{1000000};
  std::unique_ptr<AudioFecController> fec_;
};

TEST(AudioFecParamTest, LossAndRoundTripTable) {
  struct Case {
    int loss;
    uint32_t rtt_ms;
    int param;
  };
  // {0, 250, 25}: zero loss has index -1 and 250 ms adds 1. {0, 6000, 300}: the jump of 10 lands
  // on index 9. Losses of 144 and up ignore the round-trip time.
  const Case cases[] = {{0, 150, 0},    {1, 150, 0},    {2, 150, 0},     {3, 150, 25},
                        {15, 150, 25},  {25, 150, 50},  {51, 150, 100},  {143, 150, 400},
                        {144, 0, 400},  {255, 0, 400},  {0, 250, 25},    {0, 6000, 300},
                        {100, 800, 400}, {100, 1500, 400}};
  for (const Case& c : cases) {
    EXPECT_EQ(AudioFecController::FecParamFor(c.loss, c.rtt_ms), c.param)
        << "loss " << c.loss << " rtt " << c.rtt_ms;
  }
  for (int loss = 3; loss <= 15; ++loss) EXPECT_EQ(AudioFecController::FecParamFor(loss, 150), 25);
}

TEST(AudioFecParamTest, ParamRisesWithLossAndRoundTrip) {
  const uint32_t rtts[] = {0, 199, 200, 399, 400, 599, 600, 999, 1000, 1999, 2000, 4999, 5000, 60000};
  for (uint32_t rtt : rtts) {
    for (int loss = 1; loss < 256; ++loss) {
      EXPECT_GE(AudioFecController::FecParamFor(loss, rtt),
                AudioFecController::FecParamFor(loss - 1, rtt))
          << loss << " " << rtt;
    }
  }
  for (int loss = 0; loss < 256; ++loss) {
    for (size_t i = 1; i < sizeof(rtts) / sizeof(rtts[0]); ++i) {
      EXPECT_GE(AudioFecController::FecParamFor(loss, rtts[i]),
                AudioFecController::FecParamFor(loss, rtts[i - 1]));
    }
  }
}

TEST_F(AudioFecControllerTest, InvertedConstraintsRaiseTheMaximum) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  Make(3, false);
  // Here max is below min, so the maximum is raised to 32000, the encoder starts there, and
  // exactly one warning is logged.
  fec_->SetBitrateConstraints(32000, 20000);
  EXPECT_EQ(fec_->GetEncoderBitrate(), 32000u);
  EXPECT_EQ(log.Count("", rtc::LS_WARNING), 1u);
  EXPECT_TRUE(log.Contains(
      "[AudioFecController] SetBitrateConstraints audio min_bitrate:32000 max_bitrate_bps:32000"));
}

TEST_F(AudioFecControllerTest, DecreasesWaitForTenQuietSeconds) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  Make(3, false);
  Update(70);  // asks for 150
  EXPECT_EQ(fec_->fec_param(), 150);
  EXPECT_TRUE(log.Contains(
      "[AudioFEC] OnNetWorkQuality rtt:0 tFecIndexMoveForRtt:0 loss:70 tFecParam:150fecParam:0"));
  clock_.AdvanceMs(5000);
  Update(60);  // 125: a small dip restarts the hold
  EXPECT_EQ(fec_->fec_param(), 150);
  clock_.AdvanceMs(4000);
  Update(33);  // 75: too far down to restart it
  EXPECT_EQ(fec_->fec_param(), 150);
  clock_.AdvanceMs(6000);  // 10 s after the restart
  Update(33);
  EXPECT_EQ(fec_->fec_param(), 150);
  // Exactly 10 s after the restart is not enough, because the hold needs strictly more. One more
  // millisecond lets the decrease to 75 through.
  clock_.AdvanceMs(1);
  Update(33);
  EXPECT_EQ(fec_->fec_param(), 75);
  // Increases act at once.
  Update(70);
  EXPECT_EQ(fec_->fec_param(), 150);
}

TEST_F(AudioFecControllerTest, RetransmissionsRaiseTheRealParam) {
  struct Case {
    int optimize_level;
    uint8_t loss;
    int nacks;
    int real;
    int fec_packets;
    int media_packets;
  };
  // Loss 200 is past the table, so the param is 400, and each retransmission level adds 100 before
  // the optimize-level cap.
  const Case cases[] = {
      {3, 200, 2, 500, 5, 1},  // 400 + 200, capped at 500 when optimising
      {2, 200, 2, 600, 6, 1},
      {2, 200, 3, 700, 7, 1},
      {3, kLossFor100, 1, 200, 2, 1},
  };
  for (const Case& c : cases) {
    Make(c.optimize_level, false);
    fec_->SetActiveNackCount(c.nacks);
    Update(c.loss);
    EXPECT_EQ(fec_->GetRealFecParam(), c.real);
    EXPECT_EQ(fec_->fec_packets(), c.fec_packets);
    EXPECT_EQ(fec_->media_packets(), c.media_packets);
  }
}

TEST_F(AudioFecControllerTest, RealParamOutsideTheRatioTableKeepsTheRatio) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  Make(3, false);
  // Param 25 alone maps to one FEC packet per four media packets.
  Update(kLossFor25);
  EXPECT_EQ(fec_->fec_packets(), 1);
  EXPECT_EQ(fec_->media_packets(), 4);
  // The two NACK levels apply only at the next SetFecParam, which the change to 100 triggers.
  fec_->OnActiveNackLevelChanged(2);
  clock_.AdvanceMs(10001);
  Update(kLossFor100);  // 100 + 200 = 300: in the table
  EXPECT_EQ(fec_->media_packets(), 1);
  EXPECT_EQ(fec_->fec_packets(), 3);
  clock_.AdvanceMs(10001);
  Update(kLossFor25);  // 25 + 200 = 225: not in it
  EXPECT_EQ(fec_->GetRealFecParam(), 225);
  EXPECT_EQ(fec_->fec_packets(), 3);
  EXPECT_EQ(fec_->media_packets(), 1);
  // The lookup miss logs an error but leaves the 3:1 ratio in place.
  EXPECT_EQ(log.SeverityOf("SetFecParam FecParam Not Support  Ratio:25 delta:0"), rtc::LS_ERROR);
}

TEST_F(AudioFecControllerTest, ProtectedAndMediaBitrate) {
  Make(0, false);
  // 32000 + 20000 overhead + 0.5 × (52000 + 7600) = 81800, and the next line inverts it exactly.
  EXPECT_EQ(fec_->GetProtectedBitrate(32000, 50), 81800u);
  EXPECT_EQ(fec_->GetMediaBitrate(81800, 50), 32000u);
  EXPECT_EQ(fec_->GetMediaBitrate(20000, 0), 0u);
  for (int level : kLevels) {
    for (uint32_t media = 0; media <= 600000; media += 997) {
      const uint32_t total = fec_->GetProtectedBitrate(media, level);
      const int64_t back = fec_->GetMediaBitrate(total, level);
      // Float truncation in both directions can leave the round trip up to 2 bps off.
      EXPECT_LE(std::abs(back - static_cast<int64_t>(media)), 2) << media << " at " << level;
    }
  }
  // Saturates rather than wraps.
  EXPECT_EQ(fec_->GetProtectedBitrate(UINT32_MAX, 700), UINT32_MAX);
}

TEST_F(AudioFecControllerTest, SplitOfTheBudget) {
  struct Case {
    uint32_t budget;
    uint32_t encoder;
    int level;
  };
  for (const Case& c : {Case{200000, 64000, 100}, Case{120000, 36200, 100},
                        Case{50000, 16036, 32}, Case{30000, 16000, 0}}) {
    Make(2, false);
    Update(kLossFor100, 0, c.budget);
    EXPECT_EQ(fec_->GetRealFecParam(), 100);
    EXPECT_EQ(fec_->GetEncoderBitrate(), c.encoder) << c.budget;
    EXPECT_EQ(fec_->GetFecLevel(), c.level) << c.budget;
  }
  // Retransmissions taking the whole target leave a token budget.
  Make(2, false);
  fec_->SetNetworkQuality(40000, 0, kLossFor100);
  // 50000 of retransmissions exceed the 40000 target, so the budget is the 5000 floor.
  fec_->UpdateFecAllocation(50000, 0);
  EXPECT_EQ(fec_->GetEncoderBitrate(), 16000u);
  EXPECT_EQ(fec_->GetFecLevel(), 0);
  // No target at all: the encoder gets its maximum.
  Make(0, false);
  // Optimize level 0 with no target is the only way to reach the budget < 1 branch.
  Update(kLossFor100, 0, 0);
  EXPECT_EQ(fec_->GetEncoderBitrate(), 64000u);
  EXPECT_EQ(fec_->GetFecLevel(), 100);
}

TEST_F(AudioFecControllerTest, HighLossMark) {
  Make(3, false);
  Update(25);
  EXPECT_FALSE(fec_->IsHighLoss());
  Update(26);
  EXPECT_TRUE(fec_->IsHighLoss());
}

TEST_F(AudioFecControllerTest, OverheadFollowsWhatTheStreamSends) {
  Make(3, false);
  Update(kLossFor100, 0, 120000);
  const uint32_t first = fec_->GetEncoderBitrate();
  EXPECT_EQ(first, 36200u);
  // The stream sent 60000 more than the encoder produced: each evaluation
  // moves the average half way there, so the split leaves the encoder less.
  fec_->SetNetworkQuality(120000, 0, kLossFor100);
  // The measured overhead is (36200 + 60000) − 36200 = 60000, against an average that was still 0.
  fec_->UpdateFecAllocation(0, first + 60000);
  EXPECT_LT(fec_->GetEncoderBitrate(), first);
}

// Walks the burst-loss delta through its evaluations, each 13125 ms after
// the previous change and after one fresh report.
class BurstLossTest : public AudioFecControllerTest {
 protected:
  void SetUp() override {
    Make(3, true);
    // The first report meets last_burst_report_ms_ 0 and resets the history, and the three reports
    // together fill it to kBurstHistorySize.
    for (uint16_t id = 1; id <= 3; ++id) fec_->OnBurstLossLength(BurstReport(3, 2, id));
    clock_.AdvanceMs(AudioFecController::kBurstDeltaIntervalMs);
    Update(loss_);  // the first reports came after a silence: reset, delta 0
  }
  int Evaluate(uint8_t before = 3, uint8_t after = 2) {
    fec_->OnBurstLossLength(BurstReport(before, after));
    clock_.AdvanceMs(AudioFecController::kBurstDeltaIntervalMs);
    Update(loss_);
    return fec_->burst_loss_delta();
  }
  uint8_t loss_ = kLossFor100;
};

TEST_F(BurstLossTest, DeltaClimbsToTheCeiling) {
  EXPECT_EQ(fec_->fec_param(), 100);
  EXPECT_EQ(fec_->burst_loss_delta(), 0);
  // 100 steps to 125, whose ratio is five FEC packets per four media packets.
  EXPECT_EQ(Evaluate(), 25);
  EXPECT_EQ(fec_->GetRealFecParam(), 125);
  EXPECT_EQ(fec_->fec_packets(), 5);
  EXPECT_EQ(fec_->media_packets(), 4);
  std::vector<int> deltas;
  for (int i = 0; i < 6; ++i) deltas.push_back(Evaluate());
  // Each evaluation moves one table step above param + delta. At 300 the ceiling holds the delta
  // at 200.
  EXPECT_EQ(deltas, std::vector<int>({50, 75, 100, 150, 200, 200}));
  EXPECT_EQ(fec_->GetRealFecParam(), 300);
}

TEST_F(BurstLossTest, NoBurstsBringTheDeltaBack) {
  EXPECT_EQ(Evaluate(), 25);
  EXPECT_EQ(Evaluate(), 50);
  // The largest "before" of the last three reports must be 0.
  Evaluate(0, 0);
  Evaluate(0, 0);
  EXPECT_EQ(Evaluate(0, 0), 0);
  // Once the last three reports show only bursts FEC repairs (after < 2),
  // the delta is left where it is.
  EXPECT_EQ(Evaluate(), 25);
  Evaluate(2, 1);
  Evaluate(2, 1);
  // The first two (2, 1) reports still share the history with a (3, 2) report and step the delta
  // to 50 and then 75. The third finds after < 2 everywhere and holds 75.
  const int held = Evaluate(2, 1);
  EXPECT_GT(held, 0);
  EXPECT_EQ(Evaluate(2, 1), held);
}

TEST_F(BurstLossTest, ReevaluatedNoSoonerThanTheInterval) {
  EXPECT_EQ(Evaluate(), 25);
  fec_->OnBurstLossLength(BurstReport(3, 2));
  clock_.AdvanceMs(AudioFecController::kBurstDeltaIntervalMs - 1);
  // One millisecond short: the fresh report stays marked and is weighed on the next update.
  Update(loss_);
  EXPECT_EQ(fec_->burst_loss_delta(), 25);
  clock_.AdvanceMs(1);
  Update(loss_);
  EXPECT_EQ(fec_->burst_loss_delta(), 50);
}

TEST_F(BurstLossTest, SilentPeerResetsTheDelta) {
  EXPECT_EQ(Evaluate(), 25);
  // The last report came one interval before the last update, so this leaves the peer silent for
  // 44999 ms, one short of the timeout.
  clock_.AdvanceMs(AudioFecController::kBurstReportTimeoutMs - AudioFecController::kBurstDeltaIntervalMs - 1);
  Update(loss_);
  EXPECT_EQ(fec_->burst_loss_delta(), 25);
  clock_.AdvanceMs(1);
  Update(loss_);
  EXPECT_EQ(fec_->burst_loss_delta(), 0);
  EXPECT_EQ(fec_->GetRealFecParam(), 100);
}

TEST_F(BurstLossTest, InvalidReportIsDropped) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  // After (2) exceeds before (1), so the report is dropped.
  fec_->OnBurstLossLength(BurstReport(1, 2, 77));
  EXPECT_EQ(log.SeverityOf("[AudioFEC] [BLL] invalid burst_loss_length : "
                           "burst_loss_length_before(1) is less than burst_loss_length_after(2), "
                           "and drop it whose id is 77 and meida ssrc is 4660"),
            rtc::LS_WARNING);
  clock_.AdvanceMs(AudioFecController::kBurstDeltaIntervalMs);
  Update(loss_);
  // Nothing new reached the history, because the reset in SetUp cleared the new-report mark, so
  // the delta stays 0.
  EXPECT_EQ(fec_->burst_loss_delta(), 0);
}

TEST_F(BurstLossTest, HighParamGetsOneStepToTheCeiling) {
  loss_ = kLossFor250;
  Update(loss_);
  EXPECT_EQ(fec_->fec_param(), 250);
  // 250 + 0 steps to the 300 ceiling, so the delta is 50 and stays there.
  EXPECT_EQ(Evaluate(), 50);
  EXPECT_EQ(Evaluate(), 50);
  EXPECT_EQ(fec_->GetRealFecParam(), 300);
}

// ---- Against the Python transcription ----

std::vector<std::string> RunModel(const std::string& queries) {
  // Runs the model file, whose path the macro supplies, as __main__ through an inline script that
  // hands on its first argument, the queries. Returns the output split into lines; a nonzero exit
  // fails the test.
  const test::CommandResult result = test::RunPythonScript(
      "import runpy, sys\nsys.argv = ['model', sys.argv[1]]\n"
      "runpy.run_path('" NORVANE_AUDIO_FEC_MODEL "', run_name='__main__')\n",
      queries);
  EXPECT_EQ(result.exit_status, 0) << result.output;
  std::vector<std::string> lines;
  std::istringstream text(result.output);
  std::string line;
  while (std::getline(text, line)) lines.push_back(line);
  return lines;
}

bool PythonWithNumpy() {
  return test::RunCommand("/usr/bin/python3 -c 'import numpy' 2>&1").exit_status == 0;
}

TEST(AudioFecModelTest, TablesMatchTheTranscription) {
  if (!PythonWithNumpy()) NORVANE_SKIP_WITHOUT_TOOL("/usr/bin/python3 with numpy is missing");
  const std::vector<std::string> lines = RunModel("tables\n");
  // The model prints four lines for tables. Only the first (loss levels) and the fourth
  // (level:fec:media ratios) are compared.
  ASSERT_EQ(lines.size(), 4u);
  std::ostringstream losses;
  for (int i = 0; i < AudioFecController::kLossTableSize; ++i)
    losses << (i ? " " : "") << AudioFecController::LossLevel(i);
  EXPECT_EQ(losses.str(), lines[0]);
  std::ostringstream ratios;
  for (int level : kLevels) {
    const AudioFECSender::Protection* p = AudioFECSender::LookUpLevel(level);
    ASSERT_NE(p, nullptr) << level;
    ratios << (level ? " " : "") << level << ":" << p->m << ":" << p->move;
  }
  EXPECT_EQ(ratios.str(), lines[3]);
  for (int missing : {225, 450, 800, -25}) EXPECT_EQ(AudioFECSender::LookUpLevel(missing), nullptr);
}

TEST(AudioFecModelTest, DecisionsMatchTheModel) {
  if (!PythonWithNumpy()) NORVANE_SKIP_WITHOUT_TOOL("/usr/bin/python3 with numpy is missing");
  std::ostringstream queries;
  std::vector<std::string> expected_from;
  const uint32_t rtts[] = {0, 150, 199, 200, 450, 700, 1200, 3000, 5000, 9000};
  for (uint32_t rtt : rtts) {
    // The 2560 param queries come first, answered one line each.
    for (int loss = 0; loss < 256; ++loss) queries << "param " << loss << " " << rtt << "\n";
  }
  std::mt19937 rng(2103);
  std::uniform_int_distribution<uint32_t> media(0, 1000000);
  struct Split {
    uint32_t min, max, budget;
  };
  std::vector<std::pair<uint32_t, int>> protect;
  std::vector<Split> splits;
  for (int i = 0; i < 400; ++i) {
    const int level = kLevels[i % 16];
    protect.push_back({media(rng), level});
    queries << "protected " << protect.back().first << " " << level << " 20000\n";
    queries << "media " << protect.back().first << " " << level << " 20000\n";
    std::uniform_int_distribution<uint32_t> lo(6000, 64000);
    const uint32_t min = lo(rng);
    std::uniform_int_distribution<uint32_t> hi(min, 260000);
    std::uniform_int_distribution<uint32_t> budget(1, 500000);
    splits.push_back({min, hi(rng), budget(rng)});
    // Each split query names real param 100 and a 20000 overhead, matching kLossFor100 and the
    // unmeasured floor.
    queries << "split " << splits.back().min << " " << splits.back().max << " 100 "
            << splits.back().budget << " 20000\n";
  }
  const std::vector<std::string> lines = RunModel(queries.str());
  size_t at = 0;
  for (uint32_t rtt : rtts) {
    for (int loss = 0; loss < 256; ++loss) {
      ASSERT_LT(at, lines.size());
      EXPECT_EQ(std::to_string(AudioFecController::FecParamFor(loss, rtt)), lines[at++])
          << loss << " " << rtt;
    }
  }
  rtc::ManualMonotonicClock clock(1000000);
  // Optimize level 2 never measures overhead, so these calls keep the 20000 that the queries
  // assume.
  AudioFecController fixed_overhead(/*optimize_level=*/2, false, &clock);
  for (size_t i = 0; i < protect.size(); ++i) {
    ASSERT_LT(at + 2, lines.size());
    EXPECT_EQ(std::to_string(fixed_overhead.GetProtectedBitrate(protect[i].first, protect[i].second)),
              lines[at++]);
    EXPECT_EQ(std::to_string(fixed_overhead.GetMediaBitrate(protect[i].first, protect[i].second)),
              lines[at++]);
    // A fresh controller per split, so no hold or overhead state carries over from one case to the
    // next.
    AudioFecController fec(2, false, &clock);
    fec.SetBitrateConstraints(splits[i].min, splits[i].max);
    fec.SetNetworkQuality(splits[i].budget, 0, kLossFor100);
    fec.UpdateFecAllocation(0, 0);
    EXPECT_EQ(std::to_string(fec.GetEncoderBitrate()) + " " + std::to_string(fec.GetFecLevel()),
              lines[at++])
        << splits[i].min << ".." << splits[i].max << " budget " << splits[i].budget;
  }
  EXPECT_EQ(at, lines.size());
}

}  // namespace
}  // namespace vrtc
