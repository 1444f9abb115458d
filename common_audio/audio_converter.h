// Converts deinterleaved float audio (one array per channel) between channel
// counts and frame lengths: down-mix by averaging, up-mix by copying the first
// channel, and per-channel resampling with the push sinc resampler. A
// converter is fixed to its four sizes at creation.
//
//   std::unique_ptr<vrtc::AudioConverter> converter =
//       vrtc::AudioConverter::Create(2, 480, 1, 160);   // 48 kHz stereo -> 16 kHz mono
//   converter->Convert(src_channels, 2 * 480, dst_channels, 160);
//
// One of the two channel counts must be 1 unless they are equal (fatal).
#ifndef COMMON_AUDIO_AUDIO_CONVERTER_H_
#define COMMON_AUDIO_AUDIO_CONVERTER_H_

#include <cstddef>
#include <memory>

namespace vrtc {

class AudioConverter {
 public:
  static std::unique_ptr<AudioConverter> Create(size_t src_channels, size_t src_frames,
                                                size_t dst_channels, size_t dst_frames);
  virtual ~AudioConverter() = default;
  AudioConverter(const AudioConverter&) = delete;
  AudioConverter& operator=(const AudioConverter&) = delete;

  // `src_size` must be src_channels * src_frames and `dst_capacity` at least
  // dst_channels * dst_frames (fatal checks).
  virtual void Convert(const float* const* src, size_t src_size, float* const* dst,
                       size_t dst_capacity) = 0;

  size_t src_channels() const { return src_channels_; }
  size_t src_frames() const { return src_frames_; }
  size_t dst_channels() const { return dst_channels_; }
  size_t dst_frames() const { return dst_frames_; }

 protected:
  AudioConverter(size_t src_channels, size_t src_frames, size_t dst_channels,
                 size_t dst_frames);
  void CheckSizes(size_t src_size, size_t dst_capacity) const;

 private:
  const size_t src_channels_;
  const size_t src_frames_;
  const size_t dst_channels_;
  const size_t dst_frames_;
};

}  // namespace vrtc

#endif  // COMMON_AUDIO_AUDIO_CONVERTER_H_
