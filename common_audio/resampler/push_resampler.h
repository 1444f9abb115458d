// Converts interleaved audio one 10 ms block at a time from one sample rate to
// another, with one sinc resampler per channel. The channel count never
// changes: remixing is the caller's business.
//
//   vrtc::PushResampler<int16_t> resampler;
//   resampler.InitializeIfNeeded(16000, 48000, 2);   // cheap when unchanged
//   int written = resampler.Resample(in, 320, out, 960);   // 960
//
// Callers call InitializeIfNeeded for the block's format before every
// Resample; an unchanged format keeps the filters' history, so consecutive
// blocks join without a seam.
//
// Both shared libraries build this source, each into its own namespace
// (rtc_base/system/library_namespace.h).
#ifndef COMMON_AUDIO_RESAMPLER_PUSH_RESAMPLER_H_
#define COMMON_AUDIO_RESAMPLER_PUSH_RESAMPLER_H_

#include <stddef.h>

#include <memory>
#include <vector>

#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

class PushSincResampler;

template <typename T>
class PushResampler {
 public:
  PushResampler();
  PushResampler(const PushResampler&) = delete;
  PushResampler& operator=(const PushResampler&) = delete;
  virtual ~PushResampler();

  // 0 on success, also when nothing changed; -1 on invalid arguments, which
  // leave the previous format in force.
  int InitializeIfNeeded(int source_rate_hz, int destination_rate_hz, size_t num_channels);

  // Converts one block; lengths and capacity count samples of all channels.
  // Equal rates (also both still 0) copy the source. Returns the samples
  // written, or -1 without writing when the source is not exactly one block
  // of the configured format or the destination is too small.
  int Resample(const T* source, size_t source_length, T* destination,
               size_t destination_capacity);

  int source_rate_hz() const { return source_rate_hz_; }
  int destination_rate_hz() const { return destination_rate_hz_; }
  size_t num_channels() const { return num_channels_; }

 private:
  struct ChannelResampler {
    ChannelResampler(size_t source_frames, size_t destination_frames);
    ChannelResampler(ChannelResampler&&) noexcept;
    ~ChannelResampler();
    std::unique_ptr<PushSincResampler> resampler;
    std::vector<T> source;
    std::vector<T> destination;
  };

  int source_rate_hz_ = 0;
  int destination_rate_hz_ = 0;
  size_t num_channels_ = 0;
  std::vector<ChannelResampler> channel_resamplers_;
};

extern template class PushResampler<short>;
extern template class PushResampler<float>;

}  // namespace vrtc

#endif  // COMMON_AUDIO_RESAMPLER_PUSH_RESAMPLER_H_
