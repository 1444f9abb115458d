// The front end, the block processor and the echo remover.
#include "modules/audio_processing/aec3/echo_canceller3.h"

#include <cmath>
#include <deque>

#include "gtest/gtest.h"
#include "modules/audio_processing/aec3/aec3_test_util.h"
#include "modules/audio_processing/aec3/echo_remover.h"
#include "modules/audio_processing/aec3/internal/linear_output_selector.h"
#include "modules/audio_processing/audio_buffer.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

// Records what reaches the block processor.
class RecordingBlockProcessor : public BlockProcessor {
 public:
  void FillMetrics(EchoMetrics*) const override {}
  void SetAudioBufferDelayMs(int) override {}
  // Counts each capture block, keeps the saturation flag of the latest one and stores a copy of
  // the block. Tests can then inspect the exact samples that reached the processor after framing
  // and any fixed delay.
  void ProcessCaptureBlock(bool, bool saturated, Aec3Block* capture) override {
    ++capture_blocks;
    last_saturated = saturated;
    captured.push_back(*capture);
  }
  void BufferRenderBlock(const Aec3Block&) override { ++render_blocks; }
  void SetEchoLeakageDetected(bool) override {}

  // Public so tests can read them through the raw pointer they keep after EchoCanceller3 takes
  // ownership of the recorder.
  int capture_blocks = 0;
  int render_blocks = 0;
  bool last_saturated = false;
  std::vector<Aec3Block> captured;
};

// Builds a mono buffer that uses the same rate for input, processing and output. Above 16 kHz it
// splits into bands, so split_bands(b) exists for every band the tests write; at 48000 that gives
// the three bands FillBands and the delay test loop over.
std::unique_ptr<AudioBuffer> MakeBuffer(int rate) {
  auto b = std::make_unique<AudioBuffer>(rate, 1, rate, 1, rate, 1);
  if (rate > 16000)
    b->SplitIntoBands();
  return b;
}

// Writes a ramp into channel 0 of each band: sample k of band b gets base + 1000*b + k. A later
// check can then tell which chunk, band and position a sample came from. Assumes 160 samples per
// band.
void FillBands(AudioBuffer* buffer, float base) {
  for (size_t b = 0; b < buffer->num_bands(); ++b) {
    for (size_t k = 0; k < 160; ++k)
      buffer->split_bands(b)[0][k] = base + 1000.f * b + k;
  }
}

// A 160-sample chunk framed into 64-sample blocks gives 2 blocks with 32 samples left over. The
// next chunk makes 192 samples, which is 3 blocks with none left. The counts therefore alternate
// 2, 3 on both the render and the capture side.
TEST(EchoCanceller3Test, BlocksPerChunkAlternateTwoAndThree) {
  auto* recorder = new RecordingBlockProcessor;
  // The raw recorder pointer stays valid because aec owns it for the whole test.
  EchoCanceller3 aec(Aec3Settings(), 16000, 1, 1, std::unique_ptr<BlockProcessor>(recorder));
  auto render = MakeBuffer(16000);
  auto capture = MakeBuffer(16000);
  const int expected[] = {2, 3, 2, 3, 2, 3};
  for (int e : expected) {
    // Counts are taken before each pair so each expectation covers one call pair only.
    const int c0 = recorder->capture_blocks, r0 = recorder->render_blocks;
    aec.BufferRenderAudio(render.get());
    aec.RemoveEcho(capture.get(), false);
    EXPECT_EQ(recorder->capture_blocks - c0, e);
    EXPECT_EQ(recorder->render_blocks - r0, e);
  }
}

// 150 render chunks are queued before any capture call. The single capture call that drains the
// queue is expected to deliver 250 blocks, so only 100 chunks may survive.
TEST(EchoCanceller3Test, RenderBeyondOneHundredChunksIsLost) {
  auto* recorder = new RecordingBlockProcessor;
  EchoCanceller3 aec(Aec3Settings(), 16000, 1, 1, std::unique_ptr<BlockProcessor>(recorder));
  auto render = MakeBuffer(16000);
  auto capture = MakeBuffer(16000);
  for (int i = 0; i < 150; ++i)
    aec.BufferRenderAudio(render.get());
  aec.RemoveEcho(capture.get(), false);
  EXPECT_EQ(recorder->render_blocks, 250);  // 100 chunks of 2.5 blocks
}

// The threshold is inclusive at magnitude 32700 for either sign. Putting the value at sample 77 of
// channel 1 checks that inspection scans past channel 0 and past the first samples.
TEST(EchoCanceller3Test, SaturationAtExactlyThreshold) {
  auto* recorder = new RecordingBlockProcessor;
  EchoCanceller3 aec(Aec3Settings(), 16000, 2, 2, std::unique_ptr<BlockProcessor>(recorder));
  AudioBuffer capture(16000, 2, 16000, 2, 16000, 2);
  struct Case {
    float value;
    bool saturated;
  } cases[] = {{32699.f, false}, {32700.f, true}, {-32700.f, true}, {-32699.f, false}};
  for (const Case& c : cases) {
    for (size_t ch = 0; ch < 2; ++ch)
      std::fill(capture.channels()[ch], capture.channels()[ch] + 160, 0.f);
    capture.channels()[1][77] = c.value;
    aec.InspectCapture(&capture);
    EXPECT_EQ(aec.saturated_capture(), c.saturated) << c.value;
  }
}

// 160 samples is exactly one band chunk at 48 kHz, so every band should lag its input by one whole
// chunk.
TEST(EchoCanceller3Test, FixedCaptureDelayOfOneChunkDelaysEveryBand) {
  Aec3Settings settings;
  settings.delay.fixed_capture_delay_samples = 160;
  auto* recorder = new RecordingBlockProcessor;
  EchoCanceller3 aec(settings, 48000, 1, 1, std::unique_ptr<BlockProcessor>(recorder));
  auto capture = MakeBuffer(48000);
  for (int chunk = 0; chunk < 2; ++chunk) {
    // Chunk 0 is filled with base 10000 and chunk 1 with base 20000. Any value seen can be traced
    // to its chunk.
    FillBands(capture.get(), 10000.f * (chunk + 1));
    aec.RemoveEcho(capture.get(), false);
  }
  // The first chunk reaches the blocks as zeros; the second chunk's first
  // block holds 32 of those zeros, then the first chunk's samples.
  ASSERT_EQ(recorder->captured.size(), 5u);
  // Checks the seam in each of the three bands. Block 1 ends on a zero, block 2 still has a zero
  // at index 31, and from index 32 block 2 holds the first chunk's ramp, so index 32 holds 10000 +
  // 1000*b.
  for (size_t b = 0; b < 3; ++b) {
    EXPECT_EQ(recorder->captured[1][b][0][63], 0.f);
    EXPECT_EQ(recorder->captured[2][b][0][31], 0.f);
    for (size_t k = 32; k < 64; ++k)
      EXPECT_EQ(recorder->captured[2][b][0][k], 10000.f + 1000.f * b + (k - 32)) << b;
  }
}

TEST(EchoCanceller3Test, JitterReportedAfterExactlyOneThousandChunks) {
  auto* recorder = new RecordingBlockProcessor;
  EchoCanceller3 aec(Aec3Settings(), 16000, 1, 1, std::unique_ptr<BlockProcessor>(recorder));
  auto render = MakeBuffer(16000);
  auto capture = MakeBuffer(16000);
  aec.RemoveEcho(capture.get(), false);  // before the first render: not counted
  // Render chunks are counted when the capture call dequeues them, after
  // the capture call itself: the first render-then-capture transition is in
  // the second pair.
  for (int i = 0; i < 1000; ++i) {
    aec.BufferRenderAudio(render.get());
    aec.RemoveEcho(capture.get(), false);
  }
  // After 1000 pairs only 999 transitions have been counted, one short of a report. The next pair
  // completes the thousandth.
  EXPECT_EQ(aec.jitter_statistics().reports(), 0);
  aec.BufferRenderAudio(render.get());
  aec.RemoveEcho(capture.get(), false);
  EXPECT_EQ(aec.jitter_statistics().reports(), 1);
}

// Without any render the output should be the input delayed by exactly one 64-sample block.
TEST(EchoCanceller3Test, CaptureBeforeRenderLeavesOnlyTheBlockDelay) {
  EchoCanceller3 aec(Aec3Settings(), 16000, 1, 1);
  auto capture = MakeBuffer(16000);
  std::vector<float> in, out;
  for (int chunk = 0; chunk < 4; ++chunk) {
    for (size_t k = 0; k < 160; ++k) {
      // Values start at 1, so no input sample is zero and the zero check below can only match the
      // delay padding.
      capture->split_bands(0)[0][k] = static_cast<float>(chunk * 160 + k + 1);
      in.push_back(capture->split_bands(0)[0][k]);
    }
    aec.RemoveEcho(capture.get(), false);
    out.insert(out.end(), capture->split_bands(0)[0], capture->split_bands(0)[0] + 160);
  }
  for (size_t i = 0; i < 64; ++i)
    EXPECT_EQ(out[i], 0.f);
  // Output i must equal input i − 64 for every later sample, e.g. out[64] == in[0] == 1.
  for (size_t i = 64; i < out.size(); ++i)
    ASSERT_EQ(out[i], in[i - 64]) << i;
}

// Fakes for the block processor's parts.
class FakeRenderBuffer : public RenderDelayBuffer {
 public:
  // Three-entry rings of one-band, one-channel blocks give RenderHistory a valid view. The
  // downsampled ring is 16 zeros.
  FakeRenderBuffer()
      : blocks_(3, MakeAec3Block(1, 1)),
        spectra_(3, RenderSpectra(1)),
        ffts_(3, std::vector<ComplexSpectrum>(1)),
        view_(&blocks_, &spectra_, &ffts_),
        downsampled_(16, 0.f) {}
  void ResetAlignment() override { ++alignment_resets; }
  RenderBufferEvent InsertRenderBlock(const Aec3Block&) override { return next_insert_event; }
  RenderBufferEvent PrepareCaptureProcessing() override { return RenderBufferEvent::kNone; }
  bool ApplyEstimatedDelay(size_t) override { return apply_reports_change; }
  void ApplyExternalDelay() override {}
  // Seven blocks, which FillMetrics is expected to report as 28 ms.
  int CurrentDelayBlocks() const override { return 7; }
  int MaxDelayBlocks() const override { return 20; }
  const RenderHistoryView& RenderHistory() const override { return view_; }
  const DownsampledRenderRing& DownsampledHistory() const override { return downsampled_; }
  void SetExternalDelayMs(int) override {}
  bool HasExternalDelay() const override { return false; }

  // Set by tests to steer what the block processor sees on the next render insert and delay
  // application.
  RenderBufferEvent next_insert_event = RenderBufferEvent::kNone;
  bool apply_reports_change = false;
  int alignment_resets = 0;

 private:
  RenderBlockRing blocks_;
  RenderSpectrumRing spectra_;
  RenderFftRing ffts_;
  RenderHistoryView view_;
  DownsampledRenderRing downsampled_;
};

// Every estimate is a refined delay of 4, and each estimation reset is counted.
class FakeController : public RenderDelayController {
 public:
  void ResetEstimation(bool) override { ++resets; }
  void NoteRenderCall() override {}
  absl::optional<EchoDelayEstimate> EstimateDelay(
      const DownsampledRenderRing&, int,
      rtc::ArrayView<const std::array<float, kBlockSize>>) override {
    return EchoDelayEstimate(EchoDelayEstimate::Quality::kRefined, 4);
  }
  bool HasClockDrift() const override { return false; }
  int resets = 0;
};

// Records the delay adjustment of every block it receives and reports an echo return loss of 3.0.
class FakeRemover : public EchoRemover {
 public:
  void FillMetrics(EchoMetrics* m) const override { m->echo_return_loss = 3.0; }
  void ProcessCaptureBlock(const EchoPathChange& change, bool,
                           const absl::optional<EchoDelayEstimate>&, const RenderHistoryView&,
                           Aec3Block*) override {
    changes.push_back(change.delay_change);
  }
  void SetEchoLeakageDetected(bool) override {}
  std::vector<EchoPathChange::DelayAdjustment> changes;
};

// Raw pointers are taken before the fakes are moved into the processor. They stay valid exactly as
// long as processor lives.
struct BlockProcessorParts {
  BlockProcessorParts() {
    auto b = std::make_unique<FakeRenderBuffer>();
    auto c = std::make_unique<FakeController>();
    auto r = std::make_unique<FakeRemover>();
    buffer = b.get();
    controller = c.get();
    remover = r.get();
    processor = BlockProcessor::Create(Aec3Settings(), 16000, std::move(b), std::move(c),
                                       std::move(r));
  }
  FakeRenderBuffer* buffer;
  FakeController* controller;
  FakeRemover* remover;
  std::unique_ptr<BlockProcessor> processor;
};

// A capture block arriving before any render must not reach the remover, must trigger no reset and
// must keep its samples.
TEST(BlockProcessorTest, CaptureBeforeRenderPassesUntouched) {
  BlockProcessorParts p;
  Aec3Block block = MakeAec3Block(1, 1);
  block[0][0].fill(123.f);
  p.processor->ProcessCaptureBlock(false, false, &block);
  EXPECT_TRUE(p.remover->changes.empty());
  EXPECT_EQ(p.buffer->alignment_resets, 0);
  EXPECT_EQ(p.controller->resets, 0);
  EXPECT_EQ(block[0][0][5], 123.f);
}

TEST(BlockProcessorTest, OverrunFlushesAndLogsUnlessANewDelayOverrides) {
  for (bool new_delay : {false, true}) {
    BlockProcessorParts p;
    Aec3Block block = MakeAec3Block(1, 1);
    p.processor->BufferRenderBlock(block);
    p.processor->ProcessCaptureBlock(false, false, &block);  // start-up
    // Baseline taken after start-up, so only the overrun's reset is counted.
    const int resets = p.controller->resets;
    p.buffer->next_insert_event = RenderBufferEvent::kOverrun;
    p.buffer->apply_reports_change = new_delay;
    p.processor->BufferRenderBlock(block);
    // Only messages logged from here on are captured. The overrun reported at render insertion is
    // therefore expected to be logged while the next capture block is processed, as block 2.
    test::ScopedLogCapture log(rtc::LS_WARNING);
    p.processor->ProcessCaptureBlock(false, false, &block);
    EXPECT_TRUE(log.Contains("Reset due to render buffer overrun at block  2", rtc::LS_WARNING));
    EXPECT_EQ(p.controller->resets, resets + 1);
    // A delay change reported by ApplyEstimatedDelay turns the flush into kNewDelay. The
    // controller reset happens either way.
    EXPECT_EQ(p.remover->changes.back(), new_delay
                                             ? EchoPathChange::DelayAdjustment::kNewDelay
                                             : EchoPathChange::DelayAdjustment::kBufferFlushed);
  }
}

TEST(BlockProcessorTest, MetricsDelayIsFourMsPerBlock) {
  BlockProcessorParts p;
  EchoMetrics m;
  p.processor->FillMetrics(&m);
  // The fake's 7 blocks times 4 ms give 28 ms. The echo return loss is the fake remover's 3.0
  // passed through.
  EXPECT_EQ(m.delay_ms, 28);
  EXPECT_EQ(m.echo_return_loss, 3.0);
}

TEST(EchoRemoverTest, OnlyTheFirstOfTwoGainChangeBlocksCounts) {
  Aec3Settings settings;
  auto buffer = RenderDelayBuffer::Create(settings, 16000, 1);
  // Alignment is reset before the first insert so each insert and prepare pair yields a usable
  // render history.
  buffer->ResetAlignment();
  auto remover = EchoRemover::Create(settings, 16000, 1, 1);
  Aec3Block block = MakeAec3Block(1, 1);
  test::ScopedLogCapture log(rtc::LS_INFO);
  for (int i = 0; i < 5; ++i) {
    buffer->InsertRenderBlock(block);
    buffer->PrepareCaptureProcessing();
    // Gain changes are flagged on blocks 1 and 2. The second falls inside the hangover started by
    // the first and must not be logged.
    EchoPathChange change(/*gain_change=*/i < 2, EchoPathChange::DelayAdjustment::kNoChange,
                          false);
    remover->ProcessCaptureBlock(change, false, absl::nullopt, buffer->RenderHistory(), &block);
  }
  EXPECT_EQ(log.Count("Gain change detected at block "), 1u);
  EXPECT_TRUE(log.Contains("Gain change detected at block 1"));
}

TEST(EchoRemoverTest, SwitchingFilterOutputsCrossfadesThirtySamplesBothWays) {
  SubtractorResult r;
  // The refined output is +100 and the coarse output −100, so any crossfade sample shows its mix.
  r.e_refined.fill(100.f);
  r.e_coarse.fill(-100.f);
  r.y2 = 1e8f;
  r.s2_refined = r.s2_coarse = 1e8f;
  r.e2_refined = 1e6f;
  r.e2_coarse = 1e5f;  // the coarse filter clearly better
  // With coarse output allowed and coarse error energy 1e5 below refined 1e6, coarse is chosen.
  // With coarse output disabled, refined is always chosen.
  ASSERT_FALSE(aec3_internal::ChooseRefinedOutput(r, true));
  EXPECT_TRUE(aec3_internal::ChooseRefinedOutput(r, false));
  for (bool to_refined : {false, true}) {
    std::array<float, kBlockSize> e;
    aec3_internal::FormLinearOutput(r, to_refined, !to_refined, &e);
    const float target = to_refined ? 100.f : -100.f;
    for (size_t k = 0; k < 30; ++k) {
      // Weight a runs from 1/31 to 30/31 over 30 samples. Switching to refined, k=0 gives 100/31 −
      // 3000/31 ≈ −93.5, and k=29 gives about +93.5.
      const float a = (k + 1) / 31.f;
      EXPECT_FLOAT_EQ(e[k], a * target - (1.f - a) * target) << k;
    }
    for (size_t k = 30; k < kBlockSize; ++k)
      EXPECT_EQ(e[k], target);
    // The same flag for the current and previous choice means no switch, so the first sample
    // already holds the target.
    aec3_internal::FormLinearOutput(r, to_refined, to_refined, &e);
    EXPECT_EQ(e[0], target);  // no change, no fade
  }
}

// Echo of white-ish render through a 40 ms bulk delay and a short decaying
// tail, about 10 dB down, over a faint noise floor, no near end: after 3 s
// the canceller must take out at least 15 dB.
TEST(EchoCanceller3Test, RemovesEchoOfAFixedPath) {
  EchoCanceller3 aec(Aec3Settings(), 16000, 1, 1);
  auto render = MakeBuffer(16000);
  auto capture = MakeBuffer(16000);
  aec3_test::NoiseSource noise(3, 8000.f);
  aec3_test::NoiseSource floor_noise(4, 30.f);
  // 640 samples is 40 ms at 16 kHz, followed by a 40-tap tail.
  constexpr int kBulkDelay = 640;
  constexpr int kTaps = 40;
  // After push_front, history[j] is the render sample j steps back, so tap t reads 639 + t samples
  // back.
  std::deque<float> history(kBulkDelay + kTaps, 0.f);  // newest first
  double in_energy = 0.0, out_energy = 0.0;
  for (int chunk = 0; chunk < 500; ++chunk) {
    for (size_t k = 0; k < 160; ++k) {
      const float x = noise.Next();
      render->split_bands(0)[0][k] = x;
      history.push_front(x);
      history.pop_back();
      float y = 0.f;
      for (int t = 0; t < kTaps; ++t)
        y += 0.3f * std::exp(-0.15f * t) * (t % 2 ? -1.f : 1.f) * history[kBulkDelay + t - 1];
      // The noise floor goes into the capture but not into in_energy. The measure compares
      // echo-only input with the full output.
      capture->split_bands(0)[0][k] = y + floor_noise.Next();
      // Energy is summed only over chunks 300 to 499, the last 2 s, after the canceller has had 3
      // s to converge.
      if (chunk >= 300)
        in_energy += y * y;
    }
    aec.BufferRenderAudio(render.get());
    aec.RemoveEcho(capture.get(), false);
    if (chunk >= 300) {
      for (size_t k = 0; k < 160; ++k) {
        const float e = capture->split_bands(0)[0][k];
        out_energy += e * e;
      }
    }
  }
  // The +1 keeps the ratio finite if the output is silent.
  const double erle_db = 10.0 * std::log10(in_energy / (out_energy + 1.0));
  EXPECT_GE(erle_db, 15.0);
  RecordProperty("erle_db", std::to_string(erle_db));
}

// 0.1 % clock drift between render and capture: the echo's delay grows by
// 16 samples a second. The canceller must never amplify (no second's output
// above its input) and must cancel while the drift is still small.
TEST(EchoCanceller3Test, DoesNotDivergeUnderClockDrift) {
  EchoCanceller3 aec(Aec3Settings(), 16000, 1, 1);
  auto render = MakeBuffer(16000);
  auto capture = MakeBuffer(16000);
  aec3_test::NoiseSource noise(5, 8000.f);
  std::vector<float> far;
  double in_energy = 0.0, out_energy = 0.0;
  for (int chunk = 0; chunk < 1000; ++chunk) {
    for (size_t k = 0; k < 160; ++k) {
      const float x = noise.Next();
      render->split_bands(0)[0][k] = x;
      far.push_back(x);
      // Echo read at a drifting fractional delay from 40 ms on.
      const double t = static_cast<double>(far.size() - 1);
      // The delay grows 0.001 sample per sample, which is 16 samples per second at 16 kHz. Before
      // pos reaches 1 the capture is silent.
      const double pos = t * (1.0 - 0.001) - 640.0;
      float y = 0.f;
      if (pos >= 1.0) {
        const size_t i = static_cast<size_t>(pos);
        const float frac = static_cast<float>(pos - i);
        // Linear interpolation between neighbours. pos < t − 1 for every t, so i + 1 never passes
        // the newest sample.
        y = 0.3f * ((1.f - frac) * far[i] + frac * far[i + 1]);
      }
      capture->split_bands(0)[0][k] = y;
      in_energy += y * y;
    }
    aec.BufferRenderAudio(render.get());
    aec.RemoveEcho(capture.get(), false);
    for (size_t k = 0; k < 160; ++k)
      out_energy += capture->split_bands(0)[0][k] * capture->split_bands(0)[0][k];
    // Every 100 chunks is one second at 16 kHz. Each second is judged on its own and the sums are
    // cleared.
    if (chunk % 100 == 99) {
      const double erle_db = 10.0 * std::log10(in_energy / (out_energy + 1.0));
      EXPECT_GE(erle_db, -0.5) << "second " << chunk / 100;
      if (chunk < 200) {
        EXPECT_GE(erle_db, 15.0) << "second " << chunk / 100;
      }
      RecordProperty("erle_db_second_" + std::to_string(chunk / 100), std::to_string(erle_db));
      in_energy = out_energy = 0.0;
    }
  }
}

// Stereo at 48 kHz: each capture channel hears both render channels
// through its own path; every band must lose echo.
TEST(EchoCanceller3Test, RemovesStereoEchoAt48kHz) {
  EchoCanceller3 aec(Aec3Settings(), 48000, 2, 2);
  AudioBuffer render(48000, 2, 48000, 2, 48000, 2);
  AudioBuffer capture(48000, 2, 48000, 2, 48000, 2);
  aec3_test::NoiseSource noise(6, 8000.f);
  std::vector<float> far[2];
  double in_energy = 0.0, out_energy = 0.0;
  for (int chunk = 0; chunk < 500; ++chunk) {
    // 480 samples is 10 ms per channel at 48 kHz.
    for (size_t k = 0; k < 480; ++k) {
      for (size_t ch = 0; ch < 2; ++ch) {
        far[ch].push_back(noise.Next());
        render.channels()[ch][k] = far[ch].back();
      }
      const size_t n = far[0].size();
      for (size_t ch = 0; ch < 2; ++ch) {
        // Capture channel 0 hears render 0 at 1920 and render 1 at 2100 samples. Channel 1 hears
        // them at 1968 and 2076.
        const size_t d0 = 1920 + 48 * ch, d1 = 2100 - 24 * ch;  // 40-44 ms
        const float y = (n > d0 ? 0.25f * far[0][n - 1 - d0] : 0.f) +
                        (n > d1 ? 0.15f * far[1][n - 1 - d1] : 0.f);
        capture.channels()[ch][k] = y;
        if (chunk >= 300)
          in_energy += y * y;
      }
    }
    render.SplitIntoBands();
    aec.BufferRenderAudio(&render);
    // Saturation is inspected on full-band samples before the split. The bands are merged after
    // removal so energy is measured on the full-band output.
    aec.InspectCapture(&capture);
    capture.SplitIntoBands();
    aec.RemoveEcho(&capture, false);
    capture.MergeBands();
    if (chunk >= 300) {
      for (size_t ch = 0; ch < 2; ++ch)
        for (size_t k = 0; k < 480; ++k)
          out_energy += capture.channels()[ch][k] * capture.channels()[ch][k];
    }
  }
  const double erle_db = 10.0 * std::log10(in_energy / (out_energy + 1.0));
  EXPECT_GE(erle_db, 15.0);
  RecordProperty("erle_db", std::to_string(erle_db));
}

}  // namespace
}  // namespace vrtc
