// Density of a Gaussian mixture model with full inverse covariances, used by
// the pitch-based voice activity detector for its voice and noise classes.
//
//   vrtc::GaussianMixture model = {weights, means, covar_inverses, 3, 12};
//   double density = vrtc::EvaluateGmm(x, model);
#ifndef MODULES_AUDIO_PROCESSING_VAD_GMM_H_
#define MODULES_AUDIO_PROCESSING_VAD_GMM_H_

#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

constexpr int kGmmMaxDimension = 10;

struct GaussianMixture {
  const double* weight;         // num_mixtures log-weights.
  const double* mean;           // num_mixtures * dimension.
  const double* covar_inverse;  // num_mixtures * dimension * dimension.
  int dimension;
  int num_mixtures;
};

// Sum over mixtures of exp(log-weight - 0.5 (x - mean)' C^-1 (x - mean)); -1
// when the dimension exceeds kGmmMaxDimension.
double EvaluateGmm(const double* x, const GaussianMixture& gmm);

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_VAD_GMM_H_
