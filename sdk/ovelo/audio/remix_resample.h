// RemixAndResample: brings one block of interleaved 16-bit audio to the sample
// rate and channel count a destination frame asks for. More source channels
// than the frame's are mixed down first (mono: the channel average; four
// channels to two: each pair summed and halved), then the block is
// resampled, then mono is copied into both channels of a stereo frame.
// Unlike the SDK's conversion there is no adaptive stereo switching.
//
//   vrtc::ovelo::AudioFrame frame;
//   frame.sample_rate_hz_ = 48000;
//   frame.num_channels_ = 1;
//   vrtc::ovelo::PushResampler<int16_t> resampler;
//   vrtc::ovelo::voe::RemixAndResample(capture, 441, 2, 44100, &resampler, &frame);
//   // frame.samples_per_channel_ == 480
//
// A format the resampler refuses is fatal: every caller hands 10 ms blocks
// it has already checked.
#ifndef SDK_OVELO_AUDIO_REMIX_RESAMPLE_H_
#define SDK_OVELO_AUDIO_REMIX_RESAMPLE_H_

#include <stddef.h>
#include <stdint.h>

#include "api/audio/audio_frame.h"
#include "common_audio/resampler/push_resampler.h"

namespace vrtc {
namespace ovelo {
namespace voe {

// `src` holds samples_per_channel × num_channels samples. Sets the frame's
// samples and samples per channel; its rate and channel count are set
// beforehand and kept.
void RemixAndResample(const int16_t* src, size_t samples_per_channel, size_t num_channels,
                      int sample_rate_hz, PushResampler<int16_t>* resampler, AudioFrame* dst_frame);

}  // namespace voe
}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_AUDIO_REMIX_RESAMPLE_H_
