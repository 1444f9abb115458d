// The engine's echo remover: the echo of a simulated path is removed, the
// gain-change hold-off, an unused output left alone, the linear output
// alike per channel for 1, 2 and 3 capture channels, and the metrics'
// histograms.
#include "sdk/ovelo/modules/audio_processing/aec3/echo_remover.h"

#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "api/audio/echo_canceller3_config.h"
#include "gtest/gtest.h"
#include "platform/android/log.h"
#include "rtc_base/logging.h"
#include "sdk/ovelo/modules/audio_processing/aec3/internal/echo_removal_metrics.h"
#include "sdk/ovelo/modules/audio_processing/aec3/test/aligned_render_rings.h"
#include "system_wrappers/include/metrics.h"
#include "test/allocation_counter.h"

namespace vrtc {
namespace ovelo {
namespace {

using aec3_test_rings::AlignedRenderRings;
using SampleBlock = std::array<float, kBlockSize>;

// The first argument flags a gain change and the second a delay adjustment; the three constants
// differ only there.
const EchoPathChange kNoChange(false, EchoPathChange::DelayAdjustment::kNoChange, false);
const EchoPathChange kGainChange(true, EchoPathChange::DelayAdjustment::kNoChange, false);
const EchoPathChange kDelayChange(false, EchoPathChange::DelayAdjustment::kNewDelay, false);

// Render noise through a short echo path (aligned: the echo starts in the
// same block), plus an optional near-end tone, at 16 kHz.
class EchoScene {
 public:
  explicit EchoScene(size_t capture_channels)
      : rings_(60, 1), capture_(MakeAec3Block(1, capture_channels)) {}

  // Draws 64 render samples of noise with a standard deviation of 3000, runs them through the
  // two-tap echo path into every capture channel with the near-end tone added, and pushes the
  // render, so the returned view and the capture describe the same block.
  const RenderHistoryView& NextBlock(float nearend_level = 0.f) {
    std::normal_distribution<float> noise(0.f, 3000.f);
    std::vector<SampleBlock> render(1);
    for (float& v : render[0])
      v = noise(rng_);
    // The current sample is stored first and history_ is a 16-slot ring, so (pos + 16 - 3) % 16 is
    // the slot written three samples earlier; at pos 1 that is slot 14.
    for (size_t n = 0; n < kBlockSize; ++n) {
      history_[history_pos_] = render[0][n];
      // y[n] = 0.5 x[n - 3] - 0.2 x[n - 7]
      const float echo = 0.5f * history_[(history_pos_ + 16 - 3) % 16] -
                         0.2f * history_[(history_pos_ + 16 - 7) % 16];
      // sample_count_ runs on across blocks, even at level 0, so the tone's phase is continuous;
      // at 16 kHz a step of 0.2 rad per sample is about 509 Hz.
      const float nearend =
          nearend_level * std::sin(0.2f * static_cast<float>(sample_count_++));
      for (auto& channel : capture_[0])
        channel[n] = echo + nearend;
      history_pos_ = (history_pos_ + 1) % 16;
    }
    return rings_.Push(render);
  }
  Aec3Block& capture() { return capture_; }

 private:
  // A fixed seed gives every scene the same render noise, so scenes built alike see identical
  // signals.
  std::mt19937 rng_{3};
  AlignedRenderRings rings_;
  Aec3Block capture_;
  std::array<float, 16> history_{};
  int history_pos_ = 0;
  int sample_count_ = 0;
};

float Energy(const SampleBlock& x) {
  float e = 0.f;
  for (float v : x)
    e += v * v;
  return e;
}

// The path is linear and there is no near end, so most of the echo should go. Only blocks 1000 to
// 1499 are summed, leaving 4 s (1000 blocks of 64 samples at 16 kHz) for the filters to converge.
TEST(OveloEchoRemoverTest, RemovesTheEchoOfALinearPath) {
  EchoCanceller3Config config;
  auto remover = EchoRemover::Create(config, 16000, 1, 1);
  EchoScene scene(1);
  float capture_energy = 0.f;
  float output_energy = 0.f;
  for (int block = 0; block < 1500; ++block) {
    const RenderHistoryView& render = scene.NextBlock();
    // Measured before the call, which overwrites the capture in place.
    const float before = Energy(scene.capture()[0][0]);
    remover->ProcessCaptureBlock(kNoChange, false, absl::nullopt, render, nullptr,
                                 &scene.capture());
    const float after = Energy(scene.capture()[0][0]);
    ASSERT_TRUE(std::isfinite(after)) << block;
    if (block >= 1000) {
      capture_energy += before;
      output_energy += after;
    }
  }
  // Over 20 dB means the output holds under a hundredth of the capture's energy.
  EXPECT_GT(10.f * std::log10(capture_energy / output_energy), 20.f);
  EchoMetrics metrics;
  remover->ReportMetrics(&metrics);
  EXPECT_GT(metrics.erle_db, 3.0);
}

TEST(OveloEchoRemoverTest, UpperBandsPassOneBlockLateWithoutUpperBandRender) {
  // 48 kHz capture; the render history holds band 0 only, so nothing asks
  // for upper-band suppression and the upper bands come out one block late.
  EchoCanceller3Config config;
  auto remover = EchoRemover::Create(config, 48000, 1, 1);
  EchoScene scene(1);
  Aec3Block capture = MakeAec3Block(3, 1);
  // Starts at zero, so on block 0 the upper bands must come out silent.
  std::vector<SampleBlock> previous_upper(2, SampleBlock{});
  std::mt19937 rng(9);
  std::normal_distribution<float> noise(0.f, 500.f);
  for (int block = 0; block < 200; ++block) {
    const RenderHistoryView& render = scene.NextBlock();
    capture[0][0] = scene.capture()[0][0];
    std::vector<SampleBlock> upper(2);
    for (size_t band = 1; band < 3; ++band) {
      for (float& v : capture[band][0])
        v = noise(rng);
      // The input upper bands are copied before the call, which overwrites them, and become the
      // expected output of the next block.
      upper[band - 1] = capture[band][0];
    }
    remover->ProcessCaptureBlock(kNoChange, false, absl::nullopt, render, nullptr, &capture);
    for (size_t band = 1; band < 3; ++band)
      ASSERT_EQ(capture[band][0], previous_upper[band - 1]) << block << " " << band;
    previous_upper = upper;
    for (float v : capture[0][0])
      ASSERT_TRUE(std::isfinite(v));
  }
}

// With the output marked unused before the first block, every block's capture must come out
// exactly as it went in, while the linear output still receives the subtraction's result.
TEST(OveloEchoRemoverTest, UnusedOutputIsLeftAsItIs) {
  EchoCanceller3Config config;
  auto remover = EchoRemover::Create(config, 16000, 1, 1);
  remover->SetCaptureOutputUsed(false);
  EchoScene scene(1);
  Aec3Block linear_output = MakeAec3Block(1, 1);
  for (int block = 0; block < 300; ++block) {
    const RenderHistoryView& render = scene.NextBlock();
    const SampleBlock before = scene.capture()[0][0];
    remover->ProcessCaptureBlock(kNoChange, false, absl::nullopt, render, &linear_output,
                                 &scene.capture());
    ASSERT_EQ(scene.capture()[0][0], before) << block;
  }
  // The linear stage still ran.
  EXPECT_LT(Energy(linear_output[0][0]), Energy(scene.capture()[0][0]));
}

// Three removers with 1, 2 and 3 capture channels get identical render and capture from scenes
// with the same seed, with a near-end tone of level 2000 after block 200; every channel's linear
// output must match the mono remover's exactly, block for block.
TEST(OveloEchoRemoverTest, LinearOutputAlikeForOneTwoAndThreeCaptureChannels) {
  EchoCanceller3Config config;
  std::vector<std::unique_ptr<EchoRemover>> removers;
  std::vector<std::unique_ptr<EchoScene>> scenes;
  std::vector<Aec3Block> linear_outputs;
  for (size_t channels = 1; channels <= 3; ++channels) {
    removers.push_back(EchoRemover::Create(config, 16000, 1, channels));
    scenes.push_back(std::make_unique<EchoScene>(channels));
    linear_outputs.push_back(MakeAec3Block(1, channels));
  }
  for (int block = 0; block < 400; ++block) {
    for (size_t i = 0; i < 3; ++i) {
      const RenderHistoryView& render = scenes[i]->NextBlock(block > 200 ? 2000.f : 0.f);
      removers[i]->ProcessCaptureBlock(kNoChange, false, absl::nullopt, render,
                                       &linear_outputs[i], &scenes[i]->capture());
    }
    for (size_t i = 1; i < 3; ++i) {
      // Remover i has i + 1 channels, hence ch <= i.
      for (size_t ch = 0; ch <= i; ++ch)
        ASSERT_EQ(linear_outputs[i][0][ch], linear_outputs[0][0][0]) << block << " " << i;
    }
  }
}

// After 300 warm-up blocks, 300 more blocks with a gain change at block 50, a delay change at
// block 150, a near end from block 101 and saturation flagged on every 40th block must allocate
// nothing inside ProcessCaptureBlock.
TEST(OveloEchoRemoverTest, NoHeapAllocationPerBlockOnceWarmedUp) {
  EchoCanceller3Config config;
  auto remover = EchoRemover::Create(config, 16000, 1, 3);
  EchoScene scene(3);
  Aec3Block linear_output = MakeAec3Block(1, 3);
  for (int block = 0; block < 300; ++block) {
    remover->ProcessCaptureBlock(kNoChange, false, absl::nullopt, scene.NextBlock(),
                                 &linear_output, &scene.capture());
  }
  long allocations = 0;
  for (int block = 0; block < 300; ++block) {
    // The block's render and capture are made before the counter is created, so the scene's own
    // work is not counted.
    const RenderHistoryView& render = scene.NextBlock(block > 100 ? 2000.f : 0.f);
    const EchoPathChange& change =
        block == 50 ? kGainChange : (block == 150 ? kDelayChange : kNoChange);
    ::test::ScopedAllocationCount count(&allocations);
    remover->ProcessCaptureBlock(change, block % 40 == 0, absl::nullopt, render, &linear_output,
                                 &scene.capture());
  }
  EXPECT_EQ(allocations, 0);
}

// Counts entries containing the text, each at most once. The match is by substring, so "block 1"
// would also match "block 10"; nine blocks keep that from arising.
int CountLines(const platform::ScopedAndroidLogCapture& capture, const std::string& text) {
  int count = 0;
  for (const auto& entry : capture.entries())
    count += entry.text.find(text) != std::string::npos;
  return count;
}

// Of the nine blocks, numbered from 1 in the log, only the gain changes at blocks 1, 4 and 9 may
// produce the warning.
TEST(OveloEchoRemoverTest, OneGainChangePerFrameIsActedOn) {
  EchoCanceller3Config config;
  config.delay.log_warning_on_delay_changes = true;
  auto remover = EchoRemover::Create(config, 16000, 1, 1);
  EchoScene scene(1);
  // Saved and put back at the end so later tests keep their own threshold.
  const int32_t threshold = rtc::ovelo::GetLogSeverityThreshold();
  rtc::ovelo::SetLogSeverityThreshold(rtc::ovelo::LS_WARNING);
  platform::ScopedAndroidLogCapture capture;
  // Blocks 1 and 2 carry gain changes: only the first counts, and the hold
  // runs out after block 3. A delay change starts no hold.
  const EchoPathChange changes[] = {kGainChange, kGainChange, kNoChange, kGainChange,
                                    kNoChange,   kNoChange,   kNoChange, kDelayChange,
                                    kGainChange};
  for (const EchoPathChange& change : changes) {
    remover->ProcessCaptureBlock(change, false, absl::nullopt, scene.NextBlock(), nullptr,
                                 &scene.capture());
  }
  rtc::ovelo::SetLogSeverityThreshold(threshold);
  EXPECT_EQ(CountLines(capture, "Gain change detected at block "), 3);
  EXPECT_EQ(CountLines(capture, "Gain change detected at block 1"), 1);
  EXPECT_EQ(CountLines(capture, "Gain change detected at block 2"), 0);
  EXPECT_EQ(CountLines(capture, "Gain change detected at block 4"), 1);
  EXPECT_EQ(CountLines(capture, "Gain change detected at block 9"), 1);
}

// Runs one metrics period for each of three ERL values with an ERLE of 4 and saturation flagged on
// block 7; the histograms are global, so the ERLE and other histograms end with three samples
// each.
TEST(OveloEchoRemoverTest, MetricsEveryTwoAndAHalfThousandBlocks) {
  metrics::EnableForTesting();
  struct Case {
    float erl;
    int erl_value;
  };
  // 10 log10(1e-6 + 1e-10) + 30 = -29.9996, reported truncated; an ERL above
  // 0.001 is no loss on this scale.
  for (const Case& c : {Case{1e-6f, 29}, Case{1e-7f, 39}, Case{0.002f, 0}}) {
    EchoRemovalMetrics remover_metrics;
    for (int block = 0; block < EchoRemovalMetrics::kBlocksPerPeriod; ++block)
      remover_metrics.Update(c.erl, 4.f, block == 7, true, 3);
    // Back at zero once the period's last block has reported.
    EXPECT_EQ(remover_metrics.blocks_in_period(), 0);
    const auto erl = metrics::HistogramFactoryGetCountsLinear(
                         "VRTC.Audio.EchoCanceller.Erl.Value", 0, 59, 30)
                         ->Samples();
    // The three cases land on distinct values, so a count of exactly 1 shows each reported once.
    EXPECT_EQ(erl.count(c.erl_value), 1u) << c.erl;
  }
  // The ERLE's floor and ceiling start at 0 and 1000.
  EXPECT_EQ(metrics::HistogramFactoryGetCountsLinear("VRTC.Audio.EchoCanceller.Erle.Min", 0, 19,
                                                     20)
                ->Samples(),
            (std::map<int, int>{{0, 3}}));
  EXPECT_EQ(metrics::HistogramFactoryGetCountsLinear("VRTC.Audio.EchoCanceller.Erle.Max", 0, 19,
                                                     20)
                ->Samples(),
            (std::map<int, int>{{19, 3}}));
  EXPECT_EQ(metrics::HistogramFactoryGetCountsLinear("VRTC.Audio.EchoCanceller.Erle.Value", 0, 19,
                                                     20)
                ->Samples(),
            (std::map<int, int>{{6, 3}}));  // 10 log10(4)
  // Block 7 of each period flags saturation, so each of the three periods records 1 and none
  // records 0.
  EXPECT_EQ(metrics::HistogramFactoryGetEnumeration("VRTC.Audio.EchoCanceller.CaptureSaturation",
                                                    2)
                ->Samples(),
            (std::map<int, int>{{1, 3}}));
  // The last Update argument, 3 on every block, comes out as 3 once per period.
  EXPECT_EQ(metrics::HistogramFactoryGetCountsLinear("VRTC.Audio.EchoCanceller.FilterDelay", 0,
                                                     30, 31)
                ->Samples(),
            (std::map<int, int>{{3, 3}}));
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
