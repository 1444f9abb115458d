/*
 * Tests the jitter estimator in both modes and the process-wide gain table it reads. The tests
 * cover the table's parsing and mapping, how inflation shapes histogram samples, the block-ratio
 * steps of the inflation factor, how filter mode scales with frame rate, the RTT term added after
 * NACKs, the delay ring raising the estimate, and the RTT filter. Most cases build a fresh
 * estimator on a simulated clock from a test configuration. The gain table is the only state they
 * can share, so the table tests and the configuration test clear it when done.
 */
#include "modules/video_coding/jitter_estimator.h"

#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "modules/video_coding/internal/jitter_gain_table.h"
#include "modules/video_coding/rtt_filter.h"
#include "test/scoped_log_capture.h"
#include "test/simulated_clock.h"

namespace vrtc {
namespace {

// Builds a test configuration with the mode switch set and the gain text emptied; tests that want
// a table set VideoJitterGainParam themselves.
std::unique_ptr<VexoGlobalConfig> Config(bool histogram_mode) {
  std::unique_ptr<VexoGlobalConfig> config = VexoGlobalConfig::CreateForTesting();
  config->EnableQzVcmJitter = histogram_mode;
  config->VideoJitterGainParam = "";
  return config;
}

class JitterGainTableTest : public ::testing::Test {
 protected:
  // The gain table is process-wide, so it is cleared before and after each test to keep one case's
  // table out of the next.
  void SetUp() override { jitter_internal::ClearGainTableForTesting(); }
  void TearDown() override { jitter_internal::ClearGainTableForTesting(); }
};

TEST_F(JitterGainTableTest, MapsToTheFirstKeyAtOrAbove) {
  // With the table cleared, every quantile maps to itself.
  for (int v : {0, 40, 120}) EXPECT_EQ(jitter_internal::MapThroughGainTable(v), v);
  jitter_internal::UpdateGainTable("50:80,100:150");
  // A quantile maps to the value of the smallest key at or above it: 40 and 50 take key 50's 80,
  // 51 through 100 take 150, and 120, above every key, passes through unchanged.
  const struct {
    int quantile;
    int expected;
  } kCases[] = {{40, 80}, {50, 80}, {51, 150}, {90, 150}, {100, 150}, {120, 120}};
  for (const auto& c : kCases)
    EXPECT_EQ(jitter_internal::MapThroughGainTable(c.quantile), c.expected) << c.quantile;
}

TEST_F(JitterGainTableTest, MalformedTextsLeaveTheTable) {
  jitter_internal::UpdateGainTable("50:80");
  // Each text fails to parse, logs no update and keeps the earlier 50:80 mapping, so 40 still
  // gives 80: a trailing junk field, a lone key, non-numeric halves, a value too large, an empty
  // half, a trailing comma or three fields.
  for (const char* bad : {"10:20,bad", "10", "10:x", "x:10", "10:20,", "10:99999999999",
                          ":5", "5:", "10:20:30"}) {
    // The capture is scoped to one text, so the Contains check sees only that attempt's log.
    test::ScopedLogCapture log(rtc::LS_INFO);
    EXPECT_FALSE(jitter_internal::ParseGainTable(bad)) << bad;
    jitter_internal::UpdateGainTable(bad);
    EXPECT_FALSE(log.Contains("Update Gain Param")) << bad;
    EXPECT_EQ(jitter_internal::MapThroughGainTable(40), 80) << bad;
  }
  test::ScopedLogCapture log(rtc::LS_INFO);
  jitter_internal::UpdateGainTable("10:20");
  EXPECT_TRUE(log.Contains("[VJitter] Update Gain Param 10:20 Map: k:10 v:20"));
  // The valid table replaced the old one: with only key 10, 40 lies above every key and maps to
  // itself.
  EXPECT_EQ(jitter_internal::MapThroughGainTable(40), 40);
  // The same table again is not a change.
  test::ScopedLogCapture again(rtc::LS_INFO);
  jitter_internal::UpdateGainTable("10:20");
  EXPECT_FALSE(again.Contains("Update Gain Param"));
}

TEST(JitterEstimatorTest, EstimatorsReadTheGainTableFromConfiguration) {
  test::SimulatedClock clock(1000000);
  auto config = Config(true);
  config->VideoJitterGainParam = "5000:7";  // every quantile maps to 7
  VCMJitterEstimator estimator(&clock, config.get());
  // A single delay sample, whose quantile lies below key 5000, so the estimate read back is the
  // mapped 7.
  estimator.UpdateDelayHistogram(40);
  EXPECT_EQ(estimator.GetJitterEstimate(1.0, absl::nullopt), 7);
  // Clears the table the estimator installed from its configuration, which would otherwise stay
  // for later tests.
  jitter_internal::ClearGainTableForTesting();
}

TEST(JitterEstimatorTest, HistogramSamplesFollowInflation) {
  test::SimulatedClock clock(1000000);
  const struct {
    float inflation;  // starting factor (the configured minimum)
    int previous_delay;
    int delay;
    int expected_sample;
  } kCases[] = {
      {0.5f, 4, 10, 15},    // ceil(1.5 * 10)
      {0.5f, -20, 10, 15},  // max(|10 + 20| / 2, 15)
      {1.0f, -20, 10, 30},  // factor at its maximum: |10 - (-20)|
      {1.0f, 4, 10, 10},    // same signs: max(|d|, |p|)
  };
  // Each case gets a new estimator, so the inflation factor starts at the configured minimum and
  // the previous delay is the only earlier sample.
  for (const auto& c : kCases) {
    auto config = Config(true);
    config->MinVideoJtrbufRed = c.inflation;
    VCMJitterEstimator estimator(&clock, config.get());
    estimator.UpdateDelayHistogram(c.previous_delay);
    // The histogram's second sample still replaces everything before it.
    estimator.UpdateDelayHistogram(c.delay);
    EXPECT_EQ(estimator.GetJitterEstimate(1.0, absl::nullopt), c.expected_sample)
        << c.inflation << " " << c.previous_delay;
  }
}

TEST(JitterEstimatorTest, BlockRatiosMoveTheInflationFactor) {
  test::SimulatedClock clock(1000000);
  auto config = Config(true);
  // Caps the inflation factor at 0.1.
  config->MaxVideoJtrbufRed = 0.1;
  VCMJitterEstimator estimator(&clock, config.get());
  const struct {
    float ratio;
    float expected;
  } kSteps[] = {{0.05f, 0.04f}, {0.05f, 0.08f}, {0.05f, 0.1f},  {0.01f, 0.1f},
                {0.0f, 0.08f},  {0.0f, 0.06f},  {0.02f, 0.1f},  {0.0f, 0.08f}};
  // Traced steps: a ratio of 0.05 raises the factor by 0.04 per call up to the 0.1 cap (0.04,
  // 0.08, 0.1); 0.01 holds it; 0.0 lowers it by 0.02; 0.02 raises it again, from 0.06 to 0.1.
  for (const auto& s : kSteps) {
    estimator.UpdateBlockRatio(s.ratio);
    EXPECT_NEAR(estimator.inflation_factor(), s.expected, 1e-6) << s.ratio;
    // The ratio is stored as given on every call, whatever the factor did.
    EXPECT_EQ(estimator.block_ratio(), s.ratio);
  }
}

// Delivers `frames` frames of the same size `interval_ms` apart.
void FeedFrames(VCMJitterEstimator* estimator, test::SimulatedClock* clock, int frames,
                int64_t interval_ms) {
  // Each frame comes with zero delay and the same size, so only the spacing read from the clock
  // differs between cases.
  for (int i = 0; i < frames; ++i) {
    clock->AdvanceMs(interval_ms);
    estimator->UpdateEstimate(0, 1000);
  }
}

TEST(JitterEstimatorTest, FilterModeScalesWithFrameRate) {
  const struct {
    int frames;
    int64_t interval_ms;
    int expected;
  } kCases[] = {
      {0, 0, 11},     // no interval yet: the raw jitter (1 + 10 ms)
      {2, 33, 11},    // the first frame has no predecessor: still no interval
      {10, 333, 0},   // 3 fps
      {10, 250, 0},   // 4 fps: still below 5
      {10, 100, 11},  // 10 fps
  };
  // A fresh clock and estimator per case, so intervals from earlier cases never enter the
  // frame-rate window.
  for (const auto& c : kCases) {
    test::SimulatedClock clock(1000000);
    auto config = Config(false);
    VCMJitterEstimator estimator(&clock, config.get());
    FeedFrames(&estimator, &clock, c.frames, c.interval_ms);
    EXPECT_EQ(estimator.GetJitterEstimate(1.0, absl::nullopt), c.expected)
        << c.frames << " x " << c.interval_ms;
  }
}

TEST(JitterEstimatorTest, NackedFramesAddTheRttTerm) {
  const struct {
    int nacks;
    int64_t rtt_ms;  // 0: none reported
    double multiplier;
    absl::optional<double> cap;
    int expected;
  } kCases[] = {
      {2, 0, 1.0, absl::nullopt, 11},
      {3, 0, 1.0, absl::nullopt, 18},  // 11 + 0.65 * 11 = 18.15
      {3, 0, 0.5, absl::nullopt, 15},  // 11 + 3.575
      {3, 0, 1.0, 5.0, 16},            // capped
      {3, 8, 1.0, absl::nullopt, 19},  // a recent RTT of 8 ms
      {3, 100, 1.0, absl::nullopt, 33},  // capped at 2 x jitter
  };
  // Fewer than three NACKs add nothing; from the third on, the RTT term scales with the multiplier
  // and is capped by the given cap (11 + 5 = 16) and by twice the jitter (11 + 22 = 33).
  for (const auto& c : kCases) {
    test::SimulatedClock clock(1000000);
    auto config = Config(false);
    VCMJitterEstimator estimator(&clock, config.get());
    if (c.rtt_ms > 0) estimator.UpdateRtt(c.rtt_ms);
    for (int i = 0; i < c.nacks; ++i) estimator.FrameNacked();
    EXPECT_EQ(estimator.GetJitterEstimate(c.multiplier, c.cap), c.expected)
        << c.nacks << " " << c.rtt_ms << " " << c.multiplier;
  }
  // A stale RTT counts as none; the NACK count expires after 60 s.
  test::SimulatedClock clock(1000000);
  auto config = Config(false);
  VCMJitterEstimator estimator(&clock, config.get());
  estimator.UpdateRtt(8);
  for (int i = 0; i < 3; ++i) estimator.FrameNacked();
  // After 2 s the 8 ms RTT is stale, so the estimate falls back to the no-RTT value of 18.
  clock.AdvanceMs(2000);
  EXPECT_EQ(estimator.GetJitterEstimate(1.0, absl::nullopt), 18);
  // Now 62 s have passed since the NACKs, beyond the count's 60 s lifetime.
  clock.AdvanceMs(60000);
  EXPECT_EQ(estimator.GetJitterEstimate(1.0, absl::nullopt), 18);  // reset after this call
  EXPECT_EQ(estimator.GetJitterEstimate(1.0, absl::nullopt), 11);
}

TEST(JitterEstimatorTest, LargeRingAverageRaisesTheEstimate) {
  const struct {
    int ring_value;
    int expected_first;
    int expected_second;
  } kCases[] = {
      {100, 260, 260},  // sum 10000: adjustment 2 x 100 = 200, (200 / 60 + 1) x 60
      {50, 11, 11},     // adjustment 50 < 80: the filter's 11 ms
      {70, 11, 11},     // sum 7000: 1 x 70 < 80
      {160, 380, 380},  // sum 16000: 2 x 160 = 320
      {161, 543, 542},  // sum 16100: 3 x 161 = 483; then 241 + 241 (halves truncated)
      {300, 1260, 1260},  // 4 x 300 = 1200; then (600 + 600)
      {500, 2000, 2000},  // 4 x 500 = 2000 -> 2060, capped
  };
  for (const auto& c : kCases) {
    test::SimulatedClock clock(1000000);
    auto config = Config(false);
    VCMJitterEstimator estimator(&clock, config.get());
    // Ten frames 33 ms apart put the frame rate well above 5, so the filter part yields its 11 ms.
    FeedFrames(&estimator, &clock, 10, 33);
    for (int i = 0; i < 99; ++i) estimator.UpdateDelayHistogram(c.ring_value);
    EXPECT_EQ(estimator.GetHistogramDelayMs(), 0);  // ring not full yet
    estimator.UpdateDelayHistogram(c.ring_value);
    // The hundredth sample fills the ring, and the delay read back is its average, here the
    // repeated value.
    EXPECT_EQ(estimator.GetHistogramDelayMs(), c.ring_value);
    // Read twice because the second read starts from the adjustment the first one stored; that is
    // where the 161 case loses a millisecond to truncated halves.
    EXPECT_EQ(estimator.GetJitterEstimate(1.0, absl::nullopt), c.expected_first) << c.ring_value;
    EXPECT_EQ(estimator.GetJitterEstimate(1.0, absl::nullopt), c.expected_second) << c.ring_value;
  }
}

TEST(RttFilterTest, IgnoresLeadingZerosClipsAndRecentres) {
  VCMRttFilter filter;
  // Leading zeros are skipped, so the filter still reports 0.
  filter.Update(0);
  filter.Update(0);
  EXPECT_EQ(filter.RttMs(), 0);
  // The 5000 ms sample is clipped to 3000 on the way in.
  filter.Update(5000);
  EXPECT_EQ(filter.RttMs(), 3000);
  filter.Reset();
  // Ten 500 ms samples set the average; the zero and the first three 100 ms samples after them
  // leave the reported value at 500.
  for (int i = 0; i < 10; ++i) filter.Update(500);
  filter.Update(0);  // zeros count once a non-zero value was seen
  for (int i = 0; i < 3; ++i) {
    filter.Update(100);
    EXPECT_EQ(filter.RttMs(), 500) << i;
  }
  // Five consecutive samples far below the average: re-centred on them.
  filter.Update(100);
  EXPECT_EQ(filter.RttMs(), 100);
}

}  // namespace
}  // namespace vrtc
