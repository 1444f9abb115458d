/*
 * Converts one interleaved 16-bit block to the rate and channel count already set in the
 * destination frame. The raw-pointer overload mixes down before resampling, resamples with the
 * caller's PushResampler, which carries state from call to call, and duplicates channels
 * afterwards. The frame overload calls it and then copies the source's timestamp, times, speech
 * type and VAD mark.
 */
#include "audio/remix_resample.h"

#include <string.h>

#include "audio/utility/audio_frame_operations.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace voe {

void RemixAndResample(const int16_t* src_data, size_t samples_per_channel, size_t num_channels,
                      int sample_rate_hz, PushResampler<int16_t>* resampler,
                      AudioFrame* dst_frame) {
  const size_t dst_channels = dst_frame->num_channels_;
  // Zero channels on either side stop the process, because the output count is later divided by
  // the channel count.
  RTC_CHECK(num_channels >= 1 && dst_channels >= 1) << "RemixAndResample without channels";
  const int16_t* audio_ptr = src_data;
  size_t audio_ptr_num_channels = num_channels;
  int16_t downmixed[AudioFrame::kMaxDataSizeSamples];

  // Mixing down first saves resampling channels that go anyway. Four
  // channels go to stereo in pairs; any other reduction goes through mono
  // and is spread again below.
  if (num_channels > dst_channels && samples_per_channel <= AudioFrame::kMaxDataSizeSamples / 2) {
    // The size limit keeps the downmix, at most two channels, inside the stack buffer. For
    // example, 6 channels to 2 goes to mono here and is spread back to 2 after resampling.
    const size_t mixed_channels = (num_channels == 4 && dst_channels == 2) ? 2 : 1;
    AudioFrameOps::DownmixSamples(src_data, num_channels, samples_per_channel, mixed_channels,
                                  downmixed);
    audio_ptr = downmixed;
    audio_ptr_num_channels = mixed_channels;
  }

  // A rate pair the resampler cannot set up stops the process.
  RTC_CHECK_EQ(resampler->InitializeIfNeeded(sample_rate_hz, dst_frame->sample_rate_hz_,
                                             audio_ptr_num_channels),
               0)
      << "InitializeIfNeeded failed: sample_rate_hz = " << sample_rate_hz
      << ", dst_frame->sample_rate_hz_ = " << dst_frame->sample_rate_hz_
      << ", audio_ptr_num_channels = " << audio_ptr_num_channels;

  int16_t* dst = dst_frame->mutable_data();
  const int out_length = resampler->Resample(audio_ptr, samples_per_channel * audio_ptr_num_channels,
                                             dst, AudioFrame::kMaxDataSizeSamples);
  if (out_length < 0) {
    // A block that is not 10 ms at its rate: the resampler refused it.
    RTC_LOG(LS_ERROR) << "RemixAndResample: " << samples_per_channel << " samples at "
                      << sample_rate_hz << " Hz is not one 10 ms block";
    // Silence of 10 ms at the destination rate, e.g. 160 samples per channel at 16000 Hz;
    // num_channels_ keeps its value.
    dst_frame->samples_per_channel_ = static_cast<size_t>(dst_frame->sample_rate_hz_ / 100);
    memset(dst, 0, dst_frame->samples_per_channel_ * dst_channels * sizeof(int16_t));
    return;
  }
  // Resample returns interleaved samples, so 320 stereo samples give 160 per channel.
  dst_frame->samples_per_channel_ = static_cast<size_t>(out_length) / audio_ptr_num_channels;

  if (dst_channels > audio_ptr_num_channels) {
    // Set to the resampled count first, so UpmixMono sees the frame as it is before spreading it.
    dst_frame->num_channels_ = audio_ptr_num_channels;
    AudioFrameOps::UpmixMono(dst_channels, dst_frame);
  }
}

void RemixAndResample(const AudioFrame& src_frame, PushResampler<int16_t>* resampler,
                      AudioFrame* dst_frame) {
  RemixAndResample(src_frame.data(), src_frame.samples_per_channel_, src_frame.num_channels_,
                   src_frame.sample_rate_hz_, resampler, dst_frame);
  // Copied afterwards, because the conversion writes only samples, sizes and channels.
  dst_frame->timestamp_ = src_frame.timestamp_;
  dst_frame->elapsed_time_ms_ = src_frame.elapsed_time_ms_;
  dst_frame->ntp_time_ms_ = src_frame.ntp_time_ms_;
  dst_frame->speech_type_ = src_frame.speech_type_;
  dst_frame->vad_activity_ = src_frame.vad_activity_;
}

}  // namespace voe
}  // namespace vrtc
