// vrtc::ChannelStore: one block of planar samples seen both as bands of
// channels and as channels of bands, the storage behind vrtc::AudioBuffer.
//
//   vrtc::ChannelStore<float> store(/*frames=*/480, /*channels=*/2, /*bands=*/3);
//   float* const* low_band = store.bands(0);      // channel pointers of band 0
//   float* const* left = store.channel_bands(0);  // band pointers of channel 0
#ifndef MODULES_AUDIO_PROCESSING_INTERNAL_CHANNEL_STORE_H_
#define MODULES_AUDIO_PROCESSING_INTERNAL_CHANNEL_STORE_H_

#include <cstddef>
#include <memory>
#include <vector>

#include "rtc_base/checks.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

template <typename T>
class ChannelStore {
 public:
  ChannelStore(size_t num_frames, size_t num_channels, size_t num_bands = 1)
      : data_(new T[num_frames * num_channels]()),
        channels_by_band_(num_channels * num_bands),
        bands_by_channel_(num_channels * num_bands),
        num_frames_(num_frames),
        num_frames_per_band_(num_bands == 0 ? 0 : num_frames / num_bands),
        num_allocated_channels_(num_channels),
        num_channels_(num_channels),
        num_bands_(num_bands) {
    for (size_t c = 0; c < num_channels; ++c) {
      for (size_t b = 0; b < num_bands; ++b) {
        T* band = &data_[c * num_frames + b * num_frames_per_band_];
        channels_by_band_[b * num_channels + c] = band;
        bands_by_channel_[c * num_bands + b] = band;
      }
    }
  }
  ChannelStore(const ChannelStore&) = delete;
  ChannelStore& operator=(const ChannelStore&) = delete;

  // The channels in use of band `band`; band 0 of a one-band store is the
  // full band.
  T* const* bands(size_t band) { return &channels_by_band_[band * num_allocated_channels_]; }
  const T* const* bands(size_t band) const {
    return &channels_by_band_[band * num_allocated_channels_];
  }
  T* const* channels() { return bands(0); }
  const T* const* channels() const { return bands(0); }
  // The bands of channel `channel`.
  T* const* channel_bands(size_t channel) { return &bands_by_channel_[channel * num_bands_]; }
  const T* const* channel_bands(size_t channel) const {
    return &bands_by_channel_[channel * num_bands_];
  }

  size_t num_frames() const { return num_frames_; }
  size_t num_frames_per_band() const { return num_frames_per_band_; }
  size_t num_channels() const { return num_channels_; }
  size_t num_allocated_channels() const { return num_allocated_channels_; }
  size_t num_bands() const { return num_bands_; }

  void set_num_channels(size_t num_channels) {
    RTC_CHECK_LE(num_channels, num_allocated_channels_);
    num_channels_ = num_channels;
  }

 private:
  std::unique_ptr<T[]> data_;
  std::vector<T*> channels_by_band_;
  std::vector<T*> bands_by_channel_;
  const size_t num_frames_;
  const size_t num_frames_per_band_;
  const size_t num_allocated_channels_;
  size_t num_channels_;
  const size_t num_bands_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_INTERNAL_CHANNEL_STORE_H_
