/*
 * Tests the engine's matched filter and its pre-echo helpers, plus the lag histogram aggregator
 * fed with matched filter lags. EchoScene builds a noise render ring and a capture through a
 * chosen echo path, and the filter tests run Update over it block by block. The kernel tests check
 * one NLMS pass against a float64 model run as a Python script, and the vector profile pass
 * against the plain one. Other tests cover PeakSquareIndex, PreEchoLag and the trial parsing with
 * its log lines. ScopedTrials sets trial text only for its scope, so anything that reads trials in
 * a constructor must be built while it lives.
 */
#include "modules/audio_processing/aec3/pre_echo_matched_filter.h"

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/audio_processing/aec3/lag_histogram_aggregator.h"
#include "modules/audio_processing/aec3/matched_filter.h"
#include "platform/android/log.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/field_trial.h"
#include "test/run_command.h"
#include "test/tool_check.h"

namespace vrtc {
namespace ovelo {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr size_t kSubBlock = 16;
// 32 sub-blocks of 16, matching the window length DefaultFilter passes.
constexpr size_t kTaps = 32 * kSubBlock;

// Clears the trial text on destruction, so the next case starts without trials.
class ScopedTrials {
 public:
  explicit ScopedTrials(const char* text) { field_trial::SetFieldTrialTextForTesting(text); }
  ~ScopedTrials() { field_trial::SetFieldTrialTextForTesting(nullptr); }
};

// Five filters of 512 taps spaced 24 sub-blocks (384 samples) apart, with pre-echo detection on.
MatchedFilter DefaultFilter(Aec3Optimization optimization = DetectAec3Optimization()) {
  return MatchedFilter(kSubBlock, 32, 5, 24, 150.f, 0.7f, 0.7f, 0.2f, /*detect_pre_echo=*/true,
                       optimization);
}

// A decimated render ring of white noise (read backwards block by block, as
// the render delay buffer moves it) and a capture that is that render through
// an echo path of taps at lags (in downsampled samples).
class EchoScene {
 public:
  // The fixed seed gives every run and every case the same render noise. The read position starts
  // one sub-block in before the first capture moves it.
  EchoScene(std::vector<std::pair<size_t, float>> path, float level)
      : ring_(2448, 0.f), path_(std::move(path)) {
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.f, level);
    for (float& v : ring_.buffer) v = noise(rng);
    ring_.read = 16;
  }
  // The next capture sub-block; moves the read position one block newer.
  std::vector<float> NextCapture() {
    ring_.read = ring_.Offset(ring_.read, -static_cast<int>(kSubBlock));
    std::vector<float> y(kSubBlock, 0.f);
    for (size_t i = 0; i < kSubBlock; ++i) {
      for (const auto& tap : path_) {
        // Capture sample i sums each path tap's gain times the render sample kSubBlock-1-i+lag
        // after the read position, which is how the filter pass pairs later capture samples with
        // earlier ring positions.
        y[i] += tap.second *
                ring_.buffer[ring_.Offset(ring_.read, static_cast<int>(kSubBlock - 1 - i + tap.first))];
      }
    }
    return y;
  }
  const DownsampledRenderRing& ring() const { return ring_; }

 private:
  DownsampledRenderRing ring_;
  const std::vector<std::pair<size_t, float>> path_;
};

TEST(OveloMatchedFilterTest, QuietRenderUpdatesNothing) {
  MatchedFilter filter = DefaultFilter();
  // One 512-tap window plus five spacings of 384 gives 2432.
  EXPECT_EQ(filter.MaxLag(), 512u + 5 * 384);
  // Render power below 512 * 150^2 over the window.
  EchoScene scene({{100, 1.f}}, 100.f);
  for (int block = 0; block < 200; ++block) {
    filter.Update(scene.ring(), scene.NextCapture(), false);
    ASSERT_FALSE(filter.BestLag());
  }
  for (const auto& h : filter.filters()) {
    EXPECT_EQ(h, std::vector<float>(kTaps, 0.f));
  }
}

TEST(OveloMatchedFilterTest, FindsTheLagAndTheEarlierFilterWinsInTheOverlap) {
  struct Case {
    size_t lag;
    int winner;
  };
  for (Aec3Optimization optimization : {Aec3Optimization::kNone, DetectAec3Optimization()}) {
    // The filters cover 0..511, 384..895, 768..1279, 1152..1663 and 1536..2047. Lag 450 lies in
    // filters 0 and 1, and the earlier one wins; 1000 lies only in filter 2, and 1900 only in
    // filter 4.
    for (const Case& c : {Case{100, 0}, Case{450, 0}, Case{1000, 2}, Case{1900, 4}}) {
      MatchedFilter filter = DefaultFilter(optimization);
      EchoScene scene({{c.lag, 1.f}}, 1000.f);
      for (int block = 0; block < 300; ++block) {
        filter.Update(scene.ring(), scene.NextCapture(), false);
      }
      ASSERT_TRUE(filter.BestLag()) << c.lag;
      EXPECT_EQ(filter.BestLag()->lag_samples, c.lag);
      EXPECT_EQ(filter.winner_filter(), c.winner) << c.lag;
    }
  }
}

// A weak early path 100 samples ahead of the main one shows as the pre-echo
// lag once the profile has had 50 updates (mode 3); before that the pre-echo
// lag is the lag itself.
TEST(OveloMatchedFilterTest, WeakEarlyTapIsThePreEchoLag) {
  // Only the threshold is set, so the mode stays at its default of 3.
  ScopedTrials trials("VRTC-Aec3PreEchoConfiguration/threshold:0.7/");
  MatchedFilter filter = DefaultFilter();
  EXPECT_EQ(filter.pre_echo_settings().mode, 3);
  EXPECT_FLOAT_EQ(filter.pre_echo_settings().threshold, 0.7f);
  // The main path is at 300 with gain 1, and a weaker path with gain 0.8 sits 100 samples earlier
  // at 200.
  EchoScene scene({{300, 1.f}, {200, 0.8f}}, 1000.f);
  bool seen_before_50 = false;
  for (int block = 0; block < 400; ++block) {
    filter.Update(scene.ring(), scene.NextCapture(), false);
    // Until the profile has 50 counted updates, the pre-echo lag must equal the main lag.
    if (filter.BestLag() && filter.profile_updates() < 50) {
      seen_before_50 = true;
      ASSERT_EQ(filter.BestLag()->pre_echo_lag_samples, filter.BestLag()->lag_samples);
    }
  }
  EXPECT_TRUE(seen_before_50);
  ASSERT_TRUE(filter.BestLag());
  EXPECT_EQ(filter.BestLag()->lag_samples, 300u);
  EXPECT_NEAR(static_cast<int>(filter.BestLag()->pre_echo_lag_samples), 200, 4);
}

// numpy's float64 model of one NLMS pass of one filter over a sub-block,
// with the error profile: taps, error sum and profile agree with the SDK's
// kernels (plain and SSE2) and the engine's profile pass within 1e-5
// (relative for the sums).
constexpr char kNlmsModel[] = R"py(
import sys
import numpy as np
v = open(sys.argv[1]).read().split()
n, start, taps = int(v[0]), int(v[1]), int(v[2])
mu, thr = float(v[3]), float(v[4])
vals = np.array([float(t) for t in v[5:]], dtype=np.float64)
x = vals[:n]; y = vals[n:n + 16]; h = vals[n + 16:n + 16 + taps].copy()
profile = np.zeros(taps // 4)
err = 0.0
for i in range(16):
    idx = (start + np.arange(taps)) % n
    xs = x[idx]
    partial = np.cumsum(h * xs)
    profile += (y[i] - partial[3::4]) ** 2
    e = y[i] - partial[-1]
    err += e * e
    x2 = np.dot(xs, xs)
    if x2 > thr and abs(y[i]) < 32000:
        h += mu * e / x2 * xs
    start = start - 1 if start > 0 else n - 1
print(" ".join("%.9g" % t for t in h))
print("%.9g" % err)
print(" ".join("%.9g" % t for t in profile))
)py";

// Runs the Python model once on one random input and checks all four kernels against its taps and
// error sum, and the two profile passes against its profile as well.
TEST(OveloMatchedFilterTest, OneUpdateMatchesANumpyNlmsModel) {
  if (test::FindTool("/usr/bin/python3").empty()) {
    NORVANE_SKIP_WITHOUT_TOOL("Debian's python3 is not installed (scripts/install-deps.sh)");
  }
  constexpr size_t kRing = 2448;
  // Starting 100 samples before the ring's end makes the 512-tap window wrap, which also covers
  // the vector pass's copy path.
  constexpr size_t kStart = kRing - 100;  // the window wraps
  std::mt19937 rng(9);
  std::normal_distribution<float> unit(0.f, 1.f);
  std::vector<float> x(kRing), y(kSubBlock), h(kTaps);
  for (float& v : x) v = unit(rng);
  for (float& v : y) v = unit(rng);
  for (float& v : h) v = 0.05f * unit(rng);
  std::ostringstream input;
  input.precision(9);
  // The header gives ring size, start, tap count, step 0.7 and power threshold 1; the values
  // follow in the order the script reads them: render, capture, then taps.
  input << kRing << " " << kStart << " " << kTaps << " 0.7 1\n";
  for (const auto* values : {&x, &y, &h}) {
    for (float v : *values) input << v << " ";
  }
  const test::CommandResult result = test::RunPythonScript(kNlmsModel, input.str());
  ASSERT_EQ(result.exit_status, 0) << result.output;
  std::istringstream out(result.output);
  std::vector<double> h_model(kTaps), profile_model(kTaps / 4);
  double error_model = 0;
  for (double& v : h_model) out >> v;
  out >> error_model;
  for (double& v : profile_model) out >> v;
  ASSERT_TRUE(out) << result.output;

  // Kernels: the profile pass (plain, then SSE2) and the SDK's two.
  for (int kernel = 0; kernel < 4; ++kernel) {
    std::vector<float> taps = h;
    std::vector<float> profile(kTaps / 4, 0.f);
    float error_sum = 0.f;
    bool updated = false;
    if (kernel == 0) {
      updated = aec3_internal::MatchedFilterCoreWithProfile(kStart, 1.f, 0.7f, x, y,
                                                            absl::MakeSpan(taps), &error_sum,
                                                            absl::MakeSpan(profile));
    } else if (kernel == 1) {
      updated = ::vrtc::ovelo::aec3_internal::MatchedFilterCorePlain(
          kStart, 1.f, 0.7f, x, y, absl::MakeSpan(taps), &error_sum);
    } else {
#if defined(__SSE2__)
      if (kernel == 2) {
        updated = ::vrtc::ovelo::aec3_internal::MatchedFilterCoreSse2(
            kStart, 1.f, 0.7f, x, y, absl::MakeSpan(taps), &error_sum);
      } else {
        std::vector<float> unwrap(kTaps);
        updated = aec3_internal::MatchedFilterCoreWithProfileSse2(
            kStart, 1.f, 0.7f, x, y, absl::MakeSpan(taps), &error_sum, absl::MakeSpan(profile),
            absl::MakeSpan(unwrap));
      }
#else
      // Without SSE2, kernels 2 and 3 are skipped.
      continue;
#endif
    }
    // Unit-variance noise over 512 taps is far above threshold 1, and the capture stays far below
    // the clip level, so every pass adapts.
    EXPECT_TRUE(updated);
    for (size_t k = 0; k < kTaps; ++k) ASSERT_NEAR(taps[k], h_model[k], 1e-5) << kernel << " " << k;
    EXPECT_NEAR(error_sum, error_model, 1e-5 * error_model) << kernel;
    if (kernel == 0 || kernel == 3) {
      for (size_t k = 0; k < profile.size(); ++k) {
        // A relative tolerance plus a small absolute floor, so entries near zero are not held to
        // an impossible bound.
        ASSERT_NEAR(profile[k], profile_model[k], 1e-5 * profile_model[k] + 1e-5) << k;
      }
    }
  }
}

#if defined(__SSE2__)
// The vector profile pass against the plain one, over windows that never
// wrap, wrap at some capture sample of the sub-block, or start at the ring's
// last sample; tap counts with a remainder after the 16-tap groups too.
TEST(OveloMatchedFilterTest, VectorProfilePassAgreesWithThePlainOne) {
  struct Case {
    size_t ring, start, taps;
  };
  // Start 3 in a 1000-sample ring steps back past 0 at the fifth capture sample, so its window
  // wraps from then on. Tap counts 260 and 36 each leave 4 taps after the 16-tap groups, which
  // exercises the scalar tail's profile entry.
  for (const Case& c : {Case{2448, 700, 512}, Case{2448, 2448 - 520, 512},
                        Case{2448, 2447, 512}, Case{1000, 3, 512}, Case{1000, 990, 260},
                        Case{600, 590, 36}}) {
    // Seeding from the start gives each case its own data while keeping every run the same.
    std::mt19937 rng(static_cast<uint32_t>(c.start));
    std::normal_distribution<float> noise(0.f, 3000.f);
    std::vector<float> x(c.ring), y(kSubBlock), h(c.taps);
    for (float& v : x) v = noise(rng);
    for (float& v : y) v = noise(rng);
    for (float& v : h) v = 1e-4f * noise(rng);
    std::vector<float> h_vector = h, unwrap(c.taps);
    std::vector<float> profile(c.taps / 4), profile_vector(c.taps / 4);
    float error = 0.f, error_vector = 0.f;
    const bool updated = aec3_internal::MatchedFilterCoreWithProfile(
        c.start, 100.f, 0.7f, x, y, absl::MakeSpan(h), &error, absl::MakeSpan(profile));
    const bool updated_vector = aec3_internal::MatchedFilterCoreWithProfileSse2(
        c.start, 100.f, 0.7f, x, y, absl::MakeSpan(h_vector), &error_vector,
        absl::MakeSpan(profile_vector), absl::MakeSpan(unwrap));
    // Both passes use the same threshold test, so they must agree on whether any sample adapted.
    EXPECT_EQ(updated, updated_vector);
    EXPECT_NEAR(error, error_vector, 1e-4f * error) << c.start;
    for (size_t k = 0; k < c.taps; ++k) {
      ASSERT_NEAR(h[k], h_vector[k], 1e-4f) << c.start << " " << k;
    }
    for (size_t k = 0; k < profile.size(); ++k) {
      ASSERT_NEAR(profile[k], profile_vector[k], 1e-4f * profile[k]) << c.start << " " << k;
    }
  }
}
#endif

TEST(OveloMatchedFilterTest, PeakSquareIndexTiesAndEnds) {
  struct Case {
    std::vector<float> h;
    size_t peak;
  };
  // Empty and one-tap views return 0 through the early exit. {1, -2} never enters the loop, which
  // needs at least three taps, so it is decided by the initial maxima alone.
  const Case kCases[] = {
      {{}, 0},
      {{5.f}, 0},
      {{1.f, -2.f}, 1},
      {{2.f, -2.f, 0.f, 0.f}, 0},         // tie across parities: even
      {{0.f, 3.f, 0.f, -3.f, 1.f}, 1},    // tie in the odd sequence: lower
      {{0.f, 1.f, 0.f, 0.f, 2.f}, 4},     // the last tap
      {{0.f, 1.f, 4.f, 0.f, -4.f}, 2},    // the last tap only when greater
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(aec3_internal::PeakSquareIndex(c.h), c.peak);
  }
}

TEST(OveloMatchedFilterTest, PreEchoLagByMode) {
  // Profile entries cover taps 4k..4k+3; the lag 40 (shift 0) limits the
  // search to entries 0..9.
  const std::vector<float> profile = {1.f, 0.9f, 0.4f, 0.45f, 0.3f, 0.8f, 0.2f, 0.1f,
                                      0.1f, 0.1f, 0.f, 0.f};
  struct Case {
    int mode;
    size_t expected;
  };
  // With the default threshold 0.5, modes 0 and 1 stop at entry 2 (0.4). Modes 2 and 3 walk down
  // from entry 9 to entry 6 and stop before 0.8 at entry 5.
  for (const Case& c : {Case{0, 4 * 3 - 1}, Case{1, 4 * 3 - 1}, Case{2, 4 * 7 - 1},
                        Case{3, 4 * 7 - 1}}) {
    PreEchoSettings settings;
    settings.mode = c.mode;
    // Lag 424 with shift 384 leaves the same relative lag 40, and the shift is added back to the
    // result.
    EXPECT_EQ(aec3_internal::PreEchoLag(settings, profile, 40 + 384, 384), c.expected + 384)
        << c.mode;
  }
  PreEchoSettings settings;
  // Every entry is above the threshold, so the mode-3 walk stops at once and the lag comes back
  // unchanged.
  EXPECT_EQ(aec3_internal::PreEchoLag(settings, std::vector<float>(12, 0.9f), 40, 0), 40u);
}

TEST(OveloMatchedFilterTest, TrialValuesOutOfRangeFallBackWithTheirLines) {
  struct Case {
    const char* trials;
    float threshold;
    int mode;
    std::vector<std::string> lines;
  };
  // The first two cases pass the range checks. The last two break both checks, so each logs two
  // error lines before the summary line with the defaults.
  const Case kCases[] = {
      {"", 0.5f, 3, {"AEC3: Pre echo configuration:  threshold = 0.5, mode =  3."}},
      {"VRTC-Aec3PreEchoConfiguration/threshold:0.25,mode:1/", 0.25f, 1,
       {"AEC3: Pre echo configuration:  threshold = 0.25, mode =  1."}},
      {"VRTC-Aec3PreEchoConfiguration/threshold:1.5,mode:7/", 0.5f, 3,
       {"AEC3: Pre echo configuration:  wrong input, threshold = 1.5.",
        "AEC3: Pre echo configuration:  wrong input, mode = 7.",
        "AEC3: Pre echo configuration:  threshold = 0.5, mode =  3."}},
      {"VRTC-Aec3PreEchoConfiguration/threshold:0,mode:-1/", 0.5f, 3,
       {"AEC3: Pre echo configuration:  wrong input, threshold = 0.",
        "AEC3: Pre echo configuration:  wrong input, mode = -1.",
        "AEC3: Pre echo configuration:  threshold = 0.5, mode =  3."}},
  };
  for (const Case& c : kCases) {
    ScopedTrials trials(c.trials);
    platform::ScopedAndroidLogCapture capture;
    // Logging is raised to info only around the read, so the captured lines come from it alone.
    rtc::ovelo::SetLogSeverityThreshold(rtc::ovelo::LS_INFO);
    const PreEchoSettings settings = ReadPreEchoSettings();
    rtc::ovelo::SetLogSeverityThreshold(rtc::ovelo::LS_NONE);
    EXPECT_FLOAT_EQ(settings.threshold, c.threshold) << c.trials;
    EXPECT_EQ(settings.mode, c.mode) << c.trials;
    std::vector<std::string> lines;
    // Only lines mentioning the pre-echo configuration are kept, so other log output does not
    // affect the count.
    for (const auto& e : capture.entries()) {
      if (e.text.find("Pre echo") != std::string::npos) lines.push_back(e.text);
    }
    ASSERT_EQ(lines.size(), c.lines.size()) << c.trials;
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_THAT(lines[i], HasSubstr(c.lines[i]));
  }
}

// Gives the main and pre-echo lags as one value for AddLag.
MatchedFilterLag Lag(size_t lag, size_t pre_echo) { return MatchedFilterLag{lag, pre_echo}; }

TEST(OveloLagHistogramAggregatorTest, InitialThenConvergedEstimates) {
  EchoCanceller3Config::Delay delay;
  delay.detect_pre_echo = false;
  // 2432 matches the filter bank's MaxLag for the default layout.
  LagHistogramAggregator aggregator(2432, delay);
  // Headroom 32 / 4 = 8 samples: lag 108 lands in bin 100.
  EXPECT_FALSE(aggregator.AddLag(absl::nullopt));
  // Five votes are not yet enough for an estimate.
  for (int n = 1; n <= 5; ++n) EXPECT_FALSE(aggregator.AddLag(Lag(108, 108))) << n;
  auto estimate = aggregator.AddLag(Lag(108, 108));  // 6 votes > 5
  ASSERT_TRUE(estimate);
  EXPECT_EQ(estimate->quality, EchoDelayEstimate::Quality::kCoarse);
  EXPECT_EQ(estimate->delay, 100u);
  // Between 6 and 20 votes the estimate keeps coming; the quality changes only on the 21st vote.
  for (int n = 7; n <= 20; ++n) ASSERT_TRUE(aggregator.AddLag(Lag(108, 108)));
  estimate = aggregator.AddLag(Lag(108, 108));  // 21 votes > 20
  ASSERT_TRUE(estimate);
  EXPECT_EQ(estimate->quality, EchoDelayEstimate::Quality::kRefined);
  EXPECT_TRUE(aggregator.ConvergedPeakSeen());
  // A soft reset keeps the convergence: 6 votes no longer suffice.
  aggregator.Reset(/*forget_convergence=*/false);
  for (int n = 1; n <= 20; ++n) EXPECT_FALSE(aggregator.AddLag(Lag(208, 208))) << n;
  estimate = aggregator.AddLag(Lag(208, 208));
  ASSERT_TRUE(estimate);
  EXPECT_EQ(estimate->delay, 200u);
  EXPECT_EQ(estimate->quality, EchoDelayEstimate::Quality::kRefined);
  aggregator.Reset(/*forget_convergence=*/true);
  EXPECT_FALSE(aggregator.ConvergedPeakSeen());
  EXPECT_EQ(aggregator.PeakLag(), 200);  // kept over resets
}

// Bins of 16 downsampled samples (one block at factor 4). Early on, a peak in
// the second 32-bin window must beat the first window's by more than 1/0.7.
TEST(OveloLagHistogramAggregatorTest, PreEchoHistogramPenalisesLateBinsEarlyOn) {
  struct Case {
    const char* trials;
    int late_votes;
    int expected_bin;
  };
  // 10 votes for bin 2 (lag 40), then late votes for bin 40 (lag 648).
  for (const Case& c : {Case{"", 14, 2}, Case{"", 15, 40},
                        Case{"VRTC-Aec3PenalyzeHighDelaysInitialPhase/Disabled/", 11, 40}}) {
    ScopedTrials trials(c.trials);
    EchoCanceller3Config::Delay delay;
    LagHistogramAggregator aggregator(2432, delay);
    for (int n = 0; n < 10; ++n) aggregator.AddLag(Lag(48, 48));
    for (int n = 0; n < c.late_votes; ++n) aggregator.AddLag(Lag(648, 648));
    // PreEchoDelay is in downsampled samples, so the expected value is the bin times 16.
    EXPECT_EQ(aggregator.PreEchoDelay(), c.expected_bin * 16) << c.trials << " " << c.late_votes;
  }
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
