// The floating-point echo canceller: removes the echo of the far-end
// (playout) signal from one near-end (microphone) channel, 10 ms at a time.
// This layer follows the delay the audio device reports and the clock skew
// between capture and playout, and feeds the block core (aec_core.h).
//
//   void* aec = vrtc::VrtcAec_Create();
//   vrtc::VrtcAec_Init(aec, 16000, 48000);
//   vrtc::VrtcAec_BufferFarend(aec, render, 160);            // per render frame
//   vrtc::VrtcAec_Process(aec, bands, 1, bands, 160, 40, 0);  // per capture frame
//   vrtc::VrtcAec_Free(aec);
//
// Samples are floats on the 16-bit scale. Errors are return codes; nothing
// logs or allocates after creation. One thread per instance.
#ifndef MODULES_AUDIO_PROCESSING_AEC_ECHO_CANCELLATION_H_
#define MODULES_AUDIO_PROCESSING_AEC_ECHO_CANCELLATION_H_

#include <stddef.h>
#include <stdint.h>

#include "modules/audio_processing/aec/aec_core.h"
#include "modules/audio_processing/aec/aec_resampler.h"

namespace vrtc {

enum {
  AEC_UNSPECIFIED_ERROR = 12000,
  AEC_UNSUPPORTED_FUNCTION_ERROR = 12001,
  AEC_UNINITIALIZED_ERROR = 12002,
  AEC_NULL_POINTER_ERROR = 12003,
  AEC_BAD_PARAMETER_ERROR = 12004,
  AEC_BAD_PARAMETER_WARNING = 12050,
};

enum { kAecNlpConservative = 0, kAecNlpModerate, kAecNlpAggressive };

struct AecConfig {
  int16_t nlpMode;      // 0 conservative, 1 moderate, 2 aggressive.
  int16_t skewMode;     // 0 off, 1 on.
  int16_t metricsMode;  // 0 or 1.
  int32_t delay_logging;
};

// Marks an initialised instance.
constexpr int16_t kAecInitCheck = 42;

struct Aec {
  int sampFreq;
  int splitSampFreq;
  int scSampFreq;
  float sampFactor;
  int16_t skewMode;
  int bufSizeStart;
  int knownDelay;
  int rate_factor;
  int16_t initFlag;

  int16_t counter;
  int32_t sum;
  int16_t firstVal;
  int16_t checkBufSizeCtr;

  int16_t msInSndCardBuf;
  int16_t filtDelay;
  int32_t timeForDelayChange;
  int startup_phase;
  int checkBuffSize;
  int16_t lastDelayDiff;

  AecResampler* resampler;
  int skewFrCtr;
  int resample;
  float skew;

  RingBuffer* far_pre_buf;
  int farend_started;

  AecCore* aec;
};

// Null when memory fails.
Aec* VrtcAec_Create();
void VrtcAec_Free(Aec* aec_inst);
// sampFreq 8000, 16000, 32000 or 48000; scSampFreq (device rate) 1..96000.
int32_t VrtcAec_Init(Aec* aec_inst, int32_t sampFreq, int32_t scSampFreq);
int VrtcAec_set_config(Aec* aec_inst, AecConfig config);
// nrOfSamples 80 or 160.
int32_t VrtcAec_BufferFarend(Aec* aec_inst,
                             const float* farend,
                             size_t nrOfSamples);
// nearend and out hold one pointer per band and may be the same buffers.
// Returns 0, AEC_BAD_PARAMETER_WARNING (processed) or an error.
int32_t VrtcAec_Process(Aec* aec_inst,
                        const float* const* nearend,
                        size_t num_bands,
                        float* const* out,
                        size_t num_samples,
                        int16_t reported_delay_ms,
                        int32_t skew);
// The block core, for its switches and its echo flag.
AecCore* VrtcAec_aec_core(Aec* aec_inst);

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AEC_ECHO_CANCELLATION_H_
