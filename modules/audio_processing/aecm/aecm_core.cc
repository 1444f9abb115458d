/*
 * Removes far-end echo from a near-end signal in fixed point, with all state held in one AecmCore
 * that VrtcAecm_CreateCore allocates, VrtcAecm_InitCore must prepare for 8 or 16 kHz, and
 * VrtcAecm_FreeCore releases. VrtcAecm_ProcessFrame queues 80-sample frames in ring buffers and
 * feeds 64-sample blocks to ProcessBlock, which windows 128 samples with 50 percent overlap and
 * turns the far and near blocks into 65-bin magnitude spectra. The far spectrum goes into a
 * history and a delay estimator, whose delay picks the aligned far spectrum.
 * VrtcAecm_CalcEnergies, VrtcAecm_CalcStepSize, VrtcAecm_UpdateChannel and
 * VrtcAecm_CalcSuppressionGain then run in that order, each reading state the one before it set.
 * The resulting per-bin gains scale the near spectrum, comfort noise is added, and the inverse
 * transform is overlap-added into the output.
 */
#include "modules/audio_processing/aecm/aecm_core.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "common_audio/signal_processing/signal_processing_library.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace internal {

// Q14 window half rising from 0 to 16384 (one in Q14), 65 entries; the transforms read it forward
// for the first 64 samples of a block and backward from index 64 for the second 64, giving a
// symmetric 128-sample window.
const int16_t kAecmSqrtHanning[kAecmPartLen1] = {
    0,     399,   798,   1196,  1594,  1990,  2386,  2780,  3172,  3562,
    3951,  4337,  4720,  5101,  5478,  5853,  6224,  6591,  6954,  7313,
    7668,  8019,  8364,  8705,  9040,  9370,  9695,  10013, 10326, 10633,
    10933, 11227, 11514, 11795, 12068, 12335, 12594, 12845, 13089, 13325,
    13553, 13773, 13985, 14189, 14384, 14571, 14749, 14918, 15079, 15231,
    15373, 15506, 15631, 15746, 15851, 15947, 16034, 16111, 16179, 16237,
    16286, 16325, 16354, 16373, 16384};

// Start-up echo channel per bin for 8 kHz, loaded by VrtcAecm_InitCore into both the stored and
// the adaptive channel.
const int16_t kAecmChannelShape8kHz[kAecmPartLen1] = {
    2040, 1815, 1590, 1498, 1405, 1395, 1385, 1418, 1451, 1506, 1562, 1644,
    1726, 1804, 1882, 1918, 1953, 1982, 2010, 2025, 2040, 2034, 2027, 2021,
    2014, 1997, 1980, 1925, 1869, 1800, 1732, 1683, 1635, 1604, 1572, 1545,
    1517, 1481, 1444, 1405, 1367, 1331, 1294, 1270, 1245, 1239, 1233, 1247,
    1260, 1282, 1303, 1338, 1373, 1407, 1441, 1470, 1499, 1524, 1549, 1565,
    1582, 1601, 1621, 1649, 1676};

// Start-up echo channel per bin for 16 kHz, chosen by VrtcAecm_InitCore when mult is 2.
const int16_t kAecmChannelShape16kHz[kAecmPartLen1] = {
    2040, 1590, 1405, 1385, 1451, 1562, 1726, 1882, 1953, 2010, 2040, 2027,
    2014, 1980, 1869, 1732, 1635, 1572, 1517, 1444, 1367, 1294, 1245, 1233,
    1260, 1303, 1373, 1441, 1499, 1549, 1582, 1621, 1676, 1741, 1802, 1861,
    1921, 1983, 2040, 2102, 2170, 2265, 2375, 2515, 2651, 2781, 2922, 3075,
    3253, 3471, 3738, 3976, 4151, 4258, 4308, 4288, 4270, 4253, 4237, 4179,
    4086, 3947, 3757, 3484, 3153};

}  // namespace internal

namespace {

using internal::kAecmSqrtHanning;

// Compared in VrtcAecm_CalcEnergies against farLogEnergy and farEnergyMaxMin, which are log2
// energies in Q8.
constexpr int16_t kFarEnergyMin = 1025;
constexpr int16_t kFarEnergyDiff = 929;
constexpr int16_t kFarEnergyVadRegion = 230;
// Used in VrtcAecm_UpdateChannel when aligning the Q domain of channelAdapt32 times the far
// spectrum with that of the near spectrum.
constexpr int kResolutionChannel32 = 28;
constexpr int kChannelVad = 16;
// The MSE test sums the last 20 log-energy entries and runs only after 30 counted blocks; the
// adaptive channel loses when 32 times the stored error is below 29 times the adaptive one.
constexpr int kMinMseCount = 20;
constexpr int kMinMseDiff = 29;
constexpr int kMseResolution = 5;
// mu is a right shift, so kMuMin (10) gives the smallest adaptation step and kMuMax (1) the
// largest.
constexpr int16_t kMuMin = 10;
constexpr int16_t kMuMax = 1;
constexpr int16_t kMuDiff = 9;
// Breakpoints on the near versus echo log-energy difference in VrtcAecm_CalcSuppressionGain.
constexpr int kEnergyDevTol = 400;
constexpr int kSupGainEpcDt = 200;
// Number of blocks a noise counter must reach before ComfortNoise nudges a very small estimate by
// one step.
constexpr int kNoiseEstIncCount = 5;
// Bins 4 to 24 give the average gain that caps the upper wideband bins.
constexpr int kMinPrefBand = 4;
constexpr int kMaxPrefBand = 24;
constexpr int16_t kOneQ14 = 16384;
// Gains below 3277, that is 0.2 in Q14, are zeroed.
constexpr int16_t kNlpCompLow = 3277;
// Offset added to every log energy and the value returned for zero energy.
constexpr int kLogLowValueQ8 = 7 << 7;  // 896

// Q13 cosine and sine of 2 pi k / 360.
struct TrigTables {
  // Indexed by whole degrees 0 to 359.
  int16_t cos_q13[360];
  int16_t sin_q13[360];
  TrigTables() {
    for (int k = 0; k < 360; ++k) {
      const double phase = 2 * M_PI * k / 360;
      cos_q13[k] = static_cast<int16_t>(lround(8192 * cos(phase)));
      sin_q13[k] = static_cast<int16_t>(lround(8192 * sin(phase)));
    }
  }
};
// Built once on first call through a function-local static and shared by every later call.
const TrigTables& Trig() {
  static const TrigTables kTables;
  return kTables;
}

// v << s for s >= 0, v >> -s otherwise; shifts past the word give 0 (or the
// sign for right shifts) instead of undefined behaviour.
int32_t ShiftW32(int32_t v, int s) {
  if (s >= 0)
    return s >= 32 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(v) << s);
  return -s >= 32 ? (v < 0 ? -1 : 0) : (v >> -s);
}
// Unsigned counterpart of ShiftW32; both directions give 0 once the shift reaches 32.
uint32_t ShiftU32(uint32_t v, int s) {
  if (s >= 0)
    return s >= 32 ? 0 : v << s;
  return -s >= 32 ? 0 : v >> -s;
}

// Adds in 32 bits, then clamps: 30000 + 5000 gives 32767.
int16_t AddSatW16(int16_t a, int16_t b) {
  return static_cast<int16_t>(
      std::min(std::max(static_cast<int32_t>(a) + b, -32768), 32767));
}

// Moves filt_old toward in_val by the difference shifted right by step_size_neg when falling and
// by step_size_pos when rising, so a larger shift reacts slower; a value at either int16 limit is
// taken as unset and replaced by in_val, which seeds farEnergyMin and farEnergyMax from
// VrtcAecm_InitCore. Example: 1000 toward 1200 with shift 4 gives 1012.
int16_t AsymFilt(int16_t filt_old, int16_t in_val, int16_t step_size_pos,
                 int16_t step_size_neg) {
  if (filt_old == 32767 || filt_old == -32768)
    return in_val;
  int32_t ret = filt_old;
  if (filt_old > in_val)
    ret -= (filt_old - in_val) >> step_size_neg;
  else
    ret += (in_val - filt_old) >> step_size_pos;
  return static_cast<int16_t>(ret);
}

// log2 of energy in Q8, for energy in Q q_domain.
int16_t LogOfEnergyInQ8(uint32_t energy, int q_domain) {
  int log_energy_q8 = kLogLowValueQ8;
  if (energy > 0) {
    const int zeros = VrtcSpl_NormU32(energy);
    const int frac = static_cast<int>(((energy << zeros) & 0x7FFFFFFF) >> 23);
    log_energy_q8 += ((31 - zeros) << 8) + frac - (q_domain << 8);
  }
  return static_cast<int16_t>(log_energy_q8);
}

// Windowed transform of 128 samples; returns the Q domain (the headroom the
// samples were shifted up by).
int16_t TimeToFrequencyDomain(AecmCore* aecm,
                              const int16_t* time_signal,
                              ComplexInt16* freq_signal,
                              uint16_t* freq_signal_abs,
                              uint32_t* freq_signal_sum_abs) {
  // Shifts the block up so its peak fills the word; silence keeps shift 0. Example: peak 1000
  // gives shift 5, so the peak becomes 32000.
  const int16_t peak = VrtcSpl_MaxAbsValueW16(time_signal, kAecmPartLen2);
  const int16_t scaling = peak == 0 ? 0 : VrtcSpl_NormW16(peak);
  int16_t fft[kAecmPartLen2];
  for (int i = 0; i < kAecmPartLen; ++i) {
    const int32_t a = ShiftW32(time_signal[i], scaling);
    const int32_t b = ShiftW32(time_signal[kAecmPartLen + i], scaling);
    // The second half uses the window mirrored (index 64 down to 1), so both halves taper to the
    // block edges.
    fft[i] = static_cast<int16_t>((a * kAecmSqrtHanning[i]) >> 14);
    fft[kAecmPartLen + i] = static_cast<int16_t>(
        (b * kAecmSqrtHanning[kAecmPartLen - i]) >> 14);
  }
  int16_t spectrum[kAecmPartLen2 + 2];
  VrtcSpl_RealForwardFFT(aecm->real_fft, fft, spectrum);
  for (int i = 0; i < kAecmPartLen1; ++i) {
    freq_signal[i].real = spectrum[2 * i];
    // Stores the conjugate of the transform output; InverseFftAndWindow negates the imaginary
    // parts again before the inverse, so the two cancel.
    freq_signal[i].imag = static_cast<int16_t>(-spectrum[2 * i + 1]);
  }
  // DC and the bin at half the sample rate of a real transform carry no imaginary part.
  freq_signal[0].imag = 0;
  freq_signal[kAecmPartLen].imag = 0;

  uint32_t sum = 0;
  // Magnitude is exact when one part is zero, else the floor square root of the power saturated to
  // int32 range; the sum feeds energy tracking as a Q-domain value.
  for (int i = 0; i < kAecmPartLen1; ++i) {
    const int32_t re = std::abs(static_cast<int32_t>(freq_signal[i].real));
    const int32_t im = std::abs(static_cast<int32_t>(freq_signal[i].imag));
    uint16_t magnitude;
    if (re == 0) {
      magnitude = static_cast<uint16_t>(im);
    } else if (im == 0) {
      magnitude = static_cast<uint16_t>(re);
    } else {
      const int64_t power = static_cast<int64_t>(re) * re +
                            static_cast<int64_t>(im) * im;
      const int32_t saturated = static_cast<int32_t>(
          std::min<int64_t>(power, 2147483647));
      magnitude = static_cast<uint16_t>(VrtcSpl_SqrtFloor(saturated));
    }
    freq_signal_abs[i] = magnitude;
    sum += magnitude;
  }
  *freq_signal_sum_abs = sum;
  // The shift becomes the Q domain of this block's spectrum and magnitudes.
  return scaling;
}

// Circular history of kAecmMaxDelay far spectra with their Q domains; the position advances before
// writing, so farHistoryPos always names the newest entry, and the start value kAecmMaxDelay from
// VrtcAecm_InitCore makes the first write land at 0.
void UpdateFarHistory(AecmCore* self, const uint16_t* far_spectrum,
                      int far_q) {
  self->farHistoryPos++;
  if (self->farHistoryPos >= kAecmMaxDelay)
    self->farHistoryPos = 0;
  self->farQDomains[self->farHistoryPos] = far_q;
  memcpy(&self->farHistory[self->farHistoryPos * kAecmPartLen1], far_spectrum,
         sizeof(uint16_t) * kAecmPartLen1);
}

// Returns the entry delay blocks older than the newest, wrapping once; delay 0 is the newest, and
// delay must lie in 0 to kAecmMaxDelay - 1. Example: position 2 and delay 5 read entry
// kAecmMaxDelay - 3.
const uint16_t* AlignedFarend(AecmCore* self, int* far_q, int delay) {
  int position = self->farHistoryPos - delay;
  if (position < 0)
    position += kAecmMaxDelay;
  *far_q = self->farQDomains[position];
  return &self->farHistory[position * kAecmPartLen1];
}

// Makes the adaptive channel the stored one and recomputes echo_est with it, so this block's echo
// estimate follows the channel just stored.
void StoreAdaptiveChannel(AecmCore* aecm,
                          const uint16_t* far_spectrum,
                          int32_t* echo_est) {
  memcpy(aecm->channelStored, aecm->channelAdapt16,
         sizeof(int16_t) * kAecmPartLen1);
  for (int i = 0; i < kAecmPartLen1; ++i)
    echo_est[i] = aecm->channelStored[i] * far_spectrum[i];
}

// Restores the adaptive channel from the stored one; the 32-bit copy is rebuilt as the 16-bit
// value shifted up by 16, as in VrtcAecm_InitEchoPathCore.
void ResetAdaptiveChannel(AecmCore* aecm) {
  memcpy(aecm->channelAdapt16, aecm->channelStored,
         sizeof(int16_t) * kAecmPartLen1);
  for (int i = 0; i < kAecmPartLen1; ++i)
    aecm->channelAdapt32[i] = static_cast<int32_t>(aecm->channelStored[i]) << 16;
}

// Tracks a per-bin noise floor of the clean near magnitudes, then adds random-phase noise scaled
// by one minus each bin's gain into out, so bins that were suppressed more get more noise.
void ComfortNoise(AecmCore* aecm,
                  const uint16_t* dfa,
                  ComplexInt16* out,
                  const int16_t* lambda) {
  // noiseEst is held 15 - dfaCleanQDomain bits above the magnitudes; example: Q domain 5 gives a
  // shift of 10.
  const int shift_from_near_to_noise = 15 - aecm->dfaCleanQDomain;
  int min_track_shift;
  // The first 100 calls use shift 6, so downward tracking is 8 times faster than the later shift
  // 9.
  if (aecm->noiseEstCtr < 100) {
    // Track the noise floor quickly at first.
    aecm->noiseEstCtr++;
    min_track_shift = 6;
  } else {
    min_track_shift = 9;
  }
  for (int i = 0; i < kAecmPartLen1; ++i) {
    const int64_t level = static_cast<int64_t>(dfa[i])
                          << shift_from_near_to_noise;
    int32_t& est = aecm->noiseEst[i];
    // Below the estimate: move down by the gap shifted right; an estimate under 1 << shift would
    // not move, so it drops by one every kNoiseEstIncCount blocks instead.
    if (level < est) {
      aecm->noiseEstTooLowCtr[i] = 0;
      if (est < (1 << min_track_shift)) {
        // Too small for the shift to move it: step by one now and then.
        aecm->noiseEstTooHighCtr[i]++;
        if (aecm->noiseEstTooHighCtr[i] >= kNoiseEstIncCount) {
          est--;
          aecm->noiseEstTooHighCtr[i] = 0;
        }
      } else {
        est -= static_cast<int32_t>((est - level) >> min_track_shift);
      }
    } else {
      aecm->noiseEstTooHighCtr[i] = 0;
      // At or above the estimate: grow by 2049/2048; values of 2^19 and more shift first so the
      // product stays in int32, values from 2^11 multiply first to keep precision, and smaller
      // ones, where the ratio would round away, add (est >> 9) + 1 every kNoiseEstIncCount blocks.
      if ((est >> 19) > 0) {
        est >>= 11;
        est *= 2049;
      } else if ((est >> 11) > 0) {
        est *= 2049;
        est >>= 11;
      } else {
        aecm->noiseEstTooLowCtr[i]++;
        if (aecm->noiseEstTooLowCtr[i] >= kNoiseEstIncCount) {
          est += (est >> 9) + 1;
          aecm->noiseEstTooLowCtr[i] = 0;
        }
      }
    }
  }

  int16_t noise[kAecmPartLen1];
  for (int i = 0; i < kAecmPartLen1; ++i) {
    // Clamped to 32767 at the magnitude scale and written back so the estimate cannot drift above
    // what int16 noise can carry.
    int32_t n = aecm->noiseEst[i] >> shift_from_near_to_noise;
    if (n > 32767) {
      n = 32767;
      aecm->noiseEst[i] = n << shift_from_near_to_noise;
    }
    // Noise weight is (1 - gain) in Q14: gain 16384 gives no noise, gain 0 the full estimate.
    noise[i] = static_cast<int16_t>(((kOneQ14 - lambda[i]) * n) >> 14);
  }

  int16_t rand_w16[kAecmPartLen];
  VrtcSpl_RandUArray(rand_w16, kAecmPartLen, &aecm->seed);
  const TrigTables& trig = Trig();
  for (int i = 1; i < kAecmPartLen1; ++i) {
    // For random values 0 to 32767 this yields a degree 0 to 358; example 16384 gives 179. Bin 0
    // gets no noise and the last bin only a real part.
    const int index = (rand_w16[i - 1] * 359) >> 15;
    const int16_t re =
        static_cast<int16_t>((noise[i] * trig.cos_q13[index]) >> 13);
    const int16_t im = i == kAecmPartLen
                           ? 0
                           : static_cast<int16_t>(
                                 (-noise[i] * trig.sin_q13[index]) >> 13);
    out[i].real = AddSatW16(out[i].real, re);
    out[i].imag = AddSatW16(out[i].imag, im);
  }
}

// Undoes the conjugation, inverts, windows with the Q14 table, and overlap-adds: the first half
// adds to outBuf from the previous block, the second half is kept in outBuf for the next one.
void InverseFftAndWindow(AecmCore* aecm,
                         const ComplexInt16* efw,
                         int16_t* output,
                         const int16_t* nearendClean) {
  int16_t fft[kAecmPartLen2 + 2];
  for (int i = 0; i < kAecmPartLen1; ++i) {
    fft[2 * i] = efw[i].real;
    fft[2 * i + 1] = static_cast<int16_t>(-efw[i].imag);
  }
  int16_t ifft_out[kAecmPartLen2];
  const int out_cfft = VrtcSpl_RealInverseFFT(aecm->real_fft, fft, ifft_out);
  // Shifting by out_cfft - dfaCleanQDomain removes both the inverse transform's scaling and the
  // headroom TimeToFrequencyDomain added to the near block.
  const int shift = out_cfft - aecm->dfaCleanQDomain;
  for (int i = 0; i < kAecmPartLen; ++i) {
    const int16_t y = static_cast<int16_t>(
        (ifft_out[i] * kAecmSqrtHanning[i] + 8192) >> 14);
    output[i] = VrtcSpl_SatW32ToW16(ShiftW32(y, shift) + aecm->outBuf[i]);
    const int32_t tail =
        (ifft_out[kAecmPartLen + i] * kAecmSqrtHanning[kAecmPartLen - i]) >> 14;
    aecm->outBuf[i] = VrtcSpl_SatW32ToW16(ShiftW32(tail, shift));
  }
  // Slides each 128-sample buffer down by 64 so the next block's samples, written at offset
  // kAecmPartLen, overlap this one by half; it must follow all transforms of this block.
  memcpy(aecm->xBuf, aecm->xBuf + kAecmPartLen, sizeof(int16_t) * kAecmPartLen);
  memcpy(aecm->dBufNoisy, aecm->dBufNoisy + kAecmPartLen,
         sizeof(int16_t) * kAecmPartLen);
  if (nearendClean) {
    memcpy(aecm->dBufClean, aecm->dBufClean + kAecmPartLen,
           sizeof(int16_t) * kAecmPartLen);
  }
}

// Runs one 64-sample block through analysis, delay alignment, channel update, gain and synthesis;
// returns -1 when the delay estimator fails, else 0.
int ProcessBlock(AecmCore* aecm,
                 const int16_t* farend,
                 const int16_t* nearendNoisy,
                 const int16_t* nearendClean,
                 int16_t* output) {
  // startupState is 0 below 512 processed blocks, 1 below 1024 and 2 after; the loop settles
  // within two passes and is skipped once 2 is reached.
  while (aecm->startupState < 2) {
    const int16_t state = static_cast<int16_t>((aecm->totCount >= 512) +
                                               (aecm->totCount >= 1024));
    if (state == aecm->startupState)
      break;
    aecm->startupState = state;
  }

  // New samples fill the upper half; the lower half still holds the previous block after
  // InverseFftAndWindow slid it down.
  memcpy(aecm->xBuf + kAecmPartLen, farend, sizeof(int16_t) * kAecmPartLen);
  memcpy(aecm->dBufNoisy + kAecmPartLen, nearendNoisy,
         sizeof(int16_t) * kAecmPartLen);
  if (nearendClean) {
    memcpy(aecm->dBufClean + kAecmPartLen, nearendClean,
           sizeof(int16_t) * kAecmPartLen);
  }

  ComplexInt16 dfw[kAecmPartLen1];
  uint16_t xfa[kAecmPartLen1];
  uint16_t dfa_noisy[kAecmPartLen1];
  uint16_t dfa_clean[kAecmPartLen1];
  uint32_t xfa_sum;
  uint32_t dfa_noisy_sum;
  uint32_t dfa_clean_sum;

  // Each transform overwrites dfw, so after the near calls dfw holds the clean spectrum, or the
  // noisy one when no clean input exists, and that spectrum is what gets gained and output.
  const int16_t far_q =
      TimeToFrequencyDomain(aecm, aecm->xBuf, dfw, xfa, &xfa_sum);
  // Old Q domains are kept because nearFilt must be rescaled by the change in the clean Q domain.
  aecm->dfaNoisyQDomainOld = aecm->dfaNoisyQDomain;
  aecm->dfaNoisyQDomain = TimeToFrequencyDomain(aecm, aecm->dBufNoisy, dfw,
                                                dfa_noisy, &dfa_noisy_sum);
  aecm->dfaCleanQDomainOld = aecm->dfaCleanQDomain;
  if (nearendClean) {
    aecm->dfaCleanQDomain = TimeToFrequencyDomain(aecm, aecm->dBufClean, dfw,
                                                  dfa_clean, &dfa_clean_sum);
  } else {
    // Without a clean input the noisy spectrum and its Q domain stand in for the clean ones.
    memcpy(dfa_clean, dfa_noisy, sizeof(dfa_clean));
    aecm->dfaCleanQDomain = aecm->dfaNoisyQDomain;
  }

  // The far spectrum is kept in the local history so the delay found below can pick the matching
  // past block.
  UpdateFarHistory(aecm, xfa, far_q);
  if (Vrtc_AddFarSpectrumFix(aecm->delay_estimator_farend, xfa, kAecmPartLen1,
                             far_q) == -1) {
    return -1;
  }
  int delay = Vrtc_DelayEstimatorProcessFix(aecm->delay_estimator, dfa_noisy,
                                            kAecmPartLen1,
                                            aecm->dfaNoisyQDomain);
  if (delay == -1)
    return -1;
  // -2 means the estimator has no estimate yet, and the newest far spectrum is used.
  if (delay == -2)
    delay = 0;  // No estimate yet.
  int aligned_far_q = 0;
  const uint16_t* far_spectrum_ptr = AlignedFarend(aecm, &aligned_far_q, delay);
  const int16_t zeros_far_q = static_cast<int16_t>(aligned_far_q);

  // echo_est is filled by VrtcAecm_CalcEnergies from the stored channel and may be refilled by
  // VrtcAecm_UpdateChannel; the VAD and energy limits it updates drive the step size and the
  // channel update, so this order is needed.
  int32_t echo_est[kAecmPartLen1];
  VrtcAecm_CalcEnergies(aecm, far_spectrum_ptr, zeros_far_q, dfa_noisy_sum,
                        echo_est);
  const int16_t mu = VrtcAecm_CalcStepSize(aecm);
  aecm->totCount++;
  VrtcAecm_UpdateChannel(aecm, far_spectrum_ptr, zeros_far_q, dfa_noisy, mu,
                         echo_est);
  const int16_t sup_gain = VrtcAecm_CalcSuppressionGain(aecm);

  // Wiener gain per bin.
  int32_t hnl[kAecmPartLen1];
  int num_pos_coef = 0;
  for (int i = 0; i < kAecmPartLen1; ++i) {
    // echoFilt follows echo_est by 50/256 of the difference per block.
    const int64_t diff = static_cast<int64_t>(echo_est[i]) - aecm->echoFilt[i];
    aecm->echoFilt[i] += static_cast<int32_t>((diff * 50) >> 8);

    // The echo times gain product is formed directly when the leading-zero counts show it fits in
    // 32 bits; otherwise tmp16 bits are dropped from whichever factor has more headroom and
    // resolution_diff is raised to match. Example: zeros32 10 and zeros16 4 give tmp16 3, so
    // sup_gain is shifted by 3.
    const int zeros32 = VrtcSpl_NormW32(aecm->echoFilt[i]) + 1;
    const int zeros16 = VrtcSpl_NormW16(sup_gain) + 1;
    uint32_t echo_est32_gained;
    int resolution_diff;
    if (zeros32 + zeros16 > 16) {
      echo_est32_gained = static_cast<uint32_t>(aecm->echoFilt[i]) *
                          static_cast<uint32_t>(sup_gain);
      resolution_diff = 14 - 8;  // Q14 gain - Q8 suppression
      resolution_diff += aecm->dfaCleanQDomain - zeros_far_q;
      resolution_diff -= 12;
    } else {
      const int tmp16 = 17 - zeros32 - zeros16;
      resolution_diff = 14 + tmp16 - 8;
      resolution_diff += aecm->dfaCleanQDomain - zeros_far_q;
      resolution_diff -= 12;
      if (zeros32 > tmp16) {
        echo_est32_gained = static_cast<uint32_t>(aecm->echoFilt[i]) *
                            static_cast<uint32_t>(sup_gain >> tmp16);
      } else {
        echo_est32_gained = static_cast<uint32_t>(aecm->echoFilt[i] >> tmp16) *
                            static_cast<uint32_t>(sup_gain);
      }
    }

    // nearFilt follows the clean spectrum in its new Q domain.
    const int16_t qdom_diff =
        static_cast<int16_t>(aecm->dfaCleanQDomain - aecm->dfaCleanQDomainOld);
    int16_t a;
    int16_t b;
    int q_shift;
    const int16_t near_norm = VrtcSpl_NormW16(aecm->nearFilt[i]);
    if (aecm->nearFilt[i] != 0 && near_norm < qdom_diff) {
      a = static_cast<int16_t>(aecm->nearFilt[i] << near_norm);
      q_shift = near_norm - qdom_diff;
      b = static_cast<int16_t>(dfa_clean[i] >> -q_shift);
    } else {
      a = static_cast<int16_t>(ShiftW32(aecm->nearFilt[i], qdom_diff));
      q_shift = 0;
      b = static_cast<int16_t>(dfa_clean[i]);
    }
    const int16_t v = static_cast<int16_t>(a + ((b - a) >> 4));
    if (q_shift < 0 && v != 0 && VrtcSpl_NormW16(v) < -q_shift)
      aecm->nearFilt[i] = 32767;
    else
      aecm->nearFilt[i] = static_cast<int16_t>(ShiftW32(v, -q_shift));

    // Gain is one minus echo over near in Q14, with the quotient rounded by adding near / 2; no
    // echo passes fully, near zero with echo mutes, a ratio over one gives 0. Example: a scaled
    // ratio of 4096 gives 12288.
    if (echo_est32_gained == 0) {
      hnl[i] = kOneQ14;
    } else if (aecm->nearFilt[i] == 0) {
      hnl[i] = 0;
    } else {
      const uint32_t near = static_cast<uint16_t>(aecm->nearFilt[i]);
      uint32_t t = (echo_est32_gained + (near >> 1)) / near;
      t = ShiftU32(t, resolution_diff);
      const int32_t signed_t = static_cast<int32_t>(t);
      if (signed_t > kOneQ14)
        hnl[i] = 0;
      else if (signed_t < 0)
        hnl[i] = kOneQ14;
      else
        hnl[i] = kOneQ14 - signed_t;
    }
    // Counts bins with nonzero gain before the wideband and threshold steps.
    if (hnl[i])
      num_pos_coef++;
  }

  // Example of squaring: 8192 (0.5) becomes 4096; the average covers 21 bins and caps every bin
  // from 24 up.
  if (aecm->mult == 2) {
    // Wideband: square the gains and keep the upper bins at most as open as
    // the speech band.
    for (int i = 0; i < kAecmPartLen1; ++i)
      hnl[i] = (hnl[i] * hnl[i]) >> 14;
    int32_t avg = 0;
    for (int i = kMinPrefBand; i <= kMaxPrefBand; ++i)
      avg += hnl[i];
    avg /= kMaxPrefBand - kMinPrefBand + 1;
    for (int i = kMaxPrefBand; i < kAecmPartLen1; ++i)
      hnl[i] = std::min(hnl[i], avg);
  }

  ComplexInt16 efw[kAecmPartLen1];
  int16_t lambda[kAecmPartLen1];
  // Clamps gains to 16384, zeros those under kNlpCompLow, and zeros all bins when fewer than 3
  // were open; lambda keeps the final gain for ComfortNoise, and the +8192 rounds the Q14
  // products.
  for (int i = 0; i < kAecmPartLen1; ++i) {
    if (hnl[i] > kOneQ14)
      hnl[i] = kOneQ14;
    else if (hnl[i] < kNlpCompLow)
      hnl[i] = 0;
    // Too few open bins: what passes is most likely echo.
    if (num_pos_coef < 3)
      hnl[i] = 0;
    lambda[i] = static_cast<int16_t>(hnl[i]);
    efw[i].real =
        static_cast<int16_t>((dfw[i].real * hnl[i] + 8192) >> 14);
    efw[i].imag =
        static_cast<int16_t>((dfw[i].imag * hnl[i] + 8192) >> 14);
  }

  // cngMode is set to 1 by VrtcAecm_InitCore.
  if (aecm->cngMode == 1)
    ComfortNoise(aecm, dfa_clean, efw, lambda);

  InverseFftAndWindow(aecm, efw, output, nearendClean);
  return 0;
}

}  // namespace

// Allocates the core and its resources: four ring buffers of int16 samples, the far-end delay
// estimator, the near one built on it only when it exists, and a transform of order 7 (128
// points); any missing part releases everything through VrtcAecm_FreeCore and returns null.
// VrtcAecm_InitCore must still run before processing.
AecmCore* VrtcAecm_CreateCore() {
  auto* aecm = new (std::nothrow) AecmCore();
  if (!aecm)
    return nullptr;
  aecm->farFrameBuf = VrtcRingBuffer_Create(kAecmFrameBufferSize, sizeof(int16_t));
  aecm->nearNoisyFrameBuf =
      VrtcRingBuffer_Create(kAecmFrameBufferSize, sizeof(int16_t));
  aecm->nearCleanFrameBuf =
      VrtcRingBuffer_Create(kAecmFrameBufferSize, sizeof(int16_t));
  aecm->outFrameBuf = VrtcRingBuffer_Create(kAecmFrameBufferSize, sizeof(int16_t));
  aecm->delay_estimator_farend =
      Vrtc_CreateDelayEstimatorFarend(kAecmPartLen1, kAecmMaxDelay);
  aecm->delay_estimator =
      aecm->delay_estimator_farend
          ? Vrtc_CreateDelayEstimator(aecm->delay_estimator_farend, 0)
          : nullptr;
  aecm->real_fft = VrtcSpl_CreateRealFFT(7);
  if (!aecm->farFrameBuf || !aecm->nearNoisyFrameBuf ||
      !aecm->nearCleanFrameBuf || !aecm->outFrameBuf ||
      !aecm->delay_estimator || !aecm->real_fft) {
    VrtcAecm_FreeCore(aecm);
    return nullptr;
  }
  // The mobile controller uses the raw estimate; no robust validation.
  aecm->delay_estimator->binary_handle->robust_validation_enabled = 0;
  return aecm;
}

// A null core is ignored.
void VrtcAecm_FreeCore(AecmCore* aecm) {
  if (!aecm)
    return;
  VrtcRingBuffer_Free(aecm->farFrameBuf);
  VrtcRingBuffer_Free(aecm->nearNoisyFrameBuf);
  VrtcRingBuffer_Free(aecm->nearCleanFrameBuf);
  VrtcRingBuffer_Free(aecm->outFrameBuf);
  Vrtc_FreeDelayEstimator(aecm->delay_estimator);
  Vrtc_FreeDelayEstimatorFarend(aecm->delay_estimator_farend);
  VrtcSpl_FreeRealFFT(aecm->real_fft);
  delete aecm;
}

// Loads one channel into the stored and adaptive copies, the 32-bit copy holding it 16 bits
// higher, and resets the MSE bookkeeping; mseThreshold at int32 max marks it as unset, which
// VrtcAecm_UpdateChannel checks to seed it on the first store.
void VrtcAecm_InitEchoPathCore(AecmCore* aecm, const int16_t* echo_path) {
  memcpy(aecm->channelStored, echo_path, sizeof(int16_t) * kAecmPartLen1);
  memcpy(aecm->channelAdapt16, echo_path, sizeof(int16_t) * kAecmPartLen1);
  for (int i = 0; i < kAecmPartLen1; ++i)
    aecm->channelAdapt32[i] = static_cast<int32_t>(echo_path[i]) << 16;
  aecm->mseAdaptOld = 1000;
  aecm->mseStoredOld = 1000;
  aecm->mseThreshold = 2147483647;
  aecm->mseChannelCount = 0;
}

// Returns -1 for rates other than 8000 and 16000 or when a delay estimator fails to initialize;
// mult is then 1 or 2.
int VrtcAecm_InitCore(AecmCore* aecm, int sampFreq) {
  if (sampFreq != 8000 && sampFreq != 16000)
    return -1;
  aecm->mult = sampFreq / 8000;
  VrtcRingBuffer_Init(aecm->farFrameBuf);
  VrtcRingBuffer_Init(aecm->nearNoisyFrameBuf);
  VrtcRingBuffer_Init(aecm->nearCleanFrameBuf);
  VrtcRingBuffer_Init(aecm->outFrameBuf);
  memset(aecm->xBuf, 0, sizeof(aecm->xBuf));
  memset(aecm->dBufNoisy, 0, sizeof(aecm->dBufNoisy));
  memset(aecm->dBufClean, 0, sizeof(aecm->dBufClean));
  memset(aecm->outBuf, 0, sizeof(aecm->outBuf));
  // A fixed seed makes the comfort noise sequence repeat after each init.
  aecm->seed = 666;
  aecm->totCount = 0;
  if (Vrtc_InitDelayEstimatorFarend(aecm->delay_estimator_farend) != 0 ||
      Vrtc_InitDelayEstimator(aecm->delay_estimator) != 0) {
    return -1;
  }
  memset(aecm->farHistory, 0, sizeof(aecm->farHistory));
  memset(aecm->farQDomains, 0, sizeof(aecm->farQDomains));
  aecm->farHistoryPos = kAecmMaxDelay;

  aecm->dfaCleanQDomain = 0;
  aecm->dfaCleanQDomainOld = 0;
  aecm->dfaNoisyQDomain = 0;
  aecm->dfaNoisyQDomainOld = 0;
  memset(aecm->nearLogEnergy, 0, sizeof(aecm->nearLogEnergy));
  aecm->farLogEnergy = 0;
  memset(aecm->echoAdaptLogEnergy, 0, sizeof(aecm->echoAdaptLogEnergy));
  memset(aecm->echoStoredLogEnergy, 0, sizeof(aecm->echoStoredLogEnergy));

  VrtcAecm_InitEchoPathCore(aecm, aecm->mult == 1
                                      ? internal::kAecmChannelShape8kHz
                                      : internal::kAecmChannelShape16kHz);

  memset(aecm->echoFilt, 0, sizeof(aecm->echoFilt));
  memset(aecm->nearFilt, 0, sizeof(aecm->nearFilt));
  aecm->noiseEstCtr = 0;
  aecm->cngMode = 1;
  memset(aecm->noiseEstTooLowCtr, 0, sizeof(aecm->noiseEstTooLowCtr));
  memset(aecm->noiseEstTooHighCtr, 0, sizeof(aecm->noiseEstTooHighCtr));
  // Start the noise estimate as pink noise.
  int32_t tmp32 = kAecmPartLen1 * kAecmPartLen1;
  int16_t tmp16 = kAecmPartLen1;
  for (int i = 0; i < kAecmPartLen1; ++i) {
    if (i <= 30) {
      aecm->noiseEst[i] = tmp32 << 8;
      tmp16--;
      tmp32 -= static_cast<int32_t>((tmp16 << 1) + 1);
    } else {
      aecm->noiseEst[i] = tmp32 << 8;
    }
  }

  // Min and max start at the int16 limits so AsymFilt replaces them with the first far log energy.
  aecm->farEnergyMin = 32767;
  aecm->farEnergyMax = -32768;
  aecm->farEnergyMaxMin = 0;
  aecm->farEnergyVAD = kFarEnergyMin;
  aecm->farEnergyMSE = 0;
  aecm->currentVADValue = 0;
  aecm->vadUpdateCount = 0;
  aecm->firstVAD = 1;
  aecm->startupState = 0;
  aecm->supGain = 256;
  aecm->supGainOld = 256;
  aecm->supGainErrParamA = 3072;
  aecm->supGainErrParamD = 256;
  aecm->supGainErrParamDiffAB = 1536;
  aecm->supGainErrParamDiffBD = 1280;
  return 0;
}

// Shifts each log-energy history so index 0 is the newest and stores the near, far, adaptive-echo
// and stored-echo log energies for this block; echo_est gets the stored channel times the aligned
// far spectrum.
void VrtcAecm_CalcEnergies(AecmCore* aecm,
                           const uint16_t* far_spectrum,
                           int16_t far_q,
                           uint32_t nearEner,
                           int32_t* echo_est) {
  memmove(aecm->nearLogEnergy + 1, aecm->nearLogEnergy,
          sizeof(int16_t) * (kAecmMaxBufLen - 1));
  aecm->nearLogEnergy[0] = LogOfEnergyInQ8(nearEner, aecm->dfaNoisyQDomain);

  uint32_t far_energy = 0;
  uint32_t echo_energy_adapt = 0;
  uint32_t echo_energy_stored = 0;
  for (int i = 0; i < kAecmPartLen1; ++i) {
    echo_est[i] = static_cast<int32_t>(
        static_cast<uint32_t>(aecm->channelStored[i]) * far_spectrum[i]);
    far_energy += far_spectrum[i];
    echo_energy_adapt +=
        static_cast<uint32_t>(aecm->channelAdapt16[i]) * far_spectrum[i];
    echo_energy_stored += static_cast<uint32_t>(echo_est[i]);
  }
  aecm->farLogEnergy = LogOfEnergyInQ8(far_energy, far_q);

  memmove(aecm->echoAdaptLogEnergy + 1, aecm->echoAdaptLogEnergy,
          sizeof(int16_t) * (kAecmMaxBufLen - 1));
  memmove(aecm->echoStoredLogEnergy + 1, aecm->echoStoredLogEnergy,
          sizeof(int16_t) * (kAecmMaxBufLen - 1));
  aecm->echoAdaptLogEnergy[0] =
      LogOfEnergyInQ8(echo_energy_adapt, 12 + far_q);
  aecm->echoStoredLogEnergy[0] =
      LogOfEnergyInQ8(echo_energy_stored, 12 + far_q);

  // Far energy limits are tracked only above kFarEnergyMin: the minimum falls fast (shift 3) and
  // rises slowly (shift 11), the maximum the reverse; start-up uses faster shifts.
  if (aecm->farLogEnergy > kFarEnergyMin) {
    int16_t increase_max_shifts = 4;
    int16_t decrease_max_shifts = 11;
    int16_t increase_min_shifts = 11;
    int16_t decrease_min_shifts = 3;
    if (aecm->startupState == 0) {
      increase_max_shifts = 2;
      decrease_min_shifts = 2;
      increase_min_shifts = 8;
    }
    aecm->farEnergyMin = AsymFilt(aecm->farEnergyMin, aecm->farLogEnergy,
                                  increase_min_shifts, decrease_min_shifts);
    aecm->farEnergyMax = AsymFilt(aecm->farEnergyMax, aecm->farLogEnergy,
                                  increase_max_shifts, decrease_max_shifts);
    aecm->farEnergyMaxMin =
        static_cast<int16_t>(aecm->farEnergyMax - aecm->farEnergyMin);

    // The VAD margin is 230 plus more when the minimum is under 2560. Example: minimum 1536 gives
    // (1024 * 230) >> 9 = 460, a margin of 690 and, in start-up, a threshold of 2226.
    int32_t region = 2560 - aecm->farEnergyMin;
    region = region > 0 ? (region * kFarEnergyVadRegion) >> 9 : 0;
    region += kFarEnergyVadRegion;
    // In start-up or after more than 1024 blocks without far energy under the threshold, the
    // threshold resets to minimum plus margin; otherwise, when far energy is under it, it moves
    // 1/64 toward far energy plus margin.
    if (aecm->startupState == 0 || aecm->vadUpdateCount > 1024) {
      aecm->farEnergyVAD = static_cast<int16_t>(aecm->farEnergyMin + region);
    } else if (aecm->farEnergyVAD > aecm->farLogEnergy) {
      aecm->farEnergyVAD = static_cast<int16_t>(
          aecm->farEnergyVAD +
          ((aecm->farLogEnergy + region - aecm->farEnergyVAD) >> 6));
      aecm->vadUpdateCount = 0;
    } else {
      aecm->vadUpdateCount++;
    }
    // farEnergyMSE sits one log2 unit (256 in Q8) above the VAD threshold and gates the MSE
    // counter in VrtcAecm_UpdateChannel.
    aecm->farEnergyMSE = static_cast<int16_t>(aecm->farEnergyVAD + (1 << 8));
  }

  // Far energy above the threshold sets the VAD only in start-up or when the energy range exceeds
  // kFarEnergyDiff; otherwise currentVADValue keeps its previous value.
  if (aecm->farLogEnergy > aecm->farEnergyVAD) {
    if (aecm->startupState == 0 || aecm->farEnergyMaxMin > kFarEnergyDiff)
      aecm->currentVADValue = 1;
  } else {
    aecm->currentVADValue = 0;
  }
  // On the first active block, an adaptive echo estimate above the near energy shifts
  // channelAdapt16 down by 3 and its log by 3 in log2; firstVAD stays 1 so the test repeats on the
  // next active block.
  if (aecm->currentVADValue && aecm->firstVAD) {
    aecm->firstVAD = 0;
    if (aecm->echoAdaptLogEnergy[0] > aecm->nearLogEnergy[0]) {
      // The start channel overestimates this echo path: lower it by 18 dB
      // before adapting.
      for (int i = 0; i < kAecmPartLen1; ++i)
        aecm->channelAdapt16[i] >>= 3;
      aecm->echoAdaptLogEnergy[0] -= (3 << 8);
      aecm->firstVAD = 1;
    }
  }
}

// Returns the shift mu: 0 stops adaptation, 1 in start-up, 10 when the energy range is empty.
// Otherwise mu = 9 minus the far energy's position in the range times 9, at least 1; example: min
// 1000, max 2000, far 1500 gives 4500 / 1000 = 4, so mu 5.
int16_t VrtcAecm_CalcStepSize(const AecmCore* aecm) {
  if (!aecm->currentVADValue)
    return 0;
  if (aecm->startupState == 0)
    return kMuMax;
  if (aecm->farEnergyMin >= aecm->farEnergyMax || aecm->farEnergyMaxMin == 0)
    return kMuMin;
  const int32_t scaled = (aecm->farLogEnergy - aecm->farEnergyMin) * kMuDiff;
  const int32_t step = VrtcSpl_DivW32W16(scaled, aecm->farEnergyMaxMin);
  return static_cast<int16_t>(std::max<int32_t>(kMuMin - 1 - step, kMuMax));
}

// Adapts channelAdapt32 per bin from the error between near and channel times far, both brought to
// a common Q domain with 2 bits of headroom; the update is scaled by 1 / (i + 1), by 2^-mu and by
// roughly the far value squared through its bit length. Afterwards it either stores the channel in
// start-up or, after enough loud blocks, compares both channels' log-energy errors to reset or
// store.
void VrtcAecm_UpdateChannel(AecmCore* aecm,
                            const uint16_t* far_spectrum,
                            int16_t far_q,
                            const uint16_t* dfa,
                            int16_t mu,
                            int32_t* echo_est) {
  if (mu) {
    for (int i = 0; i < kAecmPartLen1; ++i) {
      const uint32_t x = far_spectrum[i];
      const int zeros_ch =
          VrtcSpl_NormU32(static_cast<uint32_t>(aecm->channelAdapt32[i]));
      const int zeros_far = VrtcSpl_NormU32(x);
      uint32_t product;
      int shift_ch_far;
      // When the leading zeros total more than 31 the product fits; otherwise the channel drops
      // shift_ch_far bits first.
      if (zeros_ch + zeros_far > 31) {
        product = static_cast<uint32_t>(aecm->channelAdapt32[i]) * x;
        shift_ch_far = 0;
      } else {
        shift_ch_far = 32 - zeros_ch - zeros_far;
        product = shift_ch_far >= 32
                      ? 0
                      : (static_cast<uint32_t>(aecm->channelAdapt32[i]) >>
                         shift_ch_far) * x;
      }
      const int zeros_num = VrtcSpl_NormU32(product);
      const int zeros_dfa = dfa[i] ? VrtcSpl_NormU32(dfa[i]) : 32;
      // Picks the shift that aligns the echo with the near value shifted to 2 bits below full
      // scale, unless the echo product has less headroom, in which case the echo sets the shifts.
      const int tmp = zeros_dfa - 2 + aecm->dfaNoisyQDomain -
                      kResolutionChannel32 - far_q + shift_ch_far;
      int xfa_q;
      int dfa_q;
      if (zeros_num > tmp + 1) {
        xfa_q = tmp;
        dfa_q = zeros_dfa - 2;
      } else {
        xfa_q = zeros_num - 2;
        dfa_q = kResolutionChannel32 + far_q - aecm->dfaNoisyQDomain -
                shift_ch_far + xfa_q;
      }
      const uint32_t echo = ShiftU32(product, xfa_q);
      const uint32_t near = ShiftU32(dfa[i], dfa_q);
      const int32_t err =
          static_cast<int32_t>(near) - static_cast<int32_t>(echo);
      // Adapts only when the error is nonzero and the far bin exceeds 16 in its Q domain.
      if (err != 0 && x > (static_cast<uint32_t>(kChannelVad) << far_q)) {
        const int zeros_err = VrtcSpl_NormW32(err);
        int64_t gradient;
        int shift_num;
        if (zeros_err + zeros_far > 31) {
          gradient = static_cast<int64_t>(err) * static_cast<int64_t>(x);
          shift_num = 0;
        } else {
          shift_num = 32 - (zeros_err + zeros_far);
          const int64_t magnitude = err > 0 ? err : -static_cast<int64_t>(err);
          gradient = (magnitude >> shift_num) * static_cast<int64_t>(x);
          if (err < 0)
            gradient = -gradient;
        }
        int32_t step = VrtcSpl_DivW32W16(static_cast<int32_t>(gradient),
                                         static_cast<int16_t>(i + 1));
        const int shift2res =
            shift_num + shift_ch_far - xfa_q - mu - ((30 - zeros_far) << 1);
        // A step that would overflow when shifted up saturates to int32 max; the channel is kept
        // at or above 0 and its 16-bit copy is the upper half.
        if (VrtcSpl_NormW32(step) < shift2res)
          step = 2147483647;
        else
          step = ShiftW32(step, shift2res);
        aecm->channelAdapt32[i] = VrtcSpl_AddSatW32(aecm->channelAdapt32[i], step);
        if (aecm->channelAdapt32[i] < 0)
          aecm->channelAdapt32[i] = 0;
        aecm->channelAdapt16[i] =
            static_cast<int16_t>(aecm->channelAdapt32[i] >> 16);
      }
    }
  }

  // In start-up with VAD the adaptive channel is stored at once and the MSE logic is skipped.
  if (aecm->startupState == 0 && aecm->currentVADValue) {
    // During start-up the adaptive channel is trusted at once.
    StoreAdaptiveChannel(aecm, far_spectrum, echo_est);
    return;
  }
  // The counter restarts whenever far energy falls below farEnergyMSE, so the comparison needs 30
  // loud blocks in a row.
  if (aecm->farLogEnergy < aecm->farEnergyMSE)
    aecm->mseChannelCount = 0;
  else
    aecm->mseChannelCount++;
  if (aecm->mseChannelCount < kMinMseCount + 10)
    return;

  // Errors are sums of absolute log-energy differences over the 20 newest blocks.
  int64_t mse_stored = 0;
  int64_t mse_adapt = 0;
  for (int i = 0; i < kMinMseCount; ++i) {
    mse_stored += std::abs(static_cast<int32_t>(aecm->echoStoredLogEnergy[i]) -
                           aecm->nearLogEnergy[i]);
    mse_adapt += std::abs(static_cast<int32_t>(aecm->echoAdaptLogEnergy[i]) -
                          aecm->nearLogEnergy[i]);
  }
  const int64_t stored_old = aecm->mseStoredOld;
  const int64_t adapt_old = aecm->mseAdaptOld;
  // The adaptive channel is reset when the stored one is better by the 29/32 ratio now and at the
  // last comparison, and stored when it is better and both its current and previous errors are
  // under mseThreshold.
  if ((mse_stored << kMseResolution) < kMinMseDiff * mse_adapt &&
      (stored_old << kMseResolution) < kMinMseDiff * adapt_old) {
    // The stored channel has been better twice in a row: the adaptive one
    // went astray.
    ResetAdaptiveChannel(aecm);
  } else if (kMinMseDiff * mse_stored > (mse_adapt << kMseResolution) &&
             mse_adapt < aecm->mseThreshold &&
             adapt_old < aecm->mseThreshold) {
    StoreAdaptiveChannel(aecm, far_spectrum, echo_est);
    // The first store sets the threshold to the sum of both adaptive errors; later ones move it by
    // 205/256 of (error - 5/8 threshold). Example: 1000 and error 800 give 175 * 205 >> 8 = 140,
    // so 1140.
    if (aecm->mseThreshold == 2147483647) {
      aecm->mseThreshold = static_cast<int32_t>(mse_adapt + adapt_old);
    } else {
      const int64_t scaled = static_cast<int64_t>(aecm->mseThreshold) * 5 / 8;
      aecm->mseThreshold += static_cast<int32_t>(((mse_adapt - scaled) * 205) >> 8);
    }
  }
  // Every comparison restarts the count, so the next needs 30 new loud blocks.
  aecm->mseChannelCount = 0;
  aecm->mseStoredOld = static_cast<int32_t>(mse_stored);
  aecm->mseAdaptOld = static_cast<int32_t>(mse_adapt);
}

// With VAD, the raw gain falls from A (3072) as the near versus stored-echo difference dE grows,
// to 1536 near dE 200 and to D (256) from dE 400; without VAD it is 0. The smoothed gain moves
// 1/16 toward the larger of this and the previous raw gain; example: 256 toward 3072 gives 432.
int16_t VrtcAecm_CalcSuppressionGain(AecmCore* aecm) {
  int32_t sup_gain = 0;
  if (aecm->currentVADValue) {
    const int32_t dE = std::abs(static_cast<int32_t>(aecm->nearLogEnergy[0]) -
                                aecm->echoStoredLogEnergy[0]);
    if (dE < kSupGainEpcDt) {
      const int32_t t = aecm->supGainErrParamDiffAB * dE + (kSupGainEpcDt >> 1);
      sup_gain = aecm->supGainErrParamA - t / kSupGainEpcDt;
    } else if (dE < kEnergyDevTol) {
      const int32_t t = aecm->supGainErrParamDiffBD * (kEnergyDevTol - dE) +
                        (kSupGainEpcDt >> 1);
      sup_gain = aecm->supGainErrParamD + t / kSupGainEpcDt;
    } else {
      sup_gain = aecm->supGainErrParamD;
    }
  }
  const int32_t target = std::max<int32_t>(sup_gain, aecm->supGainOld);
  aecm->supGainOld = static_cast<int16_t>(sup_gain);
  aecm->supGain = static_cast<int16_t>(aecm->supGain + ((target - aecm->supGain) >> 4));
  return aecm->supGain;
}

// Queues one frame of kAecmFrameLen samples per stream and runs every full 64-sample block,
// counted from the far buffer; the clean buffer is read only when nearendClean is given this call.
// Returns -1 if a block fails.
int VrtcAecm_ProcessFrame(AecmCore* aecm,
                          const int16_t* farend,
                          const int16_t* nearendNoisy,
                          const int16_t* nearendClean,
                          int16_t* out) {
  VrtcRingBuffer_Write(aecm->farFrameBuf, farend, kAecmFrameLen);
  VrtcRingBuffer_Write(aecm->nearNoisyFrameBuf, nearendNoisy, kAecmFrameLen);
  if (nearendClean)
    VrtcRingBuffer_Write(aecm->nearCleanFrameBuf, nearendClean, kAecmFrameLen);

  while (VrtcRingBuffer_AvailableRead(aecm->farFrameBuf) >=
         static_cast<size_t>(kAecmPartLen)) {
    int16_t far_block[kAecmPartLen];
    int16_t noisy_block[kAecmPartLen];
    int16_t clean_block[kAecmPartLen];
    int16_t out_block[kAecmPartLen];
    VrtcRingBuffer_Read(aecm->farFrameBuf, nullptr, far_block, kAecmPartLen);
    VrtcRingBuffer_Read(aecm->nearNoisyFrameBuf, nullptr, noisy_block,
                        kAecmPartLen);
    if (nearendClean) {
      VrtcRingBuffer_Read(aecm->nearCleanFrameBuf, nullptr, clean_block,
                          kAecmPartLen);
    }
    if (ProcessBlock(aecm, far_block, noisy_block,
                     nearendClean ? clean_block : nullptr, out_block) == -1) {
      return -1;
    }
    VrtcRingBuffer_Write(aecm->outFrameBuf, out_block, kAecmPartLen);
  }

  // The first frame has one block (64) for 80 samples: re-read zeros.
  const int available =
      static_cast<int>(VrtcRingBuffer_AvailableRead(aecm->outFrameBuf));
  // On the first call 80 input samples yield one 64-sample block, so the read pointer moves back
  // 16 before reading 80.
  if (available < kAecmFrameLen)
    VrtcRingBuffer_MoveReadPtr(aecm->outFrameBuf, available - kAecmFrameLen);
  VrtcRingBuffer_Read(aecm->outFrameBuf, nullptr, out, kAecmFrameLen);
  return 0;
}

}  // namespace vrtc
