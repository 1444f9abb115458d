// Stateless operations on the 10 ms interleaved 16-bit vrtc::AudioFrame:
// adding frames for mixing, mono up-mix, down-mix to mono (including an
// adaptive stereo-to-mono that keeps phase-inverted and one-sided stereo
// audible), quad-to-stereo, left/right swap, mute with a short fade and
// scaling with saturation. Beside them, UpdateVoiceActivityBits keeps a
// 64-bit history of voiced 200 ms windows.
//
//   vrtc::AudioFrameOps::AddFrames(source, &mix);
//   vrtc::AudioFrameOps::DownmixFrame(1, &frame);
//   vrtc::AudioFrameOps::MuteWithFade(&frame, was_muted, is_muted);
//   vrtc::AudioFrameOps::ScaleSaturated(0.5f, &frame);
#ifndef AUDIO_UTILITY_AUDIO_FRAME_OPERATIONS_H_
#define AUDIO_UTILITY_AUDIO_FRAME_OPERATIONS_H_

#include <cstddef>
#include <cstdint>

#include "api/audio/audio_frame.h"

namespace vrtc {

class AudioFrameOps {
 public:
  // Mixes `frame_to_add` into `result_frame` (same channel count) with
  // saturation. A muted target, or one of another length, takes a copy.
  static void AddFrames(const AudioFrame& frame_to_add, AudioFrame* result_frame);

  // Mono to `target_number_of_channels` copies of each sample, in place;
  // nothing for a frame that is not mono or would not fit.
  static void UpmixMono(size_t target_number_of_channels, AudioFrame* frame);

  // To mono (from any count above 1) or from 4 to 2 channels; anything else
  // is left as it is.
  static void DownmixFrame(size_t target_number_of_channels, AudioFrame* frame);

  // The same on raw interleaved samples into `dst_audio`.
  static void DownmixSamples(const int16_t* src_audio, size_t src_channels,
                             size_t samples_per_channel, size_t dst_channels, int16_t* dst_audio);

  // Stereo to mono choosing, per block, the average, the halved difference
  // (for phase-inverted channels that would cancel) or the one channel that
  // carries sound.
  static void StereoToMonoAdaptive(const int16_t* src_audio, size_t samples_per_channel,
                                   int16_t* dst_audio);

  // 4 channels to 2: each output is the average of a pair. -1 when the frame
  // does not have 4 channels; else 0.
  static int QuadToStereo(AudioFrame* frame);
  static void QuadToStereo(const int16_t* src_audio, size_t samples_per_channel,
                           int16_t* dst_audio);

  // Exchanges left and right of an unmuted stereo frame.
  static void SwapStereo(AudioFrame* frame);

  // Fades the frame out (current muted) or in (previous muted) over at most
  // 128 samples per channel; marks it muted when both are.
  static void MuteWithFade(AudioFrame* frame, bool previous_frame_muted, bool current_frame_muted);

  // Each sample times `scale`, saturated and truncated. Returns 0. A NaN
  // product is fatal.
  static int ScaleSaturated(float scale, AudioFrame* frame);
};

// The name the capture and send paths used first.
using AudioFrameOperations = AudioFrameOps;

// Called once per 10 ms frame, `frame_index` counting frames: counts frames
// whose level is 1..39 dB below full scale and, every 20 frames, sets bit
// (frame_index / 20) mod 64 of `history` when more than 9 of them were voiced.
// Frames above 480 samples per channel are ignored.
void UpdateVoiceActivityBits(size_t samples_per_channel, size_t num_channels,
                             const int16_t* interleaved, uint64_t frame_index, uint64_t* history,
                             int* voiced_counter);

}  // namespace vrtc

#endif  // AUDIO_UTILITY_AUDIO_FRAME_OPERATIONS_H_
