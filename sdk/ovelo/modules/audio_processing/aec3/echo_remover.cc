/*
 * Runs the echo canceller's per-capture-block pipeline. The linear subtractor runs first, and each
 * channel gets a linear output. Padded FFTs then give the capture, linear-output and linear-echo
 * spectra, which feed EchoPathState. The residual echo estimator and suppression gain then shape
 * the capture block, mixing in comfort noise. Every stage reads echo_path_state_, so call order
 * matters. The narrowband analyzer, the initial-phase exit and the subtractor read the state as
 * left by the previous block's Update. The residual estimator, the suppression gain and the
 * metrics read this block's state.
 */
#include "sdk/ovelo/modules/audio_processing/aec3/echo_remover.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "absl/types/span.h"
#include "modules/audio_processing/aec3/block_fft.h"
#include "modules/audio_processing/aec3/comfort_noise.h"
#include "modules/audio_processing/aec3/echo_subtractor.h"
#include "modules/audio_processing/aec3/internal/linear_output_selector.h"
#include "modules/audio_processing/aec3/narrow_band_detector.h"
#include "modules/audio_processing/aec3/subtractor_result.h"
#include "modules/audio_processing/aec3/suppression_applier.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "sdk/ovelo/modules/audio_processing/aec3/aec3_settings_adapter.h"
#include "sdk/ovelo/modules/audio_processing/aec3/echo_path_state.h"
#include "sdk/ovelo/modules/audio_processing/aec3/echo_subtractor_options.h"
#include "sdk/ovelo/modules/audio_processing/aec3/echo_suppression_gain.h"
#include "sdk/ovelo/modules/audio_processing/aec3/internal/echo_removal_metrics.h"
#include "sdk/ovelo/modules/audio_processing/aec3/residual_echo_estimator.h"

namespace vrtc {
namespace ovelo {
namespace {

using Spectrum = std::array<float, kFftLengthBy2Plus1>;
using SampleBlock = std::array<float, kBlockSize>;

// One analog gain change shows in up to three blocks of a 10 ms frame.
constexpr int kGainChangeHoldoffBlocks = 3;
constexpr uint32_t kComfortNoiseSeed = 42;

// Per-bin power |X|^2 over all 65 bins; for example, re 3 and im 4 give 25.
void PowerSpectrum(const ComplexSpectrum& X, Spectrum* X2) {
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
    (*X2)[k] = X.re[k] * X.re[k] + X.im[k] * X.im[k];
}

// Converts the configured dBFS noise floor to the comfort noise source's scale and turns on its
// long-term estimate report.
ComfortNoiseSource::Options EngineComfortNoiseOptions(const EchoCanceller3Config& config) {
  ComfortNoiseSource::Options options;
  options.noise_floor = ComfortNoiseFloorFromDbfs(config.comfort_noise.noise_floor_dbfs);
  options.report_long_term_estimate = true;
  return options;
}

class EchoRemoverImpl : public EchoRemover {
 public:
  // Members are initialized in declaration order, not list order. leaf_settings_ and optimization_
  // are declared above subtractor_, suppression_gain_ and narrowband_analyzer_, so they are ready
  // when passed. Each work array gets one entry per capture channel.
  EchoRemoverImpl(const EchoCanceller3Config& config, int sample_rate_hz,
                  size_t num_render_channels, size_t num_capture_channels)
      : config_(config),
        leaf_settings_(ToAec3Settings(config)),
        optimization_(DetectAec3Optimization()),
        num_capture_channels_(num_capture_channels),
        coarse_output_allowed_(config.filter.enable_coarse_filter_output_usage),
        subtractor_(leaf_settings_, num_render_channels, num_capture_channels, optimization_,
                    EngineEchoSubtractorOptions(config)),
        suppression_gain_(config, optimization_, sample_rate_hz, num_capture_channels),
        comfort_noise_(kComfortNoiseSeed, num_capture_channels,
                       EngineComfortNoiseOptions(config)),
        suppression_filter_(sample_rate_hz, num_capture_channels),
        narrowband_analyzer_(leaf_settings_),
        residual_echo_estimator_(config, num_render_channels),
        echo_path_state_(config, num_capture_channels),
        previous_linear_output_(num_capture_channels, SampleBlock{}),
        previous_capture_(num_capture_channels, SampleBlock{}),
        refined_output_selected_(num_capture_channels, true),
        e_(num_capture_channels),
        Y2_(num_capture_channels),
        E2_(num_capture_channels),
        R2_(num_capture_channels),
        R2_unbounded_(num_capture_channels),
        S2_linear_(num_capture_channels),
        noise_spectra_(num_capture_channels),
        Y_(num_capture_channels),
        E_(num_capture_channels),
        suppression_input_(num_capture_channels),
        low_band_noise_(num_capture_channels),
        high_band_noise_(num_capture_channels),
        subtractor_output_(num_capture_channels) {
    // These checks run only after every member has been built with the given channel counts.
    RTC_CHECK_GT(num_render_channels, 0u);
    RTC_CHECK_GT(num_capture_channels, 0u);
  }

  void ReportMetrics(EchoMetrics* metrics) const override {
    // The time-domain ERL is turned into dB with its sign flipped, so an ERL of 0.01 reports 20
    // dB. A fullband ERLE log2 value of 2 reports about 6.02 dB.
    metrics->erl_db = -10.0 * static_cast<double>(std::log10(echo_path_state_.ErlTimeDomain()));
    // log2 to dB in single precision, as the estimators keep it.
    metrics->erle_db = echo_path_state_.FullbandErleLog2() * 3.0102999566398121f;
  }

  void ProcessCaptureBlock(const EchoPathChange& echo_path_change, bool capture_saturated,
                           const absl::optional<EchoDelayEstimate>& external_delay,
                           const RenderHistoryView& render_buffer, Aec3Block* linear_output,
                           Aec3Block* capture) override;

  void SetEchoLeakageDetected(bool leakage_detected) override {
    echo_leakage_detected_ = leakage_detected;
  }
  // When false, ProcessCaptureBlock skips residual echo estimation and suppression, leaving
  // `capture` as passed in. The linear output and state updates still run.
  void SetCaptureOutputUsed(bool capture_output_used) override {
    capture_output_used_ = capture_output_used;
  }

 private:
  void HandleEchoPathChange(const EchoPathChange& echo_path_change);
  // The refined or the coarse output of channel `ch`, cross-faded after a
  // change of choice.
  void FormLinearOutput(size_t ch, const SubtractorResult& output, SampleBlock* e);

  const EchoCanceller3Config config_;
  const Aec3Settings leaf_settings_;
  const BlockFft fft_;
  const Aec3Optimization optimization_;
  const size_t num_capture_channels_;
  const bool coarse_output_allowed_;
  EchoSubtractor subtractor_;
  EchoSuppressionGain suppression_gain_;
  ComfortNoiseSource comfort_noise_;
  SuppressionApplier suppression_filter_;
  NarrowBandDetector narrowband_analyzer_;
  ResidualEchoPowerEstimator residual_echo_estimator_;
  bool echo_leakage_detected_ = false;
  bool capture_output_used_ = true;
  EchoPathState echo_path_state_;
  EchoRemovalMetrics metrics_;
  std::vector<SampleBlock> previous_linear_output_;
  std::vector<SampleBlock> previous_capture_;
  uint64_t blocks_processed_ = 0;
  // Blocks left during which a further gain change is masked out.
  int gain_change_holdoff_ = 0;
  // Per capture channel: one flag for all would let the first channel's
  // switch hide the second channel's cross-fade.
  std::vector<bool> refined_output_selected_;

  // Per-channel work arrays, sized once here.
  std::vector<SampleBlock> e_;
  std::vector<Spectrum> Y2_;
  std::vector<Spectrum> E2_;
  std::vector<Spectrum> R2_;
  std::vector<Spectrum> R2_unbounded_;
  std::vector<Spectrum> S2_linear_;
  std::vector<Spectrum> noise_spectra_;
  std::vector<ComplexSpectrum> Y_;
  std::vector<ComplexSpectrum> E_;
  std::vector<ComplexSpectrum> suppression_input_;
  std::vector<ComplexSpectrum> low_band_noise_;
  std::vector<ComplexSpectrum> high_band_noise_;
  std::vector<SubtractorResult> subtractor_output_;
};

// Works on a copy so that a gain change can be masked. Trace: a gain change at block n sets the
// holdoff to 3, and the caller decrements it to 2 in the same block. Changes at n+1 and n+2 are
// dropped, and one at n+3 is acted on. So at most one gain change reaches the subtractor per three
// blocks.
void EchoRemoverImpl::HandleEchoPathChange(const EchoPathChange& echo_path_change) {
  EchoPathChange change = echo_path_change;
  if (change.gain_change) {
    if (gain_change_holdoff_ == 0) {
      gain_change_holdoff_ = kGainChangeHoldoffBlocks;
      if (config_.delay.log_warning_on_delay_changes) {
        RTC_LOG(LS_WARNING) << "Gain change detected at block " << blocks_processed_;
      } else {
        RTC_LOG(LS_VERBOSE) << "Gain change detected at block " << blocks_processed_;
      }
    } else {
      // One gain change per frame is acted on.
      change.gain_change = false;
    }
  }
  // The subtractor and the echo path state both see the masked change, so they agree on whether a
  // gain change happened.
  subtractor_.HandleEchoPathChange(change);
  echo_path_state_.OnEchoPathChange(change);
  // Only a delay adjustment puts the suppression gain back into its initial phase; a gain change
  // alone does not.
  if (change.delay_change != EchoPathChange::DelayAdjustment::kNoChange)
    suppression_gain_.SetInitialPhase(true);
}

// The previous choice for this channel is passed along so the helper can cross-fade when the
// choice flips. It is then stored for the next block.
void EchoRemoverImpl::FormLinearOutput(size_t ch, const SubtractorResult& output,
                                       SampleBlock* e) {
  const bool refined = aec3_internal::ChooseRefinedOutput(output, coarse_output_allowed_);
  aec3_internal::FormLinearOutput(output, refined, refined_output_selected_[ch], e);
  refined_output_selected_[ch] = refined;
}

// Clock drift alone does not count as a change, so it never reaches HandleEchoPathChange.
bool EchoPathChanged(const EchoPathChange& change) {
  return change.gain_change ||
         change.delay_change != EchoPathChange::DelayAdjustment::kNoChange;
}

void EchoRemoverImpl::ProcessCaptureBlock(
    const EchoPathChange& echo_path_change, bool capture_saturated,
    const absl::optional<EchoDelayEstimate>& external_delay,
    const RenderHistoryView& render_buffer, Aec3Block* linear_output, Aec3Block* capture) {
  RTC_DCHECK(capture);
  RTC_DCHECK_EQ((*capture)[0].size(), num_capture_channels_);
  ++blocks_processed_;
  // Set before the echo path change is handled. With the full reset active, a delay change clears
  // the flag again, so this block's subtractor and comfort noise read the capture as unsaturated.
  echo_path_state_.SetCaptureSaturation(capture_saturated);

  if (EchoPathChanged(echo_path_change))
    HandleEchoPathChange(echo_path_change);
  // The decrement comes after HandleEchoPathChange, so the block that sets the holdoff already
  // counts as one of its three.
  if (gain_change_holdoff_ > 0)
    --gain_change_holdoff_;

  // Uses the minimum filter delay from the previous block's Update. Before any update this is the
  // headroom in blocks.
  narrowband_analyzer_.Update(render_buffer,
                              static_cast<size_t>(echo_path_state_.MinFilterDelayBlocks()));

  // True in one block only, and set by the previous block's Update. The subtractor and suppression
  // gain therefore leave the initial phase one block after the state does.
  if (echo_path_state_.LeftInitialStateNow()) {
    subtractor_.ExitInitialState();
    suppression_gain_.SetInitialPhase(false);
  }

  // Only band 0 (the lowest band) of each capture channel goes through the subtractor and the
  // spectra below.
  const std::vector<SampleBlock>& y = (*capture)[0];
  subtractor_.Process(render_buffer, y, narrowband_analyzer_, echo_path_state_.CaptureSaturated(),
                      &subtractor_output_);

  for (size_t ch = 0; ch < num_capture_channels_; ++ch) {
    FormLinearOutput(ch, subtractor_output_[ch], &e_[ch]);
    // Each FFT spans this block and the stored previous one. The store is refreshed only after the
    // FFT, so the next block overlaps with this one.
    fft_.PaddedFft(y[ch], previous_capture_[ch], BlockFft::Window::kSqrtHanning, &Y_[ch]);
    previous_capture_[ch] = y[ch];
    fft_.PaddedFft(e_[ch], previous_linear_output_[ch], BlockFft::Window::kSqrtHanning, &E_[ch]);
    previous_linear_output_[ch] = e_[ch];
    // The linear echo estimate's power is |Y - E|^2 per bin, capture minus linear output. For
    // example, Y = (3, 0) and E = (1, 0) give 4.
    for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
      const float re = Y_[ch].re[k] - E_[ch].re[k];
      const float im = Y_[ch].im[k] - E_[ch].im[k];
      S2_linear_[ch][k] = re * re + im * im;
    }
    PowerSpectrum(Y_[ch], &Y2_[ch]);
    PowerSpectrum(E_[ch], &E2_[ch]);
  }

  // The linear output is optional; when given, band 0 of each channel receives e_.
  if (linear_output) {
    for (size_t ch = 0; ch < num_capture_channels_; ++ch)
      (*linear_output)[0][ch] = e_[ch];
  }

  // Runs after this block's spectra are ready, so the usability and saturation decisions below
  // apply to this very block.
  echo_path_state_.Update(external_delay, subtractor_.FilterFrequencyResponses(),
                          subtractor_.FilterImpulseResponses(), render_buffer, E2_, Y2_,
                          subtractor_output_);

  const std::vector<bool>& linear_outputs_usable = echo_path_state_.LinearOutputsUsable();
  // Each channel suppresses its own linear output only while that channel's linear output is
  // judged usable; otherwise it suppresses the raw capture spectrum.
  for (size_t ch = 0; ch < num_capture_channels_; ++ch)
    suppression_input_[ch] = linear_outputs_usable[ch] ? E_[ch] : Y_[ch];

  // Computed every block, even when the capture output is not used, so the noise estimate keeps
  // tracking.
  comfort_noise_.Compute(echo_path_state_.CaptureSaturated(), Y2_,
                         absl::MakeSpan(low_band_noise_), absl::MakeSpan(high_band_noise_));

  if (capture_output_used_) {
    // Read before ComputeGain runs, so this is the previous block's verdict.
    const bool dominant_nearend = suppression_gain_.NearendDominates();
    residual_echo_estimator_.Estimate(echo_path_state_, render_buffer, S2_linear_, Y2_,
                                      dominant_nearend, absl::MakeSpan(R2_),
                                      absl::MakeSpan(R2_unbounded_));
    const bool linear_usable = echo_path_state_.LinearEstimateUsable();
    // E2_ is clamped in place after Update has consumed it, so the nearend power never exceeds the
    // capture power. For example, E2 of 5 against Y2 of 3 becomes 3.
    if (linear_usable) {
      for (size_t ch = 0; ch < num_capture_channels_; ++ch) {
        for (size_t k = 0; k < kFftLengthBy2Plus1; ++k)
          E2_[ch][k] = std::min(E2_[ch][k], Y2_[ch][k]);
      }
    }
    // With a usable linear estimate, the linear output and |Y - E|^2 serve as nearend and echo.
    // Otherwise, the capture and the residual echo estimate do.
    const std::vector<Spectrum>& nearend = linear_usable ? E2_ : Y2_;
    const std::vector<Spectrum>& echo = linear_usable ? S2_linear_ : R2_;
    const bool clock_drift =
        config_.echo_removal_control.has_clock_drift || echo_path_change.clock_drift;
    for (size_t ch = 0; ch < num_capture_channels_; ++ch)
      noise_spectra_[ch] = comfort_noise_.NoiseSpectrum(ch);
    // ComputeGain overwrites both the high-band gain and the per-bin gains G.
    float high_bands_gain = 1.f;
    Spectrum G;
    // Block(0) is the render block that goes with the current capture block.
    suppression_gain_.ComputeGain(nearend, echo, R2_, R2_unbounded_, noise_spectra_,
                                  narrowband_analyzer_, echo_path_state_,
                                  render_buffer.Block(0), clock_drift, &high_bands_gain, &G);
    // Applies G and the comfort noise to the chosen suppression inputs and writes the result into
    // `capture`.
    suppression_filter_.Apply(low_band_noise_, high_band_noise_, G, high_bands_gain,
                              suppression_input_, capture);
  }

  // Runs every block, whether or not suppression was skipped.
  metrics_.Update(echo_path_state_);
}

}  // namespace

// The only way to create the remover. The returned object is owned by the caller.
std::unique_ptr<EchoRemover> EchoRemover::Create(const EchoCanceller3Config& config,
                                                 int sample_rate_hz, size_t num_render_channels,
                                                 size_t num_capture_channels) {
  return std::make_unique<EchoRemoverImpl>(config, sample_rate_hz, num_render_channels,
                                           num_capture_channels);
}

}  // namespace ovelo
}  // namespace vrtc
