/*
 * Fixed-point helpers that work on caller-owned int16 buffers and keep no state. Gains are Q14 and
 * are rounded by adding 8192 before the shift by 14. RampSignal holds its gain in Q20 and also
 * serves the in-place overload and UnmuteSignal, while MuteSignal runs its own falling ramp.
 * PeakDetection finds maxima in a low-rate signal and passes each three-point neighbourhood to
 * ParabolicFit, which picks rows of kParabolaCoefficients through the per-rate index sets.
 * DownsampleTo4kHz and DownsamplingFilter repeat the same rate switch and filter tables, so they
 * must be changed together.
 */
#include "modules/audio_coding/neteq/dsp_helper.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "common_audio/signal_processing/signal_processing_library.h"
#include "rtc_base/checks.h"

namespace NORVANE_NAMESPACE(vrtc) {

const int16_t DspHelper::kParabolaCoefficients[17][3] = {
    {120, 32, 64},   {140, 44, 75},   {150, 50, 80},   {160, 57, 85},   {180, 72, 96},
    {200, 89, 107},  {210, 98, 112},  {220, 108, 117}, {240, 128, 128}, {260, 150, 139},
    {270, 162, 144}, {280, 174, 149}, {300, 200, 160}, {320, 228, 171}, {330, 242, 176},
    {340, 257, 181}, {360, 288, 192}};

namespace {

// Rows of the parabola table used at each rate multiple: finer rates refine
// the peak to more sub-positions between the 4 kHz samples.
const size_t kFitIndex8kHz[] = {0, 8, 16};
const size_t kFitIndex16kHz[] = {0, 4, 8, 12, 16};
const size_t kFitIndex32kHz[] = {0, 2, 4, 6, 8, 10, 12, 14, 16};
// ParabolicFit with fs_mult n reads fit_index[0] through fit_index[2n], so each set needs 2n+1
// entries: 3, 5, 9 and 13 for n = 1, 2, 4 and 6.
const size_t kFitIndex48kHz[] = {0, 1, 3, 4, 5, 7, 8, 9, 11, 12, 13, 15, 16};

// Q12 low-pass filters in front of the decimation to 4 kHz.
const int16_t kDownsample8kHzTbl[3] = {1229, 1638, 1229};
const int16_t kDownsample16kHzTbl[5] = {614, 819, 1229, 819, 614};
const int16_t kDownsample32kHzTbl[7] = {584, 512, 625, 667, 625, 512, 584};
const int16_t kDownsample48kHzTbl[7] = {1019, 390, 427, 440, 427, 390, 1019};

}  // namespace

int DspHelper::RampSignal(const int16_t* input, size_t length, int factor, int increment,
                          int16_t* output) {
  // Converts Q14 to Q20; the added 32 makes the later shift by 6 round to nearest.
  int factor_q20 = (factor << 6) + 32;
  // The factor is kept in Q20 so that small increments still add up.
  for (size_t i = 0; i < length; ++i) {
    // Each sample uses the factor from before this step, so the first sample is scaled by the
    // factor passed in.
    output[i] = static_cast<int16_t>((factor * input[i] + 8192) >> 14);
    // Example: factor 0 with increment 16384 (Q20) gives 32 + 16384k after k steps. That is 256k
    // in Q14, which reaches 16384 after 64 samples. The accumulator is floored at 0, and only the
    // Q14 value is capped.
    factor_q20 = std::max(factor_q20 + increment, 0);
    factor = std::min(factor_q20 >> 6, 16384);
  }
  // The returned value is the factor for the next sample, so chained calls continue one ramp.
  return factor;
}

int DspHelper::RampSignal(int16_t* signal, size_t length, int factor, int increment) {
  // Works in place because each sample is read only at its own index before it is written.
  return RampSignal(signal, length, factor, increment, signal);
}

void DspHelper::PeakDetection(int16_t* data, size_t data_length, size_t num_peaks, int fs_mult,
                              size_t* peak_index, int16_t* peak_value) {
  // With one peak the last sample may take part in the fit, so the search
  // covers one sample more (the caller's array holds it).
  const size_t search_length = num_peaks == 1 ? data_length + 1 : data_length;
  // Too short to fit: every requested peak gets index 0 and the first sample, or 0 when there is
  // no data.
  if (search_length < 2) {
    for (size_t i = 0; i < num_peaks; ++i) {
      peak_index[i] = 0;
      peak_value[i] = data_length > 0 ? data[0] : 0;
    }
    return;
  }
  for (size_t i = 0; i < num_peaks; ++i) {
    // The search spans search_length - 1 samples, so the index is at most search_length - 2 and
    // data[index + 1] always exists.
    const size_t index = VrtcSpl_MaxIndexW16(data, search_length - 1);
    peak_index[i] = index;
    // The ±2 neighbourhood, clipped to the array, is zeroed at the end of this pass so the next
    // search finds a different peak.
    const size_t min_index = index > 2 ? index - 2 : 0;
    const size_t max_index = std::min(search_length - 1, index + 2);

    if (index == 0) {
      // Nothing to the left to fit against.
      peak_value[i] = data[0];
      peak_index[i] = 0;
    } else if (index == search_length - 2) {
      if (data[index] > data[index + 1]) {
        ParabolicFit(&data[index - 1], fs_mult, &peak_index[i], &peak_value[i]);
      } else {
        // The maximum is at the edge: take the midpoint of the last two.
        peak_value[i] = static_cast<int16_t>((data[index] + data[index + 1]) >> 1);
        // One data sample spans 2*fs_mult output positions, so this is halfway to the next sample.
        // Index 10 with fs_mult 2 gives 42, between 40 and 44.
        peak_index[i] = (index * 2 + 1) * static_cast<size_t>(fs_mult);
      }
    } else {
      // Passing &data[index - 1] gives the fit the three points index-1, index and index+1; index
      // is at least 1 here.
      ParabolicFit(&data[index - 1], fs_mult, &peak_index[i], &peak_value[i]);
    }

    if (i != num_peaks - 1) {
      // Skipped after the last peak, so the data is changed only as much as later searches need.
      std::memset(&data[min_index], 0, sizeof(data[0]) * (max_index - min_index + 1));
    }
  }
}

void DspHelper::ParabolicFit(int16_t* signal_points, int fs_mult, size_t* peak_index,
                             int16_t* peak_value) {
  const size_t* fit_index;
  switch (fs_mult) {
    case 1:
      fit_index = kFitIndex8kHz;
      break;
    case 2:
      fit_index = kFitIndex16kHz;
      break;
    case 4:
      fit_index = kFitIndex32kHz;
      break;
    default:
      fit_index = kFitIndex48kHz;
      break;
  }
  // The 13-row set covers rate multiples up to 6 (48 kHz).
  RTC_DCHECK(fs_mult >= 1 && fs_mult <= 6);
  const int n = fs_mult;
  const int p0 = signal_points[0];
  const int p1 = signal_points[1];
  const int p2 = signal_points[2];
  // For a parabola through the points at x = 0, 1 and 2, num and den are twice its slope at 0 and
  // twice its curvature term. Its vertex lies at x = -num / (2*den), which the branches below
  // compare against table positions.
  const int num = -3 * p0 + 4 * p1 - p2;
  const int den = p0 - 2 * p1 + p2;
  const int temp = num * 120;
  int flag = 1;
  // stp is the spacing between adjacent used rows and strt the midpoint just left of the centre
  // row. The comparisons scale by -den rather than divide by it.
  const int stp = kParabolaCoefficients[fit_index[n]][0] - kParabolaCoefficients[fit_index[n - 1]][0];
  const int strt =
      (kParabolaCoefficients[fit_index[n]][0] + kParabolaCoefficients[fit_index[n - 1]][0]) / 2;
  // The coarse peak index in output positions. The refinement below moves it by at most n
  // positions, which is half a data sample.
  const size_t base = *peak_index * 2 * static_cast<size_t>(n);
  // The vertex lies left of the centre interval. Each pass moves one row further left, and flag ==
  // n stops at the outermost row.
  if (temp < -den * strt) {
    int lmt = strt - stp;
    while (flag) {
      if (flag == n || temp > -den * lmt) {
        const int16_t* row = kParabolaCoefficients[fit_index[n - flag]];
        *peak_value = static_cast<int16_t>((den * row[1] + num * row[2] + p0 * 256) / 256);
        *peak_index = base - static_cast<size_t>(flag);
        flag = 0;
      } else {
        ++flag;
        lmt -= stp;
      }
    }
  } else if (temp > -den * (strt + stp)) {
    int lmt = strt + 2 * stp;
    while (flag) {
      if (flag == n || temp < -den * lmt) {
        const int16_t* row = kParabolaCoefficients[fit_index[n + flag]];
        *peak_value = static_cast<int16_t>((den * row[1] + num * row[2] + p0 * 256) / 256);
        *peak_index = base + static_cast<size_t>(flag);
        flag = 0;
      } else {
        ++flag;
        lmt += stp;
      }
    }
  } else {
    *peak_value = static_cast<int16_t>(p1);
    *peak_index = base;
  }
}

size_t DspHelper::MinDistortion(const int16_t* signal, size_t min_lag, size_t max_lag,
                                size_t length, int32_t* distortion_value) {
  size_t best_index = 0;
  int32_t min_distortion = std::numeric_limits<int32_t>::max();
  // If min_lag is greater than max_lag the loop does nothing, and the result is lag 0 with
  // distortion INT32_MAX.
  for (size_t i = min_lag; i <= max_lag; ++i) {
    int32_t sum_diff = 0;
    const int16_t* data1 = signal;
    // signal - i reaches back i samples, so the caller's buffer must start at least max_lag
    // samples before `signal`.
    const int16_t* data2 = signal - i;
    for (size_t j = 0; j < length; ++j) sum_diff += std::abs(data1[j] - data2[j]);
    // The strict comparison keeps the smaller lag on ties.
    if (sum_diff < min_distortion) {
      min_distortion = sum_diff;
      best_index = i;
    }
  }
  *distortion_value = min_distortion;
  return best_index;
}

void DspHelper::CrossFade(const int16_t* input1, const int16_t* input2, size_t length,
                          int16_t* mix_factor, int16_t factor_decrement, int16_t* output) {
  int16_t factor = *mix_factor;
  // The two weights sum to 16384, and both change by the same step each sample.
  int16_t complement_factor = static_cast<int16_t>(16384 - factor);
  for (size_t i = 0; i < length; ++i) {
    output[i] =
        static_cast<int16_t>((factor * input1[i] + complement_factor * input2[i] + 8192) >> 14);
    factor = static_cast<int16_t>(factor - factor_decrement);
    complement_factor = static_cast<int16_t>(complement_factor + factor_decrement);
  }
  *mix_factor = factor;
}

// RampSignal caps the factor to 0..16384, so the narrowing to int16 keeps its value.
void DspHelper::UnmuteSignal(const int16_t* input, size_t length, int16_t* factor, int increment,
                             int16_t* output) {
  *factor = static_cast<int16_t>(RampSignal(input, length, *factor, increment, output));
}

void DspHelper::MuteSignal(int16_t* signal, int mute_slope, size_t length) {
  // Starts at 1.0 in Q20 with rounding, so the first sample comes out unchanged.
  int32_t factor = (16384 << 6) + 32;
  for (size_t i = 0; i < length; ++i) {
    signal[i] = static_cast<int16_t>(((factor >> 6) * signal[i] + 8192) >> 14);
    factor -= mute_slope;
  }
}

int DspHelper::DownsampleTo4kHz(const int16_t* input, size_t input_length, size_t output_length,
                                int input_rate_hz, bool compensate_delay, int16_t* output) {
  const int16_t* filter_coefficients;
  size_t filter_length;
  int factor;
  size_t filter_delay;
  switch (input_rate_hz) {
    case 8000:
      filter_length = 3;
      factor = 2;
      filter_coefficients = kDownsample8kHzTbl;
      // The delay passed on is (filter_length - 1) / 2 + 1: 2, 3, 4 and 4 for the four rates.
      filter_delay = 1 + 1;
      break;
    case 16000:
      filter_length = 5;
      factor = 4;
      filter_coefficients = kDownsample16kHzTbl;
      filter_delay = 2 + 1;
      break;
    case 32000:
      filter_length = 7;
      factor = 8;
      filter_coefficients = kDownsample32kHzTbl;
      filter_delay = 3 + 1;
      break;
    case 48000:
      filter_length = 7;
      // factor is input_rate_hz / 4000, the decimation step down to 4 kHz.
      factor = 12;
      filter_coefficients = kDownsample48kHzTbl;
      filter_delay = 3 + 1;
      break;
    default:
      return -1;
  }
  // Without compensation the output starts at the first full filter position, with no shift.
  if (!compensate_delay) filter_delay = 0;
  // This returns before anything is written, so the output buffer is untouched.
  if (input_length < filter_length) return -1;
  // The filter reads filter_length - 1 samples behind each output position,
  // so the first output sits that far into the input.
  return VrtcSpl_DownsampleFast(&input[filter_length - 1], input_length - filter_length + 1,
                                output, output_length, filter_coefficients, filter_length,
                                factor, filter_delay);
}

bool DspHelper::DownsamplingFilter(int input_rate_hz, const int16_t** coefficients,
                                   size_t* coefficient_count, int* factor) {
  // These cases must match DownsampleTo4kHz's table, length and factor for the same rate. The
  // outputs are left unset on false.
  switch (input_rate_hz) {
    case 8000:
      *coefficients = kDownsample8kHzTbl;
      *coefficient_count = 3;
      *factor = 2;
      return true;
    case 16000:
      *coefficients = kDownsample16kHzTbl;
      *coefficient_count = 5;
      *factor = 4;
      return true;
    case 32000:
      *coefficients = kDownsample32kHzTbl;
      *coefficient_count = 7;
      *factor = 8;
      return true;
    case 48000:
      *coefficients = kDownsample48kHzTbl;
      *coefficient_count = 7;
      *factor = 12;
      return true;
    default:
      return false;
  }
}

}  // namespace vrtc
