// Normalized lattice filters of the iSAC band coders: the analysis (whitening)
// filter A(z) scaled by a gain, and its exact inverse, switched every 40-sample
// sub-frame to a new model. Each filter keeps its lattice state across
// sub-frames and frames.
//
// Usage:
//   IsacLatticeState analysis{};                 // zero = initial state
//   IsacLatticeAnalysis(models, /*order=*/12, /*subframes=*/6, in, out, &analysis);
//   IsacLatticeSynthesis(models, 12, 6, out, restored, &synthesis);
// where models holds per sub-frame [gain, a1..a_order] (A(z) = 1 + a1 z^-1 ...).
#ifndef MODULES_AUDIO_CODING_CODECS_ISAC_BANDS_INTERNAL_LATTICE_FILTER_H_
#define MODULES_AUDIO_CODING_CODECS_ISAC_BANDS_INTERNAL_LATTICE_FILTER_H_

namespace vrtc {

constexpr int kIsacLatticeMaxOrder = 12;
constexpr int kIsacLatticeSubframeSamples = 40;

// The delayed backward-path values of one lattice, one per stage.
struct IsacLatticeState {
  float backward[kIsacLatticeMaxOrder + 1];
};

// Runs the analysis filter over subframe_count sub-frames of 40 samples:
// out = gain * A(z) in, with each sub-frame's model taken from
// models[(order + 1) * subframe ...] = [gain, a1..a_order].
void IsacLatticeAnalysis(const double* models,
                         int order,
                         int subframe_count,
                         const float* in,
                         float* out,
                         IsacLatticeState* state);

// The synthesis filter: out = in / (gain * A(z)) with the same model layout.
void IsacLatticeSynthesis(const double* models,
                          int order,
                          int subframe_count,
                          const float* in,
                          float* out,
                          IsacLatticeState* state);

namespace isac_internal {
// Steps a direct-form model down to reflection coefficients k[0..order-1]
// (each kept inside (-1, 1)) and their normalisation factors
// sqrt(1 - k^2), in single precision.
void PolyToNormalizedLattice(const double* a /*a[0]=1..a[order]*/,
                             int order,
                             float* k,
                             float* factors);
}  // namespace isac_internal

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_CODECS_ISAC_BANDS_INTERNAL_LATTICE_FILTER_H_
