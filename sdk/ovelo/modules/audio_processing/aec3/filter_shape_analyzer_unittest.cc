// The shared filter shape analyzer as the engine builds it: the peak's floor
// window, consistency over active render, the echo path gain and its bound.
#include "modules/audio_processing/aec3/filter_shape_analyzer.h"

#include <array>
#include <random>
#include <vector>

#include "api/audio/echo_canceller3_config.h"
#include "gtest/gtest.h"
#include "modules/audio_processing/aec3/aec3_settings_adapter.h"
#include "sdk/ovelo/modules/audio_processing/aec3/test/aligned_render_rings.h"

namespace vrtc {
namespace ovelo {
namespace {

using aec3_test_rings::AlignedRenderRings;
using Block = std::array<float, kBlockSize>;

// The default refined filter: 13 partitions of 64 samples.
constexpr size_t kShapeTestLength = 13 * kBlockSize;
// The first region after a reset starts at sample 1, so the first pass that
// starts at sample 0 (and judges the peak against a floor around it) ends on
// the 26th call; the peak first stands out there.
constexpr int kFirstPassEnd = 26;
// More than 375 active blocks at one delay make the filter consistent.
constexpr int kBlocksToConsistency = 376;
// The high-pass's weight on the current tap.
constexpr float kCurrentTapWeight = 0.7929742f;

// An impulse response with unit spikes at `spikes` (position, amplitude).
std::vector<float> Spikes(const std::vector<std::pair<size_t, float>>& spikes) {
  std::vector<float> h(kShapeTestLength, 0.f);
  for (const auto& spike : spikes)
    h[spike.first] = spike.second;
  return h;
}

class ShapeRun {
 public:
  explicit ShapeRun(const EchoCanceller3Config& config, size_t channels = 1)
      : analyzer_(ToAec3Settings(config), channels), rings_(20, 1) {}

  // One block; `active_render` chooses loud noise or silence for the render
  // block pushed now (the analyzer reads it `delay` blocks later).
  void Step(const std::vector<std::vector<float>>& h, bool active_render) {
    Block render{};
    if (active_render) {
      std::normal_distribution<float> noise(0.f, 1000.f);
      for (float& v : render)
        v = noise(rng_);
    }
    analyzer_.Update(h, rings_.Push({render}));
    ++calls_;
  }

  // Calls until the filter first turns consistent, at most `limit`; 0 when
  // it never does.
  int CallsUntilConsistent(const std::vector<std::vector<float>>& h, int limit) {
    for (int i = 0; i < limit; ++i) {
      Step(h, true);
      if (analyzer_.AnyConsistent())
        return calls_;
    }
    return 0;
  }

  FilterShapeAnalyzer& analyzer() { return analyzer_; }
  int calls() const { return calls_; }

 private:
  FilterShapeAnalyzer analyzer_;
  AlignedRenderRings rings_;
  std::mt19937 rng_{7};
  int calls_ = 0;
};

TEST(OveloFilterShapeAnalyzerTest, LonePeakIsConsistentAfter376ActiveBlocksAtItsDelay) {
  ShapeRun run{EchoCanceller3Config()};
  const std::vector<std::vector<float>> h = {Spikes({{200, 0.5f}})};
  EXPECT_EQ(run.CallsUntilConsistent(h, 2000), kFirstPassEnd + kBlocksToConsistency);
  EXPECT_EQ(run.analyzer().FilterDelaysBlocks()[0], 3);
  EXPECT_EQ(run.analyzer().MinFilterDelayBlocks(), 3);
  EXPECT_EQ(run.analyzer().FilterLengthBlocks(), 13);
  EXPECT_FLOAT_EQ(run.analyzer().HighPassedResponses()[0][200], kCurrentTapWeight * 0.5f);
}

// Where the floor window starts and ends around the peak: a peak in the
// first 64 samples opens it at sample 0, a peak in the last 128 samples lets
// the whole pass (the peak included) count as floor, so it never stands out.
TEST(OveloFilterShapeAnalyzerTest, FloorWindowAtTheFilterEdges) {
  struct Case {
    const char* name;
    std::vector<std::pair<size_t, float>> spikes;
    bool consistent;
  };
  const Case cases[] = {
      {"peak 60, loud tap at 3 inside the window", {{60, 1.f}, {3, 0.6f}}, true},
      {"peak 70, loud tap at 3 in the floor", {{70, 1.f}, {3, 0.6f}}, false},
      {"peak 70, quiet tap at 3 in the floor", {{70, 1.f}, {3, 0.4f}}, true},
      {"peak 703, 129 samples from the end", {{703, 1.f}}, true},
      {"peak 704, 128 samples from the end", {{704, 1.f}}, false},
  };
  for (const Case& c : cases) {
    ShapeRun run{EchoCanceller3Config()};
    const int calls = run.CallsUntilConsistent({Spikes(c.spikes)}, 1500);
    if (c.consistent) {
      EXPECT_EQ(calls, kFirstPassEnd + kBlocksToConsistency) << c.name;
    } else {
      EXPECT_EQ(calls, 0) << c.name;
    }
  }
}

TEST(OveloFilterShapeAnalyzerTest, PeakMovingByOneBlockRestartsTheCount) {
  ShapeRun run{EchoCanceller3Config()};
  ASSERT_GT(run.CallsUntilConsistent({Spikes({{200, 0.5f}})}, 2000), 0);
  // The new peak is louder, so it wins as soon as its region is searched.
  const std::vector<std::vector<float>> moved = {Spikes({{264, 0.8f}})};
  int move_call = 0;
  for (int i = 0; i < 20 && move_call == 0; ++i) {
    run.Step(moved, true);
    if (run.analyzer().FilterDelaysBlocks()[0] == 4)
      move_call = run.calls();
  }
  ASSERT_NE(move_call, 0);
  EXPECT_FALSE(run.analyzer().AnyConsistent());
  EXPECT_EQ(run.CallsUntilConsistent(moved, 1000), move_call + kBlocksToConsistency);
}

TEST(OveloFilterShapeAnalyzerTest, SilentRenderNeitherCountsNorResets) {
  ShapeRun run{EchoCanceller3Config()};
  const std::vector<std::vector<float>> h = {Spikes({{200, 0.5f}})};
  // The analyzer reads the render block 3 blocks old (the peak's delay).
  constexpr int kDelay = 3;
  std::vector<bool> pushed_active;
  int active_counted = 0;
  int consistent_call = 0;
  for (int call = 1; call <= 1500 && consistent_call == 0; ++call) {
    // Runs of 7 active and 5 silent blocks.
    const bool active = (call % 12) < 7;
    pushed_active.push_back(active);
    run.Step(h, active);
    if (call > kFirstPassEnd && pushed_active[call - 1 - kDelay])
      ++active_counted;
    if (run.analyzer().AnyConsistent())
      consistent_call = call;
  }
  ASSERT_NE(consistent_call, 0);
  EXPECT_EQ(active_counted, kBlocksToConsistency);
  EXPECT_GT(consistent_call, kFirstPassEnd + kBlocksToConsistency + 200);
}

// The gain follows the peak only once the filter has been consistent after
// the first 1250 blocks; before that it only grows, and a gain of 0 stays 0.
// With a bounded ERL a non-zero gain is at least 0.01.
TEST(OveloFilterShapeAnalyzerTest, EchoPathGain) {
  struct Case {
    float default_gain;
    bool bounded_erl;
    float peak;
    float gain_at_1250;
    float gain_at_1251;
  };
  const float small = kCurrentTapWeight * 0.001f;
  const float large = kCurrentTapWeight * 2.f;
  const Case cases[] = {
      {0.f, false, 2.f, 0.f, large},        {0.f, false, 0.001f, 0.f, small},
      {1.f, false, 0.001f, 1.f, small},     {1.f, false, 2.f, large, large},
      {0.f, true, 0.001f, 0.f, 0.01f},      {1.f, true, 0.001f, 1.f, 0.01f},
      {0.005f, true, 0.001f, 0.01f, 0.01f},
  };
  for (const Case& c : cases) {
    EchoCanceller3Config config;
    config.ep_strength.default_gain = c.default_gain;
    config.ep_strength.bounded_erl = c.bounded_erl;
    ShapeRun run(config);
    const std::vector<std::vector<float>> h = {Spikes({{200, c.peak}})};
    for (int call = 1; call <= 1250; ++call)
      run.Step(h, true);
    ASSERT_TRUE(run.analyzer().AnyConsistent());
    EXPECT_FLOAT_EQ(run.analyzer().MaxGain(), c.gain_at_1250)
        << c.default_gain << " " << c.bounded_erl << " " << c.peak;
    run.Step(h, true);
    EXPECT_FLOAT_EQ(run.analyzer().MaxGain(), c.gain_at_1251)
        << c.default_gain << " " << c.bounded_erl << " " << c.peak;
  }
}

TEST(OveloFilterShapeAnalyzerTest, ChannelsReportTheirDelaysTheSmallestAndTheLargestGain) {
  EchoCanceller3Config config;
  config.ep_strength.default_gain = 0.f;
  ShapeRun run(config, /*channels=*/2);
  const std::vector<std::vector<float>> h = {Spikes({{340, 0.5f}}), Spikes({{200, 0.25f}})};
  EXPECT_EQ(run.CallsUntilConsistent(h, 2000), kFirstPassEnd + kBlocksToConsistency);
  EXPECT_EQ(run.analyzer().FilterDelaysBlocks(), (std::vector<int>{5, 3}));
  EXPECT_EQ(run.analyzer().MinFilterDelayBlocks(), 3);
  for (int call = run.calls(); call < 1251; ++call)
    run.Step(h, true);
  EXPECT_FLOAT_EQ(run.analyzer().MaxGain(), kCurrentTapWeight * 0.5f);
  EXPECT_EQ(run.analyzer().HighPassedResponses().size(), 2u);
}

TEST(OveloFilterShapeAnalyzerTest, ResetRestartsThePassTheCountAndTheGain) {
  ShapeRun run{EchoCanceller3Config()};
  const std::vector<std::vector<float>> h = {Spikes({{200, 0.5f}})};
  ASSERT_GT(run.CallsUntilConsistent(h, 2000), 0);
  const int reset_after = run.calls();
  run.analyzer().Reset();
  EXPECT_EQ(run.analyzer().MinFilterDelayBlocks(), 0);
  EXPECT_FLOAT_EQ(run.analyzer().MaxGain(), 1.f);
  run.Step(h, true);
  EXPECT_FALSE(run.analyzer().AnyConsistent());
  EXPECT_EQ(run.CallsUntilConsistent(h, 2000),
            reset_after + kFirstPassEnd + kBlocksToConsistency);
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
