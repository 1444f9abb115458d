// vrtc::ovelo::RenderDelayController: the engine echo canceller's echo path
// delay, in 64-sample blocks, for the render delay buffer to apply; and
// vrtc::ovelo::EchoDelayEstimator, which finds it from the signals.
//
// Per capture block the estimator mixes and decimates the capture, runs the
// matched filter against the decimated render history, aggregates the lags
// and watches the converged peaks for clock drift. After half a second of an
// unchanged estimate the matched filters restart from zero while the lag
// histograms keep their votes, so the returned delay holds. The controller
// holds back increases of up to `hysteresis_limit_blocks` once two estimates
// in a row are converged, and reports usage histograms every 10 s.
//
//   auto controller = vrtc::ovelo::RenderDelayController::Create(config, 48000, 1);
//   absl::optional<vrtc::ovelo::EchoDelayEstimate> delay =
//       controller->EstimateBufferDelay(buffer->DownsampledRender(),
//                                       buffer->CurrentDelay(), capture_block);
//   if (delay) buffer->AlignToDelay(delay->delay);
//
// `config` must have passed ValidateEchoCanceller3Config. One thread.
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_RENDER_DELAY_CONTROLLER_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_RENDER_DELAY_CONTROLLER_H_

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "api/audio/echo_canceller3_config.h"
#include "modules/audio_processing/aec3/aec3_common.h"
#include "modules/audio_processing/aec3/channel_alignment_mixer.h"
#include "modules/audio_processing/aec3/echo_path_delay_search.h"
#include "modules/audio_processing/aec3/lag_histogram_aggregator.h"
#include "modules/audio_processing/aec3/pre_echo_matched_filter.h"
#include "modules/audio_processing/aec3/render_decimator.h"
#include "modules/audio_processing/aec3/render_history.h"

namespace vrtc {
namespace ovelo {

class EchoDelayEstimator {
 public:
  EchoDelayEstimator(const EchoCanceller3Config& config, size_t num_capture_channels);
  EchoDelayEstimator(const EchoDelayEstimator&) = delete;
  EchoDelayEstimator& operator=(const EchoDelayEstimator&) = delete;

  // The delay in band samples (16 kHz).
  absl::optional<EchoDelayEstimate> Estimate(const DownsampledRenderRing& render,
                                             const Aec3Block& capture);
  void Reset(bool include_histograms, bool forget_confidence);
  DelayDriftDetector::Level DriftLevel() const { return drift_detector_.level(); }

  const MatchedFilter& matched_filter() const { return matched_filter_; }
  size_t down_sampling_factor() const { return down_sampling_factor_; }
  size_t subblock_size() const { return subblock_size_; }

 private:
  const size_t down_sampling_factor_;
  const size_t subblock_size_;
  ChannelAlignmentMixer capture_mixer_;
  RenderDecimator decimator_;
  MatchedFilter matched_filter_;
  LagHistogramAggregator aggregator_;
  absl::optional<EchoDelayEstimate> previous_estimate_;
  size_t unchanged_estimate_blocks_ = 0;
  DelayDriftDetector drift_detector_;
  std::array<float, kBlockSize> mixed_;
  std::vector<float> decimated_;
};

// Usage histograms of the delay estimation, every 2500 blocks after the first
// 1250.
class DelayControllerMetrics {
 public:
  // `estimated_delay_samples` in band samples, `buffer_delay_blocks` in blocks.
  void Update(absl::optional<size_t> estimated_delay_samples,
              absl::optional<size_t> buffer_delay_blocks, DelayDriftDetector::Level drift_level);

 private:
  size_t reported_delay_value_ = 0;
  int blocks_with_estimate_ = 0;
  int delay_changes_ = 0;
  int blocks_in_period_ = 0;
  int startup_blocks_ = 0;
  bool in_startup_ = true;
};

class RenderDelayController {
 public:
  // Built; logs the coverage of the matched filters once.
  static std::unique_ptr<RenderDelayController> Create(const EchoCanceller3Config& config,
                                                       int sample_rate_hz,
                                                       size_t num_capture_channels);
  virtual ~RenderDelayController() = default;

  // With `forget_confidence` (an audio path restart) the next estimate must
  // pass the initial threshold again.
  virtual void Reset(bool forget_confidence) = 0;
  virtual void NoteRenderCall() = 0;
  // The delay in blocks; the previous one while no new estimate arrives.
  virtual absl::optional<EchoDelayEstimate> EstimateBufferDelay(
      const DownsampledRenderRing& render, int render_buffer_delay_blocks,
      const Aec3Block& capture) = 0;
  virtual bool ClockDriftDetected() const = 0;
};

namespace aec3_internal {

// `delay_samples` in blocks (whole blocks, rounded down); an increase of at
// most `limit_blocks` over `previous_blocks` is held back, a decrease passes.
size_t BlockDelayWithHysteresis(size_t delay_samples, absl::optional<size_t> previous_blocks,
                                size_t limit_blocks);

}  // namespace aec3_internal
}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_RENDER_DELAY_CONTROLLER_H_
