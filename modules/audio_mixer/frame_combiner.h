// vrtc::FrameCombiner sums the frames the mixer picked into one output frame:
// a single frame is copied, two or more are added in float, optionally run
// through the look-ahead limiter, and rounded back to 16 bits with
// saturation.
//
//   vrtc::FrameCombiner combiner(/*use_limiter=*/true);
//   combiner.Combine(frames, /*number_of_channels=*/2, 48000, /*number_of_streams=*/3, &out);
//
// Not thread-safe; the mixer calls it under its lock.
#ifndef MODULES_AUDIO_MIXER_FRAME_COMBINER_H_
#define MODULES_AUDIO_MIXER_FRAME_COMBINER_H_

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <memory>
#include <vector>

#include "api/audio/audio_frame.h"
#include "modules/audio_processing/agc2/limiter.h"

namespace vrtc {

class FrameCombiner {
 public:
  // Channels and samples per channel that the float path sums.
  static constexpr size_t kMaximumNumberOfChannels = 8;
  static constexpr size_t kMaximumChannelSize = 480;

  explicit FrameCombiner(bool use_limiter);
  ~FrameCombiner();
  FrameCombiner(const FrameCombiner&) = delete;
  FrameCombiner& operator=(const FrameCombiner&) = delete;

  // `mix_list` frames are brought to `number_of_channels` (1..8) in place.
  // `number_of_streams` counts every source the mixer holds: with two or
  // more the output is written even when nothing was mixed (zeros), with
  // fewer an empty list leaves the output muted.
  void Combine(const std::vector<AudioFrame*>& mix_list, size_t number_of_channels,
               int sample_rate, size_t number_of_streams, AudioFrame* audio_frame_for_mixing);

 private:
  void LogMixingStats(const std::vector<AudioFrame*>& mix_list, int sample_rate,
                      size_t number_of_streams);

  std::array<std::array<float, kMaximumChannelSize>, kMaximumNumberOfChannels> mixing_buffer_;
  Limiter limiter_;
  const bool use_limiter_;
  uint32_t uma_logging_counter_ = 0;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_MIXER_FRAME_COMBINER_H_
