/*
 * Estimates the echo path delay for each capture block and turns it into the block delay that the
 * render delay buffer applies. The estimator mixes the capture to one channel and decimates it. It
 * runs the matched filters against the downsampled render and passes the best lag to the histogram
 * aggregator, then scales the result back to band samples. The controller keeps the latest sample
 * estimate across blocks that bring none and converts it to blocks with hysteresis. It also feeds
 * the sample and block delays to the metrics, which emit histograms periodically.
 */
#include "modules/audio_processing/aec3/render_delay_controller.h"

#include <algorithm>

#include "rtc_base/checks.h"
#include "system_wrappers/include/metrics.h"

namespace vrtc {
namespace ovelo {
namespace {

// More than half a second of the same estimate restarts the matched filters.
constexpr size_t kUnchangedBlocksBeforeRestart = 125;
// The period counter also runs during start-up, so the first report comes at block 2500 and covers
// only the 1250 blocks counted after start-up.
constexpr int kMetricsStartupBlocks = 1250;
constexpr int kMetricsPeriodBlocks = 2500;
// Block delays are reported plus this, so small values mean "none".
constexpr size_t kDelayOffsetBlocks = 2;
// 64-sample blocks.
constexpr int kBlockShift = 6;

// A factor of 0 is treated like 1, giving full blocks; factor 4 gives 64 / 4 = 16 decimated
// samples per block.
size_t SubBlockSize(size_t factor) { return factor == 0 ? kBlockSize : kBlockSize / factor; }

// Factor 8 uses its own poor-excitation limit; every other factor uses the general one.
float MinRenderLevel(const EchoCanceller3Config& config) {
  return config.delay.down_sampling_factor == 8
             ? config.render_levels.poor_excitation_render_limit_ds8
             : config.render_levels.poor_excitation_render_limit;
}

class RenderDelayControllerImpl final : public RenderDelayController {
 public:
  RenderDelayControllerImpl(const EchoCanceller3Config& config, size_t num_capture_channels)
      : hysteresis_limit_blocks_(static_cast<int>(config.delay.hysteresis_limit_blocks)),
        estimator_(config, num_capture_channels) {}

  // A plain reset keeps `previous_quality_`, so hysteresis can apply again as soon as a refined
  // estimate follows.
  void Reset(bool forget_confidence) override {
    buffer_delay_ = absl::nullopt;
    estimate_in_samples_ = absl::nullopt;
    estimator_.Reset(/*include_histograms=*/true, forget_confidence);
    if (forget_confidence) previous_quality_ = EchoDelayEstimate::Quality::kCoarse;
  }
  void NoteRenderCall() override {}
  absl::optional<EchoDelayEstimate> EstimateBufferDelay(const DownsampledRenderRing& render,
                                                        int render_buffer_delay_blocks,
                                                        const Aec3Block& capture) override;
  bool ClockDriftDetected() const override {
    return estimator_.DriftLevel() != DelayDriftDetector::Level::kNone;
  }

  const EchoDelayEstimator& estimator() const { return estimator_; }

 private:
  const int hysteresis_limit_blocks_;
  // The delay last returned, in blocks.
  absl::optional<EchoDelayEstimate> buffer_delay_;
  EchoDelayEstimator estimator_;
  DelayControllerMetrics metrics_;
  // The latest estimate in band samples; its counters age on blocks without a new estimate.
  absl::optional<EchoDelayEstimate> estimate_in_samples_;
  EchoDelayEstimate::Quality previous_quality_ = EchoDelayEstimate::Quality::kCoarse;
};

absl::optional<EchoDelayEstimate> RenderDelayControllerImpl::EstimateBufferDelay(
    const DownsampledRenderRing& render, int /*render_buffer_delay_blocks*/,
    const Aec3Block& capture) {
  // nullopt when the aggregator has no estimate for this block.
  const absl::optional<EchoDelayEstimate> e = estimator_.Estimate(render, capture);
  if (e) {
    if (estimate_in_samples_) {
      // The change counter restarts only when the delay differs; an equal delay adds one.
      estimate_in_samples_->blocks_since_last_change =
          e->delay == estimate_in_samples_->delay
              ? estimate_in_samples_->blocks_since_last_change + 1
              : 0;
      estimate_in_samples_->blocks_since_last_update = 0;
      estimate_in_samples_->delay = e->delay;
      estimate_in_samples_->quality = e->quality;
    } else {
      // The first estimate is taken whole, with its own counters.
      estimate_in_samples_ = e;
    }
  } else if (estimate_in_samples_) {
    // Without a new estimate the old one is kept and aged, so the previous delay is returned
    // again.
    ++estimate_in_samples_->blocks_since_last_change;
    ++estimate_in_samples_->blocks_since_last_update;
  }

  if (estimate_in_samples_) {
    // `previous_quality_` still holds the prior estimate's quality here; limit 0 lets any increase
    // through.
    const bool both_converged = previous_quality_ == EchoDelayEstimate::Quality::kRefined &&
                                estimate_in_samples_->quality == EchoDelayEstimate::Quality::kRefined;
    const size_t limit = both_converged ? static_cast<size_t>(hysteresis_limit_blocks_) : 0;
    const size_t block_delay = aec3_internal::BlockDelayWithHysteresis(
        estimate_in_samples_->delay,
        buffer_delay_ ? absl::make_optional(buffer_delay_->delay) : absl::nullopt, limit);
    // All fields come from the sample estimate except the delay, which is replaced by the block
    // value.
    buffer_delay_ = *estimate_in_samples_;
    buffer_delay_->delay = block_delay;
    previous_quality_ = estimate_in_samples_->quality;
  }

  // Called on every block, with nullopt where there is no delay yet.
  metrics_.Update(estimate_in_samples_ ? absl::make_optional(estimate_in_samples_->delay)
                                       : absl::nullopt,
                  buffer_delay_ ? absl::make_optional(buffer_delay_->delay) : absl::nullopt,
                  estimator_.DriftLevel());
  return buffer_delay_;
}

}  // namespace

namespace aec3_internal {

size_t BlockDelayWithHysteresis(size_t delay_samples, absl::optional<size_t> previous_blocks,
                                size_t limit_blocks) {
  // Rounds down: 7 * 64 + 10 = 458 samples gives 7 blocks.
  const size_t block_delay = delay_samples >> kBlockShift;
  // With previous 5 and limit 1, 6 is held at 5; 7 and 4 pass.
  if (previous_blocks && block_delay > *previous_blocks &&
      block_delay <= *previous_blocks + limit_blocks) {
    return *previous_blocks;
  }
  return block_delay;
}

}  // namespace aec3_internal

// The initializers rely on declaration order: `subblock_size_` needs `down_sampling_factor_`, and
// `aggregator_` needs `matched_filter_.MaxLag()`.
EchoDelayEstimator::EchoDelayEstimator(const EchoCanceller3Config& config,
                                       size_t num_capture_channels)
    : down_sampling_factor_(config.delay.down_sampling_factor),
      subblock_size_(SubBlockSize(down_sampling_factor_)),
      capture_mixer_(num_capture_channels, config.delay.capture_alignment_mixing),
      decimator_(down_sampling_factor_),
      matched_filter_(subblock_size_, kMatchedFilterWindowSubBlocks, config.delay.num_filters,
                      kMatchedFilterAlignmentShiftSubBlocks, MinRenderLevel(config),
                      config.delay.delay_estimate_smoothing,
                      config.delay.delay_estimate_smoothing_delay_found,
                      config.delay.delay_candidate_detection_threshold,
                      config.delay.detect_pre_echo, DetectAec3Optimization()),
      aggregator_(matched_filter_.MaxLag(), config.delay),
      decimated_(subblock_size_) {}

absl::optional<EchoDelayEstimate> EchoDelayEstimator::Estimate(const DownsampledRenderRing& render,
                                                               const Aec3Block& capture) {
  // Mixes the capture channels into the single block `mixed_`, then decimates it to
  // `subblock_size_` samples.
  capture_mixer_.ProduceOutput(capture, absl::MakeSpan(mixed_));
  decimator_.Decimate(rtc::ArrayView<const std::array<float, kBlockSize>>(&mixed_, 1),
                      /*downmix=*/false, absl::MakeSpan(decimated_));
  matched_filter_.Update(render, decimated_, aggregator_.ConvergedPeakSeen());
  absl::optional<EchoDelayEstimate> estimate = aggregator_.AddLag(matched_filter_.BestLag());
  // Only refined peaks reach the drift detector.
  if (estimate && estimate->quality == EchoDelayEstimate::Quality::kRefined) {
    drift_detector_.Update(aggregator_.PeakLag());
  }
  // The aggregated lag is in decimated samples; with factor 4, lag 100 becomes 400 band samples.
  if (estimate) estimate->delay *= down_sampling_factor_;
  // A missing estimate on either side resets the count.
  if (previous_estimate_ && estimate && previous_estimate_->delay == estimate->delay) {
    ++unchanged_estimate_blocks_;
  } else {
    unchanged_estimate_blocks_ = 0;
  }
  previous_estimate_ = estimate;
  // Strictly greater, so the restart comes on the 126th consecutive unchanged block; Reset then
  // clears the count and the previous estimate.
  if (unchanged_estimate_blocks_ > kUnchangedBlocksBeforeRestart) {
    // The filters restart from zero; the histograms keep the delay.
    Reset(/*include_histograms=*/false, /*forget_confidence=*/false);
  }
  return estimate;
}

// `forget_confidence` matters only when the histograms are reset.
void EchoDelayEstimator::Reset(bool include_histograms, bool forget_confidence) {
  if (include_histograms) aggregator_.Reset(forget_confidence);
  matched_filter_.Reset(/*clear_profiles=*/include_histograms);
  previous_estimate_ = absl::nullopt;
  unchanged_estimate_blocks_ = 0;
}

void DelayControllerMetrics::Update(absl::optional<size_t> estimated_delay_samples,
                                    absl::optional<size_t> buffer_delay_blocks,
                                    DelayDriftDetector::Level drift_level) {
  ++blocks_in_period_;
  if (in_startup_) {
    if (++startup_blocks_ == kMetricsStartupBlocks) in_startup_ = false;
  } else {
    // 0 stands for no estimate; the offset keeps every real delay at 2 or above, e.g. 640 samples
    // gives 10 + 2 = 12.
    size_t value = 0;
    if (estimated_delay_samples) {
      value = (*estimated_delay_samples >> kBlockShift) + kDelayOffsetBlocks;
      ++blocks_with_estimate_;
    }
    // A move between none and a delay also counts, so the first estimate after start-up is one
    // change.
    if (value != reported_delay_value_) {
      ++delay_changes_;
      reported_delay_value_ = value;
    }
  }
  if (blocks_in_period_ < kMetricsPeriodBlocks) return;

  if (auto* h = metrics::HistogramFactoryGetCountsLinear("VRTC.Audio.EchoCanceller.EchoPathDelay",
                                                         0, 124, 125)) {
    // Halved and capped at 124: 12 is reported as 6.
    h->Add(static_cast<int>(std::min<size_t>(124, reported_delay_value_ >> 1)));
  }
  if (auto* h = metrics::HistogramFactoryGetCountsLinear("VRTC.Audio.EchoCanceller.BufferDelay",
                                                         0, 124, 125)) {
    // A buffer delay of 10 blocks is reported as (10 + 2) / 2 = 6, and no buffer delay as 0.
    h->Add(buffer_delay_blocks
               ? static_cast<int>(
                     std::min<size_t>(124, (*buffer_delay_blocks + kDelayOffsetBlocks) >> 1))
               : 0);
  }
  // Categories: 0 for none, 1 for 1 to 10, 2 for over 10, 3 for over 100, 4 for over half the
  // period. 1250 of 2500 is not over half, so it gives 3.
  int reliability = 1;
  if (blocks_with_estimate_ == 0) {
    reliability = 0;
  } else if (blocks_with_estimate_ > blocks_in_period_ / 2) {
    reliability = 4;
  } else if (blocks_with_estimate_ > 100) {
    reliability = 3;
  } else if (blocks_with_estimate_ > 10) {
    reliability = 2;
  }
  if (auto* h = metrics::HistogramFactoryGetEnumeration(
          "VRTC.Audio.EchoCanceller.ReliableDelayEstimates", 5)) {
    h->Add(reliability);
  }
  // Categories: 0 for none, then 1 to 2, 3 to 5, 6 to 10, and 4 for more.
  int changes = 4;
  if (delay_changes_ == 0) {
    changes = 0;
  } else if (delay_changes_ <= 2) {
    changes = 1;
  } else if (delay_changes_ <= 5) {
    changes = 2;
  } else if (delay_changes_ <= 10) {
    changes = 3;
  }
  if (auto* h =
          metrics::HistogramFactoryGetEnumeration("VRTC.Audio.EchoCanceller.DelayChanges", 5)) {
    h->Add(changes);
  }
  if (auto* h = metrics::HistogramFactoryGetEnumeration("VRTC.Audio.EchoCanceller.Clockdrift", 3)) {
    // Only the drift level of the reporting block is recorded.
    h->Add(static_cast<int>(drift_level));
  }
  // `reported_delay_value_` is not reset, so a change across the period boundary still counts.
  blocks_in_period_ = 0;
  blocks_with_estimate_ = 0;
  delay_changes_ = 0;
}

// `sample_rate_hz` is not used; the coverage is logged once per controller.
std::unique_ptr<RenderDelayController> RenderDelayController::Create(
    const EchoCanceller3Config& config, int /*sample_rate_hz*/, size_t num_capture_channels) {
  auto controller = std::make_unique<RenderDelayControllerImpl>(config, num_capture_channels);
  controller->estimator().matched_filter().LogFilterCoverage(
      /*shift_band_samples=*/0, config.delay.down_sampling_factor);
  return controller;
}

}  // namespace ovelo
}  // namespace vrtc
