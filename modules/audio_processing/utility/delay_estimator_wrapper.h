// Spectrum delay estimator: finds the delay, in blocks, between a far-end
// (reference) signal and a near-end signal holding its echo, from their
// magnitude spectra. Each spectrum is reduced to a 32-bit binary spectrum
// (bands 12..43 against running thresholds) and handed to the binary core of
// delay_estimator.h. One far-end part may serve several near-end parts.
//
//   DelayEstimatorFarend* far = vrtc::Vrtc_CreateDelayEstimatorFarend(65, 125);
//   DelayEstimator* near = vrtc::Vrtc_CreateDelayEstimator(far, 0);
//   vrtc::Vrtc_InitDelayEstimatorFarend(far);
//   vrtc::Vrtc_InitDelayEstimator(near);
//   // per block:
//   vrtc::Vrtc_AddFarSpectrumFloat(far, far_magnitudes, 65);
//   int delay = vrtc::Vrtc_DelayEstimatorProcessFloat(near, near_magnitudes, 65);
//
// The flat interface mirrors the other fixed-point cores of the audio
// processing module; -1 reports a bad argument and changes nothing.
#ifndef MODULES_AUDIO_PROCESSING_UTILITY_DELAY_ESTIMATOR_WRAPPER_H_
#define MODULES_AUDIO_PROCESSING_UTILITY_DELAY_ESTIMATOR_WRAPPER_H_

#include <stdint.h>

#include "modules/audio_processing/utility/delay_estimator.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

// Binary spectra use bins 12..43, so a spectrum needs at least 44 bins.
constexpr int kDelayEstimatorMinSpectrumSize = 44;

union DelayEstimatorThreshold {
  int32_t int32_;
  float float_;
};

struct DelayEstimatorFarend {
  DelayEstimatorThreshold* mean_far_spectrum;
  int far_spectrum_initialized;
  int spectrum_size;
  BinaryDelayEstimatorFarend* binary_farend;
};

struct DelayEstimator {
  DelayEstimatorThreshold* mean_near_spectrum;
  int near_spectrum_initialized;
  int spectrum_size;
  // Users set lookahead, allowed_offset and robust_validation_enabled here.
  BinaryDelayEstimator* binary_handle;
};

// Null when spectrum_size < kDelayEstimatorMinSpectrumSize, history_size < 2
// or memory fails.
DelayEstimatorFarend* Vrtc_CreateDelayEstimatorFarend(int spectrum_size,
                                                      int history_size);
void Vrtc_FreeDelayEstimatorFarend(DelayEstimatorFarend* handle);
int Vrtc_InitDelayEstimatorFarend(DelayEstimatorFarend* handle);
void Vrtc_SoftResetDelayEstimatorFarend(DelayEstimatorFarend* handle,
                                        int delay_shift);
// far_q: Q domain of the spectrum, 0..15.
int Vrtc_AddFarSpectrumFix(DelayEstimatorFarend* handle,
                           const uint16_t* far_spectrum,
                           int spectrum_size,
                           int far_q);
int Vrtc_AddFarSpectrumFloat(DelayEstimatorFarend* handle,
                             const float* far_spectrum,
                             int spectrum_size);

DelayEstimator* Vrtc_CreateDelayEstimator(DelayEstimatorFarend* farend_handle,
                                          int max_lookahead);
void Vrtc_FreeDelayEstimator(DelayEstimator* handle);
int Vrtc_InitDelayEstimator(DelayEstimator* handle);
// Returns the change of lookahead.
int Vrtc_SoftResetDelayEstimator(DelayEstimator* handle, int delay_shift);

// Return the delay in blocks (lookahead not removed), -2 until the first
// validated candidate, or -1 on a bad argument.
int Vrtc_DelayEstimatorProcessFix(DelayEstimator* handle,
                                  const uint16_t* near_spectrum,
                                  int spectrum_size,
                                  int near_q);
int Vrtc_DelayEstimatorProcessFloat(DelayEstimator* handle,
                                    const float* near_spectrum,
                                    int spectrum_size);
int Vrtc_last_delay(DelayEstimator* handle);
float Vrtc_last_delay_quality(DelayEstimator* handle);

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_UTILITY_DELAY_ESTIMATOR_WRAPPER_H_
