// The timestamp extrapolator, the jitter estimator in both modes, the
// congestion-burst floor and the timing (render time, thin-buffer pacing,
// current and target delay), run step by step beside a Python model written from
// their rules (test/receive_timing_model.py) over seeded traces: Gaussian and
// heavy-tailed delays, key and delta frame sizes (drawn, and those of a real
// libx264 clip as ffprobe lists them), a delay jump, a pause, ±0.5 % clock
// drift and the 32-bit timestamp wrap. Under drift the extrapolator's slope
// also stays within 0.1 % of a least-squares fit of the arrivals.
#include <stdio.h>

#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/video_coding/jitter_estimator.h"
#include "modules/video_coding/ncb_delay_estimator.h"
#include "modules/video_coding/timestamp_extrapolator.h"
#include "modules/video_coding/timing.h"
#include "test/run_command.h"
#include "test/simulated_clock.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

std::string ReadModel() { return test::ReadWholeFile(RECEIVE_TIMING_TEST_DATA_DIR "/receive_timing_model.py"); }

// A delay in ms: mostly Gaussian, now and then a heavy (Pareto) tail.
double Delay(std::mt19937* rng, double mean, double sd) {
  std::normal_distribution<double> normal(mean, sd);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  double delay = normal(*rng);
  if (uniform(*rng) < 0.05) delay += 20.0 / std::pow(1.0 - uniform(*rng), 1.0 / 1.5);
  return std::max(0.0, std::min(delay, 3000.0));
}

void CompareWithModel(const std::string& trace, const std::vector<int64_t>& results) {
  const std::string script = ReadModel();
  ASSERT_FALSE(script.empty());
  const test::CommandResult run = test::RunPythonScript(script, trace);
  ASSERT_EQ(run.exit_status, 0) << run.output;
  std::istringstream lines(run.output);
  size_t index = 0;
  std::string line;
  while (std::getline(lines, line)) {
    ASSERT_LT(index, results.size());
    ASSERT_EQ(std::stoll(line), results[index]) << "result " << index;
    ++index;
  }
  EXPECT_EQ(index, results.size());
}

// An ordinary least-squares line through (x, y) points.
class LeastSquares {
 public:
  void Add(double x, double y) {
    ++n_;
    sum_x_ += x;
    sum_y_ += y;
    sum_xx_ += x * x;
    sum_xy_ += x * y;
  }
  double Slope() const {
    const long double n = n_;
    return static_cast<double>((n * sum_xy_ - sum_x_ * sum_y_) / (n * sum_xx_ - sum_x_ * sum_x_));
  }

 private:
  int n_ = 0;
  long double sum_x_ = 0, sum_y_ = 0, sum_xx_ = 0, sum_xy_ = 0;
};

// The frame sizes of a 20 s libx264 clip (key frame every 2 s), in decode
// order, as ffprobe lists its packets; empty when the tools are missing.
std::vector<uint32_t> EncodedFrameSizesFromFfprobe(const std::string& dir) {
  const std::string clip = dir + "/clip.mp4";
  const test::CommandResult encode = test::RunCommand(
      "ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360:rate=30 -t 20 -c:v libx264 "
      "-preset veryfast -bf 0 -g 60 -b:v 800k " + test::ShellQuoted(clip) + " 2>&1");
  if (encode.exit_status != 0) return {};
  const test::CommandResult probe = test::RunCommand(
      "ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 " +
      test::ShellQuoted(clip));
  std::vector<uint32_t> sizes;
  std::istringstream lines(probe.output);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty()) sizes.push_back(static_cast<uint32_t>(std::stoul(line)));
  }
  return sizes;
}

class ReceiveTimingModelTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (test::FindTool("/usr/bin/python3").empty()) {
      NORVANE_SKIP_WITHOUT_TOOL("/usr/bin/python3 is not installed (scripts/install-deps.sh)");
    }
  }
};

TEST_P(ReceiveTimingModelTest, ExtrapolatorMatches) {
  std::mt19937 rng(GetParam());
  const double drift = GetParam() % 2 == 0 ? 1.005 : 0.995;
  const int64_t start_ms = 1000000;
  TimestampExtrapolator extrapolator(start_ms);
  std::ostringstream trace;
  trace << "S " << start_ms << "\n";
  std::vector<int64_t> results;
  const uint32_t ts0 = 0xFFFFFFFFu - 90000u * 5u;  // wraps after about 5 s
  double shift_ms = 0;
  int64_t pause_ms = 0;
  LeastSquares fit;
  for (int i = 0; i < 1500; ++i) {
    if (i == 600) shift_ms = 300;      // a sudden delay change
    if (i == 1000) pause_ms = 12000;   // longer than the reset interval
    const double send_ms = i * 33.3333 * drift;
    const uint32_t ts = ts0 + static_cast<uint32_t>(static_cast<int64_t>(i * 3000));
    const int64_t now_ms = start_ms + static_cast<int64_t>(send_ms + shift_ms + Delay(&rng, 50, 10)) +
                           pause_ms;
    extrapolator.Update(now_ms, ts);
    results.push_back(extrapolator.ExtrapolateLocalTime(ts));
    trace << "X " << now_ms << " " << ts << "\n";
    if (i < 600) fit.Add(i * 3000.0, static_cast<double>(now_ms));
    if (i == 599) {
      // Local ms per 90 kHz second, from the filter and from the fit.
      const double filter_slope = static_cast<double>(
          extrapolator.ExtrapolateLocalTime(ts + 90000u * 100u) - extrapolator.ExtrapolateLocalTime(ts)) / 100.0;
      EXPECT_NEAR(filter_slope, fit.Slope() * 90000.0, fit.Slope() * 90000.0 * 0.001)
          << "drift " << drift;
    }
  }
  CompareWithModel(trace.str(), results);
}

void RunJitterFilterModeTrace(int seed, const std::vector<uint32_t>& clip_sizes) {
  std::mt19937 rng(seed);
  test::SimulatedClock clock(1000000);
  auto config = VexoGlobalConfig::CreateForTesting();
  config->EnableQzVcmJitter = false;
  VCMJitterEstimator estimator(&clock, config.get());
  std::ostringstream trace;
  std::vector<int64_t> results;
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::lognormal_distribution<double> delta_size(std::log(3000.0), 0.4);
  for (int i = 0; i < 3000; ++i) {
    clock.AdvanceUs(static_cast<int64_t>(33333 * (i % 500 < 450 ? 1 : 4)));
    const int64_t now_us = clock.NowUs();
    const int64_t delay = static_cast<int64_t>(Delay(&rng, 0, 8) - 4);
    const uint32_t drawn_size = i % 60 == 0 ? 20000 + static_cast<uint32_t>(uniform(rng) * 5000)
                                            : static_cast<uint32_t>(delta_size(rng));
    const uint32_t size = clip_sizes.empty() ? drawn_size : clip_sizes[i % clip_sizes.size()];
    const bool incomplete = uniform(rng) < 0.03;
    estimator.UpdateEstimate(delay, size, incomplete);
    trace << "J " << now_us << " " << delay << " " << size << " " << (incomplete ? 1 : 0) << "\n";
    if (uniform(rng) < 0.05) {
      estimator.FrameNacked();
      trace << "N " << now_us << "\n";
    }
    if (i % 30 == 0) {
      const int64_t rtt = i < 60 ? 0 : static_cast<int64_t>(Delay(&rng, 80, 30));
      estimator.UpdateRtt(rtt);
      trace << "R " << now_us << " " << rtt << "\n";
    }
    const int64_t ring_delay = static_cast<int64_t>(Delay(&rng, i > 1500 ? 90 : 20, 15));
    estimator.UpdateDelayHistogram(ring_delay);
    trace << "H " << ring_delay << "\n";
    const double cap = i % 3 == 0 ? 25.0 : -1.0;
    results.push_back(estimator.GetJitterEstimate(
        1.0, cap < 0 ? absl::nullopt : absl::optional<double>(cap)));
    trace << "E " << now_us << " 1.0 " << cap << "\n";
  }
  CompareWithModel(trace.str(), results);
}

TEST_P(ReceiveTimingModelTest, JitterFilterModeMatches) { RunJitterFilterModeTrace(GetParam(), {}); }

TEST_P(ReceiveTimingModelTest, JitterFilterModeMatchesOnFrameSizesOfARealClip) {
  for (const char* tool : {"ffmpeg", "ffprobe"}) {
    if (test::FindTool(tool).empty()) {
      NORVANE_SKIP_WITHOUT_TOOL(std::string(tool) + " is not installed (scripts/install-deps.sh)");
    }
  }
  // Encoded once for all seeds.
  static const std::vector<uint32_t> sizes = [] {
    test::TempDir dir;
    return dir.ok() ? EncodedFrameSizesFromFfprobe(dir.path()) : std::vector<uint32_t>();
  }();
  ASSERT_GE(sizes.size(), 500u);
  RunJitterFilterModeTrace(GetParam(), sizes);
}

// Histogram mode: inter-frame delays of both signs with jumps and bursts,
// the renderer's block ratio raising and lowering the inflation (with the
// adaptation on and off), and the estimate mapped through a gain table.
TEST_P(ReceiveTimingModelTest, JitterHistogramModeMatches) {
  for (bool adaptation : {true, false}) {
    std::mt19937 rng(GetParam());
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    test::SimulatedClock clock(1000000);
    auto config = VexoGlobalConfig::CreateForTesting();
    config->EnableQzVcmJitter = true;
    config->EnableVideoJtrbufQuantileAdaption = adaptation;
    config->VideoJitterBufferQuantile = 0.95;
    config->VideoJtrbufForgetFactor = 0.99;
    config->MaxVideoJtrbufRed = 0.5;
    config->VideoJtrbufRedStep = 0.05;
    // The table is process-wide: this test's own one replaces whatever an
    // earlier estimator left.
    config->VideoJitterGainParam = std::string("20:35,60:90,150:210");
    VCMJitterEstimator estimator(&clock, config.get());
    std::ostringstream trace;
    trace << "Q " << config->VideoJitterBufferQuantile << " " << config->VideoJtrbufForgetFactor << " "
          << (adaptation ? 1 : 0) << " " << config->MinVideoJtrbufRed << " "
          << config->MaxVideoJtrbufRed << " " << config->VideoJtrbufRedStep << " "
          << config->VideoJtrbufBlockTreshold << " " << config->VideoJitterGainParam << "\n";
    std::vector<int64_t> results;
    const float kRatios[] = {0.0f, 0.0f, 0.01f, 0.02f, 0.05f, 0.3f};
    for (int i = 0; i < 1500; ++i) {
      const double spread = i > 700 && i < 900 ? 60 : 12;  // a burst of jitter
      int64_t delay = static_cast<int64_t>(Delay(&rng, 0, spread)) - static_cast<int64_t>(spread);
      if (uniform(rng) < 0.01) delay = 4000;  // beyond the last bucket
      estimator.UpdateDelayHistogram(delay);
      trace << "QH " << delay << "\n";
      if (i % 25 == 0) {
        const float ratio = kRatios[static_cast<size_t>(uniform(rng) * 6)];
        estimator.UpdateBlockRatio(ratio);
        char text[32];
        snprintf(text, sizeof(text), "%.9g", ratio);
        trace << "QB " << text << "\n";
      }
      results.push_back(estimator.GetJitterEstimate(1.0, absl::nullopt));
      trace << "QE\n";
    }
    CompareWithModel(trace.str(), results);
  }
}

TEST_P(ReceiveTimingModelTest, CongestionBurstFloorMatches) {
  std::mt19937 rng(GetParam());
  auto config = VexoGlobalConfig::CreateForTesting();
  NcbDelayEstimator ncb(config.get());
  std::ostringstream trace;
  std::vector<int64_t> results;
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  int64_t now_ms = 0;
  for (int i = 0; i < 2000; ++i) {
    now_ms += 2000;
    int jitter = static_cast<int>(Delay(&rng, 110, 30));
    if (i % 7 == 0) jitter = 600 + static_cast<int>(uniform(rng) * 600);  // periodic bursts
    if (uniform(rng) < 0.01) jitter = 40000;
    if (uniform(rng) < 0.02) jitter = 0;
    ncb.Update([&] {
      ReceiveJitterStats stats;
      stats.jitter95 = static_cast<uint16_t>(jitter);
      return stats;
    }(), now_ms);
    results.push_back(ncb.TargetDelayFloorMs(now_ms));
    trace << "C " << now_ms << " " << jitter << "\n";
  }
  CompareWithModel(trace.str(), results);
}

// A receive stream's use of the timing: frames arrive with jitter and drift,
// the jitter delay and playout bounds change now and then (once to 0/0), a
// thin buffer of one to three frames asks for pacing (odd seeds turn pacing
// on), decode times vary, and each frame's render time, longest wait, target
// and current delay are compared.
TEST_P(ReceiveTimingModelTest, TimingMatches) {
  std::mt19937 rng(GetParam());
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  const bool smooth = GetParam() % 2 == 1;
  test::SimulatedClock clock(5000000);
  auto config = VexoGlobalConfig::CreateForTesting();
  config->EnableVcmSmoothRenderTime = smooth;
  VCMTiming timing(&clock, nullptr, config.get());
  std::ostringstream trace;
  trace << "T " << clock.NowMs() << " " << config->VideoJitbufBaseDelay << " " << (smooth ? 1 : 0)
        << " " << config->VcmMaxWaitForFrameMs << " " << config->FrameBufferCompletionRatioThreshold
        << " " << config->VcmMaxSourceFpsEstimate << " " << config->VcmMinSourceFpsEstimate << "\n";
  std::vector<int64_t> results;
  const double drift = GetParam() == 2 ? 0.995 : 1.005;
  const uint32_t ts0 = 0xFFFFFFFFu - 90000u * 20u;  // wraps after about 20 s
  int64_t last_now_ms = clock.NowMs();
  for (int i = 0; i < 2000; ++i) {
    const uint32_t ts = ts0 + static_cast<uint32_t>(static_cast<int64_t>(i) * 3000);
    const int64_t arrival_ms =
        5000000 + static_cast<int64_t>(i * 33.3333 * drift + Delay(&rng, 40, 12));
    const int64_t now_ms = std::max(last_now_ms, arrival_ms);
    clock.AdvanceUs((now_ms - last_now_ms) * 1000);
    last_now_ms = now_ms;
    timing.IncomingTimestamp(ts, now_ms);
    trace << "TI " << now_ms << " " << ts << "\n";
    if (i % 10 == 0) {
      const int jitter = static_cast<int>(20 + uniform(rng) * 400);
      timing.SetJitterDelay(jitter);
      trace << "TJ " << jitter << "\n";
    }
    if (i % 97 == 0) {
      const bool render_at_once = i == 970;
      const int min_delay = render_at_once ? 0 : static_cast<int>(uniform(rng) * 150);
      const int max_delay = render_at_once ? 0 : min_delay + static_cast<int>(uniform(rng) * 600);
      const int render_delay = static_cast<int>(5 + uniform(rng) * 20);
      timing.set_min_playout_delay(min_delay);
      timing.set_max_playout_delay(max_delay);
      timing.set_render_delay(render_delay);
      trace << "TP " << min_delay << " " << max_delay << " " << render_delay << "\n";
    }
    const uint64_t frames = 1 + static_cast<uint64_t>(uniform(rng) * 3);
    const int64_t span = static_cast<int64_t>(frames) - 1 + (uniform(rng) < 0.2 ? 1 : 0);
    const uint32_t oldest = ts - static_cast<uint32_t>(3000 * span);
    timing.UpdateSourceFrameRate(frames, span, ts, oldest);
    trace << "TS " << frames << " " << span << " " << ts << " " << oldest << "\n";
    const int64_t render_ms = timing.RenderTimeMs(ts, now_ms);
    results.push_back(render_ms);
    trace << "TR " << now_ms << " " << ts << "\n";
    results.push_back(timing.MaxWaitingTime(render_ms, now_ms));
    results.push_back(timing.TargetVideoDelay());
    results.push_back(timing.CurrentDelayMs());
    trace << "TW " << now_ms << " " << render_ms << "\n";
    const int decode_ms = static_cast<int>(Delay(&rng, 8, 4));
    timing.StopDecodeTimer(decode_ms, now_ms);
    trace << "TD " << decode_ms << " " << now_ms << "\n";
    const int64_t decoded_at_ms = now_ms + decode_ms + static_cast<int64_t>(uniform(rng) * 80);
    timing.UpdateCurrentDelay(render_ms, decoded_at_ms);
    trace << "TC " << render_ms << " " << decoded_at_ms << "\n";
    if (uniform(rng) < 0.7) {
      timing.SetLastDeliveryTime(now_ms);
      trace << "TL " << now_ms << "\n";
    }
  }
  CompareWithModel(trace.str(), results);
}

INSTANTIATE_TEST_SUITE_P(Seeds, ReceiveTimingModelTest, ::testing::Values(1, 2, 3));

}  // namespace
}  // namespace vrtc
