/*
 * Wraps the block core with argument checks, a far-end ring buffer and a start-up phase.
 * BufferFarend queues render samples. Process first passes the near end through unchanged while it
 * learns a steady reported delay, and trims the buffered far end to match it. After that it hands
 * each 80-sample near frame, with one buffered far frame, to VrtcAecm_ProcessFrame. Two helpers
 * move the ring buffer's read pointer: DelayCompensation backs it up when too little far end is
 * buffered, and EstimateBufferDelay skips a frame when too much is. VrtcAecm_Init must run before
 * set_config, BufferFarend or Process; until then they return AECM_UNINITIALIZED_ERROR.
 */
#include "modules/audio_processing/aecm/echo_control_mobile.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace {

// DelayCompensation acts once the shortfall exceeds this minus one call's frames; at 16 kHz that
// is 256 − 160 = 96 samples.
constexpr int kFarBufLen = 256;
// Caps one rewind at ten frames, 800 samples.
constexpr int kMaxStuffSamples = 10 * kAecmFrameLen;
// Upper bound on bufSizeStart, in 80-sample frames.
constexpr int kMaxBufSizeStart = 50;

struct EchoModeParameters {
  int16_t sup_gain;
  int16_t err_param_a;
  int16_t err_param_diff_ab;
  int16_t err_param_diff_bd;
};
// Indexed by echoMode 0..4, with each row double the one before. set_config copies a row into the
// core, using sup_gain for supGain, supGainOld and supGainErrParamD.
constexpr EchoModeParameters kEchoModes[5] = {
    {32, 384, 192, 160},
    {64, 768, 384, 320},
    {128, 1536, 768, 640},
    {256, 3072, 1536, 1280},
    {512, 6144, 3072, 2560},
};

// Too little far end buffered for the reported delay: re-read some.
void DelayCompensation(AecMobile* aecm) {
  const int n_far = static_cast<int>(VrtcRingBuffer_AvailableRead(aecm->farendBuf));
  const int mult = aecm->aecmCore->mult;
  // This is the reported delay in samples: 8 per ms, times mult. At 16 kHz with 110 ms stored it
  // is 1760. With 200 far samples buffered, the shortfall of 1560 exceeds 96, so the pointer backs
  // up min(max(880 − 200, 80), 800) = 680 samples.
  const int n_card = aecm->msInSndCardBuf * 8 * mult;
  if (n_card - n_far > kFarBufLen - kAecmFrameLen * mult) {
    const int n_add = std::min(std::max(n_card / 2 - n_far, kAecmFrameLen),
                               kMaxStuffSamples);
    VrtcRingBuffer_MoveReadPtr(aecm->farendBuf, -n_add);
  }
}

// Process calls this after reading far frame 1 at 16 kHz or frame 0 at 8 kHz, so n_far excludes
// that frame.
void EstimateBufferDelay(AecMobile* aecm) {
  const int n_far = static_cast<int>(VrtcRingBuffer_AvailableRead(aecm->farendBuf));
  const int n_card = aecm->msInSndCardBuf * 8 * aecm->aecmCore->mult;
  // Far end running ahead of the reported delay: drop a frame.
  if (n_card - n_far < kAecmFrameLen)
    VrtcRingBuffer_MoveReadPtr(aecm->farendBuf, kAecmFrameLen);
}

}  // namespace

// On any failed allocation the partial instance is released through VrtcAecm_Free. initFlag 0
// keeps the instance uninitialised until VrtcAecm_Init.
AecMobile* VrtcAecm_Create() {
  auto* aecm = new (std::nothrow) AecMobile();
  if (!aecm)
    return nullptr;
  aecm->aecmCore = VrtcAecm_CreateCore();
  aecm->farendBuf = VrtcRingBuffer_Create(kAecmFarendBufferSize, sizeof(int16_t));
  if (!aecm->aecmCore || !aecm->farendBuf) {
    VrtcAecm_Free(aecm);
    return nullptr;
  }
  aecm->initFlag = 0;
  return aecm;
}

void VrtcAecm_Free(AecMobile* aecm) {
  if (!aecm)
    return;
  VrtcAecm_FreeCore(aecm->aecmCore);
  VrtcRingBuffer_Free(aecm->farendBuf);
  delete aecm;
}

int32_t VrtcAecm_Init(AecMobile* aecm, int32_t sampFreq) {
  if (!aecm)
    return -1;
  if (sampFreq != 8000 && sampFreq != 16000)
    return AECM_BAD_PARAMETER_ERROR;
  aecm->sampFreq = sampFreq;
  if (VrtcAecm_InitCore(aecm->aecmCore, sampFreq) == -1)
    return AECM_UNSPECIFIED_ERROR;
  VrtcRingBuffer_Init(aecm->farendBuf);
  // initFlag must be set before the set_config call below, which refuses uninitialised instances.
  // The fields that follow restart the start-up phase.
  aecm->initFlag = kAecmInitCheck;
  aecm->counter = 0;
  aecm->sum = 0;
  aecm->firstVal = 0;
  aecm->checkBuffSize = 1;
  aecm->ECstartup = 1;
  aecm->bufSizeStart = 0;
  aecm->checkBufSizeCtr = 0;
  aecm->msInSndCardBuf = 0;
  memset(aecm->farendOld, 0, sizeof(aecm->farendOld));
  AecmConfig config;
  config.cngMode = 1;
  config.echoMode = 3;
  if (VrtcAecm_set_config(aecm, config) != 0)
    return AECM_UNSPECIFIED_ERROR;
  return 0;
}

int32_t VrtcAecm_set_config(AecMobile* aecm, AecmConfig config) {
  if (!aecm)
    return -1;
  if (aecm->initFlag != kAecmInitCheck)
    return AECM_UNINITIALIZED_ERROR;
  if (config.cngMode != 0 && config.cngMode != 1)
    return AECM_BAD_PARAMETER_ERROR;
  // cngMode is stored before echoMode is checked, so a bad echoMode is refused but still changes
  // cngMode.
  aecm->aecmCore->cngMode = config.cngMode;
  if (config.echoMode < 0 || config.echoMode > 4)
    return AECM_BAD_PARAMETER_ERROR;
  aecm->echoMode = config.echoMode;
  const EchoModeParameters& p = kEchoModes[config.echoMode];
  AecmCore* core = aecm->aecmCore;
  core->supGain = p.sup_gain;
  core->supGainOld = p.sup_gain;
  core->supGainErrParamA = p.err_param_a;
  core->supGainErrParamD = p.sup_gain;
  core->supGainErrParamDiffAB = p.err_param_diff_ab;
  core->supGainErrParamDiffBD = p.err_param_diff_bd;
  return 0;
}

int32_t VrtcAecm_BufferFarend(AecMobile* aecm,
                              const int16_t* farend,
                              size_t nrOfSamples) {
  if (!aecm)
    return -1;
  if (!farend)
    return AECM_NULL_POINTER_ERROR;
  if (aecm->initFlag != kAecmInitCheck)
    return AECM_UNINITIALIZED_ERROR;
  if (nrOfSamples != 80 && nrOfSamples != 160)
    return AECM_BAD_PARAMETER_ERROR;
  // Compensation is skipped during start-up, where Process trims the buffer itself. It runs before
  // the write, so it measures the buffer without this call's samples.
  if (!aecm->ECstartup)
    DelayCompensation(aecm);
  VrtcRingBuffer_Write(aecm->farendBuf, farend, nrOfSamples);
  return 0;
}

int32_t VrtcAecm_Process(AecMobile* aecm,
                         const int16_t* nearendNoisy,
                         const int16_t* nearendClean,
                         int16_t* out,
                         size_t nrOfSamples,
                         int16_t msInSndCardBuf) {
  if (!aecm)
    return -1;
  if (!nearendNoisy || !out)
    return AECM_NULL_POINTER_ERROR;
  if (aecm->initFlag != kAecmInitCheck)
    return AECM_UNINITIALIZED_ERROR;
  if (nrOfSamples != 80 && nrOfSamples != 160)
    return AECM_BAD_PARAMETER_ERROR;

  int32_t retVal = 0;
  if (msInSndCardBuf < 0) {
    msInSndCardBuf = 0;
    retVal = AECM_BAD_PARAMETER_WARNING;
  } else if (msInSndCardBuf > 500) {
    msInSndCardBuf = 500;
    retVal = AECM_BAD_PARAMETER_WARNING;
  }
  // The extra 10 ms is added after clamping, so the stored delay ranges from 10 to 510 ms.
  msInSndCardBuf += 10;
  aecm->msInSndCardBuf = msInSndCardBuf;

  const int n_frames = static_cast<int>(nrOfSamples) / kAecmFrameLen;
  // This is one 10 ms block at 16 kHz and two at 8 kHz for 160 samples, so the start-up counters
  // advance per 10 ms of audio.
  const int n_blocks_10ms = n_frames / aecm->aecmCore->mult;

  if (aecm->ECstartup) {
    const int16_t* pass = nearendClean ? nearendClean : nearendNoisy;
    if (pass != out)
      memcpy(out, pass, sizeof(int16_t) * nrOfSamples);
    if (aecm->checkBuffSize) {
      aecm->checkBufSizeCtr++;
      if (aecm->counter == 0) {
        aecm->firstVal = aecm->msInSndCardBuf;
        aecm->sum = 0;
      }
      // A call extends the steady run while it stays within max(20 %, 8 ms) of the run's first
      // value; otherwise the run restarts.
      if (abs(aecm->firstVal - aecm->msInSndCardBuf) <
          std::max(0.2 * aecm->msInSndCardBuf, 8.0)) {
        aecm->sum = static_cast<int16_t>(aecm->sum + aecm->msInSndCardBuf);
        aecm->counter++;
      } else {
        aecm->counter = 0;
      }
      const int mult = aecm->aecmCore->mult;
      // After 60 ms steady, bufSizeStart becomes three quarters of the mean delay in frames.
      // Example at 16 kHz: 50 ms over 6 calls gives a sum of 300, and 3·300·2/240 = 7.
      if (aecm->counter * n_blocks_10ms >= 6) {
        aecm->bufSizeStart = static_cast<int16_t>(std::min(
            3 * aecm->sum * mult / (aecm->counter * 40), kMaxBufSizeStart));
        aecm->checkBuffSize = 0;
      }
      // Past 500 ms without a steady run, the current delay alone sets bufSizeStart.
      if (aecm->checkBufSizeCtr * n_blocks_10ms > 50) {
        aecm->bufSizeStart = static_cast<int16_t>(
            std::min(3 * aecm->msInSndCardBuf * mult / 40, kMaxBufSizeStart));
        aecm->checkBuffSize = 0;
      }
    }
    if (!aecm->checkBuffSize) {
      const int buffered =
          static_cast<int>(VrtcRingBuffer_AvailableRead(aecm->farendBuf));
      const int frames = buffered / kAecmFrameLen;
      // Start-up ends once at least bufSizeStart frames are buffered; any excess is skipped so
      // that exactly that many remain.
      if (frames == aecm->bufSizeStart) {
        aecm->ECstartup = 0;
      } else if (frames > aecm->bufSizeStart) {
        VrtcRingBuffer_MoveReadPtr(
            aecm->farendBuf, buffered - kAecmFrameLen * aecm->bufSizeStart);
        aecm->ECstartup = 0;
      }
    }
    return retVal;
  }

  for (int i = 0; i < n_frames; ++i) {
    int16_t far_frame[kAecmFrameLen];
    const int16_t* far_ptr = far_frame;
    if (VrtcRingBuffer_AvailableRead(aecm->farendBuf) >=
        static_cast<size_t>(kAecmFrameLen)) {
      VrtcRingBuffer_Read(aecm->farendBuf, nullptr, far_frame, kAecmFrameLen);
      // farendOld keeps one row per frame index. A call has at most two frames, and these rows are
      // replayed on underrun.
      memcpy(aecm->farendOld[i], far_frame, sizeof(far_frame));
    } else {
      // Underrun: reuse the last far frame of this position.
      far_ptr = aecm->farendOld[i];
    }
    if ((i == 1 && aecm->sampFreq == 16000) ||
        (i == 0 && aecm->sampFreq == 8000)) {
      EstimateBufferDelay(aecm);
    }
    const size_t offset = static_cast<size_t>(i) * kAecmFrameLen;
    // A failing frame stops the loop, leaving out only partly written.
    if (VrtcAecm_ProcessFrame(aecm->aecmCore, far_ptr, &nearendNoisy[offset],
                              nearendClean ? &nearendClean[offset] : nullptr,
                              &out[offset]) == -1) {
      return -1;
    }
  }
  return retVal;
}

}  // namespace vrtc
