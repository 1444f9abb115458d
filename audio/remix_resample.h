// Converts 10 ms of interleaved audio into the format a destination frame
// asks for: its sample rate and channel count. Fewer channels are mixed down
// before resampling (less to resample), more are mixed up after.
//
//   vrtc::AudioFrame out;
//   out.sample_rate_hz_ = 16000;
//   out.num_channels_ = 1;
//   vrtc::voe::RemixAndResample(device, 441, 2, 44100, &resampler, &out);
#ifndef AUDIO_REMIX_RESAMPLE_H_
#define AUDIO_REMIX_RESAMPLE_H_

#include <stddef.h>
#include <stdint.h>

#include "api/audio/audio_frame.h"
#include "common_audio/resampler/push_resampler.h"

namespace vrtc {
namespace voe {

// `src_data` holds samples_per_channel * num_channels samples. Sets the
// destination's samples per channel and samples; a block that is not 10 ms
// of `sample_rate_hz` leaves 10 ms of silence in the destination format.
void RemixAndResample(const int16_t* src_data, size_t samples_per_channel, size_t num_channels,
                      int sample_rate_hz, PushResampler<int16_t>* resampler,
                      AudioFrame* dst_frame);

// The same from a frame; also copies its timestamp, times and marks.
void RemixAndResample(const AudioFrame& src_frame, PushResampler<int16_t>* resampler,
                      AudioFrame* dst_frame);

}  // namespace voe
}  // namespace vrtc

#endif  // AUDIO_REMIX_RESAMPLE_H_
