/*
 * Measures the pitch period of one channel to decide how far a block of audio can be stretched or
 * shortened. Process copies the master channel out, downsamples it to 4 kHz and fills
 * auto_correlation_ through AutoCorrelation, then picks the peak lag. It compares the period
 * ending at 15 ms with the one starting there, for energy and normalized Q14 correlation.
 * SpeechDetection weighs that energy against the background noise, and CheckCriteriaAndStretch
 * produces the output. The lag is reported as the length change only on success.
 */
#include "modules/audio_coding/neteq/time_stretch.h"

#include <algorithm>
#include <memory>

#include "common_audio/signal_processing/signal_processing_library.h"
#include "modules/audio_coding/neteq/background_noise.h"
#include "modules/audio_coding/neteq/cross_correlation.h"
#include "modules/audio_coding/neteq/dsp_helper.h"
#include "rtc_base/checks.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

// fs_mult_ is 1, 2, 4 or 6 for the four allowed rates.
TimeStretch::TimeStretch(int sample_rate_hz, size_t num_channels,
                         const BackgroundNoise& background_noise)
    : sample_rate_hz_(sample_rate_hz),
      fs_mult_(sample_rate_hz / 8000),
      num_channels_(num_channels),
      background_noise_(background_noise) {
  RTC_DCHECK(sample_rate_hz == 8000 || sample_rate_hz == 16000 || sample_rate_hz == 32000 ||
             sample_rate_hz == 48000);
}

TimeStretch::ReturnCodes TimeStretch::Process(const int16_t* input, size_t input_len,
                                              bool fast_mode, AudioMultiVector* output,
                                              size_t* length_change_samples) {
  // 120 samples at 8 kHz is 15 ms, so 720 samples at 48 kHz.
  const size_t fs_mult_120 = static_cast<size_t>(fs_mult_ * 120);  // 15 ms

  // The first channel decides for all.
  const int16_t* signal;
  std::unique_ptr<int16_t[]> signal_array;
  size_t signal_len;
  if (num_channels_ == 1) {
    signal = input;
    signal_len = input_len;
  } else {
    // Interleaved input of 960 stereo samples gives 480 per channel.
    signal_len = input_len / num_channels_;
    signal_array.reset(new int16_t[signal_len]);
    signal = signal_array.get();
    // Reading starts at the master channel and strides by the channel count.
    size_t j = master_channel_;
    for (size_t i = 0; i < signal_len; ++i) {
      signal_array[i] = input[j];
      j += num_channels_;
    }
  }

  max_input_value_ = VrtcSpl_MaxAbsValueW16(signal, signal_len);

  DspHelper::DownsampleTo4kHz(signal, signal_len, kDownsampledLen, sample_rate_hz_, true,
                              downsampled_input_);
  AutoCorrelation();

  size_t peak_index = 0;
  int16_t peak_value = 0;
  // Each 4 kHz lag step is 2 × fs_mult_ input samples, so at 16 kHz the minimum lag of 10 adds 40
  // samples, which is 2.5 ms.
  DspHelper::PeakDetection(auto_correlation_, kCorrelationLen, 1, fs_mult_, &peak_index,
                           &peak_value);
  // The correlation lags start at 2.5 ms.
  peak_index += kMinLag * static_cast<size_t>(fs_mult_) * 2;

  // Enough headroom to square-sum peak_index samples.
  int scaling = 31 - VrtcSpl_NormW32(max_input_value_ * max_input_value_) -
                VrtcSpl_NormW32(static_cast<int32_t>(peak_index));
  // Quiet signals need no shift.
  scaling = std::max(0, scaling);

  // The period before 15 ms and the one from 15 ms on.
  const int16_t* vec1 = &signal[fs_mult_120 - peak_index];
  // Indexing assumes peak_index ≤ fs_mult_120 and signal_len ≥ fs_mult_120 + peak_index.
  const int16_t* vec2 = &signal[fs_mult_120];
  const int32_t vec1_energy = VrtcSpl_DotProductWithScale(vec1, vec1, peak_index, scaling);
  const int32_t vec2_energy = VrtcSpl_DotProductWithScale(vec2, vec2, peak_index, scaling);
  int32_t cross_corr = VrtcSpl_DotProductWithScale(vec1, vec2, peak_index, scaling);

  const bool active_speech = SpeechDetection(vec1_energy, vec2_energy, peak_index, scaling);

  int16_t best_correlation;
  if (!active_speech) {
    // On this path both best_correlation and peak_index come from the passive-speech settings.
    SetParametersForPassiveSpeech(signal_len, &best_correlation, &peak_index);
  } else {
    // cross_corr / sqrt(vec1_energy * vec2_energy) in Q14.
    int energy1_scale = std::max(0, 16 - VrtcSpl_NormW32(vec1_energy));
    const int energy2_scale = std::max(0, 16 - VrtcSpl_NormW32(vec2_energy));
    // Making the total scale even lets the square root halve it exactly. For example, scales of 5
    // and 6 become 6 and 6.
    if ((energy1_scale + energy2_scale) & 1) energy1_scale += 1;
    const int16_t vec1_energy_int16 = static_cast<int16_t>(vec1_energy >> energy1_scale);
    const int16_t vec2_energy_int16 = static_cast<int16_t>(vec2_energy >> energy2_scale);
    const int16_t sqrt_energy_prod =
        static_cast<int16_t>(VrtcSpl_SqrtFloor(vec1_energy_int16 * vec2_energy_int16));
    // With a total scale of 12, the correlation is shifted left by 8 to reach Q14.
    const int temp_scale = 14 - (energy1_scale + energy2_scale) / 2;
    cross_corr = temp_scale >= 0
                     ? static_cast<int32_t>(static_cast<uint32_t>(cross_corr) << temp_scale)
                     : cross_corr >> -temp_scale;
    cross_corr = std::max(0, cross_corr);  // A negative correlation counts as none.
    best_correlation = static_cast<int16_t>(VrtcSpl_DivW32W16(cross_corr, sqrt_energy_prod));
    // 16384 is 1.0 in Q14.
    best_correlation = std::min(static_cast<int16_t>(16384), best_correlation);
  }

  const ReturnCodes return_value = CheckCriteriaAndStretch(
      input, input_len, &peak_index, best_correlation, active_speech, fast_mode, output);
  // Only the two success codes report a length change. Otherwise the change is 0.
  switch (return_value) {
    case kSuccess:
    case kSuccessLowEnergy:
      *length_change_samples = peak_index;
      break;
    case kNoStretch:
    case kError:
      *length_change_samples = 0;
      break;
  }
  return return_value;
}

// Correlates the downsampled signal with lagged copies of itself. The results are shifted so the
// largest keeps 15 magnitude bits: a maximum with a norm of 10 is shifted right by 7.
void TimeStretch::AutoCorrelation() {
  // Lags 10 to 59 at 4 kHz.
  int32_t auto_corr[kCorrelationLen];
  CrossCorrelationWithAutoShift(&downsampled_input_[kMaxLag],
                                &downsampled_input_[kMaxLag - kMinLag], kCorrelationLen,
                                kMaxLag - kMinLag, -1, auto_corr);
  const int32_t max_corr = VrtcSpl_MaxAbsValueW32(auto_corr, kCorrelationLen);
  const int scaling = std::max(0, 17 - VrtcSpl_NormW32(max_corr));
  VrtcSpl_VectorBitShiftW32ToW16(auto_correlation_, kCorrelationLen, auto_corr, scaling);
}

bool TimeStretch::SpeechDetection(int32_t vec1_energy, int32_t vec2_energy, size_t peak_index,
                                  int scaling) const {
  // Speech when the mean energy of the two periods exceeds 8 times the
  // background: (e1 + e2) / 16 > peak_index * background.
  int32_t left_side = static_cast<int32_t>(std::min<int64_t>(
      (static_cast<int64_t>(vec1_energy) + vec2_energy) / 16, INT32_MAX));
  // The background energy is taken per sample, then multiplied by peak_index to cover one period.
  int32_t right_side = background_noise_.initialized()
                           ? background_noise_.Energy(master_channel_)
                           : 75000;  // No model yet: a fixed level.
  // The right side is cut to 16 bits so the product with peak_index fits in 32 bits. The same
  // shift is applied to the left side.
  const int right_scale = std::max(0, 16 - VrtcSpl_NormW32(right_side));
  left_side = left_side >> right_scale;
  right_side = static_cast<int32_t>(peak_index) * (right_side >> right_scale);

  // The energies carry twice the sample scaling.
  const int left_norm = VrtcSpl_NormW32(left_side);
  // With a left norm of 4 and a scaling of 3, the left side moves up 4 bits and the right side
  // down 2. Together these undo the 2 × 3 bits taken off the energies.
  if (left_norm < 2 * scaling) {
    left_side = static_cast<int32_t>(static_cast<uint32_t>(left_side) << left_norm);
    right_side = right_side >> (2 * scaling - left_norm);
  } else {
    left_side = static_cast<int32_t>(static_cast<uint32_t>(left_side) << (2 * scaling));
  }
  // Equal sides count as no speech.
  return left_side > right_side;
}

}  // namespace vrtc
