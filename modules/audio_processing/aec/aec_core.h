// The block core of the floating-point echo canceller: a partitioned-block
// frequency-domain adaptive filter subtracts the estimated echo from the
// lowest band, and a coherence-based non-linear processor suppresses what
// is left and fills in comfort noise. It works on 64-sample blocks; the
// interface layer (echo_cancellation.h) feeds it 10 ms frames.
//
//   AecCore* core = vrtc::VrtcAec_CreateAec();
//   vrtc::VrtcAec_InitAec(core, 16000);
//   vrtc::VrtcAec_BufferFarendBlock(core, far_block);   // 64 samples
//   vrtc::VrtcAec_ProcessFrames(core, near, 1, 160, known_delay, out);
//   vrtc::VrtcAec_FreeAec(core);
//
// Fixed-size state only; nothing allocates after creation.
#ifndef MODULES_AUDIO_PROCESSING_AEC_AEC_CORE_H_
#define MODULES_AUDIO_PROCESSING_AEC_AEC_CORE_H_

#include <stddef.h>
#include <stdint.h>

#include "common_audio/ring_buffer.h"
#include "modules/audio_processing/aec/aec_common.h"
#include "modules/audio_processing/aec/aec_kernels.h"
#include "modules/audio_processing/utility/delay_estimator_wrapper.h"

namespace vrtc {

constexpr int kAecFarendBlockBufferBlocks = 250;
constexpr int kAecDelayHistoryBlocks = 125;

struct AecCore {
  int sampFreq;
  size_t num_bands;
  int mult;
  // Far-end samples held for the core and not yet consumed.
  int system_delay;
  int knownDelay;
  int frame_count;

  float filter_step_size;  // mu
  float error_threshold;
  int num_partitions;

  int extended_filter_enabled;
  int refined_adaptive_filter_enabled;
  int delay_agnostic_enabled;
  int delay_logging_enabled;
  int metricsMode;
  int nlp_mode;

  // Far-end blocks of 64 floats.
  RingBuffer* farend_block_buffer;

  float previous_nearend_block[kAecMaxBands][kAecPartLen];
  float nearend_buffer[kAecMaxBands][kAecNearendHoldSize];
  int nearend_buffer_size;
  float output_buffer[kAecMaxBands][kAecOutputBufferSize];
  int output_buffer_size;
  float eBuf[kAecPartLen2];
  float outBuf[kAecPartLen];

  AecPartitionBuffer xfBuf;
  int xfBufBlockPos;
  AecPartitionBuffer wfBuf;
  // Windowed far-end spectra, newest first.
  float xfwBuf[kAecExtendedPartitions][2][kAecPartLen1];

  float xPow[kAecPartLen1];
  float dPow[kAecPartLen1];
  float dMinPow[kAecPartLen1];
  float dInitMinPow[kAecPartLen1];
  float* noisePow;
  int noiseEstCtr;

  CoherenceState coherence_state;

  float hNlFbMin;
  float hNlFbLocalMin;
  float hNlXdAvgMin;
  int hNlNewMin;
  int hNlMinCtr;
  float overDrive;
  float overdrive_scaling;
  int delayIdx;
  int delayEstCtr;
  short stNearState;
  short echoState;
  short divergeState;
  int extreme_filter_divergence;
  uint32_t seed;

  DelayEstimatorFarend* delay_estimator_farend;
  DelayEstimator* delay_estimator;
  int previous_delay;
  int delay_correction_count;
  int shift_offset;
  float delay_quality_threshold;

  const AecKernels* kernels;
};

AecCore* VrtcAec_CreateAec();
void VrtcAec_FreeAec(AecCore* aec);
// sampFreq 8000, 16000, 32000 or 48000. 0, or -1 when the delay estimator
// fails to initialise.
int VrtcAec_InitAec(AecCore* aec, int sampFreq);

void VrtcAec_BufferFarendBlock(AecCore* aec, const float* farend);
// Moves the far-end read position by `stuff` blocks (positive drops old
// blocks) and lowers system_delay by 64 per block moved. Returns the moves.
int VrtcAec_AdjustFarendBufferSizeAndSystemDelay(AecCore* aec, int stuff);
// Blocks of far end readable.
int VrtcAec_FarendBlocksAvailable(const AecCore* aec);

// num_samples is 80 or 160; nearend and out hold one pointer per band and may
// be the same buffers.
void VrtcAec_ProcessFrames(AecCore* aec,
                           const float* const* nearend,
                           size_t num_bands,
                           size_t num_samples,
                           int knownDelay,
                           float* const* out);

void VrtcAec_enable_extended_filter(AecCore* self, int enable);
int VrtcAec_extended_filter_enabled(const AecCore* self);
void VrtcAec_enable_refined_adaptive_filter(AecCore* self, bool enable);
int VrtcAec_system_delay(const AecCore* self);
void VrtcAec_SetSystemDelay(AecCore* self, int delay);

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AEC_AEC_CORE_H_
