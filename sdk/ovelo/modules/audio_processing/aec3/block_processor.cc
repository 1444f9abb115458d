/*
 * Runs echo cancellation one block at a time. InsertRenderBlock feeds the render delay buffer and
 * records the buffer's event. The next ProcessCaptureBlock acts on that event, aligns the buffered
 * render to an estimated or externally reported delay, and then hands both signals to the echo
 * remover. The delay controller exists only when the config does not use an external delay
 * estimator. BlockProcessingMetrics counts render and capture blocks and reports buffering
 * histograms periodically.
 */
#include "modules/audio_processing/aec3/block_processor.h"

#include <utility>

#include "absl/types/optional.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/metrics.h"

namespace vrtc {
namespace ovelo {
namespace {

// At 4 ms per block, 2500 capture blocks is 10 s between metric reports.
constexpr int kMetricsReportingIntervalBlocks = 2500;
// Converts the buffer's delay in blocks to milliseconds; a delay of 10 blocks reports as 40 ms.
constexpr int kBlockDurationMs = 4;

// Categories run 0 to 4. The half-period test is made first, so it wins even when the half is
// small. With half_of_period 75, 80 problems give category 4, not 2. With half 1250, 50 problems
// give 2 and 1300 give 4.
int BufferingProblemCategory(int problems, int half_of_period) {
  if (problems == 0)
    return 0;
  if (problems > half_of_period)
    return 4;
  if (problems > 100)
    return 3;
  if (problems > 10)
    return 2;
  return 1;
}

// Five buckets cover categories 0–4. Nothing is recorded if the factory returns null.
void ReportBufferingCategory(const char* name, int category) {
  if (metrics::RtcHistogram* histogram = metrics::HistogramFactoryGetEnumeration(name, 5))
    histogram->Add(category);
}

class BlockProcessorImpl final : public BlockProcessor {
 public:
  BlockProcessorImpl(const EchoCanceller3Config& config,
                     std::unique_ptr<RenderDelayBuffer> render_delay_buffer,
                     std::unique_ptr<RenderDelayController> delay_controller,
                     std::unique_ptr<EchoRemover> echo_remover)
      : config_(config),
        render_delay_buffer_(std::move(render_delay_buffer)),
        delay_controller_(std::move(delay_controller)),
        echo_remover_(std::move(echo_remover)) {
    // Both parts are always used without null checks, so neither may be missing.
    RTC_DCHECK(render_delay_buffer_);
    RTC_DCHECK(echo_remover_);
    // The controller must be present exactly when the delay is estimated internally.
    // ProcessCaptureBlock dereferences it on that path without checking.
    RTC_DCHECK_EQ(config_.delay.use_external_delay_estimator, delay_controller_ == nullptr);
  }

  void ReportMetrics(EchoMetrics* metrics) const override {
    echo_remover_->ReportMetrics(metrics);
    // Reports the render buffer's current alignment as milliseconds.
    metrics->delay_ms = render_delay_buffer_->CurrentDelay() * kBlockDurationMs;
  }

  void ReportAudioBufferDelay(int delay_ms) override {
    render_delay_buffer_->ReportAudioBufferDelay(delay_ms);
  }

  void ProcessCaptureBlock(bool echo_path_gain_change, bool capture_signal_saturation,
                           Aec3Block* linear_output, Aec3Block* capture) override;

  void InsertRenderBlock(const Aec3Block& render) override {
    // Only the most recent insert's event is kept for the next capture block. A later insert
    // overwrites an earlier one.
    last_render_event_ = render_delay_buffer_->InsertRender(render);
    // Any event other than kNone is counted as an overrun in the metrics.
    metrics_.OnRenderBlock(last_render_event_ != RenderBufferEvent::kNone);
    render_started_ = true;
    if (delay_controller_)
      delay_controller_->NoteRenderCall();
  }

  void SetEchoLeakageDetected(bool leakage_detected) override {
    echo_remover_->SetEchoLeakageDetected(leakage_detected);
  }

  void SetCaptureOutputUsed(bool capture_output_used) override {
    echo_remover_->SetCaptureOutputUsed(capture_output_used);
  }

 private:
  const EchoCanceller3Config config_;
  bool capture_started_ = false;
  bool render_started_ = false;
  const std::unique_ptr<RenderDelayBuffer> render_delay_buffer_;
  const std::unique_ptr<RenderDelayController> delay_controller_;
  const std::unique_ptr<EchoRemover> echo_remover_;
  BlockProcessingMetrics metrics_;
  RenderBufferEvent last_render_event_ = RenderBufferEvent::kNone;
  // Used only to label log messages. It also counts blocks that are skipped.
  size_t capture_block_count_ = 0;
  // Kept across blocks and passed to the echo remover. In external-estimator mode nothing assigns
  // it, so it stays empty.
  absl::optional<EchoDelayEstimate> delay_estimate_;
};

void BlockProcessorImpl::ProcessCaptureBlock(bool echo_path_gain_change,
                                             bool capture_signal_saturation,
                                             Aec3Block* linear_output, Aec3Block* capture) {
  // Counted before the early returns, so skipped blocks still advance the number shown in logs.
  ++capture_block_count_;
  // Without render there is nothing to align to: the block passes as it is
  // and only the buffer's capture-side bookkeeping moves on.
  if (!render_started_) {
    render_delay_buffer_->SkipCaptureProcessing();
    return;
  }
  if (!capture_started_) {
    // Render that piled up before capture began says nothing about the
    // delay: start both from their defaults.
    capture_started_ = true;
    render_delay_buffer_->Reset();
    if (delay_controller_)
      delay_controller_->Reset(true);
  }

  // The change starts with only the gain-change flag. A later step in this block may overwrite
  // delay_change: an overrun sets kBufferFlushed, but a new delay found further down replaces it
  // with kNewDelay.
  EchoPathChange change(echo_path_gain_change, EchoPathChange::DelayAdjustment::kNoChange,
                        /*clock_drift=*/false);
  if (last_render_event_ == RenderBufferEvent::kOverrun) {
    change.delay_change = EchoPathChange::DelayAdjustment::kBufferFlushed;
    if (delay_controller_)
      delay_controller_->Reset(true);
    RTC_LOG(LS_WARNING) << "Reset due to render buffer overrun at block  " << capture_block_count_;
  }
  // Cleared so that one overrun triggers only one reset, even if no render block arrives before
  // the next capture.
  last_render_event_ = RenderBufferEvent::kNone;

  const RenderBufferEvent capture_event = render_delay_buffer_->PrepareCaptureProcessing();
  // An underrun resets the controller with false rather than true. It does not alter the change
  // passed to the echo remover.
  if (capture_event == RenderBufferEvent::kUnderrun && delay_controller_)
    delay_controller_->Reset(false);

  if (config_.delay.use_external_delay_estimator) {
    // Alignment is reapplied on every block. Until the first delay report arrives, the method
    // returns before the echo remover runs, leaving capture and linear_output untouched.
    render_delay_buffer_->AlignToReportedDelay();
    // No echo removal until the audio device has said where the echo is.
    if (!render_delay_buffer_->HasReportedAudioBufferDelay()) {
      metrics_.OnCaptureBlock(false);
      return;
    }
  } else {
    // The estimate uses the downsampled render, the buffer's current delay and the raw capture
    // block.
    delay_estimate_ = delay_controller_->EstimateBufferDelay(
        render_delay_buffer_->DownsampledRender(), render_delay_buffer_->CurrentDelay(), *capture);
    // A new delay is flagged only when an estimate exists and the buffer actually moved its
    // alignment.
    if (delay_estimate_ && render_delay_buffer_->AlignToDelay(delay_estimate_->delay)) {
      if (config_.delay.log_warning_on_delay_changes) {
        RTC_LOG(LS_WARNING) << "Delay changed to " << delay_estimate_->delay << " at block "
                            << capture_block_count_;
      } else {
        RTC_LOG(LS_INFO) << "Delay changed to " << delay_estimate_->delay << " at block "
                         << capture_block_count_;
      }
      change.delay_change = EchoPathChange::DelayAdjustment::kNewDelay;
    }
    // Clock drift is only ever detected on the internal-estimator path.
    change.clock_drift = delay_controller_->ClockDriftDetected();
  }

  // Runs on every block that reaches this point. It receives the possibly empty estimate together
  // with the render as aligned above.
  echo_remover_->ProcessCaptureBlock(change, capture_signal_saturation, delay_estimate_,
                                     render_delay_buffer_->AlignedRender(), linear_output,
                                     capture);
  // A render underrun only resets the delay controller; it is not counted.
  metrics_.OnCaptureBlock(false);
}

}  // namespace

void BlockProcessingMetrics::OnRenderBlock(bool overrun) {
  ++render_blocks_;
  if (overrun)
    ++overruns_;
}

// Once the window fills, both reports are sent and all four counters restart. Underruns are judged
// against a fixed half of 1250. Overruns are judged against half the render blocks seen in the
// window: 2500 render blocks with 12 overruns gives category 2.
void BlockProcessingMetrics::OnCaptureBlock(bool underrun) {
  ++capture_blocks_;
  if (underrun)
    ++underruns_;
  if (capture_blocks_ < kMetricsReportingIntervalBlocks)
    return;
  ReportBufferingCategory("VRTC.Audio.EchoCanceller.RenderUnderruns",
                          BufferingProblemCategory(underruns_, kMetricsReportingIntervalBlocks / 2));
  ReportBufferingCategory("VRTC.Audio.EchoCanceller.RenderOverruns",
                          BufferingProblemCategory(overruns_, render_blocks_ / 2));
  capture_blocks_ = 0;
  underruns_ = 0;
  overruns_ = 0;
  render_blocks_ = 0;
}

// Builds each part for the given rate and channel counts. The controller is created only for
// internal estimation, matching the constructor's check.
std::unique_ptr<BlockProcessor> BlockProcessor::Create(const EchoCanceller3Config& config,
                                                       int sample_rate_hz,
                                                       size_t num_render_channels,
                                                       size_t num_capture_channels) {
  std::unique_ptr<RenderDelayBuffer> render_delay_buffer =
      RenderDelayBuffer::Create(config, sample_rate_hz, num_render_channels);
  std::unique_ptr<RenderDelayController> delay_controller;
  if (!config.delay.use_external_delay_estimator) {
    delay_controller =
        RenderDelayController::Create(config, sample_rate_hz, num_capture_channels);
  }
  std::unique_ptr<EchoRemover> echo_remover =
      EchoRemover::Create(config, sample_rate_hz, num_render_channels, num_capture_channels);
  return Create(config, sample_rate_hz, std::move(render_delay_buffer),
                std::move(delay_controller), std::move(echo_remover));
}

// Takes the parts ready-made, so callers can supply their own implementations of each.
std::unique_ptr<BlockProcessor> BlockProcessor::Create(
    const EchoCanceller3Config& config, int sample_rate_hz,
    std::unique_ptr<RenderDelayBuffer> render_delay_buffer,
    std::unique_ptr<RenderDelayController> delay_controller,
    std::unique_ptr<EchoRemover> echo_remover) {
  // The parts were built for the rate; the processor itself does not need it.
  static_cast<void>(sample_rate_hz);
  return std::make_unique<BlockProcessorImpl>(config,
                                              std::move(render_delay_buffer),
                                              std::move(delay_controller),
                                              std::move(echo_remover));
}

}  // namespace ovelo
}  // namespace vrtc
