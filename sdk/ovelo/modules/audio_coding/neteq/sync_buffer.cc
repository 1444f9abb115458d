/*
 * Implements SyncBuffer's fixed-size history on top of AudioMultiVector: appends and zero
 * insertions pop as many samples from the front, so the per-channel size stays constant.
 * next_index_ and dtmf_index_ are moved with the content and kept within [0, Size()], and
 * GetNextAudioInterleaved is the read that advances next_index_.
 */
#include "modules/audio_coding/neteq/sync_buffer.h"

#include <algorithm>

#include "api/audio/audio_frame.h"
#include "rtc_base/checks.h"

namespace vrtc {
namespace ovelo {

SyncBuffer::SyncBuffer(size_t channels, size_t length)
    : vrtc::AudioMultiVector(channels, length), next_index_(length) {}

SyncBuffer::~SyncBuffer() = default;

void SyncBuffer::PushBack(const vrtc::AudioMultiVector& append_this) {
  const size_t samples_added = append_this.Size();
  vrtc::AudioMultiVector::PushBack(append_this);
  PopFront(samples_added);
  // x -= min(x, n) stops at 0 instead of wrapping the unsigned index; with next_index_ 300 and 480
  // samples appended it lands at 0.
  next_index_ -= std::min(next_index_, samples_added);
  dtmf_index_ -= std::min(dtmf_index_, samples_added);
}

void SyncBuffer::InsertZerosAtIndex(size_t length, size_t position) {
  position = std::min(position, Size());
  // Capping length to what lies after position keeps the front pop and the insert equal in size,
  // so position == Size() inserts nothing.
  length = std::min(length, Size() - position);
  PopFront(length);
  // The front is gone: the position may now lie past the end.
  const size_t insert_at = std::min(position, Size());
  for (size_t channel = 0; channel < Channels(); ++channel) {
    channels_[channel]->InsertZerosAt(length, insert_at);
  }
  // Indices at or after the insert point shift with their samples; a dtmf_index_ of 0 means no
  // DTMF and stays 0.
  if (next_index_ >= position) next_index_ = std::min(next_index_ + length, Size());
  if (dtmf_index_ > 0 && dtmf_index_ >= position) {
    dtmf_index_ = std::min(dtmf_index_ + length, Size());
  }
}

void SyncBuffer::ReplaceAtIndex(const vrtc::AudioMultiVector& insert_this, size_t length,
                                size_t position) {
  position = std::min(position, Size());
  length = std::min(length, Size() - position);
  vrtc::AudioMultiVector::OverwriteAt(insert_this, length, position);
}

void SyncBuffer::ReplaceAtIndex(const vrtc::AudioMultiVector& insert_this, size_t position) {
  ReplaceAtIndex(insert_this, insert_this.Size(), position);
}

void SyncBuffer::GetNextAudioInterleaved(size_t requested_len, AudioFrame* output) {
  RTC_DCHECK(output);
  const size_t samples_to_read = std::min(FutureLength(), requested_len);
  output->ResetWithoutMuting();
  const size_t values_read =
      ReadInterleavedFromIndex(next_index_, samples_to_read, output->mutable_data());
  // The read returns interleaved values, so dividing by the channel count gives samples per
  // channel: 400 values in stereo are 200.
  const size_t samples_read = values_read / Channels();
  next_index_ += samples_read;
  output->num_channels_ = Channels();
  output->samples_per_channel_ = samples_read;
}

void SyncBuffer::Flush() {
  Zeros(Size());
  next_index_ = Size();
  end_timestamp_ = 0;
  dtmf_index_ = 0;
}

void SyncBuffer::set_next_index(size_t value) { next_index_ = std::min(value, Size()); }

void SyncBuffer::set_dtmf_index(size_t value) { dtmf_index_ = std::min(value, Size()); }

}  // namespace ovelo
}  // namespace vrtc
