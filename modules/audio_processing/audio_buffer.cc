/*
 * Holds one 10 ms chunk of audio as floats on the 16-bit scale and moves it between the caller's
 * formats and the processing rate. Each copy-in first restores the full channel count. It then
 * downmixes to mono when the buffer has one channel and the input has more, scales planar floats
 * to the 16-bit scale or takes 16-bit integers as they are, and resamples per channel when the
 * input rate differs. SplitIntoBands and MergeBands run the splitting filter between the full-band
 * store and the band store, which both exist only at 32 and 48 kHz. The copies out do the reverse
 * at the output rate and fill any extra target channels from channel 0.
 */
#include "modules/audio_processing/audio_buffer.h"

#include <cstring>

#include "api/audio/audio_util.h"
#include "modules/audio_processing/float_s16.h"
#include "rtc_base/checks.h"
#include "rtc_base/numerics/safe_conversions.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace {

// A NaN would stay in a resampler's or filter's state for good.
void CopyWithoutNaN(const float* source, size_t size, float* target) {
  // A NaN is the only value that compares unequal to itself, so this zeroes NaNs and passes every
  // other value through, infinities included.
  for (size_t i = 0; i < size; ++i) target[i] = source[i] == source[i] ? source[i] : 0.0f;
}

// 320 frames (32 kHz) give two bands and 480 (48 kHz) three, each of 160 frames; any other count,
// such as 441 at 44.1 kHz, stays one full band.
size_t BandCount(size_t num_frames) {
  if (num_frames == 320)
    return 2;
  if (num_frames == 480)
    return 3;
  return 1;
}

}  // namespace

// Each rate is divided by 100 to give its 10 ms frame count, so 48000 gives 480 and 44100 gives
// 441. The per-band count divides exactly: 480 / 3 = 160.
AudioBuffer::AudioBuffer(size_t input_rate, size_t input_num_channels, size_t buffer_rate,
                         size_t buffer_num_channels, size_t output_rate,
                         size_t /*output_num_channels*/)
    : input_num_frames_(input_rate / 100),
      input_num_channels_(input_num_channels),
      buffer_num_frames_(buffer_rate / 100),
      buffer_num_channels_(buffer_num_channels),
      output_num_frames_(output_rate / 100),
      num_channels_(buffer_num_channels),
      num_bands_(BandCount(buffer_num_frames_)),
      num_split_frames_(rtc::CheckedDivExact(buffer_num_frames_, num_bands_)),
      data_(new ChannelStore<float>(buffer_num_frames_, buffer_num_channels_)) {
  RTC_CHECK_GT(input_num_channels_, 0u);
  RTC_CHECK_GT(buffer_num_channels_, 0u);
  // Every buffer channel is copied from an input channel of its own (or
  // all are mixed into one): a buffer wider than its input would read past
  // the caller's channels.
  RTC_CHECK(buffer_num_channels_ == 1 || buffer_num_channels_ <= input_num_channels_);
  // The copies stage samples in stack arrays of kMaxSamplesPerChannel floats, so no frame count
  // may exceed it.
  RTC_CHECK_LE(input_num_frames_, kMaxSamplesPerChannel);
  RTC_CHECK_LE(buffer_num_frames_, kMaxSamplesPerChannel);
  RTC_CHECK_LE(output_num_frames_, kMaxSamplesPerChannel);
  // Resamplers exist, one per allocated channel, only when the two rates differ. Every copy tests
  // the same condition before indexing these vectors, which are otherwise empty.
  if (input_num_frames_ != buffer_num_frames_) {
    for (size_t c = 0; c < buffer_num_channels_; ++c) {
      input_resamplers_.emplace_back(
          new PushSincResampler(input_num_frames_, buffer_num_frames_));
    }
  }
  if (buffer_num_frames_ != output_num_frames_) {
    for (size_t c = 0; c < buffer_num_channels_; ++c) {
      output_resamplers_.emplace_back(
          new PushSincResampler(buffer_num_frames_, output_num_frames_));
    }
  }
  // Without a split the band store and the filter stay null, and the band accessors, export and
  // import fall back to the full-band store.
  if (num_bands_ > 1) {
    split_data_.reset(new ChannelStore<float>(buffer_num_frames_, buffer_num_channels_, num_bands_));
    splitting_filter_.reset(new SplittingFilter(buffer_num_channels_, num_bands_, buffer_num_frames_));
  }
}

AudioBuffer::~AudioBuffer() = default;

// Both stores take the new count so the full-band and band views agree; the next copy-in brings
// the dropped channels back into use.
void AudioBuffer::SetChannelCount(size_t num_channels) {
  RTC_CHECK_LE(num_channels, buffer_num_channels_);
  num_channels_ = num_channels;
  data_->set_num_channels(num_channels);
  if (split_data_)
    split_data_->set_num_channels(num_channels);
}

void AudioBuffer::RestoreChannelCount() {
  SetChannelCount(buffer_num_channels_);
}

void AudioBuffer::CopyFromFloat(const float* const* data, const StreamConfig& stream_config) {
  RTC_DCHECK_EQ(stream_config.num_frames(), input_num_frames_);
  RTC_DCHECK_EQ(stream_config.num_channels(), input_num_channels_);
  // Undoes a SetChannelCount left from the previous chunk.
  RestoreChannelCount();
  const bool resampling = input_num_frames_ != buffer_num_frames_;
  float* const* channels = data_->channels();

  // Holds the downmix or a channel cleared of NaNs on its way into a
  // resampler; the conversion to the 16-bit scale clears them otherwise.
  float scratch[kMaxSamplesPerChannel];
  // Downmixing applies only to a one-channel buffer fed by several channels. Any other layout goes
  // through the per-channel loop below.
  if (input_num_channels_ > 1 && num_channels_ == 1) {
    const float* mono = data[channel_for_downmixing_];
    if (downmix_by_averaging_) {
      // Channels of 0.1, 0.2 and 0.4 sum to 0.7, times 1/3 gives about 0.2333, which becomes about
      // 7646 on the 16-bit scale.
      const float scale = 1.f / input_num_channels_;
      for (size_t i = 0; i < input_num_frames_; ++i) {
        float sum = 0.f;
        for (size_t c = 0; c < input_num_channels_; ++c)
          sum += data[c][i];
        scratch[i] = sum * scale;
      }
      mono = scratch;
    }
    // The resampler works on the unit scale, and its output is scaled in place afterwards.
    // CopyWithoutNaN may run in place when mono already points at scratch, since each sample reads
    // only its own index.
    if (resampling) {
      CopyWithoutNaN(mono, input_num_frames_, scratch);
      input_resamplers_[0]->Resample(scratch, input_num_frames_, channels[0], buffer_num_frames_);
      FloatToFloatS16Array(channels[0], buffer_num_frames_, channels[0]);
    } else {
      FloatToFloatS16Array(mono, buffer_num_frames_, channels[0]);
    }
    return;
  }

  // Here num_channels_ is the allocated count, which the constructor keeps at most the input
  // count, so each buffer channel reads its own input channel.
  for (size_t c = 0; c < num_channels_; ++c) {
    if (resampling) {
      CopyWithoutNaN(data[c], input_num_frames_, scratch);
      input_resamplers_[c]->Resample(scratch, input_num_frames_, channels[c], buffer_num_frames_);
      FloatToFloatS16Array(channels[c], buffer_num_frames_, channels[c]);
    } else {
      FloatToFloatS16Array(data[c], buffer_num_frames_, channels[c]);
    }
  }
}

void AudioBuffer::CopyFromFrame(const AudioFrame& frame) {
  RTC_DCHECK_EQ(frame.num_channels_, input_num_channels_);
  RTC_DCHECK_EQ(frame.samples_per_channel_, input_num_frames_);
  // Whatever the frame claims, the reads stay inside its sample array.
  RTC_CHECK_LE(input_num_frames_ * frame.num_channels_, AudioFrame::kMaxDataSizeSamples);
  // A muted frame reads as zeros here, so it copies in as silence.
  CopyFromInterleaved(frame.data(), StreamConfig(static_cast<int>(input_num_frames_ * 100),
                                                 frame.num_channels_));
}

void AudioBuffer::CopyFromInterleaved(const int16_t* interleaved,
                                      const StreamConfig& stream_config) {
  RTC_DCHECK_EQ(stream_config.num_frames(), input_num_frames_);
  RTC_DCHECK_EQ(stream_config.num_channels(), input_num_channels_);
  RestoreChannelCount();
  // stride is the distance between one frame's samples. Integers are already on the 16-bit scale
  // and cannot be NaN, so they go in without conversion or clearing.
  const size_t stride = stream_config.num_channels();
  RTC_CHECK_GE(stride, num_channels_);
  const bool resampling = input_num_frames_ != buffer_num_frames_;
  float* const* channels = data_->channels();
  float scratch[kMaxSamplesPerChannel];

  if (num_channels_ == 1) {
    float* target = resampling ? scratch : channels[0];
    if (input_num_channels_ == 1) {
      for (size_t i = 0; i < input_num_frames_; ++i)
        target[i] = interleaved[i];
    } else if (downmix_by_averaging_) {
      for (size_t i = 0; i < input_num_frames_; ++i) {
        // The sum is kept in 32 bits because two int16 values can already overflow, and the
        // division truncates toward zero: frames (-3, 0) and (7, -2) give -1 and 2.
        int32_t sum = 0;
        for (size_t c = 0; c < input_num_channels_; ++c)
          sum += interleaved[i * stride + c];
        target[i] = static_cast<int16_t>(sum / static_cast<int32_t>(input_num_channels_));
      }
    } else {
      // The setter clamps the channel to the input count, but the input count is checked against
      // the format's only in debug builds, so this keeps the read inside the stride.
      RTC_CHECK_LT(channel_for_downmixing_, stride);
      for (size_t i = 0; i < input_num_frames_; ++i)
        target[i] = interleaved[channel_for_downmixing_ + i * stride];
    }
    if (resampling)
      input_resamplers_[0]->Resample(scratch, input_num_frames_, channels[0], buffer_num_frames_);
    return;
  }

  for (size_t c = 0; c < num_channels_; ++c) {
    float* target = resampling ? scratch : channels[c];
    for (size_t i = 0; i < input_num_frames_; ++i)
      target[i] = interleaved[c + i * stride];
    if (resampling)
      input_resamplers_[c]->Resample(scratch, input_num_frames_, channels[c], buffer_num_frames_);
  }
}

// Under k32768 a sample of 32768 comes out as 1.0, and under k32767 as 32767/32768. A sample of
// -32768 gives -1.0 under both.
void AudioBuffer::ToUnitScale(const float* source, size_t size, float* target) const {
  if (unit_scale_ceiling_ == UnitScaleCeiling::k32768) {
    FloatS16ToUnitFloat(source, size, target);
  } else {
    FloatS16ToFloatArray(source, size, target);
  }
}

void AudioBuffer::CopyToFloat(const StreamConfig& stream_config, float* const* data) {
  RTC_DCHECK_EQ(stream_config.num_frames(), output_num_frames_);
  float* const* channels = data_->channels();
  // An extra requested channel copies data[0], which has already been written at the output rate.
  const size_t written = std::min(num_channels_, stream_config.num_channels());
  for (size_t c = 0; c < written; ++c) {
    // With resampling the channel is converted in place, so the buffer holds unit-scale values
    // until the next copy-in. Without resampling the buffer is left untouched.
    if (buffer_num_frames_ != output_num_frames_) {
      ToUnitScale(channels[c], buffer_num_frames_, channels[c]);
      output_resamplers_[c]->Resample(channels[c], buffer_num_frames_, data[c],
                                      output_num_frames_);
    } else {
      ToUnitScale(channels[c], buffer_num_frames_, data[c]);
    }
  }
  for (size_t c = num_channels_; c < stream_config.num_channels(); ++c)
    std::memcpy(data[c], data[0], output_num_frames_ * sizeof(float));
}

void AudioBuffer::CopyToFrame(AudioFrame* frame) {
  RTC_DCHECK_EQ(frame->samples_per_channel_, output_num_frames_);
  RTC_CHECK_LE(output_num_frames_ * frame->num_channels_, AudioFrame::kMaxDataSizeSamples);
  // Clears a muted frame before writing.
  CopyToInterleaved(StreamConfig(static_cast<int>(output_num_frames_ * 100), frame->num_channels_),
                    frame->mutable_data());
}

void AudioBuffer::CopyToInterleaved(const StreamConfig& stream_config, int16_t* interleaved) {
  RTC_DCHECK_EQ(stream_config.num_frames(), output_num_frames_);
  const size_t stride = stream_config.num_channels();
  RTC_CHECK_GE(stride, num_channels_);
  // The integer path resamples on the 16-bit scale into scratch and leaves the channels as they
  // were.
  const bool resampling = buffer_num_frames_ != output_num_frames_;
  const float* const* channels = data_->channels();
  float scratch[kMaxSamplesPerChannel];

  if (num_channels_ == 1) {
    const float* mono = channels[0];
    if (resampling) {
      output_resamplers_[0]->Resample(channels[0], buffer_num_frames_, scratch,
                                      output_num_frames_);
      mono = scratch;
    }
    // FloatS16ToS16 rounds halves away from zero and saturates, so 32768 becomes 32767. Each
    // frame's one value fills every output channel.
    for (size_t i = 0; i < output_num_frames_; ++i) {
      const int16_t value = FloatS16ToS16(mono[i]);
      for (size_t c = 0; c < stride; ++c)
        interleaved[i * stride + c] = value;
    }
    return;
  }

  for (size_t c = 0; c < num_channels_; ++c) {
    const float* channel = channels[c];
    if (resampling) {
      output_resamplers_[c]->Resample(channels[c], buffer_num_frames_, scratch,
                                      output_num_frames_);
      channel = scratch;
    }
    for (size_t i = 0; i < output_num_frames_; ++i)
      interleaved[c + i * stride] = FloatS16ToS16(channel[i]);
  }
  // This runs after the in-use channels are written, so slot i * stride already holds channel 0's
  // sample of frame i.
  for (size_t i = 0; i < output_num_frames_; ++i) {
    for (size_t c = num_channels_; c < stride; ++c)
      interleaved[c + i * stride] = interleaved[i * stride];
  }
}

// Samples stay on the 16-bit scale and are resampled straight into the target when the rates
// differ. Extra target channels copy the target's channel 0.
void AudioBuffer::CopyToBuffer(AudioBuffer* buffer) {
  RTC_DCHECK_EQ(buffer->num_frames(), output_num_frames_);
  const float* const* channels = data_->channels();
  float* const* target = buffer->data_->channels();
  const size_t copied = std::min(num_channels_, buffer->num_channels_);
  for (size_t c = 0; c < copied; ++c) {
    if (buffer_num_frames_ != output_num_frames_) {
      output_resamplers_[c]->Resample(channels[c], buffer_num_frames_, target[c],
                                      buffer->buffer_num_frames_);
    } else {
      std::memcpy(target[c], channels[c], buffer_num_frames_ * sizeof(float));
    }
  }
  for (size_t c = num_channels_; c < buffer->num_channels_; ++c)
    std::memcpy(target[c], target[0], output_num_frames_ * sizeof(float));
}

// Only 32 and 48 kHz buffers have a filter, so this check stops any other rate. MergeBands writes
// the full-band store back, overwriting any full-band edits made between the two calls.
void AudioBuffer::SplitIntoBands() {
  RTC_CHECK(splitting_filter_);
  splitting_filter_->Analysis(data_.get(), split_data_.get());
}

void AudioBuffer::MergeBands() {
  RTC_CHECK(splitting_filter_);
  splitting_filter_->Synthesis(split_data_.get(), data_.get());
}

// The bound is the allocated count, not the count in use. Unsplit, there is one band of the full
// frame count, so the whole channel is exported as band 0.
void AudioBuffer::ExportSplitChannel(size_t channel, int16_t* const* split_band_data) const {
  const ChannelStore<float>* source = split_data_ ? split_data_.get() : data_.get();
  RTC_CHECK_LT(channel, buffer_num_channels_);
  for (size_t b = 0; b < num_bands_; ++b) {
    const float* band = source->channel_bands(channel)[b];
    for (size_t i = 0; i < num_split_frames_; ++i)
      split_band_data[b][i] = FloatS16ToS16(band[i]);
  }
}

// Integers are stored unscaled, as they are already on the 16-bit scale.
void AudioBuffer::ImportSplitChannel(size_t channel, const int16_t* const* split_band_data) {
  ChannelStore<float>* target = split_data_ ? split_data_.get() : data_.get();
  RTC_CHECK_LT(channel, buffer_num_channels_);
  for (size_t b = 0; b < num_bands_; ++b) {
    float* band = target->channel_bands(channel)[b];
    for (size_t i = 0; i < num_split_frames_; ++i)
      band[i] = split_band_data[b][i];
  }
}

}  // namespace vrtc
