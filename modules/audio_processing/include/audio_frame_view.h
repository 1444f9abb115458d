// A non-owning view of planar audio: one array per channel, all of the same
// length. The processing steps that work on whole frames take one.
//
//   std::vector<float*> channels = {left.data(), right.data()};
//   vrtc::AudioFrameView<float> view(channels.data(), 2, 480);
//   view.channel(1)[0] = 0.0f;
#ifndef MODULES_AUDIO_PROCESSING_INCLUDE_AUDIO_FRAME_VIEW_H_
#define MODULES_AUDIO_PROCESSING_INCLUDE_AUDIO_FRAME_VIEW_H_

#include <cstddef>

#include "rtc_base/array_view.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

template <typename T>
class AudioFrameView {
 public:
  AudioFrameView(T* const* channels, size_t num_channels, size_t samples_per_channel)
      : channels_(channels),
        num_channels_(num_channels),
        samples_per_channel_(samples_per_channel) {}
  // A read-only view of a writable one.
  template <typename U>
  AudioFrameView(const AudioFrameView<U>& other)  // NOLINT: implicit on purpose
      : AudioFrameView(other.data(), other.num_channels(), other.samples_per_channel()) {}

  T* const* data() const { return channels_; }

  size_t num_channels() const { return num_channels_; }
  size_t samples_per_channel() const { return samples_per_channel_; }
  rtc::ArrayView<T> channel(size_t index) const {
    return rtc::ArrayView<T>(channels_[index], samples_per_channel_);
  }

 private:
  T* const* channels_;
  size_t num_channels_;
  size_t samples_per_channel_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_INCLUDE_AUDIO_FRAME_VIEW_H_
