/*
 * Keeps render blocks, their transforms, their power spectra and a decimated copy in rings that
 * step together on each write and are read a chosen number of blocks behind it. InsertRenderBlock
 * advances every write position and fills the new slots. PrepareCaptureProcessing consumes one
 * block per capture call and reports underrun when no decimated sub-block waits, or overrun when
 * render stays too far ahead. Estimated, external and default delays all become read positions
 * through ApplyTotalDelay. The block ring is written forward; the spectrum, transform and
 * decimated rings are written backward, so older data sits at higher offsets there.
 */
#include "modules/audio_processing/aec3/render_delay_buffer.h"

#include <algorithm>
#include <chrono>

#include "absl/types/optional.h"
#include "modules/audio_processing/aec3/render_decimator.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/run_rate_limited.h"

namespace vrtc {
namespace {

// Loud render blocks needed before a capture call reports render activity; they need not be
// consecutive.
constexpr int kRenderActiveBlocksRequired = 20;
constexpr int64_t kThrottledLogIntervalMs = 2000;

size_t SearchSpanBlocks(const Aec3Settings& settings) {
  // The delay search's whole lag range plus one sub-block of slack.
  return kMatchedFilterAlignmentShiftSubBlocks * settings.delay.num_filters +
         kMatchedFilterWindowSubBlocks + 1;
}

int64_t SteadyNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class RenderDelayBufferImpl final : public RenderDelayBuffer {
 public:
  RenderDelayBufferImpl(const Aec3Settings& settings, int sample_rate_hz,
                        size_t num_render_channels);

  void ResetAlignment() override;
  RenderBufferEvent InsertRenderBlock(const Aec3Block& block) override;
  RenderBufferEvent PrepareCaptureProcessing() override;
  bool ApplyEstimatedDelay(size_t delay) override;
  void ApplyExternalDelay() override;
  int CurrentDelayBlocks() const override;
  // Keeps delay plus the refined filter's partitions inside the ring; the defaults give 287 - 1 -
  // 13 = 273.
  int MaxDelayBlocks() const override {
    return blocks_.size - 1 - static_cast<int>(buffer_headroom_);
  }
  const RenderHistoryView& RenderHistory() const override { return history_; }
  const DownsampledRenderRing& DownsampledHistory() const override { return downsampled_; }
  void SetExternalDelayMs(int delay_ms) override;
  bool HasExternalDelay() const override { return external_delay_.has_value(); }

 private:
  // Unread decimated sub-blocks: the ring is written backward, so read minus write, wrapped modulo
  // size, counts them; right after ResetAlignment this is 1.
  int BlockLatency() const {
    const int latency =
        (downsampled_.size + downsampled_.read - downsampled_.write) % downsampled_.size;
    return latency / static_cast<int>(sub_block_size_);
  }
  void ApplyTotalDelay(int delay);
  void AdvanceReadPositions();
  bool DetectExcessRender();

  const Aec3Settings settings_;
  const rtc::LoggingSeverity delay_log_level_;
  const size_t sub_block_size_;
  RenderBlockRing blocks_;
  RenderSpectrumRing spectra_;
  RenderFftRing ffts_;
  absl::optional<int> current_delay_;
  RenderHistoryView history_;
  DownsampledRenderRing downsampled_;
  RenderDecimator decimator_;
  BlockFft fft_;
  std::vector<float> decimated_;
  const size_t buffer_headroom_;
  bool last_call_was_render_ = false;
  int calls_in_a_row_ = 0;
  int max_calls_in_a_row_ = 1;
  size_t capture_call_counter_ = 0;
  size_t render_call_counter_ = 0;
  bool render_activity_ = false;
  int render_activity_counter_ = 0;
  absl::optional<size_t> external_delay_;
  bool external_delay_verified_after_reset_ = false;
  int min_latency_blocks_ = 0;
  size_t excess_render_counter_ = 0;
  rtc::RateLimitedRuns rate_limited_logs_;
};

// One band per 16 kHz and at least one: 48 kHz gives 3 bands, 8 kHz gives 1.
RenderDelayBufferImpl::RenderDelayBufferImpl(const Aec3Settings& settings, int sample_rate_hz,
                                             size_t num_render_channels)
    : settings_(settings),
      delay_log_level_(settings.delay.log_warning_on_delay_changes ? rtc::LS_WARNING
                                                                   : rtc::LS_INFO),
      sub_block_size_(kBlockSize / settings.delay.down_sampling_factor),
      blocks_(static_cast<int>(RenderRingSizeBlocks(settings)),
              MakeAec3Block(static_cast<size_t>(std::max(1, sample_rate_hz / 16000)),
                            num_render_channels)),
      spectra_(blocks_.size, RenderSpectra(num_render_channels,
                                           std::array<float, kFftLengthBy2Plus1>{})),
      ffts_(blocks_.size, std::vector<ComplexSpectrum>(num_render_channels, ComplexSpectrum{})),
      history_(&blocks_, &spectra_, &ffts_),
      downsampled_(static_cast<int>(DownsampledRenderRingSize(settings)), 0.f),
      decimator_(settings.delay.down_sampling_factor),
      decimated_(kBlockSize / settings.delay.down_sampling_factor),
      buffer_headroom_(settings.filter.refined.partitions) {
  RTC_CHECK_GT(num_render_channels, 0u);
  for (auto& fft : ffts_.buffer) {
    for (auto& channel : fft)
      channel.Clear();
  }
  // Runs last because it needs the sized rings and MaxDelayBlocks.
  ResetAlignment();
}

void RenderDelayBufferImpl::ResetAlignment() {
  last_call_was_render_ = false;
  calls_in_a_row_ = 1;
  min_latency_blocks_ = 0;
  excess_render_counter_ = 0;
  // Puts the decimated read one sub-block ahead of write, leaving one block of latency.
  downsampled_.read = downsampled_.Offset(downsampled_.write, static_cast<int>(sub_block_size_));
  if (external_delay_) {
    // Two blocks less than reported: the reported figure includes buffering
    // that the echo path never shows.
    int target = *external_delay_ <= 2 ? 1 : static_cast<int>(*external_delay_) - 2;
    target = std::min(target, MaxDelayBlocks());
    ApplyTotalDelay(target);
    // With an external report the held delay is known at once, so jitter counting and the mismatch
    // log in ApplyEstimatedDelay are active.
    current_delay_ = CurrentDelayBlocks();
    external_delay_verified_after_reset_ = false;
  } else {
    ApplyTotalDelay(static_cast<int>(settings_.delay.default_delay));
    // No delay is held until the estimator supplies one, so ApplyEstimatedDelay always applies the
    // first estimate.
    current_delay_ = absl::nullopt;
  }
}

void RenderDelayBufferImpl::ApplyTotalDelay(int delay) {
  RTC_LOG_V(delay_log_level_) << "Applying total delay of " << delay << " blocks.";
  // The block ring is written forward, so older blocks are at negative offsets; the spectrum and
  // transform rings are written backward, so the delay is added.
  blocks_.read = blocks_.Offset(blocks_.write, -delay);
  spectra_.read = spectra_.Offset(spectra_.write, delay);
  ffts_.read = ffts_.Offset(ffts_.write, delay);
}

RenderBufferEvent RenderDelayBufferImpl::InsertRenderBlock(const Aec3Block& block) {
  RTC_CHECK_EQ(block.size(), blocks_.buffer[0].size());
  RTC_CHECK_EQ(block[0].size(), blocks_.buffer[0][0].size());
  ++render_call_counter_;
  // API jitter is only tracked once a delay is held.
  if (current_delay_) {
    if (!last_call_was_render_) {
      last_call_was_render_ = true;
      calls_in_a_row_ = 1;
    } else if (++calls_in_a_row_ > max_calls_in_a_row_) {
      max_calls_in_a_row_ = calls_in_a_row_;
      RTC_LOG_V(delay_log_level_) << "New max number api jitter observed at render block "
                                  << render_call_counter_ << ":  " << calls_in_a_row_
                                  << " blocks";
    }
  }

  // Saved before the advance, so the transform below pairs the new block with its predecessor.
  const int previous_write = blocks_.write;
  downsampled_.write = downsampled_.Offset(downsampled_.write, -static_cast<int>(sub_block_size_));
  blocks_.write = blocks_.Inc(blocks_.write);
  spectra_.write = spectra_.Dec(spectra_.write);
  ffts_.write = ffts_.Dec(ffts_.write);
  // Overrun means this write reached unread data; the block is still stored and transformed before
  // the reset below.
  const bool overrun =
      downsampled_.read == downsampled_.write || blocks_.read == blocks_.write;

  // Once set, the flag sticks and counting pauses until the next capture call clears both.
  if (!render_activity_) {
    float energy = 0.f;
    for (float v : block[0][0])
      energy += v * v;
    const float limit = settings_.render_levels.active_render_limit;
    // Only band 0 of channel 0 counts, and the energy must exceed limit² × 64 strictly, so a
    // constant block exactly at the limit adds nothing.
    if (energy > limit * limit * kBlockSize)
      ++render_activity_counter_;
    render_activity_ = render_activity_counter_ >= kRenderActiveBlocksRequired;
  }

  Aec3Block& stored = blocks_.buffer[blocks_.write];
  for (size_t band = 0; band < block.size(); ++band) {
    for (size_t ch = 0; ch < block[band].size(); ++ch)
      stored[band][ch] = block[band][ch];
  }

  decimator_.Decimate(block[0], settings_.delay.downmix_before_delay_estimation,
                      absl::MakeSpan(decimated_));
  // Reversed so the newest sample lands at the lowest index, matching the backward write
  // direction; write + i relies on no sub-block straddling the ring end, and the ring size is a
  // whole number of sub-blocks.
  for (size_t i = 0; i < sub_block_size_; ++i)
    downsampled_.buffer[downsampled_.write + i] = decimated_[sub_block_size_ - 1 - i];

  const Aec3Block& previous = blocks_.buffer[previous_write];
  for (size_t ch = 0; ch < block[0].size(); ++ch) {
    ComplexSpectrum& X = ffts_.buffer[ffts_.write][ch];
    // The transform covers the previous and current blocks with a rectangular window, and its
    // power spectrum fills the matching spectrum slot.
    fft_.PaddedFft(block[0][ch], previous[0][ch], BlockFft::Window::kRectangular, &X);
    X.Spectrum(absl::MakeSpan(spectra_.buffer[spectra_.write][ch]));
  }

  if (overrun) {
    ResetAlignment();
    return RenderBufferEvent::kOverrun;
  }
  return RenderBufferEvent::kNone;
}

bool RenderDelayBufferImpl::DetectExcessRender() {
  const int latency = BlockLatency();
  // Tracks the smallest latency within each detection interval; only a minimum above the allowed
  // excess counts, so render that leads only briefly causes no reset.
  min_latency_blocks_ = std::min(min_latency_blocks_, latency);
  if (++excess_render_counter_ < settings_.buffering.excess_render_detection_interval_blocks)
    return false;
  const bool excess = min_latency_blocks_ >
                      static_cast<int>(settings_.buffering.max_allowed_excess_render_blocks);
  // The next interval's minimum starts from the current latency; after ResetAlignment it starts at
  // 0, so the first interval never flags excess.
  min_latency_blocks_ = latency;
  excess_render_counter_ = 0;
  return excess;
}

RenderBufferEvent RenderDelayBufferImpl::PrepareCaptureProcessing() {
  ++capture_call_counter_;
  if (current_delay_) {
    if (last_call_was_render_) {
      last_call_was_render_ = false;
      calls_in_a_row_ = 1;
    } else if (++calls_in_a_row_ > max_calls_in_a_row_) {
      max_calls_in_a_row_ = calls_in_a_row_;
      // Both capture-side logs share one rate-limiter state with a 2000 ms interval, fed with
      // steady-clock time.
      rtc::RunRateLimited(
          &rate_limited_logs_, kThrottledLogIntervalMs,
          [&] {
            RTC_LOG_V(delay_log_level_)
                << "New max number api jitter observed at capture block "
                << capture_call_counter_ << ":  " << calls_in_a_row_ << " blocks";
          },
          __FILE__, __LINE__, SteadyNowMs());
    }
  }

  RenderBufferEvent event = RenderBufferEvent::kNone;
  if (DetectExcessRender()) {
    RTC_LOG_V(delay_log_level_) << "Excess render blocks detected at block "
                                << capture_call_counter_;
    ResetAlignment();
    event = RenderBufferEvent::kOverrun;
  } else if (downsampled_.read == downsampled_.write) {
    rtc::RunRateLimited(
        &rate_limited_logs_, kThrottledLogIntervalMs,
        [&] {
          RTC_LOG_V(delay_log_level_) << "Render buffer underrun detected at block "
                                      << capture_call_counter_;
        },
        __FILE__, __LINE__, SteadyNowMs());
    // The block rings still advance, moving their read one block closer to the latest render, so
    // the held delay drops by one.
    AdvanceReadPositions();
    if (current_delay_ && *current_delay_ > 0)
      *current_delay_ -= 1;
    event = RenderBufferEvent::kUnderrun;
  } else {
    // Normal path: one decimated sub-block and one block of each ring are consumed.
    downsampled_.read = downsampled_.Offset(downsampled_.read, -static_cast<int>(sub_block_size_));
    AdvanceReadPositions();
  }

  // Published once per capture call, after which the count starts over.
  history_.set_render_activity(render_activity_);
  if (render_activity_) {
    render_activity_counter_ = 0;
    render_activity_ = false;
  }
  return event;
}

void RenderDelayBufferImpl::AdvanceReadPositions() {
  // Stops read from passing write when capture keeps outrunning render.
  if (blocks_.read == blocks_.write)
    return;
  blocks_.read = blocks_.Inc(blocks_.read);
  spectra_.read = spectra_.Dec(spectra_.read);
  ffts_.read = ffts_.Dec(ffts_.read);
}

bool RenderDelayBufferImpl::ApplyEstimatedDelay(size_t delay) {
  // Logs, once per reset, the gap between the first estimate and the delay that ResetAlignment
  // derived from the external report.
  if (!external_delay_verified_after_reset_ && external_delay_ && current_delay_) {
    RTC_LOG_V(delay_log_level_)
        << "Mismatch between first estimated delay after reset and externally reported "
           "audio buffer delay: "
        << static_cast<int>(delay) - *current_delay_ << " blocks";
    external_delay_verified_after_reset_ = true;
  }
  if (current_delay_ && *current_delay_ == static_cast<int>(delay))
    return false;
  current_delay_ = static_cast<int>(delay);
  // Adds the unread latency so that CurrentDelayBlocks reads back `delay`: with latency 1 and
  // delay 5 the total is 6, and 6 - 1 = 5; the total is clamped to [0, MaxDelayBlocks].
  const int total = std::max(
      0, std::min(BlockLatency() + static_cast<int>(delay), MaxDelayBlocks()));
  ApplyTotalDelay(total);
  return true;
}

void RenderDelayBufferImpl::ApplyExternalDelay() {
  if (!external_delay_)
    return;
  // The counters' difference is what render has run ahead; kept within the
  // rings so that a long one-sided stretch cannot wrap the read positions.
  const int64_t total = static_cast<int64_t>(render_call_counter_) -
                        static_cast<int64_t>(capture_call_counter_) +
                        static_cast<int64_t>(*external_delay_);
  ApplyTotalDelay(static_cast<int>(
      std::max<int64_t>(0, std::min<int64_t>(total, MaxDelayBlocks()))));
}

int RenderDelayBufferImpl::CurrentDelayBlocks() const {
  // Distance from write to read in the backward-written spectrum ring, wrapped into [0, size).
  int distance = spectra_.read - spectra_.write;
  if (distance < 0)
    distance += spectra_.size;
  // Subtracting the latency inverts the addition in ApplyEstimatedDelay.
  return distance - BlockLatency();
}

void RenderDelayBufferImpl::SetExternalDelayMs(int delay_ms) {
  if (!external_delay_) {
    RTC_LOG_V(delay_log_level_) << "Receiving a first externally reported audio buffer delay of "
                                << delay_ms << " ms.";
  }
  // 4 ms blocks at every rate; a negative report means no delay at all.
  external_delay_ = static_cast<size_t>(std::max(0, delay_ms) / 4);
}

}  // namespace

size_t DownsampledRenderRingSize(const Aec3Settings& settings) {
  // One sub-block of samples per block of search span: 16 × 273 = 4368 with the defaults.
  return kBlockSize / settings.delay.down_sampling_factor * SearchSpanBlocks(settings);
}

size_t RenderRingSizeBlocks(const Aec3Settings& settings) {
  // MaxDelayBlocks takes the partitions and the extra one back off, leaving the search span as the
  // largest delay.
  return SearchSpanBlocks(settings) + settings.filter.refined.partitions + 1;
}

std::unique_ptr<RenderDelayBuffer> RenderDelayBuffer::Create(const Aec3Settings& settings,
                                                             int sample_rate_hz,
                                                             size_t num_render_channels) {
  return std::make_unique<RenderDelayBufferImpl>(settings, sample_rate_hz, num_render_channels);
}

}  // namespace vrtc
