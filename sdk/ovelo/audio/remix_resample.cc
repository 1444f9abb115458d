#include "audio/remix_resample.h"

#include <array>

#include "api/audio/audio_util.h"
#include "rtc_base/checks.h"

namespace vrtc {
namespace ovelo {
namespace voe {
namespace {

// Quad to stereo: each output channel is the halved sum of one pair.
void DownmixQuadToStereo(const int16_t* src, size_t samples_per_channel, int16_t* dst) {
  for (size_t i = 0; i < samples_per_channel; ++i) {
    dst[2 * i] = static_cast<int16_t>((src[4 * i] + src[4 * i + 1]) >> 1);
    dst[2 * i + 1] = static_cast<int16_t>((src[4 * i + 2] + src[4 * i + 3]) >> 1);
  }
}

}  // namespace

void RemixAndResample(const int16_t* src, size_t samples_per_channel, size_t num_channels,
                      int sample_rate_hz, PushResampler<int16_t>* resampler, AudioFrame* dst_frame) {
  const int16_t* audio = src;
  size_t audio_channels = num_channels;
  std::array<int16_t, AudioFrame::kMaxDataSizeSamples> downmixed;
  if (num_channels > dst_frame->num_channels_) {
    // A block that does not fit the scratch cannot be 10 ms of any format the
    // engine hands in; refuse it rather than write past the buffer.
    RTC_CHECK_LE(samples_per_channel * dst_frame->num_channels_, downmixed.size());
    if (dst_frame->num_channels_ == 1) {
      // The channel average, truncated toward zero.
      ::vrtc::DownmixInterleavedToMono(src, samples_per_channel, static_cast<int>(num_channels),
                                      downmixed.data());
    } else {
      RTC_CHECK(num_channels == 4 && dst_frame->num_channels_ == 2)
          << "no downmix from " << num_channels << " to " << dst_frame->num_channels_ << " channels";
      DownmixQuadToStereo(src, samples_per_channel, downmixed.data());
    }
    audio = downmixed.data();
    audio_channels = dst_frame->num_channels_;
  }

  // Only mono is spread over more channels (both of a stereo frame).
  RTC_CHECK(audio_channels == dst_frame->num_channels_ ||
            (audio_channels == 1 && dst_frame->num_channels_ == 2))
      << "no upmix from " << audio_channels << " to " << dst_frame->num_channels_ << " channels";

  if (resampler->InitializeIfNeeded(sample_rate_hz, dst_frame->sample_rate_hz_, audio_channels) == -1) {
    RTC_FATAL() << "InitializeIfNeeded failed: sample_rate_hz = " << sample_rate_hz
                << ", dst_frame->sample_rate_hz_ = " << dst_frame->sample_rate_hz_
                << ", audio_ptr_num_channels = " << audio_channels;
  }

  const size_t src_length = samples_per_channel * audio_channels;
  int16_t* dst = dst_frame->mutable_data();
  const int out_length = resampler->Resample(audio, src_length, dst, AudioFrame::kMaxDataSizeSamples);
  if (out_length == -1) {
    RTC_FATAL() << "Resample failed: audio_ptr = " << static_cast<const void*>(audio)
                << ", src_length = " << src_length
                << ", dst_frame->mutable_data() = " << static_cast<const void*>(dst);
  }
  dst_frame->samples_per_channel_ = static_cast<size_t>(out_length) / audio_channels;

  if (audio_channels == 1 && dst_frame->num_channels_ == 2) {
    RTC_CHECK_LE(2 * dst_frame->samples_per_channel_, AudioFrame::kMaxDataSizeSamples);
    // Backwards so the mono samples are read before they are overwritten.
    for (size_t i = dst_frame->samples_per_channel_; i-- > 0;) {
      dst[2 * i] = dst[i];
      dst[2 * i + 1] = dst[i];
    }
  }
}

}  // namespace voe
}  // namespace ovelo
}  // namespace vrtc
