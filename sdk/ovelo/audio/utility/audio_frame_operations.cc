/*
 * Mixes one frame into another with 16-bit saturation, spreads mono over more channels in place,
 * and folds interleaved audio to mono or quad to stereo. Add merges the frames' activity and
 * speech-type tags before touching samples.
 */
#include "audio/utility/audio_frame_operations.h"

#include <algorithm>

#include "api/audio/audio_util.h"

namespace vrtc {
namespace ovelo {
namespace {

// Clamps to the 16-bit range, e.g. 30000 + 10000 = 40000 gives 32767.
int16_t SaturatedSum(int16_t a, int16_t b) {
  const int32_t sum = static_cast<int32_t>(a) + b;
  return static_cast<int16_t>(std::min<int32_t>(32767, std::max<int32_t>(-32768, sum)));
}

}  // namespace

void AudioFrameOperations::Add(const AudioFrame& frame_to_add, AudioFrame* result_frame) {
  bool no_previous_data = result_frame->muted();
  // A length change discards the result's samples as well, since they no longer line up with the
  // added frame's.
  if (result_frame->samples_per_channel_ != frame_to_add.samples_per_channel_) {
    result_frame->samples_per_channel_ = frame_to_add.samples_per_channel_;
    no_previous_data = true;
  }
  // Active wins over all; otherwise unknown wins; two passive frames leave the tag passive.
  if (result_frame->vad_activity_ == AudioFrame::kVadActive ||
      frame_to_add.vad_activity_ == AudioFrame::kVadActive) {
    result_frame->vad_activity_ = AudioFrame::kVadActive;
  } else if (result_frame->vad_activity_ == AudioFrame::kVadUnknown ||
             frame_to_add.vad_activity_ == AudioFrame::kVadUnknown) {
    result_frame->vad_activity_ = AudioFrame::kVadUnknown;
  }
  if (result_frame->speech_type_ != frame_to_add.speech_type_) {
    result_frame->speech_type_ = AudioFrame::kUndefined;
  }
  // The result keeps its samples, though its length may already have changed above.
  if (frame_to_add.muted()) return;

  int16_t* result = result_frame->mutable_data();
  const int16_t* added = frame_to_add.data();
  const size_t length = frame_to_add.samples_per_channel_ * frame_to_add.num_channels_;
  if (no_previous_data) {
    std::copy(added, added + length, result);
  } else {
    for (size_t i = 0; i < length; ++i) result[i] = SaturatedSum(result[i], added[i]);
  }
}

void AudioFrameOperations::UpmixChannels(size_t target_number_of_channels, AudioFrame* frame) {
  if (frame->num_channels_ != 1 ||
      frame->samples_per_channel_ * target_number_of_channels > AudioFrame::kMaxDataSizeSamples) {
    return;
  }
  if (!frame->muted()) {
    int16_t* data = frame->mutable_data();
    // From the end, so nothing is overwritten before it is read.
    for (size_t i = frame->samples_per_channel_; i > 0; --i) {
      const int16_t sample = data[i - 1];
      for (size_t j = 0; j < target_number_of_channels; ++j) {
        data[(i - 1) * target_number_of_channels + j] = sample;
      }
    }
  }
  // A muted frame has no samples to spread, so only its channel count changes.
  frame->num_channels_ = target_number_of_channels;
}

void AudioFrameOperations::DownmixChannels(const int16_t* src_audio, size_t src_channels,
                                           size_t samples_per_channel, size_t dst_channels,
                                           int16_t* dst_audio) {
  // Any other pairing writes nothing to dst_audio.
  if (src_channels > 1 && dst_channels == 1) {
    DownmixInterleavedToMono(src_audio, samples_per_channel, static_cast<int>(src_channels),
                             dst_audio);
  } else if (src_channels == 4 && dst_channels == 2) {
    for (size_t i = 0; i < samples_per_channel; ++i) {
      const int16_t* in = src_audio + 4 * i;
      // Widened before summing so two full-scale samples cannot overflow; the shift then halves
      // toward negative infinity, e.g. -3 + 0 gives -2.
      dst_audio[2 * i] = static_cast<int16_t>((static_cast<int32_t>(in[0]) + in[1]) >> 1);
      dst_audio[2 * i + 1] = static_cast<int16_t>((static_cast<int32_t>(in[2]) + in[3]) >> 1);
    }
  }
}

}  // namespace ovelo
}  // namespace vrtc
