// The voice and noise models of the pitch-based voice activity detector over
// (log pitch gain, spectral peak Hz, pitch frequency Hz).
#ifndef MODULES_AUDIO_PROCESSING_VAD_INTERNAL_GMM_TABLES_H_
#define MODULES_AUDIO_PROCESSING_VAD_INTERNAL_GMM_TABLES_H_

#include "modules/audio_processing/vad/gmm.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

constexpr int kVadGmmDimension = 3;
constexpr int kVadGmmMixtures = 12;

const GaussianMixture& VoiceGmm();
const GaussianMixture& NoiseGmm();

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_VAD_INTERNAL_GMM_TABLES_H_
