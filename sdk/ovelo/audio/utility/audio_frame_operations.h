// Operations on the audio engine library's frames: mixing one frame into
// another, up-mixing mono, and down-mixing raw interleaved samples.
//
//   vrtc::ovelo::AudioFrameOperations::Add(far_end, &mix);
//   vrtc::ovelo::AudioFrameOperations::UpmixChannels(2, &mono_frame);
//   vrtc::ovelo::AudioFrameOperations::DownmixChannels(quad, 4, 480, 2, stereo);
#ifndef SDK_OVELO_AUDIO_UTILITY_AUDIO_FRAME_OPERATIONS_H_
#define SDK_OVELO_AUDIO_UTILITY_AUDIO_FRAME_OPERATIONS_H_

#include <stddef.h>
#include <stdint.h>

#include "api/audio/audio_frame.h"

namespace vrtc {
namespace ovelo {

class AudioFrameOperations {
 public:
  // Adds `frame_to_add` into `result_frame`, each sum saturated to 16 bits;
  // copies instead when the result was muted or its samples per channel
  // differed (it then takes the added frame's). Voice activity becomes
  // active if either is, else unknown if either is; differing speech types
  // become undefined. A muted `frame_to_add` leaves the samples alone.
  // Channel counts are the caller's to match.
  static void Add(const AudioFrame& frame_to_add, AudioFrame* result_frame);

  // Spreads a mono frame to `target_number_of_channels` identical channels
  // when the result fits the frame; anything else is left as it is.
  static void UpmixChannels(size_t target_number_of_channels, AudioFrame* frame);

  // Many channels to mono (the mean, toward zero) or four to two (pairwise
  // arithmetic halving of the sum); other combinations write nothing.
  static void DownmixChannels(const int16_t* src_audio, size_t src_channels,
                              size_t samples_per_channel, size_t dst_channels,
                              int16_t* dst_audio);
};

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_AUDIO_UTILITY_AUDIO_FRAME_OPERATIONS_H_
