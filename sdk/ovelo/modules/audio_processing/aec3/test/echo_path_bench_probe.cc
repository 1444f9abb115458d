/*
 * Wraps two engine stages as benchmark runners that take all their inputs from fixed, seeded data.
 * Each constructor builds its inputs once, so every ProcessBlock call repeats the same work on the
 * same values. The suppression runner computes one gain from constant near-end, echo, residual and
 * noise spectra and applies it to three 48 kHz bands for every capture channel. The residual
 * runner first steps an EchoPathDriver over 120 noise blocks with a fixed delay estimate, then
 * estimates the residual echo on each call. The factories hand both back behind Aec3BlockRunner.
 */
#include "sdk/ovelo/modules/audio_processing/aec3/test/echo_path_bench_probe.h"

#include <array>
#include <random>
#include <vector>

#include "api/audio/echo_canceller3_config.h"
#include "modules/audio_processing/aec3/block_fft.h"
#include "modules/audio_processing/aec3/suppression_applier.h"
#include "sdk/ovelo/modules/audio_processing/aec3/echo_suppression_gain.h"
#include "sdk/ovelo/modules/audio_processing/aec3/residual_echo_estimator.h"
#include "sdk/ovelo/modules/audio_processing/aec3/test/echo_path_driver.h"

namespace ovelo_test {
namespace {

using vrtc::ovelo::EchoSuppressionGain;
using Spectrum = EchoSuppressionGain::Spectrum;

// Each bin becomes `scale` times a lognormal(0, 1) draw, which is always positive with a median of
// `scale`. Each spectrum set gets its own seed, so the sets differ from one another but repeat
// from run to run.
void FillSpectra(std::vector<Spectrum>* spectra, float scale, unsigned seed) {
  std::mt19937 rng(seed);
  std::lognormal_distribution<float> level(0.f, 1.f);
  for (auto& s : *spectra) {
    for (float& v : s)
      v = scale * level(rng);
  }
}

class EngineSuppressionRunner : public Aec3BlockRunner {
 public:
  // config_ is declared before gain_, so it is fully built before gain_ and applier_ read it,
  // because members are initialised in declaration order.
  explicit EngineSuppressionRunner(size_t capture_channels)
      : gain_(config_, vrtc::ovelo::DetectAec3Optimization(), 48000, capture_channels),
        applier_(48000, capture_channels),
        nearend_(capture_channels),
        echo_(capture_channels),
        residual_(capture_channels),
        noise_(capture_channels),
        low_noise_(capture_channels),
        high_noise_(capture_channels),
        capture_spectra_(capture_channels),
        render_(vrtc::ovelo::MakeAec3Block(3, 1)),
        output_(vrtc::ovelo::MakeAec3Block(3, capture_channels)) {
    // The levels are ordered echo (1e7) > near end (1e6) > residual (1e5) > noise (1e4).
    FillSpectra(&nearend_, 1e6f, 1);
    FillSpectra(&echo_, 1e7f, 2);
    FillSpectra(&residual_, 1e5f, 3);
    FillSpectra(&noise_, 1e4f, 4);
    for (size_t ch = 0; ch < capture_channels; ++ch) {
      low_noise_[ch].re.fill(10.f);
      low_noise_[ch].im.fill(-10.f);
      // The high-band noise is a copy of the low-band noise: 10 in every real part and -10 in
      // every imaginary part.
      high_noise_[ch] = low_noise_[ch];
      capture_spectra_[ch].re.fill(1000.f);
      capture_spectra_[ch].im.fill(500.f);
    }
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.f, 1000.f);
    // The render block has one channel, so only channel 0 of each of the three bands gets noise.
    for (auto& band : render_) {
      for (float& v : band[0])
        v = noise(rng);
    }
    // The gain leaves its initial phase before any block is timed.
    gain_.SetInitialPhase(false);
  }
  void ProcessBlock() override {
    // ComputeGain writes the high-band gain, and Apply uses it in the same call; residual_ fills
    // two argument slots.
    float high_bands_gain;
    gain_.ComputeGain(nearend_, echo_, residual_, residual_, noise_, absl::nullopt, false, render_,
                      false, &high_bands_gain, &low_band_gain_);
    applier_.Apply(low_noise_, high_noise_, low_band_gain_, high_bands_gain, capture_spectra_,
                   &output_);
  }

 private:
  const vrtc::ovelo::EchoCanceller3Config config_;
  EchoSuppressionGain gain_;
  vrtc::ovelo::SuppressionApplier applier_;
  std::vector<Spectrum> nearend_, echo_, residual_, noise_;
  std::vector<vrtc::ovelo::ComplexSpectrum> low_noise_, high_noise_, capture_spectra_;
  vrtc::ovelo::Aec3Block render_;
  vrtc::ovelo::Aec3Block output_;
  Spectrum low_band_gain_;
};

class EngineResidualEchoRunner : public Aec3BlockRunner {
 public:
  // config_ precedes driver_ and estimator_ in declaration order, so both are built from an
  // already initialised configuration.
  explicit EngineResidualEchoRunner(size_t capture_channels)
      : driver_(config_, capture_channels),
        estimator_(config_, 1),
        S2_(capture_channels),
        R2_(capture_channels),
        R2_unbounded_(capture_channels) {
    const vrtc::ovelo::EchoDelayEstimate delay(
        vrtc::ovelo::EchoDelayEstimate::Quality::kRefined, 5);
    // 120 noise blocks at RMS 1000, each given the same refined external delay estimate of 5.
    driver_.Steps(120, 1000.f, false, delay);
    FillSpectra(&S2_, 1e6f, 6);
    // Y2 is filled after the steps, so the steps ran on the driver's zero-initialised capture
    // spectra and only the estimates see these values.
    FillSpectra(&driver_.Y2(), 1e7f, 7);
  }
  void ProcessBlock() override {
    // Every call reads the same unchanged state, render history and spectra, and overwrites the
    // per-channel R2_ and R2_unbounded_.
    estimator_.Estimate(driver_.state(), driver_.render(), S2_, driver_.Y2(), false,
                        absl::MakeSpan(R2_), absl::MakeSpan(R2_unbounded_));
  }

 private:
  const vrtc::ovelo::EchoCanceller3Config config_;
  vrtc::ovelo::aec3_test_rings::EchoPathDriver driver_;
  vrtc::ovelo::ResidualEchoPowerEstimator estimator_;
  std::vector<Spectrum> S2_, R2_, R2_unbounded_;
};

}  // namespace

std::unique_ptr<Aec3BlockRunner> MakeEngineSuppressionRunner(size_t capture_channels) {
  return std::make_unique<EngineSuppressionRunner>(capture_channels);
}

std::unique_ptr<Aec3BlockRunner> MakeEngineResidualEchoRunner(size_t capture_channels) {
  return std::make_unique<EngineResidualEchoRunner>(capture_channels);
}

}  // namespace ovelo_test
