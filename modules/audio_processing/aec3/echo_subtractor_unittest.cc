/*
 * Tests for the linear echo stage and its parts: the refined and coarse filter gains, the
 * narrow-band detector, the misadjustment tracker, the whole EchoSubtractor, and the partitioned
 * filter's kernels and size cross-fade. Render goes through AlignedRenderRig, a render delay
 * buffer held at zero delay, so a capture block that a test builds from the same render lines up
 * with the history the subtractor reads. On every block the subtractor tests call detector.Update
 * before subtractor.Process, because Process reads the detector's state for that block. Two
 * helpers, a fixed strong-error result and a filter energy sum, let tests see whether adaptation
 * happened.
 */
#include "modules/audio_processing/aec3/echo_subtractor.h"

#include <cmath>
#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_processing/aec3/aec3_test_util.h"
#include "modules/audio_processing/aec3/filter_gains.h"
#include "modules/audio_processing/aec3/narrow_band_detector.h"
#include "modules/audio_processing/aec3/partitioned_filter.h"
#include "modules/audio_processing/aec3/render_delay_buffer.h"

namespace vrtc {
namespace {

constexpr float kPi = 3.14159265358979f;

// Render through a render delay buffer aligned at zero delay, the capture
// made by the test from the same render.
class AlignedRenderRig {
 public:
  // One render channel at 16 kHz; render_ is one block whose [0][0] slot each Push overwrites.
  explicit AlignedRenderRig(const Aec3Settings& settings = Aec3Settings())
      : buffer_(RenderDelayBuffer::Create(settings, 16000, 1)), render_(MakeAec3Block(1, 1)) {}

  // Inserts `render` and prepares the history for the matching capture block.
  const RenderHistoryView& Push(const std::array<float, kBlockSize>& render) {
    // Only band 0 of channel 0 carries the signal.
    render_[0][0] = render;
    buffer_->InsertRenderBlock(render_);
    // The first push resets alignment and applies delay 0 once, after preparing capture
    // processing; later pushes only prepare, so the delay stays at zero for the rest of the test.
    if (!started_) {
      started_ = true;
      buffer_->ResetAlignment();
      buffer_->PrepareCaptureProcessing();
      buffer_->ApplyEstimatedDelay(0);
    } else {
      buffer_->PrepareCaptureProcessing();
    }
    return buffer_->RenderHistory();
  }

 private:
  std::unique_ptr<RenderDelayBuffer> buffer_;
  Aec3Block render_;
  bool started_ = false;
};

// Sums the squared magnitude of every bin of every partition and channel, giving one number that
// shows whether misadjustment recovery shrank the filter.
float FilterEnergy(const PartitionedFilter& filter) {
  float energy = 0.f;
  for (const auto& partition : filter.GetFilter()) {
    for (const auto& h : partition) {
      for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
        energy += h.re[k] * h.re[k] + h.im[k] * h.im[k];
    }
  }
  return energy;
}

// A fixed result with a large error in every bin: |E|^2 = 1000^2 + 500^2 = 1.25e6, which matches
// E2_refined, while E2_coarse is set higher.
SubtractorResult StrongErrorResult() {
  SubtractorResult r;
  r.E_refined.re.fill(1000.f);
  r.E_refined.im.fill(500.f);
  r.E2_refined.fill(1.25e6f);
  r.E2_coarse.fill(2e6f);
  return r;
}

// True as soon as one bin of the gain is non-zero, meaning the gain adapted.
bool AnyNonZero(const ComplexSpectrum& G) {
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    if (G.re[k] != 0.f || G.im[k] != 0.f)
      return true;
  }
  return false;
}

// After a new-delay echo path change the refined gain outputs zero for the first `partitions`
// calls and non-zero after that; a second round shows that another change restarts the count.
TEST(RefinedFilterGainTest, ZeroAfterADelayChangeUntilMoreBlocksThanPartitions) {
  const Aec3Settings settings;
  RefinedFilterGain gain(settings.filter.refined_initial, 250);
  const NarrowBandDetector detector(settings);
  std::array<float, kFftLengthBy2Plus1> X2;
  // Render power far above the noise gate in every bin, so only the hold after the change can zero
  // the gain.
  X2.fill(1e9f);
  std::array<float, kFftLengthBy2Plus1> erl{};
  const SubtractorResult r = StrongErrorResult();
  const size_t partitions = settings.filter.refined_initial.partitions;
  ComplexSpectrum G;
  for (int round = 0; round < 2; ++round) {
    gain.HandleEchoPathChange(
        EchoPathChange(false, EchoPathChange::DelayAdjustment::kNewDelay, false));
    for (size_t call = 1; call <= partitions + 3; ++call) {
      gain.Compute(X2, detector, r, erl, partitions, /*saturated=*/false, &G);
      // With P partitions, calls 1..P expect an all-zero gain and calls P+1..P+3 a non-zero one.
      EXPECT_EQ(call > partitions, AnyNonZero(G)) << call;
    }
  }
  // Saturation stops adaptation.
  gain.Compute(X2, detector, r, erl, partitions, /*saturated=*/true, &G);
  EXPECT_FALSE(AnyNonZero(G));
}

// Bin 10 has render power exactly at the gate, bin 11 just below it and bin 12 well above it: the
// refined gain adapts at the gate, the coarse gain only above it, and neither adapts below it.
TEST(FilterGainsTest, NoiseGateIsInclusiveForRefinedAndExclusiveForCoarse) {
  const Aec3Settings settings;
  RefinedFilterGain refined(settings.filter.refined_initial, 250);
  CoarseFilterGain coarse(settings.filter.coarse_initial, 250);
  const NarrowBandDetector detector(settings);
  const float gate = settings.filter.refined_initial.noise_gate;
  ASSERT_EQ(gate, settings.filter.coarse_initial.noise_gate);
  std::array<float, kFftLengthBy2Plus1> X2;
  X2.fill(10 * gate);
  X2[10] = gate;
  // nextafter towards 0 gives the largest float below the gate.
  X2[11] = std::nextafter(gate, 0.f);
  std::array<float, kFftLengthBy2Plus1> erl{};
  const SubtractorResult r = StrongErrorResult();
  ComplexSpectrum G_refined, G_coarse;
  for (int i = 0; i < 20; ++i) {
    refined.Compute(X2, detector, r, erl, 12, false, &G_refined);
    // The coarse gain takes only the refined error spectrum, not the whole result or the ERL.
    coarse.Compute(X2, detector, r.E_refined, 12, false, &G_coarse);
  }
  EXPECT_NE(0.f, G_refined.re[10]);
  EXPECT_EQ(0.f, G_coarse.re[10]);
  EXPECT_EQ(0.f, G_refined.re[11]);
  EXPECT_EQ(0.f, G_coarse.re[11]);
  EXPECT_NE(0.f, G_refined.re[12]);
  EXPECT_NE(0.f, G_coarse.re[12]);
  // The coarse step is step / X2 times the error.
  EXPECT_FLOAT_EQ(settings.filter.coarse_initial.step / X2[12] * r.E_refined.re[12],
                  G_coarse.re[12]);
}

// A loud tone plus noise: from block 6 on, bins 18 to 22 are masked while bins 17, 23 and 40 stay
// open. Poor excitation is expected only after block 10, which this 8-block loop never reaches.
TEST(NarrowBandDetectorTest, ToneAtBinTwentyForSixBlocksMasksBinsEighteenToTwentyTwo) {
  const Aec3Settings settings;
  AlignedRenderRig rig(settings);
  NarrowBandDetector detector(settings);
  aec3_test::NoiseSource noise(5, 1.f);
  std::array<float, kBlockSize> x;
  size_t n = 0;
  // 2500 Hz: exactly bin 20 of the 128-point transform.
  auto next_block = [&] {
    for (float& v : x)
      v = 10000.f * std::sin(2 * kPi * 20 * n++ / 128.f) + noise.Next();
    return x;
  };
  const RenderHistoryView* history = &rig.Push(next_block());  // fills the previous block
  for (int block = 1; block <= 8; ++block) {
    history = &rig.Push(next_block());
    // A delay of 0 matches the rig's alignment.
    detector.Update(*history, size_t{0});
    std::array<float, kFftLengthBy2Plus1> mask;
    mask.fill(1.f);
    detector.MaskRegionsAroundNarrowBands(&mask);
    for (size_t k = 18; k <= 22; ++k)
      EXPECT_EQ(block >= 6 ? 0.f : 1.f, mask[k]) << "block " << block << " bin " << k;
    EXPECT_EQ(1.f, mask[17]);
    EXPECT_EQ(1.f, mask[23]);
    EXPECT_EQ(1.f, mask[40]);
    EXPECT_EQ(block > 10, detector.PoorSignalExcitation()) << block;
  }
  // A loud isolated peak is held as the strong narrow band.
  ASSERT_TRUE(detector.NarrowPeakBand());
  EXPECT_EQ(20, *detector.NarrowPeakBand());
  // Without a delay nothing counts as narrow.
  detector.Update(*history, absl::nullopt);
  std::array<float, kFftLengthBy2Plus1> mask;
  mask.fill(1.f);
  detector.MaskRegionsAroundNarrowBands(&mask);
  EXPECT_EQ(1.f, mask[20]);
}

// With error power 20 times a capture power of 1e9 per block, both floors checked below are
// passed, so the inverse misadjustment rises above 10.
TEST(FilterMisadjustmentTrackerTest, RecoversAboveTen) {
  FilterMisadjustmentTracker tracker;
  const float y2 = 1e9f;
  int blocks = 0;
  while (!tracker.IsAdjustmentNeeded() && blocks < 400) {
    tracker.Update(20.f * y2, y2);  // error power far above the capture's
    ++blocks;
  }
  ASSERT_TRUE(tracker.IsAdjustmentNeeded());
  // Detection only happens when a 4-block accumulation period closes.
  EXPECT_EQ(0, blocks % 4);
  EXPECT_GT(tracker.inverse_misadjustment(), 10.f);
  // The misadjustment is 2 / sqrt(inverse); an inverse of 16 would give a scale of 0.5.
  EXPECT_NEAR(2.f / std::sqrt(tracker.inverse_misadjustment()), tracker.GetMisadjustment(), 1e-6f);
  // A large ratio of small errors does not raise it: only errors above
  // 7500^2 * 64 a block count as divergence.
  FilterMisadjustmentTracker small;
  // An error of 20 * 1e8 = 2e9 stays below 7500^2 * 64 = 3.6e9, so the ratio of 20 is ignored.
  for (int i = 0; i < 400; ++i)
    small.Update(20.f * 1e8f, 1e8f);
  EXPECT_FALSE(small.IsAdjustmentNeeded());
  // Small captures: below 200^2 * 64 per block nothing moves.
  FilterMisadjustmentTracker quiet;
  for (int i = 0; i < 400; ++i)
    quiet.Update(100.f * 200.f * 200.f * 64.f, 200.f * 200.f * 64.f);
  EXPECT_EQ(0.f, quiet.inverse_misadjustment());
}

// Render noise through a short echo path; checks convergence, the coarse
// reseeding rule and the misadjustment recovery of the whole subtractor.
TEST(EchoSubtractorTest, ConvergesReseedsAndRecoversFromMisadjustment) {
  const Aec3Settings settings;
  AlignedRenderRig rig(settings);
  EchoSubtractor subtractor(settings, 1, 1, DetectAec3Optimization());
  NarrowBandDetector detector(settings);
  aec3_test::NoiseSource noise(9, 6000.f);
  aec3_test::NoiseSource near_end(10, 400.f);
  // A delay of 150 samples.
  aec3_test::DelayLine echo_path(150);  // 2.3 blocks
  std::vector<SubtractorResult> results;
  std::array<float, kBlockSize> x, echo;
  std::vector<std::array<float, kBlockSize>> y(1);
  float e2_sum = 0.f, y2_sum = 0.f;
  size_t expected_counter = 0;
  int reseeds = 0;
  for (int block = 0; block < 1000; ++block) {
    noise.Fill(&x);
    echo_path.Process(x, &echo);
    for (size_t i = 0; i < kBlockSize; ++i)
      y[0][i] = 0.5f * echo[i];
    const RenderHistoryView& history = rig.Push(x);
    detector.Update(history, size_t{0});
    subtractor.Process(history, y, detector, false, &results);
    const SubtractorResult& r = results[0];
    // The reseed rule: five blocks in a row of a better refined filter.
    expected_counter = r.e2_refined < r.e2_coarse ? expected_counter + 1 : 0;
    const bool reseed = expected_counter == 5;
    ASSERT_EQ(reseed, subtractor.coarse_filter_reseeded(0)) << block;
    if (reseed) {
      expected_counter = 0;
      ++reseeds;
    }
    ASSERT_EQ(expected_counter, subtractor.poor_coarse_counter(0));
    // Only the last 100 blocks are measured, after convergence.
    if (block >= 900) {
      e2_sum += r.e2_refined;
      y2_sum += r.y2;
    }
  }
  // The linear stage must remove more than 30 dB of echo over those blocks.
  EXPECT_LT(10 * std::log10(e2_sum / y2_sum), -30.f);
  EXPECT_GT(reseeds, 0);
  // The impulse response peaks where the echo path's tap is.
  const std::vector<float>& h = subtractor.FilterImpulseResponses()[0];
  // The impulse response holds one block of samples per partition.
  ASSERT_EQ(kBlockSize * subtractor.refined_filter(0).SizePartitions(), h.size());
  const size_t peak = std::max_element(h.begin(), h.end(),
                                       [](float a, float b) { return std::fabs(a) < std::fabs(b); }) -
                      h.begin();
  EXPECT_EQ(150u, peak);
  EXPECT_NEAR(0.5f, h[peak], 0.05f);

  // The echo path disappears and only near-end noise is left: the converged
  // filter now adds loud echo, and is scaled back.
  aec3_test::NoiseSource loud(11, 32000.f);
  // Energy of the converged filter, the reference for spotting the scale-back.
  const float energy_before = FilterEnergy(subtractor.refined_filter(0));
  bool recovered = false;
  // Stops at the first block in which the filter has shrunk.
  for (int block = 0; block < 40 && !recovered; ++block) {
    loud.Fill(&x);
    near_end.Fill(&y[0]);
    const RenderHistoryView& history = rig.Push(x);
    detector.Update(history, size_t{0});
    subtractor.Process(history, y, detector, false, &results);
    // One 4-block period shows the divergence; the filter is scaled by
    // 2 / sqrt(inverse misadjustment) and the tracker starts over.
    recovered = FilterEnergy(subtractor.refined_filter(0)) < 0.5f * energy_before;
    if (recovered) {
      EXPECT_EQ(0.f, subtractor.misadjustment(0).inverse_misadjustment());
      // The 1000 earlier blocks are a multiple of 4, so the tracker's periods line up with this
      // loop; block % 4 == 3 is the block that closes a period.
      EXPECT_EQ(3, block % 4);
    }
  }
  EXPECT_TRUE(recovered);
  EXPECT_LT(FilterEnergy(subtractor.refined_filter(0)), 0.5f * energy_before);
}

// Once ExitInitialState has taken effect the filters reach 13 partitions; a new-delay change drops
// both back to 12 at once and resets every bin of the refined gain's error estimate to 10000.
TEST(EchoSubtractorTest, DelayChangeRestartsInitialFilters) {
  Aec3Settings settings;
  AlignedRenderRig rig(settings);
  EchoSubtractor subtractor(settings, 1, 1, DetectAec3Optimization());
  NarrowBandDetector detector(settings);
  aec3_test::NoiseSource noise(12, 6000.f);
  std::vector<SubtractorResult> results;
  std::array<float, kBlockSize> x;
  std::vector<std::array<float, kBlockSize>> y(1);
  subtractor.ExitInitialState();
  for (int block = 0; block < 300; ++block) {
    noise.Fill(&x);
    // The capture is the render itself.
    y[0] = x;
    const RenderHistoryView& history = rig.Push(x);
    detector.Update(history, size_t{0});
    subtractor.Process(history, y, detector, false, &results);
  }
  EXPECT_EQ(13u, subtractor.refined_filter(0).SizePartitions());
  EXPECT_EQ(13u, subtractor.coarse_filter(0).SizePartitions());
  subtractor.HandleEchoPathChange(
      EchoPathChange(false, EchoPathChange::DelayAdjustment::kNewDelay, false));
  EXPECT_EQ(12u, subtractor.refined_filter(0).SizePartitions());
  EXPECT_EQ(12u, subtractor.coarse_filter(0).SizePartitions());
  for (float e : subtractor.refined_gain(0).error_estimate())
    EXPECT_EQ(10000.f, e);
}

#if defined(__SSE2__)
// The SSE2 and plain kernels get the same history, coefficients and gain, and must agree within a
// tolerance that grows with the magnitude of the result.
TEST(PartitionedFilterTest, Sse2AndPlainKernelsAgree) {
  AlignedRenderRig rig;
  aec3_test::NoiseSource noise(13, 5000.f);
  std::array<float, kBlockSize> x;
  const RenderHistoryView* history = nullptr;
  for (int i = 0; i < 20; ++i) {
    noise.Fill(&x);
    history = &rig.Push(x);
  }
  // 13 partitions with one render channel each, filled with small random coefficients.
  FilterCoefficients H(13, std::vector<ComplexSpectrum>(1));
  for (auto& p : H) {
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
      p[0].re[k] = noise.Next() * 1e-3f;
      p[0].im[k] = noise.Next() * 1e-3f;
    }
  }
  ComplexSpectrum S_plain, S_sse2, G;
  aec3_internal::ApplyFilterPlain(history->fft_ring(), 13, H, &S_plain);
  aec3_internal::ApplyFilterSse2(history->fft_ring(), 13, H, &S_sse2);
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    EXPECT_NEAR(S_plain.re[k], S_sse2.re[k], 1e-3f * (1.f + std::fabs(S_plain.re[k])));
    EXPECT_NEAR(S_plain.im[k], S_sse2.im[k], 1e-3f * (1.f + std::fabs(S_plain.im[k])));
    G.re[k] = noise.Next() * 1e-9f;
    G.im[k] = noise.Next() * 1e-9f;
  }
  // The copy is made before adapting, so both kernels start from the same coefficients.
  FilterCoefficients H_sse2 = H;
  aec3_internal::AdaptFilterPlain(history->fft_ring(), 13, G, &H);
  aec3_internal::AdaptFilterSse2(history->fft_ring(), 13, G, &H_sse2);
  for (size_t p = 0; p < 13; ++p) {
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
      EXPECT_NEAR(H[p][0].re[k], H_sse2[p][0].re[k], 1e-6f);
      EXPECT_NEAR(H[p][0].im[k], H_sse2[p][0].im[k], 1e-6f);
    }
  }
}
#endif

TEST(PartitionedFilterTest, SizeCrossFadesOverTheConfiguredBlocks) {
  AlignedRenderRig rig;
  // The filter starts at 12 partitions, and 13 is its cap, as the last check shows.
  PartitionedFilter filter(13, 12, 10, 1, DetectAec3Optimization());
  ComplexSpectrum G;
  // A zero gain, so Adapt changes only the size.
  G.Clear();
  std::array<float, kBlockSize> x{};
  const RenderHistoryView& history = rig.Push(x);
  // With false the size moves step by step over the following Adapt calls; the later call with
  // true takes effect at once.
  filter.SetSizePartitions(4, false);
  std::vector<size_t> sizes;
  // Worked: the first call gives 12 * 0.9 + 4 * 0.1 = 11.2, truncated to 11; the fourth gives 7.2
  // + 1.6 = 8.8, truncated to 8.
  for (int i = 0; i < 11; ++i) {
    filter.Adapt(history, G);
    sizes.push_back(filter.SizePartitions());
  }
  // current = 12 * f + 4 * (1 - f), f = 9/10, 8/10, ..., truncated.
  EXPECT_EQ((std::vector<size_t>{11, 10, 9, 8, 8, 7, 6, 5, 4, 4, 4}), sizes);
  // 20 is clamped to the cap of 13.
  filter.SetSizePartitions(20, true);
  EXPECT_EQ(13u, filter.SizePartitions());
}

}  // namespace
}  // namespace vrtc
