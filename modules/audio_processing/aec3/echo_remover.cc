/*
 * Processes each capture block through a fixed order of steps. It reacts to reported echo path
 * changes, runs the linear subtractor on band 0 of every channel, picks refined or coarse filter
 * output per channel with a crossfade on switches, and takes spectra of the capture and the linear
 * output. The shared EchoState is updated from these and decides whether the applier starts from
 * the linear output or the raw capture spectrum. One suppression gain, the minimum over all
 * channels, is then applied to every channel together with comfort noise. Per-block spectra live
 * in vectors sized once in the constructor.
 */
#include "modules/audio_processing/aec3/echo_remover.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "modules/audio_processing/aec3/block_fft.h"
#include "modules/audio_processing/aec3/comfort_noise.h"
#include "modules/audio_processing/aec3/echo_state.h"
#include "modules/audio_processing/aec3/echo_subtractor.h"
#include "modules/audio_processing/aec3/internal/linear_output_selector.h"
#include "modules/audio_processing/aec3/narrow_band_detector.h"
#include "modules/audio_processing/aec3/residual_echo_model.h"
#include "modules/audio_processing/aec3/suppression_gain.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

class EchoRemoverImpl final : public EchoRemover {
 public:
  EchoRemoverImpl(const Aec3Settings& settings, int sample_rate_hz, size_t num_render_channels,
                  size_t num_capture_channels)
      : settings_(settings),
        num_capture_channels_(num_capture_channels),
        use_coarse_output_(settings.filter.enable_coarse_filter_output_usage),
        subtractor_(settings, num_render_channels, num_capture_channels,
                    DetectAec3Optimization()),
        applier_(sample_rate_hz, num_capture_channels),
        detector_(settings),
        residual_model_(settings, num_render_channels),
        echo_state_(settings, num_capture_channels),
        e_old_(num_capture_channels, std::array<float, kBlockSize>{}),
        y_old_(num_capture_channels, std::array<float, kBlockSize>{}),
        results_(num_capture_channels),
        capture_band0_(num_capture_channels),
        linear_output_(num_capture_channels),
        Y_(num_capture_channels),
        E_(num_capture_channels),
        Y2_(num_capture_channels),
        E2_(num_capture_channels),
        S2_linear_(num_capture_channels),
        R2_(num_capture_channels),
        low_noise_(num_capture_channels),
        high_noise_(num_capture_channels),
        output_spectra_(num_capture_channels) {
    for (size_t ch = 0; ch < num_capture_channels; ++ch) {
      gains_.emplace_back(new EchoSuppressionGain(settings, sample_rate_hz));
      // The seed 42 + ch gives each channel its own reproducible comfort noise.
      noise_.emplace_back(new ComfortNoiseSource(42u + static_cast<uint32_t>(ch)));
    }
  }

  void FillMetrics(EchoMetrics* metrics) const override {
    // Converts the linear echo return loss to dB. The enhancement is stored as log2 and scaled by
    // 10·log10(2), so log2 = 2 gives about 6.02 dB.
    metrics->echo_return_loss = -10.0 * std::log10(echo_state_.ErlTimeDomain());
    metrics->echo_return_loss_enhancement =
        echo_state_.FullBandErleLog2() * 3.010299956639812;
  }

  void SetEchoLeakageDetected(bool leakage_detected) override {
    echo_leakage_detected_ = leakage_detected;
  }

  void ProcessCaptureBlock(const EchoPathChange& change, bool capture_saturated,
                           const absl::optional<EchoDelayEstimate>& delay_estimate,
                           const RenderHistoryView& history, Aec3Block* capture) override;

 private:
  const Aec3Settings settings_;
  const size_t num_capture_channels_;
  const bool use_coarse_output_;
  BlockFft fft_;
  EchoSubtractor subtractor_;
  std::vector<std::unique_ptr<EchoSuppressionGain>> gains_;
  std::vector<std::unique_ptr<ComfortNoiseSource>> noise_;
  SuppressionApplier applier_;
  NarrowBandDetector detector_;
  ResidualEchoModel residual_model_;
  bool echo_leakage_detected_ = false;
  EchoState echo_state_;
  std::vector<std::array<float, kBlockSize>> e_old_;
  std::vector<std::array<float, kBlockSize>> y_old_;
  size_t block_counter_ = 0;
  int gain_change_hangover_ = 0;
  bool refined_last_selected_ = true;

  // Per-block scratch, sized once.
  std::vector<SubtractorResult> results_;
  std::vector<std::array<float, kBlockSize>> capture_band0_;
  std::vector<std::array<float, kBlockSize>> linear_output_;
  std::vector<ComplexSpectrum> Y_;
  std::vector<ComplexSpectrum> E_;
  std::vector<Spectrum65> Y2_;
  std::vector<Spectrum65> E2_;
  std::vector<Spectrum65> S2_linear_;
  std::vector<Spectrum65> R2_;
  std::vector<ComplexSpectrum> low_noise_;
  std::vector<ComplexSpectrum> high_noise_;
  std::vector<ComplexSpectrum> output_spectra_;
};

void EchoRemoverImpl::ProcessCaptureBlock(const EchoPathChange& change, bool capture_saturated,
                                          const absl::optional<EchoDelayEstimate>& delay_estimate,
                                          const RenderHistoryView& history, Aec3Block* capture) {
  ++block_counter_;
  echo_state_.UpdateCaptureSaturation(capture_saturated);

  const bool delay_changed = change.delay_change != EchoPathChange::DelayAdjustment::kNoChange;
  if (change.gain_change || delay_changed) {
    EchoPathChange effective = change;
    if (change.gain_change) {
      // One analog gain change shows in up to three blocks of a chunk; only
      // the first counts.
      if (gain_change_hangover_ != 0) {
        effective.gain_change = false;
      } else {
        // The hangover is decremented at the end of this block too. A change at block 1 therefore
        // leaves 2, blocks 2 and 3 are ignored, and block 4 can count again.
        gain_change_hangover_ = 3;
        RTC_LOG_V(settings_.delay.log_warning_on_delay_changes ? rtc::LS_WARNING : rtc::LS_INFO)
            << "Gain change detected at block " << block_counter_;
      }
    }
    // A delay change is still passed on when a gain change in the same block was suppressed.
    if (effective.gain_change || delay_changed) {
      subtractor_.HandleEchoPathChange(effective);
      echo_state_.HandleEchoPathChange(effective);
    }
    if (delay_changed) {
      // After a delay change every channel's suppression gain returns to its initial state.
      for (auto& g : gains_)
        g->SetInitialState(true);
    }
  }
  if (gain_change_hangover_ > 0)
    --gain_change_hangover_;

  const int delay = echo_state_.MinDirectPathFilterDelay();
  // A negative filter delay is clamped to 0 before the narrow-band detector sees it.
  detector_.Update(history, static_cast<size_t>(std::max(delay, 0)));

  if (echo_state_.TransitionTriggered()) {
    // Once EchoState reports the transition, the subtractor and all gains leave their initial
    // state together.
    subtractor_.ExitInitialState();
    for (auto& g : gains_)
      g->SetInitialState(false);
  }

  for (size_t ch = 0; ch < num_capture_channels_; ++ch)
    capture_band0_[ch] = (*capture)[0][ch];
  subtractor_.Process(history, capture_band0_, detector_, echo_state_.SaturatedCapture(),
                      &results_);

  // One flag from the previous block serves every channel. After the loop it holds the choice made
  // for the last channel.
  const bool last_refined = refined_last_selected_;
  bool any_refined = true;
  for (size_t ch = 0; ch < num_capture_channels_; ++ch) {
    const SubtractorResult& r = results_[ch];
    const bool refined = aec3_internal::ChooseRefinedOutput(r, use_coarse_output_);
    std::array<float, kBlockSize>& e = linear_output_[ch];
    aec3_internal::FormLinearOutput(r, refined, last_refined, &e);
    any_refined = refined;

    // y_old_ and e_old_ are per-channel buffers carried from block to block.
    fft_.PaddedFft(capture_band0_[ch], absl::MakeSpan(y_old_[ch]), &Y_[ch]);
    fft_.PaddedFft(e, absl::MakeSpan(e_old_[ch]), &E_[ch]);
    // S2_linear is the power of Y − E per bin, which is what the linear stage removed.
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
      const float dre = Y_[ch].re[k] - E_[ch].re[k];
      const float dim = Y_[ch].im[k] - E_[ch].im[k];
      S2_linear_[ch][k] = dre * dre + dim * dim;
    }
    Y_[ch].Spectrum(absl::MakeSpan(Y2_[ch]));
    E_[ch].Spectrum(absl::MakeSpan(E2_[ch]));
  }
  refined_last_selected_ = any_refined;

  echo_state_.Update(delay_estimate, subtractor_.FilterFrequencyResponses(),
                     subtractor_.FilterImpulseResponses(), history, E2_, Y2_, results_);

  const bool usable = echo_state_.UsableLinearEstimate();
  // Unless EchoState trusts the linear estimate, the applier starts from the raw capture spectrum.
  for (size_t ch = 0; ch < num_capture_channels_; ++ch)
    output_spectra_[ch] = usable ? E_[ch] : Y_[ch];

  residual_model_.Estimate(echo_state_, history, S2_linear_, Y2_, absl::MakeSpan(R2_));

  Spectrum65 G;
  G.fill(1.f);
  float high_bands_gain = 1.f;
  Spectrum65 nearend;
  Spectrum65 channel_gain;
  for (size_t ch = 0; ch < num_capture_channels_; ++ch) {
    noise_[ch]->Compute(echo_state_.SaturatedCapture(), Y2_[ch], &low_noise_[ch],
                        &high_noise_[ch]);
    const Spectrum65* echo;
    if (usable) {
      // With a usable linear estimate, near end is taken bin by bin as the smaller of output and
      // capture power, and the echo is the linear estimate. Otherwise the capture and the residual
      // model are used instead.
      for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
        nearend[k] = std::min(E2_[ch][k], Y2_[ch][k]);
      echo = &S2_linear_[ch];
    } else {
      nearend = Y2_[ch];
      echo = &R2_[ch];
    }
    float channel_high_gain;
    gains_[ch]->GetGain(nearend, *echo, R2_[ch], noise_[ch]->NoiseSpectrum(), detector_,
                        echo_state_, history.Block(0), &channel_high_gain, &channel_gain);
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
      G[k] = std::min(G[k], channel_gain[k]);
    high_bands_gain = std::min(high_bands_gain, channel_high_gain);
  }

  applier_.Apply(low_noise_, high_noise_, G, high_bands_gain, output_spectra_, capture);
}

}  // namespace

std::unique_ptr<EchoRemover> EchoRemover::Create(const Aec3Settings& settings,
                                                 int sample_rate_hz, size_t num_render_channels,
                                                 size_t num_capture_channels) {
  return std::make_unique<EchoRemoverImpl>(settings, sample_rate_hz, num_render_channels,
                                           num_capture_channels);
}

}  // namespace vrtc
