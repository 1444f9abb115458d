// Fixed-point signal routines shared by the jitter buffer's concealment,
// merge, time-stretching and comfort-noise stages: gain ramps, mute and
// unmute curves, cross-fades, peak picking with parabolic refinement, a
// minimum-distortion lag search and down-sampling to 4 kHz.
//
//   int16_t ramped[80];
//   int factor = vrtc::DspHelper::RampSignal(in, 80, 0, 1 << 14, ramped);
//
//   int16_t low_rate[40];
//   if (vrtc::DspHelper::DownsampleTo4kHz(in16k, 160, 40, 16000, true, low_rate) != 0)
//     return;  // unsupported rate or too little input
//
// Gains are Q14 (16384 = 1.0) and increments Q20. Pure functions over the
// caller's buffers.
#ifndef MODULES_AUDIO_CODING_NETEQ_DSP_HELPER_H_
#define MODULES_AUDIO_CODING_NETEQ_DSP_HELPER_H_

#include <stddef.h>
#include <stdint.h>

#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

class DspHelper {
 public:
  // {position, curvature weight, slope weight} rows of the parabolic fit.
  static const int16_t kParabolaCoefficients[17][3];
  // Mute (falling) and unmute (rising) Q15 windows of the overlap-add:
  // start values and per-sample steps by sample rate.
  static const int kMuteFactorStart8kHz = 27307;
  static const int kMuteFactorIncrement8kHz = -5461;
  static const int kUnmuteFactorStart8kHz = 5461;
  static const int kUnmuteFactorIncrement8kHz = 5461;
  static const int kMuteFactorStart16kHz = 29789;
  static const int kMuteFactorIncrement16kHz = -2979;
  static const int kUnmuteFactorStart16kHz = 2979;
  static const int kUnmuteFactorIncrement16kHz = 2979;
  static const int kMuteFactorStart32kHz = 31208;
  static const int kMuteFactorIncrement32kHz = -1560;
  static const int kUnmuteFactorStart32kHz = 1560;
  static const int kUnmuteFactorIncrement32kHz = 1560;
  static const int kMuteFactorStart48kHz = 31711;
  static const int kMuteFactorIncrement48kHz = -1057;
  static const int kUnmuteFactorStart48kHz = 1057;
  static const int kUnmuteFactorIncrement48kHz = 1057;

  // output[i] = input[i] scaled by a factor that starts at `factor` (Q14)
  // and moves by `increment` (Q20) per sample, held within 0..16384.
  // Returns the final factor.
  static int RampSignal(const int16_t* input, size_t length, int factor, int increment,
                        int16_t* output);
  static int RampSignal(int16_t* signal, size_t length, int factor, int increment);

  // Peak detection with parabolic refinement on `data` (modified: each found
  // peak's neighbourhood is zeroed before the next search). With one peak
  // the fit may read data[data_length], which the caller must provide.
  // Positions are in samples of the full rate (fs_mult × 8 kHz).
  static void PeakDetection(int16_t* data, size_t data_length, size_t num_peaks, int fs_mult,
                            size_t* peak_index, int16_t* peak_value);
  // Refines the peak of three points around `*peak_index` (in/out).
  static void ParabolicFit(int16_t* signal_points, int fs_mult, size_t* peak_index,
                           int16_t* peak_value);

  // The lag in [min_lag, max_lag] whose shifted copy of `signal` differs
  // least from it over `length` samples (sum of absolute differences; the
  // earlier lag on ties). `signal` needs max_lag samples of history.
  static size_t MinDistortion(const int16_t* signal, size_t min_lag, size_t max_lag,
                              size_t length, int32_t* distortion_value);

  // output = mix × input1 + (1 − mix) × input2, with `mix_factor` (Q14)
  // falling by `factor_decrement` per sample; the final mix is written back.
  static void CrossFade(const int16_t* input1, const int16_t* input2, size_t length,
                        int16_t* mix_factor, int16_t factor_decrement, int16_t* output);

  // Ramps `input` up from `*volume_factor` (Q14) by `increment` (Q20) per
  // sample, held at 16384; the final factor is written back.
  static void UnmuteSignal(const int16_t* input, size_t length, int16_t* factor, int increment,
                           int16_t* output);
  // Ramps `signal` down from 1.0 by `mute_slope` (Q20) per sample.
  static void MuteSignal(int16_t* signal, int mute_slope, size_t length);

  // Low-pass filters and decimates 8, 16, 32 or 48 kHz audio to 4 kHz.
  // Returns 0, or -1 (nothing written) for any other rate or too short an
  // input.
  static int DownsampleTo4kHz(const int16_t* input, size_t input_length, size_t output_length,
                              int input_rate_hz, bool compensate_delay, int16_t* output);

  // The low-pass filter (Q12 taps) and decimation factor DownsampleTo4kHz
  // uses at `input_rate_hz`, for callers that filter across the start of
  // their block. False for an unsupported rate.
  static bool DownsamplingFilter(int input_rate_hz, const int16_t** coefficients,
                                 size_t* coefficient_count, int* factor);
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_NETEQ_DSP_HELPER_H_
