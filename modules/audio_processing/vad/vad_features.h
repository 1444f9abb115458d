// The per-10 ms features the pitch-based voice activity detector works on,
// computed three blocks (30 ms) at a time.
#ifndef MODULES_AUDIO_PROCESSING_VAD_VAD_FEATURES_H_
#define MODULES_AUDIO_PROCESSING_VAD_VAD_FEATURES_H_

#include <cstddef>

#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

struct VadFeatures {
  double log_pitch_gain[4];
  double pitch_lag_hz[4];
  double spectral_peak[4];
  double rms[4];
  size_t num_frames;  // 0 or 3.
  bool silence;       // Some block's RMS is below the silence level.
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_VAD_VAD_FEATURES_H_
