/*
 * Resamples interleaved audio per channel. Each block is split into one buffer per channel, each
 * buffer runs through its own sinc resampler, and the results are interleaved again.
 * InitializeIfNeeded sizes these buffers and resamplers from the rates, and Resample relies on the
 * block size they imply. Equal rates bypass the resamplers entirely.
 */
#include "common_audio/resampler/push_resampler.h"

#include <string.h>

#include <utility>

#include "common_audio/resampler/push_sinc_resampler.h"

namespace NORVANE_NAMESPACE(vrtc) {

template <typename T>
PushResampler<T>::ChannelResampler::ChannelResampler(size_t source_frames,
                                                     size_t destination_frames)
    : resampler(new PushSincResampler(source_frames, destination_frames)),
      source(source_frames),
      destination(destination_frames) {}

template <typename T>
PushResampler<T>::ChannelResampler::ChannelResampler(ChannelResampler&&) noexcept = default;

template <typename T>
PushResampler<T>::ChannelResampler::~ChannelResampler() = default;

template <typename T>
PushResampler<T>::PushResampler() = default;

template <typename T>
PushResampler<T>::~PushResampler() = default;

template <typename T>
int PushResampler<T>::InitializeIfNeeded(int source_rate_hz, int destination_rate_hz,
                                         size_t num_channels) {
  // An unchanged format keeps the existing resamplers together with their history.
  if (source_rate_hz == source_rate_hz_ && destination_rate_hz == destination_rate_hz_ &&
      num_channels == num_channels_) {
    return 0;
  }
  // Rates below 100 Hz would give zero-length blocks.
  if (source_rate_hz < 100 || destination_rate_hz < 100 || num_channels == 0) return -1;

  source_rate_hz_ = source_rate_hz;
  destination_rate_hz_ = destination_rate_hz;
  num_channels_ = num_channels;

  // One 10 ms block per channel: 44100 Hz gives 441 frames and 16000 Hz gives 160.
  const size_t source_frames = static_cast<size_t>(source_rate_hz / 100);
  const size_t destination_frames = static_cast<size_t>(destination_rate_hz / 100);
  // Any format change discards every channel's resampler, so the history restarts at zero.
  channel_resamplers_.clear();
  channel_resamplers_.reserve(num_channels);
  for (size_t c = 0; c < num_channels; ++c)
    channel_resamplers_.emplace_back(source_frames, destination_frames);
  return 0;
}

template <typename T>
int PushResampler<T>::Resample(const T* source, size_t source_length, T* destination,
                               size_t destination_capacity) {
  // The copy ignores the channel count; it only needs the destination to hold source_length
  // samples.
  if (source_rate_hz_ == destination_rate_hz_) {
    if (destination_capacity < source_length) return -1;
    if (source_length > 0) memcpy(destination, source, source_length * sizeof(T));
    return static_cast<int>(source_length);
  }

  // The sinc resamplers take exactly one block; anything else would read or
  // write past their buffers, so it is refused here rather than trusted.
  const size_t source_frames = static_cast<size_t>(source_rate_hz_ / 100);
  const size_t destination_frames = static_cast<size_t>(destination_rate_hz_ / 100);
  if (source_length != source_frames * num_channels_ ||
      destination_capacity < destination_frames * num_channels_) {
    return -1;
  }

  for (size_t c = 0; c < num_channels_; ++c) {
    T* channel_source = channel_resamplers_[c].source.data();
    // Deinterleaves: frame i of channel c sits at i * num_channels_ + c, so 320 stereo samples
    // give 160 per channel.
    for (size_t i = 0; i < source_frames; ++i) channel_source[i] = source[i * num_channels_ + c];
  }

  size_t written = 0;
  for (ChannelResampler& channel : channel_resamplers_) {
    // Each channel's resampler sees only its own samples, so channels never mix.
    written = channel.resampler->Resample(channel.source.data(), source_frames,
                                          channel.destination.data(), destination_frames);
  }

  for (size_t c = 0; c < num_channels_; ++c) {
    const T* channel_destination = channel_resamplers_[c].destination.data();
    for (size_t i = 0; i < written; ++i)
      destination[i * num_channels_ + c] = channel_destination[i];
  }
  // Counts all channels: stereo 16 kHz to 48 kHz writes 480 frames per channel and returns 960.
  return static_cast<int>(written * num_channels_);
}

// Explicit instantiations for the two sample types that the header declares extern.
template class PushResampler<short>;
template class PushResampler<float>;

}  // namespace vrtc
