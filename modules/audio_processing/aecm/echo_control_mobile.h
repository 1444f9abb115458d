// The mobile echo controller: a low-cost, all-integer echo remover for one
// channel at 8 or 16 kHz. This layer checks arguments, keeps the far end
// aligned with the delay the audio device reports and handles the start-up
// phase; the block core is aecm_core.h.
//
//   AecMobile* aecm = vrtc::VrtcAecm_Create();
//   vrtc::VrtcAecm_Init(aecm, 16000);
//   vrtc::VrtcAecm_BufferFarend(aecm, render, 160);                // per render frame
//   vrtc::VrtcAecm_Process(aecm, noisy, clean_or_null, out, 160, 40);
//   vrtc::VrtcAecm_Free(aecm);
//
// Errors are return codes; nothing logs or allocates after creation.
#ifndef MODULES_AUDIO_PROCESSING_AECM_ECHO_CONTROL_MOBILE_H_
#define MODULES_AUDIO_PROCESSING_AECM_ECHO_CONTROL_MOBILE_H_

#include <stddef.h>
#include <stdint.h>

#include "common_audio/ring_buffer.h"
#include "modules/audio_processing/aecm/aecm_core.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

enum {
  AECM_UNSPECIFIED_ERROR = 12000,
  AECM_UNSUPPORTED_FUNCTION_ERROR = 12001,
  AECM_UNINITIALIZED_ERROR = 12002,
  AECM_NULL_POINTER_ERROR = 12003,
  AECM_BAD_PARAMETER_ERROR = 12004,
  AECM_BAD_PARAMETER_WARNING = 12100,
};

struct AecmConfig {
  int16_t cngMode;   // 0 comfort noise off, 1 on.
  int16_t echoMode;  // 0..4: suppression aggressiveness.
};

constexpr int16_t kAecmInitCheck = 42;
constexpr int kAecmFarendBufferSize = 4000;  // 50 frames.

struct AecMobile {
  int sampFreq;
  int16_t bufSizeStart;
  int16_t farendOld[2][kAecmFrameLen];
  int16_t initFlag;

  int16_t counter;
  int16_t sum;
  int16_t firstVal;
  int16_t checkBufSizeCtr;

  int16_t msInSndCardBuf;
  int16_t ECstartup;
  int16_t checkBuffSize;
  int16_t echoMode;

  RingBuffer* farendBuf;
  AecmCore* aecmCore;
};

AecMobile* VrtcAecm_Create();
void VrtcAecm_Free(AecMobile* aecmInst);
// sampFreq 8000 or 16000.
int32_t VrtcAecm_Init(AecMobile* aecmInst, int32_t sampFreq);
int32_t VrtcAecm_set_config(AecMobile* aecmInst, AecmConfig config);
int32_t VrtcAecm_BufferFarend(AecMobile* aecmInst,
                              const int16_t* farend,
                              size_t nrOfSamples);
// nearendClean (the noise-suppressed signal) may be null; the gain then
// applies to nearendNoisy. Returns 0, AECM_BAD_PARAMETER_WARNING (processed
// with a clamped delay) or an error.
int32_t VrtcAecm_Process(AecMobile* aecmInst,
                         const int16_t* nearendNoisy,
                         const int16_t* nearendClean,
                         int16_t* out,
                         size_t nrOfSamples,
                         int16_t msInSndCardBuf);

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AECM_ECHO_CONTROL_MOBILE_H_
