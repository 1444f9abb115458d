// Per-block cost of the echo canceller's suppression gain with the
// suppression filter, and of its residual echo estimate, for 1 and 2
// capture channels: the engine's classes (through a plain-typed probe)
// beside the SDK's in the same run. The SDK computes a gain per capture
// channel and takes the smallest; the engine computes one shared gain.
#include <algorithm>
#include <array>
#include <memory>
#include <random>
#include <vector>

#include "absl/types/span.h"
#include "benchmark/benchmark.h"
#include "modules/audio_processing/aec3/aec3_settings.h"
#include "modules/audio_processing/aec3/echo_state.h"
#include "modules/audio_processing/aec3/narrow_band_detector.h"
#include "modules/audio_processing/aec3/residual_echo_model.h"
#include "modules/audio_processing/aec3/suppression_applier.h"
#include "modules/audio_processing/aec3/suppression_gain.h"
#include "sdk/ovelo/modules/audio_processing/aec3/test/aligned_render_rings.h"
#include "sdk/ovelo/modules/audio_processing/aec3/test/echo_path_bench_probe.h"

namespace {

using vrtc::Spectrum65;

// Each timed iteration pushes exactly one block through the runner, and items processed equals
// iterations, so the reported rate is per block; runner setup happens before this loop and is not
// timed.
void RunEchoPathBlocks(benchmark::State& state, ovelo_test::Aec3BlockRunner* runner) {
  for (auto _ : state)
    runner->ProcessBlock();
  state.SetItemsProcessed(state.iterations());
}

// Each bin of every spectrum gets scale times a log-normal draw with median 1, so values stay
// positive and spread around scale; the fixed seed gives every run the same inputs.
void FillSdkSpectra(std::vector<Spectrum65>* spectra, float scale, unsigned seed) {
  std::mt19937 rng(seed);
  std::lognormal_distribution<float> level(0.f, 1.f);
  for (auto& s : *spectra) {
    for (float& v : s)
      v = scale * level(rng);
  }
}

// The SDK's echo state over directly filled render rings, with an external
// delay so that the linear estimate becomes usable.
class SdkEchoStateRig {
 public:
  // All filter responses stay zero while 120 blocks of noise are pushed into the rings and fed to
  // the state.
  explicit SdkEchoStateRig(size_t capture_channels)
      : rings_(40, 1),
        state_(settings_, capture_channels),
        responses_(capture_channels,
                   std::vector<Spectrum65>(settings_.filter.refined.partitions, Spectrum65{})),
        impulse_responses_(capture_channels,
                           std::vector<float>(settings_.filter.refined.partitions * 64, 0.f)),
        E2_(capture_channels, Spectrum65{}),
        Y2_(capture_channels, Spectrum65{}),
        results_(capture_channels) {
    // A fixed seed makes the warm-up identical from run to run.
    std::mt19937 rng(8);
    std::normal_distribution<float> noise(0.f, 1000.f);
    std::vector<std::array<float, vrtc::kBlockSize>> block(1);
    // The same refined-quality estimate goes with every warm-up block.
    const vrtc::EchoDelayEstimate delay(vrtc::EchoDelayEstimate::Quality::kRefined, 5);
    for (int b = 0; b < 120; ++b) {
      for (float& v : block[0])
        v = noise(rng);
      rings_.Push(block);
      // No warm-up block is reported as a saturated capture.
      state_.UpdateCaptureSaturation(false);
      state_.Update(delay, responses_, impulse_responses_, rings_.view(), E2_, Y2_, results_);
    }
  }
  // settings_ is declared first, so it is built before state_, responses_ and impulse_responses_
  // read it in the initializer list. Members are public so the runners can reach settings_,
  // rings_, state_ and Y2_.
  const vrtc::Aec3Settings settings_;
  vrtc::aec3_test_rings::AlignedRenderRings rings_;
  vrtc::EchoState state_;
  // One zero response per capture channel, with one spectrum per refined partition.
  vrtc::FilterFrequencyResponses responses_;
  // 64 zero taps per refined partition for each capture channel.
  std::vector<std::vector<float>> impulse_responses_;
  std::vector<Spectrum65> E2_;
  std::vector<Spectrum65> Y2_;
  std::vector<vrtc::SubtractorResult> results_;
};

class SdkSuppressionRunner : public ovelo_test::Aec3BlockRunner {
 public:
  // The rig always has one capture channel, whatever capture_channels is, so every gain shares one
  // echo state.
  explicit SdkSuppressionRunner(size_t capture_channels)
      : rig_(1),
        detector_(rig_.settings_),
        applier_(48000, capture_channels),
        nearend_(capture_channels),
        echo_(capture_channels),
        residual_(capture_channels),
        noise_(capture_channels),
        low_noise_(capture_channels),
        high_noise_(capture_channels),
        capture_spectra_(capture_channels),
        render_(vrtc::MakeAec3Block(3, 1)),
        output_(vrtc::MakeAec3Block(3, capture_channels)) {
    // One gain object per capture channel, each set to be out of its initial state. The low and
    // high noise spectra are identical, and capture spectra are constant 1000 + 500i.
    for (size_t ch = 0; ch < capture_channels; ++ch) {
      gains_.push_back(std::make_unique<vrtc::EchoSuppressionGain>(rig_.settings_, 48000));
      gains_.back()->SetInitialState(false);
      low_noise_[ch].re.fill(10.f);
      low_noise_[ch].im.fill(-10.f);
      high_noise_[ch] = low_noise_[ch];
      capture_spectra_[ch].re.fill(1000.f);
      capture_spectra_[ch].im.fill(500.f);
    }
    // Distinct seeds give each quantity different but repeatable values, and the scales put echo
    // (1e7) above near-end (1e6), residual (1e5) and noise (1e4).
    FillSdkSpectra(&nearend_, 1e6f, 1);
    FillSdkSpectra(&echo_, 1e7f, 2);
    FillSdkSpectra(&residual_, 1e5f, 3);
    FillSdkSpectra(&noise_, 1e4f, 4);
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.f, 1000.f);
    // Only the first channel of each render band is filled.
    for (auto& band : render_) {
      for (float& v : band[0])
        v = noise(rng);
    }
  }
  // Both gains start at 1 and keep the per-bin minimum over channels; channel gains of 0.4 and 0.7
  // in one bin give 0.4. The applier then gets one combined gain for all channels.
  void ProcessBlock() override {
    Spectrum65 G;
    G.fill(1.f);
    float high_bands_gain = 1.f;
    for (size_t ch = 0; ch < gains_.size(); ++ch) {
      Spectrum65 channel_gain;
      float channel_high_gain;
      // Every channel shares the detector, echo state and render block; only the input spectra
      // differ per channel.
      gains_[ch]->GetGain(nearend_[ch], echo_[ch], residual_[ch], noise_[ch], detector_,
                          rig_.state_, render_, &channel_high_gain, &channel_gain);
      for (size_t k = 0; k < G.size(); ++k)
        G[k] = std::min(G[k], channel_gain[k]);
      high_bands_gain = std::min(high_bands_gain, channel_high_gain);
    }
    applier_.Apply(low_noise_, high_noise_, G, high_bands_gain, capture_spectra_, &output_);
  }

 private:
  // rig_ comes first so it exists before detector_ reads rig_.settings_; gains_ is filled in the
  // constructor body, which reads it too.
  SdkEchoStateRig rig_;
  vrtc::NarrowBandDetector detector_;
  vrtc::SuppressionApplier applier_;
  std::vector<std::unique_ptr<vrtc::EchoSuppressionGain>> gains_;
  std::vector<Spectrum65> nearend_, echo_, residual_, noise_;
  std::vector<vrtc::ComplexSpectrum> low_noise_, high_noise_, capture_spectra_;
  vrtc::Aec3Block render_;
  vrtc::Aec3Block output_;
};

class SdkResidualEchoRunner : public ovelo_test::Aec3BlockRunner {
 public:
  // The rig gets all capture channels, but the model is built with 1.
  explicit SdkResidualEchoRunner(size_t capture_channels)
      : rig_(capture_channels),
        model_(rig_.settings_, 1),
        S2_(capture_channels),
        R2_(capture_channels) {
    FillSdkSpectra(&S2_, 1e6f, 6);
    // This replaces the rig's Y2_ after its warm-up has already run with zero Y2.
    FillSdkSpectra(&rig_.Y2_, 1e7f, 7);
  }
  void ProcessBlock() override {
    // No input changes between iterations, so each timed call repeats the same estimate and writes
    // R2_ in place.
    model_.Estimate(rig_.state_, rig_.rings_.view(), S2_, rig_.Y2_, absl::MakeSpan(R2_));
  }

 private:
  SdkEchoStateRig rig_;
  vrtc::ResidualEchoModel model_;
  std::vector<Spectrum65> S2_, R2_;
};

void BM_Aec3SuppressionGainAndFilter_Sdk(benchmark::State& state) {
  // range(0) is the capture channel count given by Arg.
  SdkSuppressionRunner runner(static_cast<size_t>(state.range(0)));
  RunEchoPathBlocks(state, &runner);
}
void BM_Aec3SuppressionGainAndFilter_Engine(benchmark::State& state) {
  auto runner = ovelo_test::MakeEngineSuppressionRunner(static_cast<size_t>(state.range(0)));
  RunEchoPathBlocks(state, runner.get());
}
// Both variants get the same channel counts, so each SDK result has an engine result to compare
// with.
BENCHMARK(BM_Aec3SuppressionGainAndFilter_Sdk)->Arg(1)->Arg(2);
BENCHMARK(BM_Aec3SuppressionGainAndFilter_Engine)->Arg(1)->Arg(2);

void BM_Aec3ResidualEchoEstimate_Sdk(benchmark::State& state) {
  SdkResidualEchoRunner runner(static_cast<size_t>(state.range(0)));
  RunEchoPathBlocks(state, &runner);
}
void BM_Aec3ResidualEchoEstimate_Engine(benchmark::State& state) {
  auto runner = ovelo_test::MakeEngineResidualEchoRunner(static_cast<size_t>(state.range(0)));
  RunEchoPathBlocks(state, runner.get());
}
BENCHMARK(BM_Aec3ResidualEchoEstimate_Sdk)->Arg(1)->Arg(2);
BENCHMARK(BM_Aec3ResidualEchoEstimate_Engine)->Arg(1)->Arg(2);

}  // namespace
