/*
 * Computes a mixture density by walking the packed mean and inverse-covariance arrays one mixture
 * at a time, adding exp(log-weight - 0.5 q) for each mixture, where q is the quadratic form of x
 * minus that mixture's mean.
 */
#include "modules/audio_processing/vad/gmm.h"

#include <cmath>

namespace NORVANE_NAMESPACE(vrtc) {

double EvaluateGmm(const double* x, const GaussianMixture& gmm) {
  // Negative dimensions also return -1; the bound keeps v, sized kGmmMaxDimension, from
  // overflowing.
  if (gmm.dimension > kGmmMaxDimension || gmm.dimension < 0) return -1.0;
  double density = 0.0;
  double v[kGmmMaxDimension];
  const double* mean = gmm.mean;
  const double* covar_inverse = gmm.covar_inverse;
  for (int m = 0; m < gmm.num_mixtures; m++) {
    for (int i = 0; i < gmm.dimension; i++) v[i] = x[i] - mean[i];
    double q = 0.0;
    for (int i = 0; i < gmm.dimension; i++) {
      double row = 0.0;
      for (int j = 0; j < gmm.dimension; j++) row += v[j] * covar_inverse[i * gmm.dimension + j];
      q += row * v[i];
    }
    density += std::exp(gmm.weight[m] - 0.5 * q);
    mean += gmm.dimension;
    covar_inverse += gmm.dimension * gmm.dimension;
  }
  return density;
}

}  // namespace vrtc
