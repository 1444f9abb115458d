/*
 * Keeps the echo canceller's render history in four rings (time-domain blocks, power spectra,
 * transforms, and a decimated mono copy for the delay estimator) and places their read positions
 * so the aligned view lags the newest render by the chosen delay. InsertRender writes each render
 * block into every ring. PrepareCaptureProcessing, called once per capture block, uses up one
 * decimated sub-block, moves the block reads one step on and reports underrun, overrun or excess
 * render. Reset, AlignToDelay and AlignToReportedDelay set the delay through ApplyTotalDelay. The
 * block ring moves forward while the spectrum and transform rings move backward, so each index
 * step is mirrored.
 */
#include "modules/audio_processing/aec3/render_delay_buffer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "absl/types/optional.h"
#include "modules/audio_processing/aec3/block_fft.h"
#include "modules/audio_processing/aec3/channel_alignment_mixer.h"
#include "modules/audio_processing/aec3/render_decimator.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace ovelo {
namespace {

// Blocks of render above the activity limit before render counts as active.
constexpr size_t kActiveBlocksRequired = 20;
// The delay reported by the device includes buffering the echo path never
// shows; resets start this many blocks earlier.
constexpr int kReportedDelayHeadroomBlocks = 2;
// Reported milliseconds become whole blocks by truncating division in ReportAudioBufferDelay, so
// 40 ms gives 10 blocks and 11 ms gives 2.
constexpr int kMillisecondsPerBlock = 4;

// Span in sub-blocks of the matched filters' lag range plus one window and one extra; with the
// defaults this is 153, which sizes both rings below.
size_t SearchSpanBlocks(const EchoCanceller3Config& config) {
  return kMatchedFilterAlignmentShiftSubBlocks * config.delay.num_filters +
         kMatchedFilterWindowSubBlocks + 1;
}

// A factor of 0 keeps full blocks; with the defaults the sub-block is 16 samples (2448 / 153).
size_t SubBlockSize(const EchoCanceller3Config& config) {
  const size_t factor = config.delay.down_sampling_factor;
  return factor == 0 ? kBlockSize : kBlockSize / factor;
}

class RenderDelayBufferImpl final : public RenderDelayBuffer {
 public:
  RenderDelayBufferImpl(const EchoCanceller3Config& config, int sample_rate_hz,
                        size_t num_render_channels);

  void Reset() override;
  RenderBufferEvent InsertRender(const Aec3Block& block) override;
  RenderBufferEvent PrepareCaptureProcessing() override;
  // Counts the call so AlignToReportedDelay's render-minus-capture difference stays right, but
  // neither counts jitter nor moves any read position.
  void SkipCaptureProcessing() override { ++capture_calls_; }
  bool AlignToDelay(size_t delay) override;
  void AlignToReportedDelay() override;
  int CurrentDelay() const override;
  // With the defaults 167 - 1 - 13 = 153, keeping the refined filter's length in blocks plus one
  // slot beyond the largest delay.
  int MaximumDelay() const override { return block_ring_.size - 1 - headroom_blocks_; }
  RenderHistoryView& AlignedRender() override { return aligned_view_; }
  const DownsampledRenderRing& DownsampledRender() const override { return downsampled_ring_; }
  void ReportAudioBufferDelay(int delay_ms) override;
  bool HasReportedAudioBufferDelay() const override { return reported_buffer_delay_.has_value(); }

 private:
  // Decimated render waiting ahead of the delay estimator's read position.
  int BufferLatency() const {
    // The decimated write moves downward, so read minus write, taken modulo the size, is the count
    // of samples written but not yet used; right after Reset it is one sub-block, giving 1.
    const int latency = (downsampled_ring_.size + downsampled_ring_.read - downsampled_ring_.write) %
                        downsampled_ring_.size;
    return latency / subblock_size_;
  }
  void ApplyTotalDelay(int delay);
  void AdvanceReadPositions();
  bool DetectExcessRender();
  // Render or capture calls in a row above the largest seen so far.
  void CountCall(bool render, int64_t call_number);

  const EchoCanceller3Config config_;
  const float render_gain_;
  const rtc::ovelo::LoggingSeverity delay_log_severity_;
  const int subblock_size_;
  RenderBlockRing block_ring_;
  RenderSpectrumRing spectrum_ring_;
  RenderFftRing fft_ring_;
  absl::optional<int> applied_delay_;
  RenderHistoryView aligned_view_;
  DownsampledRenderRing downsampled_ring_;
  ChannelAlignmentMixer render_downmixer_;
  RenderDecimator decimator_;
  BlockFft fft_;
  std::array<float, kBlockSize> mixed_;
  std::vector<float> decimated_block_;
  // Refined filter length in blocks, taken off the ring size in MaximumDelay.
  const int headroom_blocks_;
  bool last_call_render_ = false;
  int calls_in_a_row_ = 0;
  // Never reset, so only a run longer than any earlier one is logged.
  int max_calls_in_a_row_ = 1;
  int64_t capture_calls_ = 0;
  int64_t render_calls_ = 0;
  bool render_active_ = false;
  size_t active_blocks_ = 0;
  // Reported delay in whole blocks; once set it changes how Reset places the reads.
  absl::optional<int> reported_buffer_delay_;
  // Lets AlignToDelay log the gap between the first estimate after a reset and the reported delay
  // just once.
  bool reported_delay_compared_ = false;
  int lowest_latency_blocks_ = 0;
  size_t excess_check_blocks_ = 0;
};

RenderDelayBufferImpl::RenderDelayBufferImpl(const EchoCanceller3Config& config,
                                             int sample_rate_hz, size_t num_render_channels)
    : config_(config),
      render_gain_(std::pow(10.f, config.render_levels.render_power_gain_db / 20.f)),
      delay_log_severity_(config.delay.log_warning_on_delay_changes ? rtc::ovelo::LS_WARNING
                                                                    : rtc::ovelo::LS_VERBOSE),
      subblock_size_(static_cast<int>(SubBlockSize(config))),
      block_ring_(static_cast<int>(RenderRingSizeBlocks(config)),
                  MakeAec3Block(static_cast<size_t>(std::max(1, sample_rate_hz / 16000)),
                                num_render_channels)),
      spectrum_ring_(block_ring_.size,
                     RenderSpectra(num_render_channels, std::array<float, kFftLengthBy2Plus1>{})),
      fft_ring_(block_ring_.size, std::vector<ComplexSpectrum>(num_render_channels)),
      aligned_view_(&block_ring_, &spectrum_ring_, &fft_ring_),
      downsampled_ring_(static_cast<int>(DownsampledRenderRingSize(config)), 0.f),
      render_downmixer_(num_render_channels, config.delay.render_alignment_mixing),
      decimator_(config.delay.down_sampling_factor),
      decimated_block_(subblock_size_),
      headroom_blocks_(static_cast<int>(config.filter.refined.length_blocks)) {
  RTC_CHECK_GT(num_render_channels, 0u);
  // Slots never written still hold zero transforms when the aligned view reads them.
  for (auto& slot : fft_ring_.buffer) {
    for (auto& X : slot) X.Clear();
  }
  // Sets the first read positions; without it they would not be placed relative to the writes.
  Reset();
}

void RenderDelayBufferImpl::Reset() {
  last_call_render_ = false;
  // Starts the jitter run again but keeps the largest run seen so far.
  calls_in_a_row_ = 1;
  lowest_latency_blocks_ = 0;
  excess_check_blocks_ = 0;
  // One decimated block of latency.
  downsampled_ring_.read = downsampled_ring_.Offset(downsampled_ring_.write, subblock_size_);
  if (reported_buffer_delay_) {
    // Two blocks come off the reported delay, with at least 1: 16 ms gives 4 blocks and then 2,
    // while 11 ms or a negative report gives 1; 5000 ms gives 1248, cut to MaximumDelay.
    int delay = *reported_buffer_delay_ <= kReportedDelayHeadroomBlocks
                    ? 1
                    : *reported_buffer_delay_ - kReportedDelayHeadroomBlocks;
    delay = std::min(delay, MaximumDelay());
    ApplyTotalDelay(delay);
    // The applied total less the one block of decimated latency, e.g. 8 becomes 7.
    applied_delay_ = CurrentDelay();
    reported_delay_compared_ = false;
  } else {
    ApplyTotalDelay(static_cast<int>(config_.delay.default_delay));
    // With no estimate, CountCall stays idle until AlignToDelay sets one.
    applied_delay_ = absl::nullopt;
  }
}

void RenderDelayBufferImpl::ApplyTotalDelay(int delay) {
  RTC_LOG_V(delay_log_severity_) << "Applying total delay of " << delay << " blocks.";
  // The block ring reads `delay` slots behind the write, while the reversed spectrum and transform
  // rings read `delay` slots above it.
  block_ring_.read = block_ring_.Offset(block_ring_.write, -delay);
  spectrum_ring_.read = spectrum_ring_.Offset(spectrum_ring_.write, delay);
  fft_ring_.read = fft_ring_.Offset(fft_ring_.write, delay);
}

void RenderDelayBufferImpl::CountCall(bool render, int64_t call_number) {
  // Jitter is counted only once a delay has been applied.
  if (!applied_delay_) return;
  if (last_call_render_ != render) {
    last_call_render_ = render;
    calls_in_a_row_ = 1;
    return;
  }
  if (++calls_in_a_row_ > max_calls_in_a_row_) {
    max_calls_in_a_row_ = calls_in_a_row_;
    RTC_LOG_V(delay_log_severity_) << "New max number api jitter observed at "
                                   << (render ? "render" : "capture") << " block "
                                   << call_number << ":  " << calls_in_a_row_ << " blocks";
  }
}

RenderBufferEvent RenderDelayBufferImpl::InsertRender(const Aec3Block& block) {
  RTC_DCHECK_EQ(block.size(), block_ring_.buffer[0].size());
  RTC_DCHECK_EQ(block[0].size(), block_ring_.buffer[0][0].size());
  ++render_calls_;
  CountCall(/*render=*/true, render_calls_);

  // Kept before the write moves so the transform below can pair the new block with the one written
  // before it.
  const int previous_write = block_ring_.write;
  downsampled_ring_.write = downsampled_ring_.Offset(downsampled_ring_.write, -subblock_size_);
  block_ring_.write = block_ring_.Inc(block_ring_.write);
  spectrum_ring_.write = spectrum_ring_.Dec(spectrum_ring_.write);
  fft_ring_.write = fft_ring_.Dec(fft_ring_.write);
  // Checked right after the writes advance. Only the decimated and block rings are compared, since
  // the spectrum and transform rings move in step with the block ring.
  const bool overrun =
      downsampled_ring_.read == downsampled_ring_.write || block_ring_.read == block_ring_.write;

  if (!render_active_) {
    float energy = 0.f;
    for (float v : block[0][0]) energy += v * v;
    const float limit = config_.render_levels.active_render_limit;
    // Band 0, channel 0, before the gain: the sum of squares above limit² × kBlockSize means the
    // mean square is above limit². Counts add up across captures until 20 latch activity.
    if (energy > limit * limit * kBlockSize) ++active_blocks_;
    render_active_ = active_blocks_ >= kActiveBlocksRequired;
  }

  Aec3Block& stored = block_ring_.buffer[block_ring_.write];
  for (size_t band = 0; band < block.size(); ++band) {
    for (size_t ch = 0; ch < block[band].size(); ++ch) {
      stored[band][ch] = block[band][ch];
      // A 0 dB gain gives exactly 1, so the samples are copied unchanged; 6 dB scales them by
      // about 1.995.
      if (render_gain_ != 1.f) {
        for (float& v : stored[band][ch]) v *= render_gain_;
      }
    }
  }

  // Channels are mixed into one block, then decimated into subblock_size_ samples for the delay
  // estimator.
  render_downmixer_.ProduceOutput(stored, absl::MakeSpan(mixed_));
  decimator_.Decimate(rtc::ArrayView<const std::array<float, kBlockSize>>(&mixed_, 1),
                      /*downmix=*/false, absl::MakeSpan(decimated_block_));
  // Newest sample at the lowest index; the ring is whole sub-blocks, so this
  // never wraps.
  std::reverse_copy(decimated_block_.begin(), decimated_block_.end(),
                    downsampled_ring_.buffer.begin() + downsampled_ring_.write);

  const Aec3Block& previous = block_ring_.buffer[previous_write];
  for (size_t ch = 0; ch < stored[0].size(); ++ch) {
    ComplexSpectrum& X = fft_ring_.buffer[fft_ring_.write][ch];
    // The rectangular transform covers the new band-0 block padded with the one before it, and its
    // power spectrum goes into the slot of the same index.
    fft_.PaddedFft(stored[0][ch], previous[0][ch], BlockFft::Window::kRectangular, &X);
    X.Spectrum(absl::MakeSpan(spectrum_ring_.buffer[spectrum_ring_.write][ch]));
  }

  // The overrun block is still stored; Reset then places the reads again relative to the new
  // writes.
  if (overrun) {
    Reset();
    return RenderBufferEvent::kOverrun;
  }
  return RenderBufferEvent::kNone;
}

bool RenderDelayBufferImpl::DetectExcessRender() {
  const int latency = BufferLatency();
  lowest_latency_blocks_ = std::min(lowest_latency_blocks_, latency);
  // The lowest latency is tracked over a full interval before any verdict. After a reset it starts
  // at 0, so the first interval can never report excess.
  if (++excess_check_blocks_ < config_.buffering.excess_render_detection_interval_blocks) {
    return false;
  }
  const bool excess =
      lowest_latency_blocks_ > static_cast<int>(config_.buffering.max_allowed_excess_render_blocks);
  // The next interval starts from the current latency, so only render that stayed ahead for a
  // whole interval counts as excess.
  lowest_latency_blocks_ = latency;
  excess_check_blocks_ = 0;
  return excess;
}

RenderBufferEvent RenderDelayBufferImpl::PrepareCaptureProcessing() {
  ++capture_calls_;
  CountCall(/*render=*/false, capture_calls_);

  RenderBufferEvent event = RenderBufferEvent::kNone;
  if (DetectExcessRender()) {
    RTC_LOG_V(delay_log_severity_) << "Excess render blocks detected at block " << capture_calls_;
    Reset();
    event = RenderBufferEvent::kOverrun;
  } else if (downsampled_ring_.read == downsampled_ring_.write) {
    RTC_LOG_V(delay_log_severity_) << "Render buffer underrun detected at block "
                                   << capture_calls_;
    AdvanceReadPositions();
    if (applied_delay_ && *applied_delay_ > 0) --*applied_delay_;
    event = RenderBufferEvent::kUnderrun;
  } else {
    // Uses up one decimated sub-block, dropping BufferLatency by one.
    downsampled_ring_.read = downsampled_ring_.Offset(downsampled_ring_.read, -subblock_size_);
    AdvanceReadPositions();
  }

  // Activity is reported once and then cleared, so the next report needs 20 more active blocks.
  aligned_view_.set_render_activity(render_active_);
  if (render_active_) {
    active_blocks_ = 0;
    render_active_ = false;
  }
  return event;
}

void RenderDelayBufferImpl::AdvanceReadPositions() {
  // Reads never pass the newest written block.
  if (block_ring_.read == block_ring_.write) return;
  block_ring_.read = block_ring_.Inc(block_ring_.read);
  spectrum_ring_.read = spectrum_ring_.Dec(spectrum_ring_.read);
  fft_ring_.read = fft_ring_.Dec(fft_ring_.read);
}

bool RenderDelayBufferImpl::AlignToDelay(size_t delay) {
  const int estimate = static_cast<int>(delay);
  if (!reported_delay_compared_ && reported_buffer_delay_ && applied_delay_) {
    RTC_LOG_V(delay_log_severity_)
        << "Mismatch between first estimated delay after reset and externally reported audio "
           "buffer delay: "
        << estimate - *applied_delay_ << " blocks";
    reported_delay_compared_ = true;
  }
  // Re-applying an unchanged estimate would shift the reads again by any change in BufferLatency,
  // so it is skipped.
  if (applied_delay_ && *applied_delay_ == estimate) return false;
  applied_delay_ = estimate;
  // The decimated backlog is added because CurrentDelay subtracts it: an estimate of 10 with
  // latency 1 applies 11, and CurrentDelay gives 10.
  ApplyTotalDelay(std::max(0, std::min(BufferLatency() + estimate, MaximumDelay())));
  return true;
}

void RenderDelayBufferImpl::AlignToReportedDelay() {
  if (!reported_buffer_delay_) return;
  // Render calls run ahead of capture calls by what the device buffers; a
  // long one-sided stretch could make that any size, so the result is kept
  // within the rings.
  const int64_t delay = render_calls_ - capture_calls_ + *reported_buffer_delay_ -
                        static_cast<int64_t>(config_.delay.delay_headroom_samples / kBlockSize);
  // Computed in 64 bits and clamped before narrowing, so the cast to int stays within range.
  ApplyTotalDelay(static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(delay, MaximumDelay()))));
}

int RenderDelayBufferImpl::CurrentDelay() const {
  // Distance from write to read in the reversed spectrum ring, minus the decimated backlog; the
  // default 5 with latency 1 gives 4.
  int distance = spectrum_ring_.read - spectrum_ring_.write;
  if (distance < 0) distance += spectrum_ring_.size;
  return distance - BufferLatency();
}

void RenderDelayBufferImpl::ReportAudioBufferDelay(int delay_ms) {
  if (!reported_buffer_delay_) {
    RTC_LOG_V(delay_log_severity_) << "Receiving a first externally reported audio buffer delay of "
                                   << delay_ms << " ms.";
  }
  // A report of a few ms or less still starts one block late (see Reset),
  // and every alignment keeps the delay within the rings.
  reported_buffer_delay_ = delay_ms / kMillisecondsPerBlock;
}

}  // namespace

// 16 × 153 = 2448 samples with the defaults.
size_t DownsampledRenderRingSize(const EchoCanceller3Config& config) {
  return SubBlockSize(config) * SearchSpanBlocks(config);
}

// 153 + 13 + 1 = 167 blocks with the defaults.
size_t RenderRingSizeBlocks(const EchoCanceller3Config& config) {
  return SearchSpanBlocks(config) + config.filter.refined.length_blocks + 1;
}

std::unique_ptr<RenderDelayBuffer> RenderDelayBuffer::Create(const EchoCanceller3Config& config,
                                                             int sample_rate_hz,
                                                             size_t num_render_channels) {
  return std::make_unique<RenderDelayBufferImpl>(config, sample_rate_hz, num_render_channels);
}

}  // namespace ovelo
}  // namespace vrtc
