// vrtc::AudioBuffer: one 10 ms chunk of multichannel audio at the
// processing rate, the container every processing submodule works on.
//
// It takes the chunk in from the caller's format (planar float in [-1, 1] or
// an interleaved 16-bit frame), downmixes and resamples it, keeps it as
// floats on the 16-bit scale, splits it into two (32 kHz) or three (48 kHz)
// bands of 160 frames for the band-wise submodules, merges the bands back
// and writes the chunk out at the output rate. Nothing allocates per chunk.
//
//   vrtc::AudioBuffer buffer(48000, 2, 48000, 1, 48000, 1);
//   buffer.CopyFromFloat(input, vrtc::StreamConfig(48000, 2));   // averaged
//   buffer.SplitIntoBands();
//   float* const* low = buffer.split_bands(0);   // band 0 of every channel
//   buffer.MergeBands();
//   buffer.CopyToFrame(&frame);
//
// Interleaved 16-bit audio without a frame record goes through the same
// copies: CopyFromInterleaved(samples, StreamConfig(48000, 2)).
#ifndef MODULES_AUDIO_PROCESSING_AUDIO_BUFFER_H_
#define MODULES_AUDIO_PROCESSING_AUDIO_BUFFER_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "api/audio/audio_frame.h"
#include "common_audio/resampler/push_sinc_resampler.h"
#include "modules/audio_processing/include/stream_config.h"
#include "modules/audio_processing/internal/channel_store.h"
#include "modules/audio_processing/splitting_filter.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

class AudioBuffer {
 public:
  // The longest channel a copy handles: 10 ms at 384 kHz.
  static constexpr size_t kMaxSamplesPerChannel = 3840;

  // Rates in Hz; `output_num_channels` is accepted and not used (the copies
  // out take their channel count from the target).
  AudioBuffer(size_t input_rate, size_t input_num_channels, size_t buffer_rate,
              size_t buffer_num_channels, size_t output_rate, size_t output_num_channels);
  virtual ~AudioBuffer();
  AudioBuffer(const AudioBuffer&) = delete;
  AudioBuffer& operator=(const AudioBuffer&) = delete;

  // Mono downmix of multichannel input: the mean of all channels (the
  // default), or one chosen channel as it is.
  void set_downmixing_to_specific_channel(size_t channel) {
    downmix_by_averaging_ = false;
    channel_for_downmixing_ = std::min(channel, input_num_channels_ - 1);
  }
  void set_downmixing_by_averaging() { downmix_by_averaging_ = true; }

  // How a planar float copy-out treats the top of the 16-bit scale: the SDK
  // clamps to 32767 (just under 1.0) as its integer copies do; the audio
  // engine lets +32768 reach 1.0, so that a full-scale float input comes
  // back as it went in.
  enum class UnitScaleCeiling { k32767, k32768 };
  void set_unit_scale_ceiling(UnitScaleCeiling ceiling) { unit_scale_ceiling_ = ceiling; }

  // Lowers the channels the submodules see for the rest of this chunk (at
  // most the allocated count); every copy-in restores the full count.
  void SetChannelCount(size_t num_channels);

  // The format's counts must match the input counts. A NaN sample becomes 0:
  // it would otherwise poison every filter state it reaches.
  void CopyFromFloat(const float* const* data, const StreamConfig& stream_config);
  void CopyFromFrame(const AudioFrame& frame);
  // `interleaved` holds the format's frames times its channels.
  void CopyFromInterleaved(const int16_t* interleaved, const StreamConfig& stream_config);
  // Writes as many channels as `stream_config` names; channels beyond those
  // in use copy channel 0.
  void CopyToFloat(const StreamConfig& stream_config, float* const* data);
  // The frame's samples per channel must equal the output frame count.
  void CopyToFrame(AudioFrame* frame);
  // Writes the format's frames times its channels (at least the channels in
  // use; the further ones copy channel 0).
  void CopyToInterleaved(const StreamConfig& stream_config, int16_t* interleaved);
  // The target's buffer frame count must equal this buffer's output count.
  void CopyToBuffer(AudioBuffer* buffer);

  void SplitIntoBands();
  void MergeBands();

  // `split_band_data` holds one int16 array of frames-per-band samples per
  // band.
  void ExportSplitChannel(size_t channel, int16_t* const* split_band_data) const;
  void ImportSplitChannel(size_t channel, const int16_t* const* split_band_data);

  // The full-band channels in use, on the 16-bit scale.
  float* const* channels() { return data_->channels(); }
  const float* const* channels_const() const { return data_->channels(); }
  // Band `band` of every channel in use; without a split the full band.
  float* const* split_bands(size_t band) {
    return split_data_ ? split_data_->bands(band) : data_->bands(band);
  }
  const float* const* split_bands_const(size_t band) const {
    return split_data_ ? split_data_->bands(band) : data_->bands(band);
  }
  // The bands of channel `channel`.
  float* const* split_channel(size_t channel) {
    return split_data_ ? split_data_->channel_bands(channel) : data_->channel_bands(channel);
  }
  const float* const* split_channel_const(size_t channel) const {
    return split_data_ ? split_data_->channel_bands(channel) : data_->channel_bands(channel);
  }
  bool has_split_data() const { return split_data_ != nullptr; }

  size_t num_channels() const { return num_channels_; }
  size_t num_allocated_channels() const { return buffer_num_channels_; }
  size_t num_frames() const { return buffer_num_frames_; }
  size_t num_frames_per_band() const { return num_split_frames_; }
  size_t num_bands() const { return num_bands_; }
  size_t input_num_frames() const { return input_num_frames_; }
  size_t output_num_frames() const { return output_num_frames_; }

 private:
  void RestoreChannelCount();
  // From the 16-bit scale to [-1, 1] under the chosen ceiling.
  void ToUnitScale(const float* source, size_t size, float* target) const;

  const size_t input_num_frames_;
  const size_t input_num_channels_;
  const size_t buffer_num_frames_;
  const size_t buffer_num_channels_;
  const size_t output_num_frames_;
  size_t num_channels_;
  const size_t num_bands_;
  const size_t num_split_frames_;
  std::unique_ptr<ChannelStore<float>> data_;
  std::unique_ptr<ChannelStore<float>> split_data_;
  std::unique_ptr<SplittingFilter> splitting_filter_;
  std::vector<std::unique_ptr<PushSincResampler>> input_resamplers_;
  std::vector<std::unique_ptr<PushSincResampler>> output_resamplers_;
  UnitScaleCeiling unit_scale_ceiling_ = UnitScaleCeiling::k32767;
  bool downmix_by_averaging_ = true;
  size_t channel_for_downmixing_ = 0;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AUDIO_BUFFER_H_
