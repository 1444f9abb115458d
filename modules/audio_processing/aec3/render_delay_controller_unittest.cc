/*
 * Checks the delay path end to end and piece by piece. PureDelayRig feeds seeded noise as render
 * and the same noise through a pure sample delay as capture. It drives RenderDelayBuffer and the
 * controller in the order the block processor uses, so tests can check the block delay, its
 * quality, the headroom and the hysteresis. Further tests drive EchoPathDelaySearch, LagSelector
 * and DelayDriftDetector directly to pin down vote counts, the vote window and drift levels. The
 * remaining tests compare the plain and SSE2 matched filter cores with each other and with a
 * float64 numpy transcription run as a Python script.
 */
#include "modules/audio_processing/aec3/render_delay_controller.h"

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common_audio/test/reference_model.h"
#include "gtest/gtest.h"
#include "modules/audio_processing/aec3/aec3_settings.h"
#include "modules/audio_processing/aec3/aec3_test_util.h"
#include "modules/audio_processing/aec3/echo_path_delay_search.h"
#include "modules/audio_processing/aec3/matched_filter.h"
#include "modules/audio_processing/aec3/render_delay_buffer.h"
#include "test/run_command.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using Quality = EchoDelayEstimate::Quality;

// Render noise through a pure delay into the capture, run as the block
// processor runs the buffer and the controller.
class PureDelayRig {
 public:
  // The buffer and the controller both run at 16 kHz with one channel, so a delay of 1600 samples
  // is 100 ms.
  PureDelayRig(const Aec3Settings& settings, size_t delay_samples)
      : buffer_(RenderDelayBuffer::Create(settings, 16000, 1)),
        controller_(RenderDelayController::Create(settings, 16000)),
        noise_(42, 8000.f),
        delay_(std::make_unique<aec3_test::DelayLine>(delay_samples)),
        render_(MakeAec3Block(1, 1)),
        capture_(MakeAec3Block(1, 1)) {}

  // Swaps in a new delay line, so later Steps see the capture delayed by the new amount.
  void SetDelay(size_t delay_samples) {
    delay_ = std::make_unique<aec3_test::DelayLine>(delay_samples);
  }

  // Each call is one capture block: fresh render noise and its delayed copy as capture go into the
  // buffer and the controller, and the estimate goes back into the buffer.
  absl::optional<EchoDelayEstimate> Step() {
    noise_.Fill(&render_[0][0]);
    delay_->Process(render_[0][0], &capture_[0][0]);
    buffer_->InsertRenderBlock(render_);
    // The first block aligns the buffer and resets the controller with full confidence, as at
    // stream start.
    if (!started_) {
      started_ = true;
      buffer_->ResetAlignment();
      controller_->ResetEstimation(true);
    }
    // An underrun resets the estimate but keeps the confidence, so coarse lags are withheld until
    // a refined one is found again.
    if (buffer_->PrepareCaptureProcessing() == RenderBufferEvent::kUnderrun)
      controller_->ResetEstimation(false);
    auto estimate = controller_->EstimateDelay(buffer_->DownsampledHistory(),
                                               buffer_->CurrentDelayBlocks(), capture_[0]);
    // Applying the estimate moves the buffer's alignment, as the block processor does.
    if (estimate)
      buffer_->ApplyEstimatedDelay(estimate->delay);
    return estimate;
  }

  RenderDelayController& controller() { return *controller_; }

 private:
  std::unique_ptr<RenderDelayBuffer> buffer_;
  std::unique_ptr<RenderDelayController> controller_;
  aec3_test::NoiseSource noise_;
  std::unique_ptr<aec3_test::DelayLine> delay_;
  Aec3Block render_;
  Aec3Block capture_;
  bool started_ = false;
};

// 1600 samples at 16 kHz. Every estimate returned, coarse or refined, must already be 24 blocks,
// with no transient value on the way.
TEST(RenderDelayControllerTest, HundredMillisecondsIsRefinedTwentyFourBlocksAfterTwentyOneVotes) {
  PureDelayRig rig(Aec3Settings(), 1600);
  int first_coarse = -1;
  int first_refined = -1;
  // The loop stops at the first refined estimate, and 100 blocks bound the time allowed to reach
  // it.
  for (int block = 0; block < 100 && first_refined < 0; ++block) {
    const auto estimate = rig.Step();
    if (!estimate)
      continue;
    EXPECT_EQ(24u, estimate->delay) << block;
    if (estimate->quality == Quality::kCoarse && first_coarse < 0)
      first_coarse = block;
    if (estimate->quality == Quality::kRefined)
      first_refined = block;
  }
  ASSERT_GE(first_coarse, 0);
  ASSERT_GE(first_refined, 0);
  // A fixed delay must not read as clock drift.
  EXPECT_FALSE(rig.controller().HasClockDrift());
}

// Without the controller the lag stays in samples, so no headroom or flooring applies.
TEST(EchoPathDelaySearchTest, CoarseAfterSixVotesRefinedAfterTwentyOne) {
  const Aec3Settings settings;
  auto buffer = RenderDelayBuffer::Create(settings, 16000, 1);
  EchoPathDelaySearch search(settings, DetectAec3Optimization());
  aec3_test::NoiseSource noise(7, 8000.f);
  aec3_test::DelayLine delay(1600);
  Aec3Block render = MakeAec3Block(1, 1);
  Aec3Block capture = MakeAec3Block(1, 1);
  bool coarse_seen = false;
  bool refined_seen = false;
  for (int block = 0; block < 100 && !refined_seen; ++block) {
    noise.Fill(&render[0][0]);
    delay.Process(render[0][0], &capture[0][0]);
    buffer->InsertRenderBlock(render);
    // Aligned once, as PureDelayRig does; the search itself is never reset in this test.
    if (block == 0)
      buffer->ResetAlignment();
    buffer->PrepareCaptureProcessing();
    const auto lag = search.EstimateDelay(buffer->DownsampledHistory(), capture[0]);
    // 400 samples at 4 kHz.
    const int votes = search.lag_selector().VotesFor(400);
    // No lag means the vote count is still below the coarse threshold of 6.
    if (!lag) {
      EXPECT_LE(votes, 5);
      continue;
    }
    EXPECT_EQ(1600u, lag->delay);
    if (lag->quality == Quality::kCoarse) {
      EXPECT_GE(votes, 6);
      EXPECT_LE(votes, 20);
      // The first coarse lag must appear exactly at the sixth vote.
      if (!coarse_seen) {
        EXPECT_EQ(6, votes);
      }
      coarse_seen = true;
    } else {
      // The lag is refined exactly at 21 votes, which also ends the loop.
      EXPECT_EQ(21, votes);
      refined_seen = true;
    }
  }
  EXPECT_TRUE(coarse_seen);
  EXPECT_TRUE(refined_seen);
}

// The kill switch trial sets the headroom to 128 samples, so 1600 samples map to (1600 - 128) / 64
// = 1472 / 64 = 23 blocks.
TEST(RenderDelayControllerTest, ShortHeadroomKillSwitchSubtractsTwoBlocks) {
  aec3_test::ScopedAec3Trials trials("VRTC-Aec3ShortHeadroomKillSwitch/Enabled/");
  const Aec3Settings settings = ApplyAec3KillSwitches(Aec3Settings());
  ASSERT_EQ(128u, settings.delay.delay_headroom_samples);
  PureDelayRig rig(settings, 1600);
  absl::optional<EchoDelayEstimate> estimate;
  for (int block = 0; block < 100; ++block)
    estimate = rig.Step();
  ASSERT_TRUE(estimate);
  EXPECT_EQ(Quality::kRefined, estimate->quality);
  EXPECT_EQ((1600u - 128u) / 64u, estimate->delay);
}

// Relies on the default hysteresis limit letting a rise of one block pass unchanged.
TEST(RenderDelayControllerTest, HysteresisIgnoresOneBlockUpButTakesTwo) {
  PureDelayRig rig(Aec3Settings(), 1600);
  absl::optional<EchoDelayEstimate> estimate;
  for (int block = 0; block < 100; ++block)
    estimate = rig.Step();
  ASSERT_TRUE(estimate);
  ASSERT_EQ(24u, estimate->delay);
  ASSERT_EQ(Quality::kRefined, estimate->quality);

  // One block later: the votes move to the new lag, the delay stays.
  rig.SetDelay(1600 + 64);
  // The new lag of 1664 samples maps to 25 blocks, within the limit above 24, so the held 24 must
  // survive all 600 blocks, including the stretch where the votes move over.
  for (int block = 0; block < 600; ++block) {
    estimate = rig.Step();
    ASSERT_TRUE(estimate);
    ASSERT_EQ(24u, estimate->delay) << block;
  }
  // Two blocks above the held delay: taken.
  rig.SetDelay(1600 + 128);
  // 1728 samples map to 26 blocks, two above 24 and past the limit, so the controller must take
  // the new delay once the search reports it.
  bool moved = false;
  for (int block = 0; block < 600 && !moved; ++block) {
    estimate = rig.Step();
    moved = estimate && estimate->delay == 26u;
  }
  EXPECT_TRUE(moved);
}

TEST(LagSelectorTest, VoteThresholdsAndConfidence) {
  Aec3Settings settings;
  LagSelector selector(4000, settings.delay.delay_selection_thresholds);
  std::vector<MatchedFilterLagEstimate> estimates(2);
  // Two lags, both reliable and updated; the expectations below have the selector settle on 400.
  estimates[0] = {/*accuracy=*/10.f, /*reliable=*/true, /*lag=*/400, /*updated=*/true};
  estimates[1] = {/*accuracy=*/5.f, /*reliable=*/true, /*lag=*/700, /*updated=*/true};
  // Nothing usable: no vote.
  std::vector<MatchedFilterLagEstimate> unusable = estimates;
  // One estimate is unreliable and the other is not updated, so neither can vote and 30 calls
  // leave the histogram empty.
  unusable[0].reliable = false;
  unusable[1].updated = false;
  for (int i = 0; i < 30; ++i)
    EXPECT_FALSE(selector.Select(unusable));
  EXPECT_EQ(0, selector.VotesFor(400));

  struct Expect {
    int vote;
    bool returned;
    Quality quality;
  };
  // run calls Select until the running count reaches each row's vote, then checks the last result.
  // Its count starts at 0 on every call, which matches a selector that has just been reset.
  auto run = [&](const std::vector<Expect>& table) {
    int vote = 0;
    for (const Expect& e : table) {
      absl::optional<EchoDelayEstimate> result;
      while (vote < e.vote) {
        result = selector.Select(estimates);
        ++vote;
      }
      SCOPED_TRACE(e.vote);
      ASSERT_EQ(e.returned, result.has_value());
      if (result) {
        EXPECT_EQ(400u, result->delay);
        EXPECT_EQ(e.quality, result->quality);
      }
    }
  };
  // From scratch: nothing up to 5 votes, coarse from 6 through 20, and refined at 21.
  run({{1, false, Quality::kCoarse},
       {5, false, Quality::kCoarse},
       {6, true, Quality::kCoarse},
       {20, true, Quality::kCoarse},
       {21, true, Quality::kRefined}});
  // A reset keeping the confidence: 6..20 votes give nothing, as a refined
  // estimate was found before.
  selector.Reset(false);
  run({{6, false, Quality::kCoarse}, {20, false, Quality::kCoarse}, {21, true, Quality::kRefined}});
  // With the confidence reset, 6 votes give a coarse estimate again.
  selector.Reset(true);
  // A full reset brings back the coarse threshold of 6.
  run({{5, false, Quality::kCoarse}, {6, true, Quality::kCoarse}});
}

// 300 votes at lag 5 fill the window of 250; 30 votes at lag 0 then push out the 30 oldest,
// leaving 220.
TEST(LagSelectorTest, TheHistogramCountsOnlyTheLast250Votes) {
  LagSelector selector(4000, Aec3Settings().delay.delay_selection_thresholds);
  std::vector<MatchedFilterLagEstimate> at_zero = {{10.f, true, 0, true}};
  std::vector<MatchedFilterLagEstimate> at_five = {{10.f, true, 5, true}};
  for (int i = 0; i < 300; ++i)
    selector.Select(at_five);
  EXPECT_EQ(250, selector.VotesFor(5));
  for (int i = 0; i < 30; ++i)
    selector.Select(at_zero);
  EXPECT_EQ(30, selector.VotesFor(0));
  EXPECT_EQ(220, selector.VotesFor(5));
}

TEST(DelayDriftDetectorTest, RisingSequenceIsDriftUntil7500StableBlocks) {
  struct Case {
    std::vector<int> delays;
    DelayDriftDetector::Level level;
  };
  // Each case first sees 7 and 50, far from x, so the expected level comes from the final run of
  // delays.
  const int x = 100;
  // Per these cases, four values reaching x one step at a time are verified, in either direction
  // and with one pair swapped. Three such values, or four with a larger first jump, are only
  // probable, and a jump away and back gives none.
  const std::vector<Case> cases = {
      {{x - 3, x - 2, x - 1, x}, DelayDriftDetector::Level::kVerified},
      {{x + 3, x + 2, x + 1, x}, DelayDriftDetector::Level::kVerified},
      {{x - 3, x - 1, x - 2, x}, DelayDriftDetector::Level::kVerified},
      {{x - 2, x - 1, x}, DelayDriftDetector::Level::kProbable},
      {{x - 5, x - 2, x - 1, x}, DelayDriftDetector::Level::kProbable},
      {{x, x + 4, x}, DelayDriftDetector::Level::kNone},
  };
  for (const Case& c : cases) {
    DelayDriftDetector detector;
    detector.Update(7);
    detector.Update(50);
    for (int d : c.delays)
      detector.Update(d);
    EXPECT_EQ(c.level, detector.level()) << c.delays[0];
  }
  DelayDriftDetector detector;
  for (int d : {x - 3, x - 2, x - 1, x})
    detector.Update(d);
  // The verified level outlasts 7500 further updates at the same delay and clears on the next one.
  for (int i = 0; i < 7500; ++i)
    detector.Update(x);
  EXPECT_EQ(DelayDriftDetector::Level::kVerified, detector.level());
  detector.Update(x);
  EXPECT_EQ(DelayDriftDetector::Level::kNone, detector.level());
}

// Building the search logs each filter's lag range in milliseconds; the longest lag the bank
// covers is 3967.
TEST(MatchedFilterBankTest, LogsTheLagRangeOfEachFilter) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  Aec3Settings settings;
  EchoPathDelaySearch search(settings, DetectAec3Optimization());
  EXPECT_TRUE(log.Contains("Filter 0: start: 0 ms, end: 128 ms."));
  EXPECT_TRUE(log.Contains("Filter 9: start: 864 ms, end: 992 ms."));
  EXPECT_EQ(3967u, search.bank().MaxFilterLag());
}

// Random render ring (with the walk wrapping), random capture, one pass.
struct CoreCase {
  // Length of the render ring x.
  size_t ring_size;
  // Ring index of the first tap for the first capture sample; it steps down by one for each
  // capture sample.
  size_t x_start;
  // Number of filter taps h read from the ring.
  size_t taps;
  // Number of capture samples y in the one pass.
  size_t sub_block;
};

// Fixed seeds make every case repeatable.
void FillRandom(std::vector<float>* v, unsigned seed, float amplitude) {
  aec3_test::NoiseSource noise(seed, amplitude);
  for (float& x : *v)
    x = noise.Next();
}

#if defined(__SSE2__)
TEST(MatchedFilterBankTest, Sse2AndPlainCoresAgree) {
  // The cases cover a walk well inside the ring, a start at the ring's last entry so the taps wrap
  // at once, and 257 taps, which do not fill whole four-float SSE2 registers. They also cover a
  // ring of 100 where a start of 3 steps below 0 within the 16 samples.
  for (const CoreCase& c : {CoreCase{4368, 100, 512, 16}, CoreCase{4368, 4000, 512, 16},
                            CoreCase{4368, 4367, 512, 16}, CoreCase{1000, 990, 257, 8},
                            CoreCase{100, 3, 8, 16}}) {
    std::vector<float> x(c.ring_size), y(c.sub_block), h_plain(c.taps), h_sse2;
    FillRandom(&x, 1, 3000.f);
    FillRandom(&y, 2, 3000.f);
    FillRandom(&h_plain, 3, 0.1f);
    h_sse2 = h_plain;
    float e_plain = 0.f, e_sse2 = 0.f;
    const bool u1 = aec3_internal::MatchedFilterCorePlain(c.x_start, 100.f, 0.7f, x, y,
                                                          absl::MakeSpan(h_plain), &e_plain);
    const bool u2 = aec3_internal::MatchedFilterCoreSse2(c.x_start, 100.f, 0.7f, x, y,
                                                         absl::MakeSpan(h_sse2), &e_sse2);
    // The two cores must agree on whether they adapted, on the error sum within a relative 1e-4
    // and on each tap within 1e-4 absolute.
    EXPECT_EQ(u1, u2);
    EXPECT_NEAR(e_plain, e_sse2, 1e-4f * e_plain);
    for (size_t k = 0; k < c.taps; ++k)
      ASSERT_NEAR(h_plain[k], h_sse2[k], 1e-4f) << k;
  }
}
#endif

// Adaptation needs render power above the threshold and a capture sample strictly inside ±32000.
// The return value tells whether any sample adapted, and the first call's threshold of 1e30 is
// never reached.
TEST(MatchedFilterBankTest, SaturatedCaptureOrWeakRenderDoesNotAdapt) {
  std::vector<float> x(4368), y(16), h(512, 0.f);
  FillRandom(&x, 4, 3000.f);
  FillRandom(&y, 5, 3000.f);
  float error = 0.f;
  // Weak render: the x^2 sum never exceeds the threshold.
  EXPECT_FALSE(aec3_internal::MatchedFilterCorePlain(0, 1e30f, 0.7f, x, y, absl::MakeSpan(h),
                                                     &error));
  // Threshold 1 now passes, but every capture sample sits at 32000, which is outside the open
  // range.
  std::fill(y.begin(), y.end(), 32000.f);
  EXPECT_FALSE(aec3_internal::MatchedFilterCorePlain(0, 1.f, 0.7f, x, y, absl::MakeSpan(h),
                                                     &error));
  // Neither refused pass may have touched the taps.
  for (float v : h)
    ASSERT_EQ(0.f, v);
  // One sample just inside the limit is enough to adapt and return true.
  y[3] = 31999.f;
  EXPECT_TRUE(aec3_internal::MatchedFilterCorePlain(0, 1.f, 0.7f, x, y, absl::MakeSpan(h),
                                                    &error));
}

// One NLMS pass in float64 numpy, as the delay search defines it.
constexpr char kNlmsReference[] = R"PY(
import sys
import numpy as np
with open(sys.argv[1]) as f:
    lines = f.read().split("\n")
x_start, threshold, smoothing = int(lines[0].split()[0]), float(lines[0].split()[1]), float(lines[0].split()[2])
x = np.array([float(v) for v in lines[1].split()])
y = np.array([float(v) for v in lines[2].split()])
h = np.array([float(v) for v in lines[3].split()])
M, T = len(x), len(h)
error_sum = 0.0
for i in range(len(y)):
    idx = (x_start + np.arange(T)) % M
    xv = x[idx]
    x2 = np.dot(xv, xv)
    e = y[i] - np.dot(h, xv)
    error_sum += e * e
    if x2 > threshold and -32000 < y[i] < 32000:
        h = h + smoothing * e / x2 * xv
    x_start = (x_start - 1) % M
print("%.17g" % error_sum)
print(" ".join("%.17g" % v for v in h))
)PY";

// Runs the numpy script on the same inputs and compares its error sum and taps with the float32
// cores.
TEST(MatchedFilterBankTest, OneUpdateMatchesANumpyTranscription) {
  if (!test::ToolAvailable("python3:numpy")) {
    TOOL_MISSING_SKIP_OR_FAIL("python3:numpy");
  }
  // Starting at 4360, the 512 taps wrap past the ring's end; starting at 2000, they stay inside.
  for (const CoreCase& c : {CoreCase{4368, 4360, 512, 16}, CoreCase{4368, 2000, 512, 16}}) {
    std::vector<float> x(c.ring_size), y(c.sub_block), h(c.taps);
    FillRandom(&x, 11, 3000.f);
    FillRandom(&y, 12, 3000.f);
    FillRandom(&h, 13, 0.05f);
    std::ostringstream input;
    // Nine significant digits let every float read back exactly in Python.
    input.precision(9);
    input << c.x_start << " " << 1000.f << " " << 0.7f << "\n";
    for (auto* v : {&x, &y, &h}) {
      for (float f : *v)
        input << f << " ";
      input << "\n";
    }
    float error = 0.f;
    // Copied before the plain core updates h in place, so the SSE2 core starts from the same taps.
    std::vector<float> h_sse2 = h;
    aec3_internal::MatchedFilterCorePlain(c.x_start, 1000.f, 0.7f, x, y, absl::MakeSpan(h),
                                          &error);
    const test::CommandResult r = test::RunPythonScript(kNlmsReference, input.str());
    ASSERT_EQ(0, r.exit_status) << r.output;
    std::istringstream out(r.output);
    double expected_error;
    out >> expected_error;
    // Tolerances are relative, since float32 cores cannot match float64 exactly: 1e-5 of the
    // reference error sum, and for taps 1e-5 of the largest reference tap.
    EXPECT_NEAR(expected_error, error, 1e-5 * expected_error);
    std::vector<double> expected(c.taps);
    double max_abs = 0.0;
    for (double& v : expected) {
      ASSERT_TRUE(out >> v);
      max_abs = std::max(max_abs, std::fabs(v));
    }
    for (size_t k = 0; k < c.taps; ++k)
      ASSERT_NEAR(expected[k], h[k], 1e-5 * max_abs) << k;
#if defined(__SSE2__)
    float error_sse2 = 0.f;
    aec3_internal::MatchedFilterCoreSse2(c.x_start, 1000.f, 0.7f, x, y,
                                         absl::MakeSpan(h_sse2), &error_sse2);
    for (size_t k = 0; k < c.taps; ++k)
      ASSERT_NEAR(expected[k], h_sse2[k], 1e-5 * max_abs) << k;
#endif
  }
}

}  // namespace
}  // namespace vrtc
