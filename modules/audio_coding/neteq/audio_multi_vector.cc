/*
 * Keeps each channel as its own AudioVector of equal length and runs every operation channel by
 * channel, so Size() and Empty() only need to look at channel 0. Interleaved input is split into
 * per-channel runs through a scratch buffer, and interleaved output is built by reading sample i
 * of each channel in turn; mono skips both steps. The constructors allocate the channel vectors
 * and the destructor deletes them, which is why copying is disabled.
 */
#include "modules/audio_coding/neteq/audio_multi_vector.h"

#include <algorithm>
#include <memory>

namespace vrtc {

// Clamping to at least 1 guarantees that channels_[0] exists for Size(), Empty() and the mono
// paths.
AudioMultiVector::AudioMultiVector(size_t num_channels)
    : num_channels_(std::max<size_t>(num_channels, 1)) {
  for (size_t i = 0; i < num_channels_; ++i) channels_.push_back(new AudioVector);
}

AudioMultiVector::AudioMultiVector(size_t num_channels, size_t initial_size)
    : num_channels_(std::max<size_t>(num_channels, 1)) {
  for (size_t i = 0; i < num_channels_; ++i) channels_.push_back(new AudioVector(initial_size));
}

AudioMultiVector::~AudioMultiVector() {
  for (AudioVector* channel : channels_) delete channel;
}

void AudioMultiVector::Clear() {
  for (AudioVector* channel : channels_) channel->Clear();
}

// Clear followed by Extend gives each channel exactly `length` zeros whatever its previous size,
// so the lengths stay equal.
void AudioMultiVector::Zeros(size_t length) {
  for (AudioVector* channel : channels_) {
    channel->Clear();
    channel->Extend(length);
  }
}

void AudioMultiVector::CopyTo(AudioMultiVector* copy_to) const {
  if (copy_to == nullptr) return;
  for (size_t i = 0; i < num_channels_; ++i) channels_[i]->CopyTo(&(*copy_to)[i]);
}

void AudioMultiVector::PushBackInterleaved(const int16_t* append_this, size_t length) {
  // Mono needs no de-interleaving and no division, so the whole `length` is appended as it is.
  if (num_channels_ == 1) {
    channels_[0]->PushBack(append_this, length);
    return;
  }
  // Integer division drops an incomplete trailing frame: stereo with length 5 gives 2 samples per
  // channel, and the fifth value is never read.
  const size_t length_per_channel = length / num_channels_;
  if (length_per_channel == 0) return;
  std::unique_ptr<int16_t[]> temp_array(new int16_t[length_per_channel]);
  // Each pass gathers one channel's samples, every num_channels_-th value starting at `channel`,
  // into the scratch buffer.
  for (size_t channel = 0; channel < num_channels_; ++channel) {
    for (size_t i = 0; i < length_per_channel; ++i) {
      temp_array[i] = append_this[i * num_channels_ + channel];
    }
    channels_[channel]->PushBack(temp_array.get(), length_per_channel);
  }
}

void AudioMultiVector::PushBack(const AudioMultiVector& append_this) {
  if (num_channels_ != append_this.num_channels_) return;
  for (size_t i = 0; i < num_channels_; ++i) channels_[i]->PushBack(append_this[i]);
}

void AudioMultiVector::PushBackFromIndex(const AudioMultiVector& append_this, size_t index) {
  // An empty source has no last sample to cap the index at; appending
  // nothing is the only sensible reading.
  if (num_channels_ != append_this.num_channels_ || append_this.Empty()) return;
  // The cap keeps at least one sample: with a 10-sample source and index 12, index becomes 9 and
  // only the last sample is appended.
  index = std::min(index, append_this.Size() - 1);
  const size_t length = append_this.Size() - index;
  for (size_t i = 0; i < num_channels_; ++i) {
    channels_[i]->PushBack(append_this[i], length, index);
  }
}

void AudioMultiVector::PopFront(size_t length) {
  for (AudioVector* channel : channels_) channel->PopFront(length);
}

void AudioMultiVector::PopBack(size_t length) {
  for (AudioVector* channel : channels_) channel->PopBack(length);
}

size_t AudioMultiVector::ReadInterleaved(size_t length, int16_t* destination) const {
  return ReadInterleavedFromIndex(0, length, destination);
}

size_t AudioMultiVector::ReadInterleavedFromIndex(size_t start_index, size_t length,
                                                  int16_t* destination) const {
  if (destination == nullptr) return 0;
  // Clipping the start and then the length keeps every read inside the channels: with 5 samples,
  // start 3 and length 4, only 2 samples per channel are read, which is 4 values for stereo.
  start_index = std::min(start_index, Size());
  if (start_index + length > Size()) length = Size() - start_index;
  if (num_channels_ == 1) {
    channels_[0]->CopyTo(length, start_index, destination);
    return length;
  }
  size_t index = 0;
  for (size_t i = 0; i < length; ++i) {
    for (size_t channel = 0; channel < num_channels_; ++channel) {
      destination[index++] = (*this)[channel][i + start_index];
    }
  }
  // `index` counts values, not samples, so it equals length times the channel count.
  return index;
}

size_t AudioMultiVector::ReadInterleavedFromEnd(size_t length, int16_t* destination) const {
  // Clamping first keeps Size() - length from wrapping below zero.
  length = std::min(length, Size());
  return ReadInterleavedFromIndex(Size() - length, length, destination);
}

void AudioMultiVector::OverwriteAt(const AudioMultiVector& insert_this, size_t length,
                                   size_t position) {
  if (num_channels_ != insert_this.num_channels_) return;
  // The cap stops each channel from reading past the end of `insert_this`; a write that reaches
  // past this vector's end makes it longer.
  length = std::min(length, insert_this.Size());
  for (size_t i = 0; i < num_channels_; ++i) {
    channels_[i]->OverwriteAt(insert_this[i], length, position);
  }
}

void AudioMultiVector::CrossFade(const AudioMultiVector& append_this, size_t fade_length) {
  if (num_channels_ != append_this.num_channels_) return;
  // Every channel gets the same fade_length and source length, so the channels stay equally long.
  for (size_t i = 0; i < num_channels_; ++i) channels_[i]->CrossFade(append_this[i], fade_length);
}

size_t AudioMultiVector::Channels() const { return num_channels_; }

size_t AudioMultiVector::Size() const { return channels_[0]->Size(); }

void AudioMultiVector::AssertSize(size_t required_size) {
  // This only grows the channels; a vector that is already `required_size` long or longer is left
  // unchanged.
  if (Size() < required_size) {
    const size_t extend_length = required_size - Size();
    for (AudioVector* channel : channels_) channel->Extend(extend_length);
  }
}

bool AudioMultiVector::Empty() const { return channels_[0]->Empty(); }

void AudioMultiVector::CopyChannel(size_t from_channel, size_t to_channel) {
  channels_[from_channel]->CopyTo(channels_[to_channel]);
}

const AudioVector& AudioMultiVector::operator[](size_t index) const { return *channels_[index]; }

AudioVector& AudioMultiVector::operator[](size_t index) { return *channels_[index]; }

}  // namespace vrtc
