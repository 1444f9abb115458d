#include "modules/audio_processing/aec3/render_delay_controller.h"

#include <deque>
#include <map>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_processing/aec3/render_delay_buffer.h"
#include "system_wrappers/include/metrics.h"

namespace vrtc {
namespace ovelo {
namespace {

TEST(OveloRenderDelayControllerTest, BlockDelayAndHysteresis) {
  struct Case {
    size_t samples;
    absl::optional<size_t> previous;
    size_t limit;
    size_t expected;
  };
  const Case kCases[] = {
      {0, absl::nullopt, 1, 0},  {63, absl::nullopt, 1, 0}, {64, absl::nullopt, 1, 1},
      {6 * 64, 5, 1, 5},         // one block up, held
      {6 * 64, 5, 0, 6},         // no hysteresis unless both converged
      {7 * 64 + 10, 5, 1, 7},    // two blocks up passes
      {4 * 64, 5, 1, 4},         // a decrease always passes
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(aec3_internal::BlockDelayWithHysteresis(c.samples, c.previous, c.limit), c.expected)
        << c.samples;
  }
}

// White-noise render through the render delay buffer; capture is render
// delayed by `delay_samples` band samples.
class DelayedEchoLoop {
 public:
  explicit DelayedEchoLoop(size_t delay_samples,
                           const EchoCanceller3Config& config = EchoCanceller3Config())
      : config_(config),
        buffer_(RenderDelayBuffer::Create(config_, 16000, 1)),
        pending_(delay_samples, 0.f),
        rng_(3) {}

  // One render block, then one capture block; returns the capture block.
  Aec3Block Step() {
    Aec3Block render = MakeAec3Block(1, 1);
    std::normal_distribution<float> noise(0.f, 3000.f);
    for (float& v : render[0][0]) {
      v = noise(rng_);
      pending_.push_back(v);
    }
    buffer_->InsertRender(render);
    buffer_->PrepareCaptureProcessing();
    Aec3Block capture = MakeAec3Block(1, 1);
    for (float& v : capture[0][0]) {
      v = pending_.front();
      pending_.pop_front();
    }
    return capture;
  }
  RenderDelayBuffer& buffer() { return *buffer_; }
  const EchoCanceller3Config& config() const { return config_; }

 private:
  const EchoCanceller3Config config_;
  std::unique_ptr<RenderDelayBuffer> buffer_;
  std::deque<float> pending_;
  std::mt19937 rng_;
};

// The estimate, in blocks and applied to the buffer, is the echo delay less
// the decimated ring's block of latency and the half-block headroom, within a
// block, at most a second after the echo begins. Five filters reach 2047
// decimated samples behind the ring's read position (about 515 ms); a sixth
// reaches 600 ms. (An echo that arrives with the render block itself lies
// ahead of the read position and cannot be matched.)
TEST(OveloRenderDelayControllerTest, FindsDelaysWithinTheFiltersReach) {
  EchoCanceller3Config six_filters;
  six_filters.delay.num_filters = 6;
  struct Case {
    size_t delay_ms;
    const EchoCanceller3Config config;
    bool found;
  };
  const Case kCases[] = {{12, {}, true},          {40, {}, true},  {100, {}, true},
                         {250, {}, true},         {400, {}, true}, {500, {}, true},
                         {550, {}, false},        {600, six_filters, true}};
  for (const Case& c : kCases) {
    DelayedEchoLoop loop(c.delay_ms * 16, c.config);
    auto controller = RenderDelayController::Create(loop.config(), 16000, 1);
    absl::optional<EchoDelayEstimate> estimate;
    const int blocks = static_cast<int>(c.delay_ms / 4) + 250;
    for (int block = 0; block < blocks; ++block) {
      const Aec3Block capture = loop.Step();
      estimate = controller->EstimateBufferDelay(loop.buffer().DownsampledRender(),
                                                 loop.buffer().CurrentDelay(), capture);
      if (estimate) loop.buffer().AlignToDelay(estimate->delay);
    }
    ASSERT_EQ(estimate.has_value(), c.found) << c.delay_ms;
    if (!c.found) continue;
    const double expected_blocks = (c.delay_ms * 16.0 - 32.0) / 64.0 - 1.0;
    EXPECT_NEAR(static_cast<double>(estimate->delay), expected_blocks, 1.0) << c.delay_ms;
    EXPECT_NEAR(loop.buffer().CurrentDelay(), expected_blocks, 1.0) << c.delay_ms;
    EXPECT_FALSE(controller->ClockDriftDetected());
  }
}

// After 126 blocks of an unchanged estimate the matched filters restart from
// zero; the histograms keep the delay, so the estimates that follow and the
// controller's returned delay (on an identical second loop) do not move.
TEST(OveloRenderDelayControllerTest, RestartAfterAnUnchangedEstimateKeepsTheDelay) {
  DelayedEchoLoop loop(160 * 16);
  DelayedEchoLoop controlled_loop(160 * 16);
  EchoDelayEstimator estimator(loop.config(), 1);
  auto controller = RenderDelayController::Create(loop.config(), 16000, 1);
  absl::optional<size_t> previous;
  absl::optional<size_t> delay_at_first_restart;
  int restarts = 0;
  size_t unchanged = 0;
  for (int block = 0; block < 1000; ++block) {
    const auto estimate = estimator.Estimate(loop.buffer().DownsampledRender(), loop.Step());
    const Aec3Block capture = controlled_loop.Step();
    const auto returned = controller->EstimateBufferDelay(
        controlled_loop.buffer().DownsampledRender(), 0, capture);
    unchanged = estimate && previous && estimate->delay == *previous ? unchanged + 1 : 0;
    previous = estimate ? absl::make_optional(estimate->delay) : absl::nullopt;
    bool all_zero = true;
    for (const auto& h : estimator.matched_filter().filters()) {
      for (float v : h) all_zero = all_zero && v == 0.f;
    }
    if (all_zero && estimate) {
      ++restarts;
      EXPECT_EQ(unchanged, 126u) << block;
      unchanged = 0;
      previous = absl::nullopt;
      if (!delay_at_first_restart) delay_at_first_restart = estimate->delay;
    }
    if (delay_at_first_restart) {
      if (estimate) {
        ASSERT_EQ(estimate->delay, *delay_at_first_restart) << block;
      }
      ASSERT_TRUE(returned);
      ASSERT_EQ(returned->delay, *delay_at_first_restart >> 6) << block;
    }
  }
  EXPECT_GE(restarts, 2);
  ASSERT_TRUE(delay_at_first_restart);
  EXPECT_NEAR(static_cast<double>(*delay_at_first_restart), 160 * 16 - 32 - 64, 64.0);
}

TEST(OveloRenderDelayControllerTest, NoRenderNoEstimate) {
  const EchoCanceller3Config config;
  auto buffer = RenderDelayBuffer::Create(config, 16000, 1);
  auto controller = RenderDelayController::Create(config, 16000, 1);
  Aec3Block capture = MakeAec3Block(1, 1);
  capture[0][0].fill(1000.f);
  for (int block = 0; block < 300; ++block) {
    buffer->InsertRender(MakeAec3Block(1, 1));
    buffer->PrepareCaptureProcessing();
    ASSERT_FALSE(controller->EstimateBufferDelay(buffer->DownsampledRender(), 0, capture));
  }
}

// 1250 start-up blocks count nothing; an estimate in each of the next 1250
// is not more than half of the 2500-block period: category 3.
TEST(OveloRenderDelayControllerTest, MetricsReportAfterTenSeconds) {
  metrics::EnableForTesting();
  DelayControllerMetrics metrics;
  for (int block = 0; block < 1250; ++block) {
    metrics.Update(absl::nullopt, absl::nullopt, DelayDriftDetector::Level::kNone);
  }
  for (int block = 0; block < 1250; ++block) {
    metrics.Update(size_t{640}, size_t{10}, DelayDriftDetector::Level::kProbable);
  }
  auto samples = [](const char* name, int boundary) {
    return metrics::HistogramFactoryGetEnumeration(name, boundary)->Samples();
  };
  EXPECT_EQ(samples("VRTC.Audio.EchoCanceller.ReliableDelayEstimates", 5),
            (std::map<int, int>{{3, 1}}));
  EXPECT_EQ(samples("VRTC.Audio.EchoCanceller.DelayChanges", 5), (std::map<int, int>{{1, 1}}));
  EXPECT_EQ(samples("VRTC.Audio.EchoCanceller.Clockdrift", 3), (std::map<int, int>{{1, 1}}));
  EXPECT_EQ(metrics::HistogramFactoryGetCountsLinear("VRTC.Audio.EchoCanceller.EchoPathDelay", 0,
                                                     124, 125)
                ->Samples(),
            (std::map<int, int>{{6, 1}}));  // (640 / 64 + 2) / 2
  EXPECT_EQ(metrics::HistogramFactoryGetCountsLinear("VRTC.Audio.EchoCanceller.BufferDelay", 0,
                                                     124, 125)
                ->Samples(),
            (std::map<int, int>{{6, 1}}));
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc

namespace vrtc {
namespace ovelo {
namespace {

// Capture whose clock runs 100 ppm off the render's: the echo delay grows by
// a decimated sample every 2.5 s, which the drift detector sees in the
// converged peaks; with matched clocks it stays quiet.
TEST(OveloRenderDelayControllerTest, ClockDriftOfAHundredPpmIsDetected) {
  constexpr int kBlocks = 250 * 30;
  constexpr double kDelaySamples = 100 * 16;
  std::mt19937 rng(4);
  std::normal_distribution<float> noise(0.f, 3000.f);
  std::vector<float> render(kBlocks * kBlockSize + 64);
  for (float& v : render) v = noise(rng);
  for (double ppm : {0.0, 100.0}) {
    const EchoCanceller3Config config;
    auto buffer = RenderDelayBuffer::Create(config, 16000, 1);
    auto controller = RenderDelayController::Create(config, 16000, 1);
    Aec3Block render_block = MakeAec3Block(1, 1);
    Aec3Block capture = MakeAec3Block(1, 1);
    bool drift = false;
    for (int b = 0; b < kBlocks && !drift; ++b) {
      std::copy(render.begin() + b * kBlockSize, render.begin() + (b + 1) * kBlockSize,
                render_block[0][0].begin());
      buffer->InsertRender(render_block);
      buffer->PrepareCaptureProcessing();
      for (size_t i = 0; i < kBlockSize; ++i) {
        // Capture sample n reads the render at n * (1 - ppm) - delay.
        const double t = (b * kBlockSize + i) * (1.0 - ppm * 1e-6) - kDelaySamples;
        if (t < 0) {
          capture[0][0][i] = 0.f;
          continue;
        }
        const size_t k = static_cast<size_t>(t);
        const double frac = t - k;
        capture[0][0][i] = static_cast<float>((1 - frac) * render[k] + frac * render[k + 1]);
      }
      controller->EstimateBufferDelay(buffer->DownsampledRender(), buffer->CurrentDelay(), capture);
      drift = controller->ClockDriftDetected();
    }
    EXPECT_EQ(drift, ppm != 0.0) << ppm;
  }
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
