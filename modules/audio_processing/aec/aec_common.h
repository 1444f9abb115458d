// Sizes shared by the floating-point echo canceller's core, its kernels and
// its interface layer.
//
//   float spectrum[2][kAecPartLen1];   // real parts, then imaginary parts
#ifndef MODULES_AUDIO_PROCESSING_AEC_AEC_COMMON_H_
#define MODULES_AUDIO_PROCESSING_AEC_AEC_COMMON_H_

namespace vrtc {

constexpr int kAecPartLen = 64;        // Block length in samples.
constexpr int kAecPartLen1 = 65;       // Spectrum bins of a block.
constexpr int kAecPartLen2 = 128;      // Previous block + current block.
constexpr int kAecFrameLen = 80;       // Sub-frame; 160 samples are two.
constexpr int kAecNormalPartitions = 12;
constexpr int kAecExtendedPartitions = 32;
constexpr int kAecMaxBands = 3;
constexpr int kAecNearendHoldSize = kAecPartLen - (kAecFrameLen - kAecPartLen);
constexpr int kAecOutputBufferSize = kAecPartLen2;

// Kernel state of the coherence computation: smoothed cross and auto
// spectra of near end (d), error (e) and far end (x).
struct CoherenceState {
  float sde[kAecPartLen1][2];
  float sxd[kAecPartLen1][2];
  float sx[kAecPartLen1];
  float sd[kAecPartLen1];
  float se[kAecPartLen1];
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AEC_AEC_COMMON_H_
