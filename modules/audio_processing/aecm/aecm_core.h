// The block core of the mobile echo controller: an all-integer echo
// remover for 8 and 16 kHz. It estimates the echo's magnitude spectrum
// through a per-bin channel gain on the delay-aligned far-end spectrum,
// derives a Wiener-style gain per bin, applies it to the near-end spectrum,
// adds comfort noise and resynthesises with a square-root Hann window and
// 50 % overlap. The interface layer (echo_control_mobile.h) feeds it 80
// samples at a time.
//
//   AecmCore* core = vrtc::VrtcAecm_CreateCore();
//   vrtc::VrtcAecm_InitCore(core, 16000);
//   vrtc::VrtcAecm_ProcessFrame(core, far80, noisy80, clean80_or_null, out80);
//   vrtc::VrtcAecm_FreeCore(core);
//
// Fixed-size state; nothing allocates after creation.
#ifndef MODULES_AUDIO_PROCESSING_AECM_AECM_CORE_H_
#define MODULES_AUDIO_PROCESSING_AECM_AECM_CORE_H_

#include <stdint.h>

#include "common_audio/ring_buffer.h"
#include "common_audio/signal_processing/real_fft.h"
#include "modules/audio_processing/utility/delay_estimator_wrapper.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

constexpr int kAecmFrameLen = 80;
constexpr int kAecmPartLen = 64;
constexpr int kAecmPartLen1 = 65;
constexpr int kAecmPartLen2 = 128;
constexpr int kAecmMaxDelay = 100;  // Far-end spectra kept for alignment.
constexpr int kAecmMaxBufLen = 64;  // Log-energy history.
constexpr int kAecmFrameBufferSize = kAecmFrameLen + kAecmPartLen;

struct ComplexInt16 {
  int16_t real;
  int16_t imag;
};

struct AecmCore {
  int mult;
  uint32_t seed;
  int totCount;
  int16_t startupState;

  RingBuffer* farFrameBuf;
  RingBuffer* nearNoisyFrameBuf;
  RingBuffer* nearCleanFrameBuf;
  RingBuffer* outFrameBuf;

  alignas(16) int16_t xBuf[kAecmPartLen2];
  alignas(16) int16_t dBufNoisy[kAecmPartLen2];
  alignas(16) int16_t dBufClean[kAecmPartLen2];
  alignas(16) int16_t outBuf[kAecmPartLen];

  uint16_t farHistory[kAecmPartLen1 * kAecmMaxDelay];
  int farQDomains[kAecmMaxDelay];
  int farHistoryPos;

  DelayEstimatorFarend* delay_estimator_farend;
  DelayEstimator* delay_estimator;

  int16_t dfaNoisyQDomain;
  int16_t dfaNoisyQDomainOld;
  int16_t dfaCleanQDomain;
  int16_t dfaCleanQDomainOld;

  int16_t nearLogEnergy[kAecmMaxBufLen];
  int16_t farLogEnergy;
  int16_t echoAdaptLogEnergy[kAecmMaxBufLen];
  int16_t echoStoredLogEnergy[kAecmMaxBufLen];

  alignas(16) int16_t channelStored[kAecmPartLen1];
  alignas(16) int16_t channelAdapt16[kAecmPartLen1];
  alignas(16) int32_t channelAdapt32[kAecmPartLen1];

  int32_t echoFilt[kAecmPartLen1];
  int16_t nearFilt[kAecmPartLen1];
  int32_t noiseEst[kAecmPartLen1];
  int noiseEstTooLowCtr[kAecmPartLen1];
  int noiseEstTooHighCtr[kAecmPartLen1];
  int16_t noiseEstCtr;
  int16_t cngMode;

  int32_t mseAdaptOld;
  int32_t mseStoredOld;
  int32_t mseThreshold;
  int16_t mseChannelCount;

  int16_t farEnergyMin;
  int16_t farEnergyMax;
  int16_t farEnergyMaxMin;
  int16_t farEnergyVAD;
  int16_t farEnergyMSE;
  int currentVADValue;
  int16_t vadUpdateCount;
  int16_t firstVAD;

  int16_t supGain;
  int16_t supGainOld;
  int16_t supGainErrParamA;
  int16_t supGainErrParamD;
  int16_t supGainErrParamDiffAB;
  int16_t supGainErrParamDiffBD;

  RealFFT* real_fft;
};

AecmCore* VrtcAecm_CreateCore();
void VrtcAecm_FreeCore(AecmCore* aecm);
// sampFreq 8000 or 16000; 0 or -1.
int VrtcAecm_InitCore(AecmCore* aecm, int sampFreq);
// Sets channelStored, channelAdapt16 and channelAdapt32 to `echo_path`
// (65 values, Q12) and restarts the channel statistics.
void VrtcAecm_InitEchoPathCore(AecmCore* aecm, const int16_t* echo_path);
// 80 samples each; nearendClean may be null. 0 or -1.
int VrtcAecm_ProcessFrame(AecmCore* aecm,
                          const int16_t* farend,
                          const int16_t* nearendNoisy,
                          const int16_t* nearendClean,
                          int16_t* out);

// Pieces of the block processing, exposed for tests of the fixed-point
// arithmetic.
int16_t VrtcAecm_CalcStepSize(const AecmCore* aecm);
void VrtcAecm_UpdateChannel(AecmCore* aecm,
                            const uint16_t* far_spectrum,
                            int16_t far_q,
                            const uint16_t* dfa,
                            int16_t mu,
                            int32_t* echo_est);
int16_t VrtcAecm_CalcSuppressionGain(AecmCore* aecm);
void VrtcAecm_CalcEnergies(AecmCore* aecm,
                           const uint16_t* far_spectrum,
                           int16_t far_q,
                           uint32_t nearEner,
                           int32_t* echo_est);

namespace internal {
extern const int16_t kAecmSqrtHanning[kAecmPartLen1];
extern const int16_t kAecmChannelShape8kHz[kAecmPartLen1];
extern const int16_t kAecmChannelShape16kHz[kAecmPartLen1];
}  // namespace internal

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AECM_AECM_CORE_H_
