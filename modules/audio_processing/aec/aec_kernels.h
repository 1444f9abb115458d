// The eight per-block kernels of the floating-point echo canceller, in a
// plain form and a four-lane (SSE2) form. The core calls them through one
// process-wide table, filled once.
//
//   const vrtc::AecKernels& k = vrtc::GetAecKernels();
//   k.filter_far(num_partitions, x_fft_buf, h_fft_buf, y_fft);
//
// Both forms compute the same values, except Overdrive: the four-lane form
// raises bins 0..63 to their power with a polynomial approximation of
// 2^(b log2 a) (the error is well below the gain's audible resolution; bin
// 64 keeps the exact power).
#ifndef MODULES_AUDIO_PROCESSING_AEC_AEC_KERNELS_H_
#define MODULES_AUDIO_PROCESSING_AEC_AEC_KERNELS_H_

#include "modules/audio_processing/aec/aec_common.h"

namespace vrtc {

using AecPartitionBuffer = float[2][kAecExtendedPartitions * kAecPartLen1];

struct AecKernels {
  // y = sum over partitions of X(block_pos + i) * H(i).
  void (*filter_far)(int num_partitions,
                     int x_fft_buf_block_pos,
                     const AecPartitionBuffer& x_fft_buf,
                     const AecPartitionBuffer& h_fft_buf,
                     float y_fft[2][kAecPartLen1]);
  // Normalises the error spectrum by the far power, limits it and scales it
  // by the step size.
  void (*scale_error_signal)(float mu,
                             float error_threshold,
                             const float x_pow[kAecPartLen1],
                             float ef[2][kAecPartLen1]);
  // Constrained gradient step of every partition.
  void (*filter_adaptation)(int num_partitions,
                            int x_fft_buf_block_pos,
                            const AecPartitionBuffer& x_fft_buf,
                            const float e_fft[2][kAecPartLen1],
                            AecPartitionBuffer& h_fft_buf);
  void (*overdrive)(float overdrive_scaling,
                    float h_nl_fb,
                    float h_nl[kAecPartLen1]);
  void (*suppress)(const float h_nl[kAecPartLen1], float efw[2][kAecPartLen1]);
  void (*compute_coherence)(const CoherenceState& coherence_state,
                            float cohde[kAecPartLen1],
                            float cohxd[kAecPartLen1]);
  // Returns true in *filter_divergence_state when the error is stronger than
  // the near end, and in *extreme_filter_divergence when much stronger.
  void (*update_coherence_spectra)(int mult,
                                   bool extended_filter_enabled,
                                   const float efw[2][kAecPartLen1],
                                   const float dfw[2][kAecPartLen1],
                                   const float xfw[2][kAecPartLen1],
                                   CoherenceState* coherence_state,
                                   short* filter_divergence_state,
                                   int* extreme_filter_divergence);
  int (*partition_delay)(int num_partitions,
                         const AecPartitionBuffer& h_fft_buf);
};

// The table the cores use: the four-lane forms where the machine has them.
const AecKernels& GetAecKernels();

namespace internal {
const AecKernels& PlainAecKernels();
// Null without SSE2.
const AecKernels* Sse2AecKernels();

extern const float kAecOverdriveCurve[kAecPartLen1];
extern const float kAecWeightCurve[kAecPartLen1];
}  // namespace internal

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AEC_AEC_KERNELS_H_
