/*
 * Processes the echo canceller one block at a time. Render blocks go into the render delay buffer.
 * Each capture block first aligns that buffer, either to the internal delay controller's estimate
 * or to an externally applied delay. It then hands the echo remover an EchoPathChange that records
 * resets and delay jumps. The render and capture calls share the most recent render-buffer event,
 * so an overrun seen while buffering is handled by the next capture block. Counters report render
 * overruns and underruns to histograms once every 2500 counted capture blocks.
 */
#include "modules/audio_processing/aec3/block_processor.h"

#include <utility>

#include "absl/types/optional.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/metrics.h"

namespace vrtc {
namespace {

// 2500 blocks at 4 ms per block, the same factor FillMetrics uses, gives 10 s.
constexpr int kMetricsReportingIntervalBlocks = 2500;  // 10 s

// The categories are: 0 for no events, 1 for 1..10, 2 for 11..100, 3 for above 100 up to the
// bound, and 4 for above the bound. The bound is tested before 100, so with a bound of 50, a count
// of 60 gives 4. With the underrun bound of 1250, a count of 50 gives 2 and 1300 gives 4.
int BufferEventCategory(int events, int bound_for_most) {
  if (events == 0)
    return 0;
  if (events > bound_for_most)
    return 4;
  if (events > 100)
    return 3;
  if (events > 10)
    return 2;
  return 1;
}

class BlockProcessorCounters {
 public:
  void UpdateRender(bool overrun) {
    ++render_calls_;
    if (overrun)
      ++render_overruns_;
  }
  void UpdateCapture(bool underrun) {
    ++capture_block_counter_;
    if (underrun)
      ++render_underruns_;
    if (capture_block_counter_ == kMetricsReportingIntervalBlocks) {
      metrics_reported_ = true;
      const int underrun_category =
          BufferEventCategory(render_underruns_, kMetricsReportingIntervalBlocks / 2);
      // The overrun bound is half of this interval's render calls. For example, 2500 render calls
      // give a bound of 1250.
      const int overrun_category = BufferEventCategory(render_overruns_, render_calls_ / 2);
      // When no histogram is returned, that category goes unreported but the counters are still
      // reset.
      if (MetricsHistogram* h =
              GetEnumerationHistogram("VRTC.Audio.EchoCanceller.RenderUnderruns", 5)) {
        h->Add(underrun_category);
      }
      if (MetricsHistogram* h =
              GetEnumerationHistogram("VRTC.Audio.EchoCanceller.RenderOverruns", 5)) {
        h->Add(overrun_category);
      }
      // Resets every counter so that each report covers exactly one interval.
      render_underruns_ = 0;
      render_overruns_ = 0;
      render_calls_ = 0;
      capture_block_counter_ = 0;
    } else {
      metrics_reported_ = false;
    }
  }

 private:
  int capture_block_counter_ = 0;
  bool metrics_reported_ = false;
  int render_underruns_ = 0;
  int render_overruns_ = 0;
  int render_calls_ = 0;
};

class BlockProcessorImpl final : public BlockProcessor {
 public:
  BlockProcessorImpl(const Aec3Settings& settings,
                     std::unique_ptr<RenderDelayBuffer> render_buffer,
                     std::unique_ptr<RenderDelayController> delay_controller,
                     std::unique_ptr<EchoRemover> echo_remover)
      : settings_(settings),
        render_buffer_(std::move(render_buffer)),
        delay_controller_(std::move(delay_controller)),
        echo_remover_(std::move(echo_remover)) {}

  void FillMetrics(EchoMetrics* metrics) const override {
    echo_remover_->FillMetrics(metrics);
    // Converts blocks to milliseconds at 4 ms per block. For example, 5 blocks give 20 ms.
    metrics->delay_ms = 4 * render_buffer_->CurrentDelayBlocks();
  }
  void SetAudioBufferDelayMs(int delay_ms) override {
    render_buffer_->SetExternalDelayMs(delay_ms);
  }
  void SetEchoLeakageDetected(bool leakage_detected) override {
    echo_remover_->SetEchoLeakageDetected(leakage_detected);
  }

  void BufferRenderBlock(const Aec3Block& render) override {
    // The event is kept until the next capture block, and another render call before then
    // overwrites it.
    render_event_ = render_buffer_->InsertRenderBlock(render);
    counters_.UpdateRender(render_event_ != RenderBufferEvent::kNone);
    // Capture processing does nothing until this first render block has arrived.
    render_properly_started_ = true;
    // The controller is null when the external delay estimator is configured (see Create).
    if (delay_controller_)
      delay_controller_->NoteRenderCall();
  }

  void ProcessCaptureBlock(bool gain_change, bool capture_saturated,
                           Aec3Block* capture) override;

 private:
  const Aec3Settings settings_;
  bool capture_properly_started_ = false;
  bool render_properly_started_ = false;
  std::unique_ptr<RenderDelayBuffer> render_buffer_;
  std::unique_ptr<RenderDelayController> delay_controller_;
  std::unique_ptr<EchoRemover> echo_remover_;
  BlockProcessorCounters counters_;
  RenderBufferEvent render_event_ = RenderBufferEvent::kNone;
  size_t capture_call_counter_ = 0;
  absl::optional<EchoDelayEstimate> estimated_delay_;
};

void BlockProcessorImpl::ProcessCaptureBlock(bool gain_change, bool capture_saturated,
                                             Aec3Block* capture) {
  // This counter also includes calls that return early, so the block numbers in the logs count
  // those calls too.
  ++capture_call_counter_;
  if (!render_properly_started_)
    return;
  // Runs once, on the first capture block after render has started. It resets alignment and, if a
  // controller exists, delay estimation.
  if (!capture_properly_started_) {
    capture_properly_started_ = true;
    render_buffer_->ResetAlignment();
    if (delay_controller_)
      delay_controller_->ResetEstimation(true);
  }

  EchoPathChange change(gain_change, EchoPathChange::DelayAdjustment::kNoChange, false);
  // After an overrun, the remover is told the buffer was flushed, and estimation restarts with
  // true, as at startup.
  if (render_event_ == RenderBufferEvent::kOverrun) {
    change.delay_change = EchoPathChange::DelayAdjustment::kBufferFlushed;
    if (delay_controller_)
      delay_controller_->ResetEstimation(true);
    RTC_LOG(LS_WARNING) << "Reset due to render buffer overrun at block  "
                        << capture_call_counter_;
  }
  // Clears the event so that the same overrun is not handled twice.
  render_event_ = RenderBufferEvent::kNone;

  // PrepareCaptureProcessing runs on every block, even without a controller, because it is
  // evaluated first. An underrun restarts estimation with false.
  if (render_buffer_->PrepareCaptureProcessing() == RenderBufferEvent::kUnderrun &&
      delay_controller_) {
    delay_controller_->ResetEstimation(false);
  }

  bool process = true;
  // The internal estimate is used only when the setting is off and a controller exists. Neither
  // condition changes after construction, so every block takes the same branch.
  if (!settings_.delay.use_external_delay_estimator && delay_controller_) {
    // The estimate is built from the downsampled render history, the current delay, and element 0
    // of the capture block.
    estimated_delay_ = delay_controller_->EstimateDelay(
        render_buffer_->DownsampledHistory(), render_buffer_->CurrentDelayBlocks(),
        (*capture)[0]);
    // A new delay is reported only when there is an estimate and the buffer says it applied it.
    if (estimated_delay_ && render_buffer_->ApplyEstimatedDelay(estimated_delay_->delay)) {
      // The setting chooses whether a delay change is logged as a warning or as info.
      RTC_LOG_V(settings_.delay.log_warning_on_delay_changes ? rtc::LS_WARNING : rtc::LS_INFO)
          << "Delay changed to " << estimated_delay_->delay << " at block "
          << capture_call_counter_;
      change.delay_change = EchoPathChange::DelayAdjustment::kNewDelay;
    }
    change.clock_drift = delay_controller_->HasClockDrift();
  } else {
    // On this path estimated_delay_ is never assigned, so the remover receives an empty estimate.
    // Processing waits until an external delay exists.
    render_buffer_->ApplyExternalDelay();
    process = render_buffer_->HasExternalDelay();
  }

  if (process) {
    echo_remover_->ProcessCaptureBlock(change, capture_saturated, estimated_delay_,
                                       render_buffer_->RenderHistory(), capture);
  }
  // Counts this block toward the 2500-block interval. Blocks that returned early above are not
  // counted.
  counters_.UpdateCapture(/*underrun=*/false);
}

}  // namespace

// The sample rate is ignored. The processor takes ownership of the three parts.
std::unique_ptr<BlockProcessor> BlockProcessor::Create(
    const Aec3Settings& settings, int /*sample_rate_hz*/,
    std::unique_ptr<RenderDelayBuffer> render_buffer,
    std::unique_ptr<RenderDelayController> delay_controller,
    std::unique_ptr<EchoRemover> echo_remover) {
  return std::make_unique<BlockProcessorImpl>(settings, std::move(render_buffer),
                                              std::move(delay_controller),
                                              std::move(echo_remover));
}

std::unique_ptr<BlockProcessor> BlockProcessor::Create(const Aec3Settings& settings,
                                                       int sample_rate_hz,
                                                       size_t num_render_channels,
                                                       size_t num_capture_channels) {
  std::unique_ptr<RenderDelayBuffer> render_buffer =
      RenderDelayBuffer::Create(settings, sample_rate_hz, num_render_channels);
  std::unique_ptr<RenderDelayController> delay_controller;
  // The controller is left null when an external estimator is used, and the processor checks for
  // null at each use.
  if (!settings.delay.use_external_delay_estimator)
    delay_controller = RenderDelayController::Create(settings, sample_rate_hz);
  std::unique_ptr<EchoRemover> echo_remover = EchoRemover::Create(
      settings, sample_rate_hz, num_render_channels, num_capture_channels);
  return Create(settings, sample_rate_hz, std::move(render_buffer), std::move(delay_controller),
                std::move(echo_remover));
}

}  // namespace vrtc
