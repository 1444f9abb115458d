/*
 * Implements the front end's helpers. The render queue hands whole BandFrames from the render
 * thread to the capture thread by swapping them with the caller's. The two converters re-cut
 * sub-frames into blocks and back, carrying the remainder per band and channel between calls.
 * CaptureDelayLine delays bands through swap rings. CallJitterStatistics measures runs of
 * same-kind calls and reports them to histograms.
 */
#include "modules/audio_processing/aec3/internal/echo_canceller3_parts.h"

#include <algorithm>
#include <utility>

#include "rtc_base/system/library_namespace.h"
#include "system_wrappers/include/metrics.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace aec3_internal {

// Every slot is preallocated in full shape, so swaps hand the caller buffers that are already
// sized.
RenderTransferQueue::RenderTransferQueue(size_t num_bands, size_t num_channels)
    : slots_(kRenderQueueLength, MakeBandFrames(num_bands, num_channels)) {}

bool RenderTransferQueue::Insert(BandFrames* item) {
  if (count_.load(std::memory_order_acquire) == slots_.size())
    return false;
  // The caller receives the slot's old contents as its next buffer; the count is raised only after
  // the swap, publishing the item.
  std::swap(*item, slots_[write_]);
  write_ = write_ + 1 < slots_.size() ? write_ + 1 : 0;
  count_.fetch_add(1, std::memory_order_acq_rel);
  return true;
}

bool RenderTransferQueue::Remove(BandFrames* item) {
  if (count_.load(std::memory_order_acquire) == 0)
    return false;
  // The caller's buffer goes into the slot for the producer to reuse; the decrement after the swap
  // releases the slot.
  std::swap(*item, slots_[read_]);
  read_ = read_ + 1 < slots_.size() ? read_ + 1 : 0;
  count_.fetch_sub(1, std::memory_order_acq_rel);
  return true;
}

FrameToBlockConverter::FrameToBlockConverter(size_t num_bands, size_t num_channels)
    : buffer_(num_bands, std::vector<std::vector<float>>(num_channels)) {
  for (auto& band : buffer_) {
    for (auto& channel : band)
      channel.reserve(kBlockSize);
  }
}

// With r samples buffered, the block takes those r plus 64-r from the sub-frame, and 16+r are
// kept: r runs 0, 16, 32, 48, 64, so four sub-frames give four blocks here and a fifth via
// ExtractBlock, which must drain the full buffer before the next call.
void FrameToBlockConverter::InsertSubFrameAndExtractBlock(
    const std::vector<std::vector<float*>>& sub_frame, Aec3Block* block) {
  for (size_t b = 0; b < buffer_.size(); ++b) {
    for (size_t ch = 0; ch < buffer_[b].size(); ++ch) {
      std::vector<float>& buffered = buffer_[b][ch];
      const float* in = sub_frame[b][ch];
      const size_t from_buffer = buffered.size();
      const size_t from_sub_frame = kBlockSize - from_buffer;
      std::copy(buffered.begin(), buffered.end(), (*block)[b][ch].begin());
      std::copy(in, in + from_sub_frame, (*block)[b][ch].begin() + from_buffer);
      buffered.assign(in + from_sub_frame, in + kSubFrameLength);
    }
  }
}

// Copies whatever is buffered and empties the buffer; a whole block only when IsBlockAvailable is
// true.
void FrameToBlockConverter::ExtractBlock(Aec3Block* block) {
  for (size_t b = 0; b < buffer_.size(); ++b) {
    for (size_t ch = 0; ch < buffer_[b].size(); ++ch) {
      std::copy(buffer_[b][ch].begin(), buffer_[b][ch].end(), (*block)[b][ch].begin());
      buffer_[b][ch].clear();
    }
  }
}

// Starting with a full block of zeros makes the first sub-frames that latency.
BlockToFrameConverter::BlockToFrameConverter(size_t num_bands, size_t num_channels)
    : buffer_(num_bands,
              std::vector<std::vector<float>>(num_channels, std::vector<float>(kBlockSize, 0.f))) {
  for (auto& band : buffer_) {
    for (auto& channel : band)
      channel.reserve(kBlockSize);
  }
}

// With r buffered, the sub-frame takes r plus 80-r from the block and keeps r-16: r runs 64, 48,
// 32, 16, 0. At 0 this method would need 80 block samples, so InsertBlock has to refill the buffer
// first.
void BlockToFrameConverter::InsertBlockAndExtractSubFrame(
    const Aec3Block& block, const std::vector<std::vector<float*>>& sub_frame) {
  for (size_t b = 0; b < buffer_.size(); ++b) {
    for (size_t ch = 0; ch < buffer_[b].size(); ++ch) {
      std::vector<float>& buffered = buffer_[b][ch];
      float* out = sub_frame[b][ch];
      const size_t from_buffer = buffered.size();
      const size_t from_block = kSubFrameLength - from_buffer;
      std::copy(buffered.begin(), buffered.end(), out);
      std::copy(block[b][ch].begin(), block[b][ch].begin() + from_block, out + from_buffer);
      buffered.assign(block[b][ch].begin() + from_block, block[b][ch].end());
    }
  }
}

// Replaces the buffer outright, discarding anything still in it.
void BlockToFrameConverter::InsertBlock(const Aec3Block& block) {
  for (size_t b = 0; b < buffer_.size(); ++b) {
    for (size_t ch = 0; ch < buffer_[b].size(); ++ch)
      buffer_[b][ch].assign(block[b][ch].begin(), block[b][ch].end());
  }
}

CaptureDelayLine::CaptureDelayLine(size_t num_bands, size_t frame_length, size_t delay_samples)
    : frame_length_(frame_length), rings_(num_bands, std::vector<float>(delay_samples, 0.f)) {}

// Swapping each sample with its ring slot outputs the sample from delay_samples earlier and stores
// the new one; with delay 2 the frame a b c d leaves as 0 0 a b, with c and d kept.
void CaptureDelayLine::Delay(float* const* bands) {
  // No delay: the frame passes untouched (the rings are empty).
  if (rings_.empty() || rings_[0].empty())
    return;
  size_t i = position_;
  for (size_t b = 0; b < rings_.size(); ++b) {
    std::vector<float>& ring = rings_[b];
    // Every band starts at the same position and advances equally, so the last band's end position
    // serves all of them.
    i = position_;
    for (size_t k = 0; k < frame_length_; ++k) {
      std::swap(bands[b][k], ring[i]);
      i = i + 1 < ring.size() ? i + 1 : 0;
    }
  }
  position_ = i;
}

// The initial max 0 and min INT_MAX make the first run set both.
void CallJitterStatistics::Run::Update(int n) {
  max = std::max(max, n);
  min = std::min(min, n);
}

// A render run ending a capture run records that capture run, but only once the pattern has been
// observed.
void CallJitterStatistics::OnRenderCall() {
  if (!last_call_was_render_) {
    if (proper_pattern_observed_)
      capture_.Update(calls_in_a_row_);
    calls_in_a_row_ = 0;
  }
  ++calls_in_a_row_;
  last_call_was_render_ = true;
}

void CallJitterStatistics::OnCaptureCall() {
  if (last_call_was_render_) {
    if (proper_pattern_observed_)
      render_.Update(calls_in_a_row_);
    calls_in_a_row_ = 0;
    // The render run that completes the first render-to-capture transition is not recorded; runs
    // count from here on.
    proper_pattern_observed_ = true;
  }
  ++calls_in_a_row_;
  last_call_was_render_ = false;
  // Counts capture calls only after the pattern is observed; the 1000th triggers a report.
  if (proper_pattern_observed_ && ++chunks_since_report_ == 1000)
    Report();
}

void CallJitterStatistics::Report() {
  // A kind with no recorded run reports max 0 and min INT_MAX, which the clamp below turns into
  // 50.
  const int values[4] = {render_.max, render_.min, capture_.max, capture_.min};
  const char* const names[4] = {"VRTC.Audio.EchoCanceller.MaxRenderJitter",
                                "VRTC.Audio.EchoCanceller.MinRenderJitter",
                                "VRTC.Audio.EchoCanceller.MaxCaptureJitter",
                                "VRTC.Audio.EchoCanceller.MinCaptureJitter"};
  for (int i = 0; i < 4; ++i) {
    // Values are clamped into the histogram's 1–50 range; a null histogram skips that value.
    if (MetricsHistogram* h = GetCountsHistogram(names[i], 1, 50, 50))
      h->Add(std::min(values[i], 50));
  }
  ++reports_;
  render_ = Run();
  capture_ = Run();
  calls_in_a_row_ = 0;
  chunks_since_report_ = 0;
  last_call_was_render_ = false;
  // Clearing the pattern flag makes the next window again discard runs until a render-to-capture
  // transition.
  proper_pattern_observed_ = false;
}

}  // namespace aec3_internal
}  // namespace vrtc
