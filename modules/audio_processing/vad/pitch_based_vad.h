// Voicing probability from pitch features: a two-class Gaussian mixture
// model over (log pitch gain, spectral peak, pitch frequency), fused with the
// caller's per-block probabilities and a prior that tracks the recent
// posteriors.
//
//   vrtc::PitchBasedVad vad;
//   double p[3] = {0.5, 0.5, 0.5};   // e.g. from an energy detector
//   vad.VoicingProbability(features, p);
#ifndef MODULES_AUDIO_PROCESSING_VAD_PITCH_BASED_VAD_H_
#define MODULES_AUDIO_PROCESSING_VAD_PITCH_BASED_VAD_H_

#include <memory>

#include "modules/audio_processing/vad/gmm.h"
#include "modules/audio_processing/vad/posterior_ring.h"
#include "modules/audio_processing/vad/vad_features.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

class PitchBasedVad {
 public:
  PitchBasedVad();
  ~PitchBasedVad();

  // Updates p[0..num_frames) in place; 0, or -1 when the posterior ring
  // refuses an access.
  int VoicingProbability(const VadFeatures& features, double* p_combined);

  double prior() const { return p_prior_; }

 private:
  GaussianMixture noise_gmm_;
  GaussianMixture voice_gmm_;
  double p_prior_;
  std::unique_ptr<PosteriorRing> circular_buffer_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_VAD_PITCH_BASED_VAD_H_
