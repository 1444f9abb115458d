#include "modules/audio_coding/neteq/merge.h"

#include <string.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "common_audio/signal_processing/signal_processing_library.h"
#include "modules/audio_coding/neteq/cross_correlation.h"
#include "modules/audio_coding/neteq/dsp_helper.h"
#include "modules/audio_coding/neteq/expand.h"
#include "modules/audio_coding/neteq/sync_buffer.h"
#include "rtc_base/checks.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

Merge::Merge(int fs_hz, size_t num_channels, Expand* expand, SyncBuffer* sync_buffer)
    : fs_hz_(fs_hz),
      num_channels_(num_channels),
      fs_mult_(fs_hz_ / 8000),
      timestamps_per_call_(static_cast<size_t>(fs_hz_ / 100)),
      expand_(expand),
      sync_buffer_(sync_buffer),
      expanded_downsampled_{},
      input_downsampled_{},
      expanded_(num_channels_) {
  RTC_DCHECK_GT(num_channels_, 0);
}

Merge::~Merge() = default;

size_t Merge::Process(const int16_t* input, size_t input_length, AudioMultiVector* output) {
  RTC_DCHECK(fs_hz_ == 8000 || fs_hz_ == 16000 || fs_hz_ == 32000 || fs_hz_ == 48000);
  RTC_DCHECK_LE(fs_hz_, 48000);
  AudioMultiVector input_vector(num_channels_);
  input_vector.PushBackInterleaved(input, input_length);
  const size_t input_length_per_channel = input_vector.Size();
  // A payload that decoded to nothing (a 1-byte L16 frame, say) has nothing
  // to join: leave the playout buffer as it is.
  if (input_length_per_channel == 0) return 0;

  // The lag search below ends at most this far past the borrowed samples;
  // the concealment is made long enough to cover it.
  const size_t search_reach = 2 * (kMaxCorrelationLength + expand_->OverlapLength()) *
                              static_cast<size_t>(fs_mult_);
  size_t old_length;
  size_t expand_period;
  const size_t expanded_length = GetExpandedSignal(
      &old_length, &expand_period,
      std::max(timestamps_per_call_ + expand_->OverlapLength(),
                   std::min(sync_buffer_->FutureLength(), kMaxBorrowedSamples)) +
          search_reach);

  size_t output_length = 0;
  std::unique_ptr<int16_t[]> input_channel(new int16_t[input_length_per_channel]);
  std::unique_ptr<int16_t[]> expanded_channel(new int16_t[expanded_.Size()]);
  for (size_t channel = 0; channel < num_channels_; ++channel) {
    input_vector[channel].CopyTo(input_length_per_channel, 0, input_channel.get());
    expanded_[channel].CopyTo(expanded_.Size(), 0, expanded_channel.get());

    const int16_t new_mute_factor = SignalScaling(input_channel.get(), input_length_per_channel,
                                                  expanded_channel.get());

    size_t best_correlation_index = 0;
    if (channel == 0) {
      Downsample(input_channel.get(), input_length_per_channel, expanded_channel.get(),
                 expanded_length);
      best_correlation_index =
          CorrelateAndPeakSearch(old_length, input_length_per_channel, expand_period);
    }
    // Every channel joins at channel 0's lag.
    if (channel == 0) {
      output_length = best_correlation_index + input_length_per_channel;
    } else {
      best_correlation_index = output_length - input_length_per_channel;
    }

    RTC_DCHECK_LE(best_correlation_index, expanded_.Size());
    temp_data_.resize(output_length);
    int16_t* decoded_output = temp_data_.data() + best_correlation_index;

    // The interpolation stays within the correlated part of the
    // concealment and within the new audio.
    size_t interpolation_length = static_cast<size_t>(kMaxCorrelationLength * fs_mult_);
    interpolation_length = std::min(
        interpolation_length,
        expanded_length > best_correlation_index ? expanded_length - best_correlation_index : 0);
    interpolation_length = std::min(interpolation_length, input_length_per_channel);

    int16_t mute_factor = std::max(expand_->MuteFactor(channel), new_mute_factor);
    if (mute_factor < 16384) {
      // Back to full level by the end of the block, and at least 0.004 per
      // sample at 8 kHz.
      const int back_to_fullscale_inc =
          static_cast<int>(((16384 - mute_factor) << 6) / input_length_per_channel);
      const int increment = std::max(4194 / fs_mult_, back_to_fullscale_inc);
      mute_factor = static_cast<int16_t>(DspHelper::RampSignal(
          input_channel.get(), interpolation_length, mute_factor, increment));
      DspHelper::UnmuteSignal(&input_channel[interpolation_length],
                              input_length_per_channel - interpolation_length, &mute_factor,
                              increment, &decoded_output[interpolation_length]);
    } else {
      memmove(&decoded_output[interpolation_length], &input_channel[interpolation_length],
              sizeof(int16_t) * (input_length_per_channel - interpolation_length));
    }

    // Linear cross-fade from the concealment into the new audio.
    const int16_t increment = static_cast<int16_t>(16384 / (interpolation_length + 1));
    int16_t local_mute_factor = static_cast<int16_t>(16384 - increment);
    memmove(temp_data_.data(), expanded_channel.get(), sizeof(int16_t) * best_correlation_index);
    DspHelper::CrossFade(&expanded_channel[best_correlation_index], input_channel.get(),
                         interpolation_length, &local_mute_factor, increment, decoded_output);

    if (channel == 0) {
      output->Clear();
      output->AssertSize(output_length);
    }
    (*output)[channel].OverwriteAt(temp_data_.data(), output_length, 0);
  }

  // The borrowed part goes back to the playout buffer.
  sync_buffer_->ReplaceAtIndex(*output, old_length, sync_buffer_->next_index());
  output->PopFront(old_length);
  return output_length - old_length;
}

size_t Merge::RequiredFutureSamples() { return timestamps_per_call_ * num_channels_; }

size_t Merge::GetExpandedSignal(size_t* old_length, size_t* expand_period,
                                size_t minimum_length) {
  *old_length = sync_buffer_->FutureLength();
  expand_->SetParametersForMergeAfterExpand();
  if (*old_length >= kMaxBorrowedSamples) {
    // Keep the first samples to borrow; the rest is concealment anyway and
    // is pushed out of the buffer.
    const size_t length_diff = *old_length - kMaxBorrowedSamples;
    sync_buffer_->InsertZerosAtIndex(length_diff, sync_buffer_->next_index());
    *old_length = kMaxBorrowedSamples;
  }

  AudioMultiVector expanded_temp(num_channels_);
  expand_->Process(&expanded_temp);
  *expand_period = expanded_temp.Size();

  expanded_.Clear();
  // The vectors' copy from an index takes at least the last sample, so
  // with nothing unplayed it would repeat a played sample ahead of the
  // concealment.
  if (*old_length > 0) expanded_.PushBackFromIndex(*sync_buffer_, sync_buffer_->next_index());
  RTC_DCHECK_EQ(expanded_.Size(), *old_length);
  RTC_DCHECK_GT(expanded_temp.Size(), 0);
  // Repeated periods give the correlation enough to work on.
  const size_t required_length = static_cast<size_t>((120 + 80 + 2) * fs_mult_);
  // The joined signal may reach past that; it continues the same way.
  const size_t kept_length = std::max(required_length, minimum_length);
  while (expanded_.Size() < kept_length && expanded_temp.Size() > 0) {
    expanded_.PushBack(expanded_temp);
  }
  if (expanded_.Size() > kept_length && expanded_.Size() > *old_length) {
    expanded_.PopBack(expanded_.Size() - std::max(kept_length, *old_length));
  }
  return required_length;
}

int16_t Merge::SignalScaling(const int16_t* input, size_t input_length,
                             const int16_t* expanded_signal) const {
  const size_t mod_input_length =
      std::min(static_cast<size_t>(64 * fs_mult_), input_length);
  const int32_t divisor =
      std::numeric_limits<int32_t>::max() / static_cast<int32_t>(mod_input_length);

  const int16_t expanded_max = VrtcSpl_MaxAbsValueW16(expanded_signal, mod_input_length);
  int32_t factor = (expanded_max * expanded_max) / divisor;
  const int expanded_shift = factor == 0 ? 0 : 31 - VrtcSpl_NormW32(factor);
  int32_t energy_expanded = VrtcSpl_DotProductWithScale(expanded_signal, expanded_signal,
                                                        mod_input_length, expanded_shift);

  const int16_t input_max = VrtcSpl_MaxAbsValueW16(input, mod_input_length);
  factor = (input_max * input_max) / divisor;
  const int input_shift = factor == 0 ? 0 : 31 - VrtcSpl_NormW32(factor);
  int32_t energy_input =
      VrtcSpl_DotProductWithScale(input, input, mod_input_length, input_shift);

  // Both in the same Q domain.
  if (input_shift > expanded_shift) {
    energy_expanded = energy_expanded >> (input_shift - expanded_shift);
  } else {
    energy_input = energy_input >> (expanded_shift - input_shift);
  }

  if (energy_input > energy_expanded) {
    // sqrt(expanded / input) in Q14, the input normalised to 14 bits.
    const int temp_shift = VrtcSpl_NormW32(energy_input) - 17;
    energy_input = temp_shift >= 0 ? energy_input << temp_shift : energy_input >> -temp_shift;
    const int expanded_shift_total = temp_shift + 14;
    energy_expanded = expanded_shift_total >= 0 ? energy_expanded << expanded_shift_total
                                                : energy_expanded >> -expanded_shift_total;
    const int32_t ratio = energy_expanded / std::max<int32_t>(energy_input, 1);
    return static_cast<int16_t>(std::min<int32_t>(
        16384, VrtcSpl_SqrtFloor(static_cast<int32_t>(static_cast<uint32_t>(ratio) << 14))));
  }
  // The concealment is at least as loud: no scaling.
  return 16384;
}

void Merge::Downsample(const int16_t* input, size_t input_length, const int16_t* expanded_signal,
                       size_t expanded_length) {
  const int16_t* filter_coefficients = nullptr;
  size_t num_coefficients = 0;
  int decimation_factor = 0;
  DspHelper::DownsamplingFilter(fs_hz_, &filter_coefficients, &num_coefficients,
                                &decimation_factor);
  DspHelper::DownsampleTo4kHz(expanded_signal, expanded_length, kExpandDownsampLength, fs_hz_,
                              false, expanded_downsampled_);
  if (input_length <= timestamps_per_call_) {
    // 10 ms or less: down-sample what there is and zero the rest.
    const size_t signal_offset = num_coefficients - 1;
    const size_t temp_len = input_length > signal_offset ? input_length - signal_offset : 0;
    const size_t downsamp_temp_len =
        std::min(temp_len / static_cast<size_t>(decimation_factor), kInputDownsampLength);
    if (downsamp_temp_len > 0) {
      DspHelper::DownsampleTo4kHz(input, input_length, downsamp_temp_len, fs_hz_, false,
                                  input_downsampled_);
    }
    memset(&input_downsampled_[downsamp_temp_len], 0,
           sizeof(int16_t) * (kInputDownsampLength - downsamp_temp_len));
  } else {
    DspHelper::DownsampleTo4kHz(input, input_length, kInputDownsampLength, fs_hz_, false,
                                input_downsampled_);
  }
}

size_t Merge::CorrelateAndPeakSearch(size_t start_position, size_t input_length,
                                     size_t expand_period) const {
  const size_t stop_position_downsamp = std::min(
      kMaxCorrelationLength, expand_->max_lag() / static_cast<size_t>(fs_mult_ * 2) + 1);
  int32_t correlation[kMaxCorrelationLength];
  CrossCorrelationWithAutoShift(input_downsampled_, expanded_downsampled_, kInputDownsampLength,
                                stop_position_downsamp, 1, correlation);

  // Into 16 bits, after a zero pad; one more zero at the end for the
  // peak fit's look-ahead.
  const size_t pad_length = expand_->OverlapLength() - 1;
  const size_t correlation_buffer_size = 2 * pad_length + kMaxCorrelationLength + 1;
  std::unique_ptr<int16_t[]> correlation16(new int16_t[correlation_buffer_size]());
  int16_t* correlation_ptr = &correlation16[pad_length];
  const int32_t max_correlation = VrtcSpl_MaxAbsValueW32(correlation, stop_position_downsamp);
  const int norm_shift = std::max(0, 17 - VrtcSpl_NormW32(max_correlation));
  VrtcSpl_VectorBitShiftW32ToW16(correlation_ptr, stop_position_downsamp, correlation,
                                 norm_shift);

  // The join must leave at least 10 ms plus the overlap and cover the
  // borrowed samples: best + input_length >= both.
  size_t start_index = std::max(start_position, timestamps_per_call_ + expand_->OverlapLength());
  start_index = input_length > start_index ? 0 : start_index - input_length;
  const size_t start_index_downsamp = start_index / static_cast<size_t>(fs_mult_ * 2);
  const size_t searchable = kMaxCorrelationLength + pad_length;
  const size_t modified_stop_pos =
      searchable > start_index_downsamp
          ? std::min(stop_position_downsamp, searchable - start_index_downsamp)
          : 0;
  size_t best_correlation_index = 0;
  int16_t best_correlation = 0;
  if (modified_stop_pos > 0) {
    DspHelper::PeakDetection(&correlation_ptr[start_index_downsamp], modified_stop_pos, 1,
                             fs_mult_, &best_correlation_index, &best_correlation);
  }
  best_correlation_index += start_index;

  // Never short of 10 ms plus overlap, nor of the borrowed samples.
  while (best_correlation_index + input_length <
             timestamps_per_call_ + expand_->OverlapLength() ||
         best_correlation_index + input_length < start_position) {
    best_correlation_index += std::max<size_t>(expand_period, 1);
  }
  return best_correlation_index;
}

}  // namespace vrtc
