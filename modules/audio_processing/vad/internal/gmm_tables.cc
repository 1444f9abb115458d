/*
 * Builds the voice and noise GaussianMixture models on first use from per-class log-weights plus
 * one mean and one inverse covariance, which ModelTables copies into each of the twelve mixtures.
 * The returned references point into heap objects that are never deleted, so they stay valid for
 * the rest of the program. C++ initializes each function-local static only once, even when the
 * first calls run concurrently.
 */
#include "modules/audio_processing/vad/internal/gmm_tables.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace {

constexpr int kCovarSize = kVadGmmDimension * kVadGmmDimension;

const double kNoiseLogWeights[kVadGmmMixtures] = {
    -10.9422832086, -11.0847897513, -13.6767587732, -17.9789356119,
    -14.2830169161, -15.6500228061, -18.312499095,  -16.9979436177,
    -11.2329424388, -14.1311785781, -14.7171861449, -13.5963362782};
const double kVoiceLogWeights[kVadGmmMixtures] = {
    -13.9789694361, -11.9527720202, -13.2396317929, -10.9436815209,
    -11.3440027478, -11.2200721835, -10.2537324044, -16.0789861938,
    -10.3394494048, -18.3207938587, -13.1186044948, -9.52479998674};

// Mixture 0 of each class. The trained means and covariances of the other
// eleven mixtures are not available to this build: they repeat mixture 0,
// which keeps the models well formed (symmetric, positive definite) but does
// not reproduce the trained detector's decisions.
const double kNoiseMean0[kVadGmmDimension] = {-2.01386094766, 169.702162045, 74.1715804872};
const double kNoiseCovarInverse0[kCovarSize] = {
    7.36219567593,   0.0048306078518,   0.0123335151498,
    0.0048306078518, 0.000165289507048, -0.00024149058817,
    0.0123335151498, -0.00024149058817, 0.00659472060689};
const double kVoiceMean0[kVadGmmDimension] = {-2.15020241647, 497.079063, 477.078119505};
const double kVoiceCovarInverse0[kCovarSize] = {
    1.8367382558,      -0.00080979163757,  0.00460106414366,
    -0.00080979163757, 0.000889351738395,  -0.000980188953278,
    0.00460106414366,  -0.000980188953278, 0.00138706060207};

// `model` points at this object's own arrays, so a ModelTables must stay where it was constructed;
// VoiceGmm and NoiseGmm construct it on the heap and never move it.
struct ModelTables {
  double mean[kVadGmmMixtures * kVadGmmDimension];
  double covar_inverse[kVadGmmMixtures * kCovarSize];
  GaussianMixture model;

  // Mixture m's mean occupies mean[3 m .. 3 m + 2] and its 3 x 3 inverse covariance occupies
  // covar_inverse[9 m .. 9 m + 8], the packing that EvaluateGmm walks. Because the mixtures differ
  // only in log-weight, the density equals the shared Gaussian term times the sum of
  // exp(log-weight).
  ModelTables(const double* log_weights, const double* mean0, const double* covar_inverse0) {
    for (int m = 0; m < kVadGmmMixtures; m++) {
      for (int i = 0; i < kVadGmmDimension; i++) mean[m * kVadGmmDimension + i] = mean0[i];
      for (int i = 0; i < kCovarSize; i++) covar_inverse[m * kCovarSize + i] = covar_inverse0[i];
    }
    // The log-weights are not copied: the model refers to the namespace-scope arrays directly.
    model = {log_weights, mean, covar_inverse, kVadGmmDimension, kVadGmmMixtures};
  }
};

}  // namespace

const GaussianMixture& VoiceGmm() {
  static const ModelTables* tables =
      new ModelTables(kVoiceLogWeights, kVoiceMean0, kVoiceCovarInverse0);
  return tables->model;
}

const GaussianMixture& NoiseGmm() {
  static const ModelTables* tables =
      new ModelTables(kNoiseLogWeights, kNoiseMean0, kNoiseCovarInverse0);
  return tables->model;
}

}  // namespace vrtc
