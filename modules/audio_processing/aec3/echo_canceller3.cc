/*
 * Implements the echo canceller's thread hand-off and framing. On the render thread,
 * RenderQueueWriter copies each split-band chunk, high-passes band 0 and queues it. On the capture
 * thread, RemoveEcho first drains the queue into render blocks, then cuts the capture chunk into
 * blocks for the block processor and writes the processed blocks back into the same buffer.
 * InspectCapture must run before RemoveEcho for its saturation flag to apply to that chunk;
 * otherwise the previous flag is used.
 */
#include "modules/audio_processing/aec3/echo_canceller3.h"

#include <algorithm>
#include <utility>

#include "modules/audio_processing/audio_buffer.h"
#include "rtc_base/checks.h"

namespace vrtc {
namespace {

using aec3_internal::kBandFrameLength;
using aec3_internal::kSubFrameLength;

constexpr float kSaturationThreshold = 32700.f;

size_t BandCount(int sample_rate_hz) {
  // 16000 gives 1 band, 32000 gives 2 and 48000 gives 3, which matches the three-entry array in
  // RemoveEcho.
  return static_cast<size_t>(sample_rate_hz / 16000);
}

}  // namespace

EchoCanceller3::RenderQueueWriter::RenderQueueWriter(size_t num_bands, size_t num_channels,
                                                     aec3_internal::RenderTransferQueue* queue)
    : num_bands_(num_bands),
      num_channels_(num_channels),
      high_pass_(num_channels),
      item_(aec3_internal::MakeBandFrames(num_bands, num_channels)),
      queue_(queue) {}

void EchoCanceller3::RenderQueueWriter::Insert(const AudioBuffer& render) {
  // A chunk with a different band count is dropped without notice.
  if (render.num_bands() != num_bands_)
    return;
  for (size_t b = 0; b < num_bands_; ++b) {
    const float* const* band = render.split_bands_const(b);
    for (size_t ch = 0; ch < num_channels_; ++ch)
      std::copy(band[ch], band[ch] + kBandFrameLength, item_[b][ch].begin());
  }
  // Only the lowest band is high-passed, with one filter state per channel.
  for (size_t ch = 0; ch < num_channels_; ++ch)
    high_pass_.Process(ch, absl::MakeSpan(item_[0][ch]));
  // A full queue drops the chunk: the capture side has fallen far behind
  // and will see a render overrun.
  queue_->Insert(&item_);
}

// The kill switches are applied to both the stored settings and the block processor's settings.
EchoCanceller3::EchoCanceller3(const Aec3Settings& settings, int sample_rate_hz,
                               size_t num_render_channels, size_t num_capture_channels)
    : EchoCanceller3(ApplyAec3KillSwitches(settings), sample_rate_hz, num_render_channels,
                     num_capture_channels,
                     BlockProcessor::Create(ApplyAec3KillSwitches(settings), sample_rate_hz,
                                            num_render_channels, num_capture_channels)) {}

EchoCanceller3::EchoCanceller3(const Aec3Settings& settings, int sample_rate_hz,
                               size_t num_render_channels, size_t num_capture_channels,
                               std::unique_ptr<BlockProcessor> block_processor)
    : settings_(settings),
      num_bands_(BandCount(sample_rate_hz)),
      num_render_channels_(num_render_channels),
      num_capture_channels_(num_capture_channels),
      output_converter_(num_bands_, num_capture_channels),
      capture_converter_(num_bands_, num_capture_channels),
      render_converter_(num_bands_, num_render_channels),
      render_queue_(num_bands_, num_render_channels),
      block_processor_(std::move(block_processor)),
      render_chunk_(aec3_internal::MakeBandFrames(num_bands_, num_render_channels)),
      render_block_(MakeAec3Block(num_bands_, num_render_channels)),
      capture_block_(MakeAec3Block(num_bands_, num_capture_channels)),
      render_views_(num_bands_, std::vector<float*>(num_render_channels, nullptr)),
      capture_views_(num_bands_, std::vector<float*>(num_capture_channels, nullptr)),
      delay_line_(num_bands_, kBandFrameLength, settings.delay.fixed_capture_delay_samples) {
  // Any other rate aborts.
  RTC_CHECK(sample_rate_hz == 16000 || sample_rate_hz == 32000 || sample_rate_hz == 48000);
  // The writer keeps a pointer to render_queue_, which lives exactly as long as this object.
  render_writer_ =
      std::make_unique<RenderQueueWriter>(num_bands_, num_render_channels, &render_queue_);
}

EchoCanceller3::~EchoCanceller3() = default;

void EchoCanceller3::BufferRenderAudio(AudioBuffer* render) {
  render_writer_->Insert(*render);
}

void EchoCanceller3::InspectCapture(AudioBuffer* capture) {
  saturated_capture_ = false;
  const float* const* channels = capture->channels_const();
  // Stops at the first sample at or beyond ±32700 in any channel.
  for (size_t ch = 0; ch < capture->num_channels() && !saturated_capture_; ++ch) {
    for (size_t k = 0; k < capture->num_frames(); ++k) {
      if (channels[ch][k] >= kSaturationThreshold || channels[ch][k] <= -kSaturationThreshold) {
        saturated_capture_ = true;
        break;
      }
    }
  }
}

void EchoCanceller3::EmptyRenderQueue() {
  // Every queued chunk is turned into render blocks before any capture block is processed. jitter_
  // counts each drained chunk, not each render-thread call.
  while (render_queue_.Remove(&render_chunk_)) {
    jitter_.OnRenderCall();
    // With the header's 160-sample frames and 64-sample blocks, each sub-frame yields one block,
    // and the leftover grows by 16 samples each time. After two chunks 64 samples are left, so the
    // check below gives a third block every second chunk.
    for (size_t sub_frame = 0; sub_frame < 2; ++sub_frame) {
      for (size_t b = 0; b < num_bands_; ++b) {
        for (size_t ch = 0; ch < num_render_channels_; ++ch)
          render_views_[b][ch] = render_chunk_[b][ch].data() + sub_frame * kSubFrameLength;
      }
      render_converter_.InsertSubFrameAndExtractBlock(render_views_, &render_block_);
      block_processor_->BufferRenderBlock(render_block_);
    }
    if (render_converter_.IsBlockAvailable()) {
      render_converter_.ExtractBlock(&render_block_);
      block_processor_->BufferRenderBlock(render_block_);
    }
  }
}

void EchoCanceller3::ProcessCaptureSubFrame(AudioBuffer* capture, size_t sub_frame,
                                            bool level_change) {
  for (size_t b = 0; b < num_bands_; ++b) {
    // The views point into the capture buffer itself, so the output converter writes the processed
    // samples in place.
    float* const* band = capture->split_bands(b);
    for (size_t ch = 0; ch < num_capture_channels_; ++ch)
      capture_views_[b][ch] = band[ch] + sub_frame * kSubFrameLength;
  }
  capture_converter_.InsertSubFrameAndExtractBlock(capture_views_, &capture_block_);
  block_processor_->ProcessCaptureBlock(level_change, saturated_capture_, &capture_block_);
  output_converter_.InsertBlockAndExtractSubFrame(capture_block_, capture_views_);
}

void EchoCanceller3::RemoveEcho(AudioBuffer* capture, bool level_change) {
  RTC_DCHECK_EQ(capture->num_bands(), num_bands_);
  jitter_.OnCaptureCall();
  if (settings_.delay.fixed_capture_delay_samples > 0) {
    // Only the first channel of each band goes through the fixed delay line.
    float* bands[3];
    for (size_t b = 0; b < num_bands_; ++b)
      bands[b] = capture->split_bands(b)[0];
    delay_line_.Delay(bands);
  }
  // Render must be buffered first, so the capture blocks below see all render that has arrived.
  EmptyRenderQueue();
  ProcessCaptureSubFrame(capture, 0, level_change);
  ProcessCaptureSubFrame(capture, 1, level_change);
  // The extra block is processed like the others and held by the output converter to fill later
  // sub-frames.
  if (capture_converter_.IsBlockAvailable()) {
    capture_converter_.ExtractBlock(&capture_block_);
    block_processor_->ProcessCaptureBlock(level_change, saturated_capture_, &capture_block_);
    output_converter_.InsertBlock(capture_block_);
  }
}

EchoControl::Metrics EchoCanceller3::GetEchoMetrics() const {
  Metrics metrics;
  block_processor_->FillMetrics(&metrics);
  return metrics;
}

void EchoCanceller3::SetAudioBufferDelayMs(int delay_ms) {
  block_processor_->SetAudioBufferDelayMs(delay_ms);
}

}  // namespace vrtc
