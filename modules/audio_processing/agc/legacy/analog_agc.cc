// The analog half of the legacy gain control core and the flat interface.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common_audio/signal_processing/resample.h"
#include "common_audio/signal_processing/signal_processing_library.h"
#include "modules/audio_processing/agc/legacy/gain_control.h"
#include "modules/audio_processing/agc/legacy/internal/digital_agc.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace {

using agc_legacy::AgcVad;
using agc_legacy::DigitalAgc;

// Written to initFlag only at the end of VrtcAgc_Init. set_config and get_config refuse any
// instance whose flag differs, and VrtcAgc_Create sets the flag to 0.
constexpr int16_t kInitCheck = 42;

// 4096 * 10^(i * (10 / 31) / 20): 0 to +10 dB in 31 steps, Q12.
constexpr int16_t kAnalogGainTable[32] = {
    4096, 4251, 4412, 4579, 4752, 4932, 5118, 5312, 5513, 5722, 5938, 6163,
    6396, 6638, 6889, 7150, 7420, 7701, 7992, 8295, 8609, 8934, 9273, 9623,
    9987, 10365, 10758, 11165, 11587, 12025, 12480, 12953};
// 1024 * 10^((i + 1) * (30 / 128) / 20), Q10.
constexpr int16_t kVirtualGainTable[128] = {
    1052, 1081, 1110, 1141, 1172, 1204, 1237, 1271, 1305, 1341, 1378, 1416,
    1454, 1494, 1535, 1577, 1620, 1664, 1710, 1757, 1805, 1854, 1905, 1957,
    2010, 2065, 2122, 2180, 2239, 2301, 2364, 2428, 2495, 2563, 2633, 2705,
    2779, 2855, 2933, 3013, 3096, 3180, 3267, 3357, 3449, 3543, 3640, 3739,
    3842, 3947, 4055, 4166, 4280, 4397, 4517, 4640, 4767, 4898, 5032, 5169,
    5311, 5456, 5605, 5758, 5916, 6078, 6244, 6415, 6590, 6770, 6956, 7146,
    7341, 7542, 7748, 7960, 8178, 8402, 8631, 8867, 9110, 9359, 9615, 9878,
    10148, 10426, 10711, 11004, 11305, 11614, 11932, 12258, 12593, 12938, 13292, 13655,
    14029, 14412, 14807, 15212, 15628, 16055, 16494, 16945, 17409, 17885, 18374, 18877,
    19393, 19923, 20468, 21028, 21603, 22194, 22801, 23425, 24065, 24724, 25400, 26095,
    26808, 27541, 28295, 29069, 29864, 30681, 31520, 32382};
// 1024 * 10^(-i / 127), Q10.
constexpr int16_t kSuppressionTable[128] = {
    1024, 1006, 988, 970, 952, 935, 918, 902, 886, 870, 854, 839,
    824, 809, 794, 780, 766, 752, 739, 726, 713, 700, 687, 675,
    663, 651, 639, 628, 616, 605, 594, 584, 573, 563, 553, 543,
    533, 524, 514, 505, 496, 487, 478, 470, 461, 453, 445, 437,
    429, 421, 414, 406, 399, 392, 385, 378, 371, 364, 358, 351,
    345, 339, 333, 327, 321, 315, 309, 304, 298, 293, 288, 283,
    278, 273, 268, 263, 258, 254, 249, 244, 240, 236, 232, 227,
    223, 219, 215, 211, 208, 204, 200, 197, 193, 190, 186, 183,
    180, 176, 173, 170, 167, 164, 161, 158, 155, 153, 150, 147,
    145, 142, 139, 137, 134, 132, 130, 127, 125, 123, 121, 118,
    116, 114, 112, 110, 108, 106, 104, 102};

// Slope and offset pairs for raising the level, picked by the ExpCurve segment: set 1 below the
// secondary limit, set 2 below the active band. offset - ((slope * vol_norm) >> 13) is a Q14
// weight. With vol_norm 16384, segment 7 of set 2 gives 17286 - 674 = 16612, about 1.014.
constexpr int32_t kSlope1[8] = {21793, 12517, 7189, 4129, 2372, 1362, 472, 78};
constexpr int32_t kOffset1[8] = {25395, 23911, 22206, 20737, 19612, 18805, 17951, 17367};
constexpr int32_t kSlope2[8] = {2063, 1731, 1452, 1218, 1021, 857, 597, 337};
constexpr int32_t kOffset2[8] = {18432, 18379, 18290, 18177, 18052, 17920, 17670, 17286};

// Energies of the long-term speech level, whole decibels around the target.
constexpr int32_t kAnalogTargetLevel = 13420950;
// Copied in by UpdateAgcThresholds. The start limits form the active band until more than 4000 ms
// of in-band speech switches it to the primary limits. Crossing a secondary limit uses the shorter
// outer change time.
constexpr int32_t kStartUpperLimit = 16895980;
constexpr int32_t kStartLowerLimit = 10660640;
constexpr int32_t kUpperPrimaryLimit = 21270780;
constexpr int32_t kLowerPrimaryLimit = 8468050;
constexpr int32_t kUpperSecondaryLimit = 42440780;
constexpr int32_t kLowerSecondaryLimit = 4244080;

// Holds all state of one instance; VrtcAgc_Create allocates it and every flat function receives it
// as void*. AddMic or VirtualMic queue a frame's envelope and energies here, and VrtcAgc_Analyze
// or VrtcAgc_Process consume them.
struct LegacyAgc {
  uint32_t fs;
  int16_t agcMode;
  VrtcAgcConfig defaultConfig;
  VrtcAgcConfig usedConfig;
  int16_t compressionGaindB;
  int16_t targetLevelDbfs;
  uint8_t limiterEnable;
  // Passed to CalculateGainTable; outside fixed-digital mode it is derived from the compression
  // gain.
  int16_t analogTarget;
  int16_t targetIdx;
  int16_t initFlag;
  int16_t lastError;

  // upperLimit and lowerLimit form the active band, which ProcessAnalog compares against
  // Rxx160_LPw32 alongside the secondary pair.
  int32_t analogTargetLevel, startUpperLimit, startLowerLimit, upperPrimaryLimit,
      lowerPrimaryLimit, upperSecondaryLimit, lowerSecondaryLimit, upperLimit, lowerLimit;

  // minLevel and maxAnalog are the device range. maxLevel may exceed maxAnalog by up to a quarter
  // of that range, and levels above maxAnalog get digital gain in AddMic. lastInMicLevel reveals a
  // request the device did not apply, and micRef is the level VirtualMic last received.
  int32_t minLevel, maxAnalog, maxLevel, maxInit, minOutput, zeroCtrlMax, lastInMicLevel,
      micVol, micRef, micGainIdx;

  // Rxx16w32_array and env each hold two frames; slot 1 is used only when a second frame arrives
  // before the first is consumed. Rxx16_vectorw32 rings the last ten sub-frame energies, and
  // Rxx160w32 keeps their sum divided by 8.
  int32_t Rxx160w32, Rxx16_LPw32, Rxx160_LPw32, Rxx16_LPw32Max;
  int32_t Rxx16w32_array[2][5];
  int32_t env[2][10];
  int32_t Rxx16_vectorw32[10];
  int16_t Rxx16pos;
  // Frames added and not yet consumed, 0 to 2.
  int16_t inQueue;

  // The ms counters grow by 2 per sub-frame energy, so a frame of five counts as 10 ms.
  int16_t msTooHigh, msTooLow, changeToSlowMode, activeSpeech, msZero, muteGuardMs, msecSpeechInnerChange,
      msecSpeechOuterChange, firstCall, gainTableIdx, scale;
  int32_t envSum;  // saturation sum
  int16_t vadThreshold;

  AgcVad vadMic;
  // Set by VirtualMic's energy and zero-crossing test. The digital analysis receives it, and in
  // adaptive digital mode it skips the analog stage.
  int16_t lowLevelSignal;
  int32_t filterState[8];
  DigitalAgc digitalAgc;
};

LegacyAgc* Cast(void* p) { return static_cast<LegacyAgc*>(p); }

// 80 samples at 8 kHz, otherwise 160 samples per band; any other rate is refused.
bool ValidFrame(uint32_t fs, size_t samples) {
  if (fs == 8000) return samples == 80;
  if (fs == 16000 || fs == 32000 || fs == 48000) return samples == 160;
  return false;
}

// In fixed-digital mode the analog target equals the compression gain. Otherwise it is 4 + (5 *
// gain + 5) / 11, at least 4, so gain 9 gives 4 + 50 / 11 = 8. All limits return to their
// constants and the active band restarts at the start limits.
void UpdateAgcThresholds(LegacyAgc* stt) {
  if (stt->agcMode == kAgcModeFixedDigital) {
    stt->analogTarget = stt->compressionGaindB;
  } else {
    stt->analogTarget = static_cast<int16_t>(std::max(4, 4 + (5 * stt->compressionGaindB + 5) / 11));
  }
  stt->targetIdx = 20;
  stt->analogTargetLevel = kAnalogTargetLevel;
  stt->startUpperLimit = kStartUpperLimit;
  stt->startLowerLimit = kStartLowerLimit;
  stt->upperPrimaryLimit = kUpperPrimaryLimit;
  stt->lowerPrimaryLimit = kLowerPrimaryLimit;
  stt->upperSecondaryLimit = kUpperSecondaryLimit;
  stt->lowerSecondaryLimit = kLowerSecondaryLimit;
  stt->upperLimit = stt->startUpperLimit;
  stt->lowerLimit = stt->startLowerLimit;
}

// Maps a Q14 normalised volume to one of eight segments by threshold; 16384 lands in segment 7 and
// 5000 in segment 3.
int16_t ExpCurve(int16_t volume) {
  if (volume > 5243) {
    if (volume > 7864) return volume > 12124 ? 7 : 6;
    return volume > 6554 ? 5 : 4;
  }
  if (volume > 2621) return volume > 3932 ? 3 : 2;
  return volume > 1311 ? 1 : 0;
}

// Each envelope value is a squared peak shifted down by 20, so a full-scale 32767 gives 1023, and
// only values above 875 accumulate. Ten full-scale values add 10230 per frame and the sum leaks by
// 4055/4096 per call. It reaches 20153 after two such frames and passes 25000 on the third, which
// flags saturation and clears the sum.
void SaturationCtrl(LegacyAgc* stt, uint8_t* saturated, const int32_t* env) {
  for (int i = 0; i < 10; ++i) {
    const int32_t v = env[i] >> 20;
    if (v > 875) stt->envSum += v;
  }
  if (stt->envSum > 25000) {
    *saturated = 1;
    stt->envSum = 0;
  }
  stt->envSum = static_cast<int32_t>((static_cast<int64_t>(stt->envSum) * 4055) >> 12);
}

// Each frame whose ten envelope values sum below 500 adds 10 ms of silence, so the 51st such frame
// in a row passes 500 ms. Then a level below the range midpoint rises by 1126/1024, capped at
// zeroCtrlMax, so 100 becomes 109 in a 0 to 255 range. Speech tracking restarts, and an 8000 ms
// mute guard begins that counts down 10 per frame.
void ZeroCtrl(LegacyAgc* stt, int32_t* in_mic_level, const int32_t* env) {
  int64_t sum = 0;
  for (int i = 0; i < 10; ++i) sum += env[i];
  if (sum < 500) {
    stt->msZero = static_cast<int16_t>(std::min(stt->msZero + 10, 32767));
  } else {
    stt->msZero = 0;
  }
  if (stt->muteGuardMs > 0) stt->muteGuardMs -= 10;
  if (stt->msZero > 500) {
    stt->msZero = 0;
    const int32_t mid = (stt->maxAnalog + stt->minLevel + 1) / 2;
    if (*in_mic_level < mid) {
      *in_mic_level = std::min((*in_mic_level * 1126) >> 10, stt->zeroCtrlMax);
      stt->micVol = *in_mic_level;
    }
    stt->activeSpeech = 0;
    stt->Rxx16_LPw32Max = 0;
    stt->muteGuardMs = 8000;
  }
}

// Below a long-term deviation of 2500 the threshold snaps to 1500. Otherwise it moves 1/32 of the
// way toward 400 plus half the shortfall under 4500. For deviation 3500 the goal is 900, which
// takes 1500 to (900 + 31 * 1500) >> 5 = 1481.
void SpeakerInactiveCtrl(LegacyAgc* stt) {
  const int32_t std = stt->vadMic.stdLongTerm;
  if (std < 2500) {
    stt->vadThreshold = 1500;
  } else {
    int32_t target = 400;
    if (std < 4500) target += (4500 - std) / 2;
    stt->vadThreshold = static_cast<int16_t>((target + 31 * stt->vadThreshold) >> 5);
  }
}

// Turns the caller's level and the queued frame's envelope and energies into the level to request.
// On an out-of-range input it fails before changing any state.
int ProcessAnalog(LegacyAgc* stt, int32_t in_mic_level, int32_t* out_mic_level, int16_t vad_log_ratio,
                  int16_t echo, uint8_t* saturation_warning) {
  int32_t in_level = in_mic_level;
  if (in_level > stt->maxAnalog || in_level < stt->minLevel) {
    stt->lastError = kAgcBadParameterError;
    return -1;
  }
  // On the first call the input becomes micVol. In adaptive analog mode a level below minLevel +
  // 51/512 of the virtual range is raised to that point: 31 for a 0 to 255 device whose maxLevel
  // is 318.
  if (stt->firstCall == 0) {
    const int32_t threshold = stt->minLevel + (((stt->maxLevel - stt->minLevel) * 51) >> 9);
    if (stt->agcMode == kAgcModeAdaptiveAnalog && in_level < threshold) in_level = threshold;
    stt->micVol = in_level;
    stt->firstCall = 1;
  }
  // A caller reporting maxAnalog while micVol lies above it keeps the virtual level, since the
  // device cannot show more.
  if (in_level == stt->maxAnalog && stt->micVol > stt->maxAnalog) {
    in_level = stt->micVol;
  } else if (in_level != stt->micVol) {
    // A level under minOutput resets to the same threshold. An input equal to the previous one
    // means the device did not apply the last request, so micVol stands. Any other difference is
    // taken as a user change.
    if (in_level < stt->minOutput) {
      in_level = stt->micVol = stt->minLevel + (((stt->maxLevel - stt->minLevel) * 51) >> 9);
    } else if (in_mic_level == stt->lastInMicLevel) {
      in_level = stt->micVol;  // A requested change that did not happen.
    } else {
      stt->micVol = in_level;
    }
  }
  stt->maxLevel = std::max(stt->maxLevel, stt->micVol);
  stt->lastInMicLevel = in_mic_level;
  // The frame's starting micVol bounds each step: a decrease lands at least 1 or 2 below it, an
  // increase at least 1 or 2 above it. Under echo or the mute guard, no increase goes past it.
  const int32_t last_mic_vol = stt->micVol;

  uint8_t saturated = 0;
  SaturationCtrl(stt, &saturated, stt->env[0]);
  // Saturation lowers the level to 29591/32768 of its distance above minLevel and at least 2 below
  // its start, so 200 over 0 becomes 180. It also scales the long-term energy by 7/8, sets
  // msTooHigh to -100 so the next decrease waits longer, and returns to the fast timings and start
  // band.
  if (saturated == 1) {
    stt->Rxx160_LPw32 = (stt->Rxx160_LPw32 / 8) * 7;
    stt->zeroCtrlMax = stt->micVol;
    stt->micVol = stt->minLevel + static_cast<int32_t>((static_cast<int64_t>(in_level - stt->minLevel) * 29591) >> 15);
    stt->micVol = std::min(stt->micVol, last_mic_vol - 2);
    in_level = stt->micVol;
    if (stt->micVol < stt->minOutput) *saturation_warning = 1;
    stt->msTooHigh = -100;
    stt->activeSpeech = 0;
    stt->Rxx16_LPw32Max = 0;
    stt->msecSpeechInnerChange = 520;
    stt->msecSpeechOuterChange = 340;
    stt->changeToSlowMode = 0;
    stt->muteGuardMs = 0;
    stt->upperLimit = stt->startUpperLimit;
    stt->lowerLimit = stt->startLowerLimit;
  }

  ZeroCtrl(stt, &in_level, stt->env[0]);
  SpeakerInactiveCtrl(stt);

  // Each of the five sub-frame energies updates the ring sum and a 1/64 low-pass even without
  // speech; only sub-frames above the VAD threshold drive the level.
  for (int i = 0; i < 5; ++i) {
    const int32_t e = stt->Rxx16w32_array[0][i];
    stt->Rxx160w32 += (e - stt->Rxx16_vectorw32[stt->Rxx16pos]) >> 3;
    stt->Rxx16_vectorw32[stt->Rxx16pos] = e;
    stt->Rxx16pos = static_cast<int16_t>((stt->Rxx16pos + 1) % 10);
    stt->Rxx16_LPw32 += (e - stt->Rxx16_LPw32) >> 6;
    if (vad_log_ratio <= stt->vadThreshold) continue;

    // The first 125 speech sub-frames record the peak of the 1/64 low-pass. On the 126th the
    // long-term energy is reseeded to that peak * 10 / 8, the scale of ten energies over 8.
    // activeSpeech then moves to 252, so this happens once until activeSpeech is set back to 0.
    if (stt->activeSpeech < 250) {
      stt->activeSpeech += 2;
      stt->Rxx16_LPw32Max = std::max(stt->Rxx16_LPw32Max, stt->Rxx16_LPw32);
    } else if (stt->activeSpeech == 250) {
      stt->activeSpeech += 2;
      stt->Rxx160_LPw32 = (stt->Rxx16_LPw32Max >> 3) * 10;
    }
    // The long-term energy moves 1/1024 of the way toward the ring sum each speech sub-frame.
    stt->Rxx160_LPw32 += (stt->Rxx160w32 - stt->Rxx160_LPw32) >> 10;

    // Above the band, 2 ms are counted per sub-frame, and past the inner change time (the outer
    // one above the secondary limit) the level drops to 31621/32768 or 31130/32768 of its distance
    // above minLevel. The new level is at least 1 below the frame's start, the long-term energy is
    // scaled by 53/64, and maxLevel moves 1/16 toward micVol but not below maxAnalog.
    if (stt->Rxx160_LPw32 > stt->upperSecondaryLimit || stt->Rxx160_LPw32 > stt->upperLimit) {
      const bool secondary = stt->Rxx160_LPw32 > stt->upperSecondaryLimit;
      stt->msTooHigh += 2;
      stt->msTooLow = 0;
      stt->changeToSlowMode = 0;
      const int16_t change_time = secondary ? stt->msecSpeechOuterChange : stt->msecSpeechInnerChange;
      if (stt->msTooHigh > change_time) {
        stt->msTooHigh = 0;
        stt->Rxx160_LPw32 = (stt->Rxx160_LPw32 >> 6) * 53;
        stt->maxLevel = std::max((15 * stt->maxLevel + stt->micVol) / 16, stt->maxAnalog);
        stt->zeroCtrlMax = stt->micVol;
        const int32_t factor = secondary ? 31130 : 31621;
        stt->micVol = stt->minLevel + static_cast<int32_t>((static_cast<int64_t>(in_level - stt->minLevel) * factor) >> 15);
        stt->micVol = std::min(stt->micVol, last_mic_vol - 1);
        in_level = stt->micVol;
        if (secondary) stt->activeSpeech = 0;
        stt->Rxx16_LPw32Max = 0;
      }
    } else if (stt->Rxx160_LPw32 < stt->lowerSecondaryLimit || stt->Rxx160_LPw32 < stt->lowerLimit) {
      const bool secondary = stt->Rxx160_LPw32 < stt->lowerSecondaryLimit;
      stt->msTooHigh = 0;
      stt->changeToSlowMode = 0;
      stt->msTooLow += 2;
      const int16_t change_time = secondary ? stt->msecSpeechOuterChange : stt->msecSpeechInnerChange;
      if (stt->msTooLow > change_time) {
        stt->msTooLow = 0;
        int32_t vol_norm = 16384;
        if (stt->maxInit != stt->minLevel) {
          vol_norm = static_cast<int32_t>((static_cast<int64_t>(in_level - stt->minLevel) << 14) /
                                          (stt->maxInit - stt->minLevel));
        }
        const int16_t idx = ExpCurve(static_cast<int16_t>(std::clamp(vol_norm, 0, 32767)));
        const int32_t weight = secondary ? kOffset1[idx] - ((kSlope1[idx] * vol_norm) >> 13)
                                         : kOffset2[idx] - ((kSlope2[idx] * vol_norm) >> 13);
        stt->Rxx160_LPw32 = (stt->Rxx160_LPw32 / 64) * 67;
        stt->micVol = stt->minLevel + static_cast<int32_t>((static_cast<int64_t>(weight) * (in_level - stt->minLevel)) >> 14);
        stt->micVol = std::max(stt->micVol, last_mic_vol + (secondary ? 2 : 1));
        in_level = stt->micVol;
      }
    } else {
      // Inside the band, once changeToSlowMode passes 4000, the change times become 1000 and 500
      // ms and the wider primary band is used.
      if (stt->changeToSlowMode > 4000) {
        stt->msecSpeechInnerChange = 1000;
        stt->msecSpeechOuterChange = 500;
        stt->upperLimit = stt->upperPrimaryLimit;
        stt->lowerLimit = stt->lowerPrimaryLimit;
      } else {
        stt->changeToSlowMode += 2;
      }
      stt->msTooLow = 0;
      stt->msTooHigh = 0;
      stt->micVol = in_level;
    }
  }

  // The guard bites only from the frame after the one that set it, because ZeroCtrl counts down
  // before setting 8000.
  if (echo == 1 || (stt->muteGuardMs > 0 && stt->muteGuardMs < 8000)) {
    stt->micVol = std::min(stt->micVol, last_mic_vol);
  }
  // micVol stays between minOutput and maxLevel, so it may exceed maxAnalog for AddMic's digital
  // gain, but the reported level is cut to the device maximum.
  stt->micVol = std::clamp(stt->micVol, stt->minOutput, std::max(stt->minOutput, stt->maxLevel));
  *out_mic_level = std::min(stt->micVol, stt->maxAnalog);
  return 0;
}

}  // namespace

// Allocates with nothrow new and returns null on failure. The zero initFlag makes set_config
// refuse the instance until VrtcAgc_Init has run.
void* VrtcAgc_Create() {
  LegacyAgc* stt = new (std::nothrow) LegacyAgc();
  if (stt) stt->initFlag = 0;
  return stt;
}

void VrtcAgc_Free(void* agc_inst) { delete Cast(agc_inst); }

// Returns -1 for a null instance instead of reading it.
int VrtcAgc_last_error(void* agc_inst) { return agc_inst ? Cast(agc_inst)->lastError : -1; }

// Adaptive digital mode forces a 0 to 255 range and starts micVol at 127. The virtual range adds a
// quarter, so 0 to 255 gives maxLevel 318 and minOutput (318 * 10) >> 8 = 12.
int VrtcAgc_Init(void* agc_inst, int32_t min_level, int32_t max_level, int16_t agc_mode, uint32_t fs) {
  LegacyAgc* stt = Cast(agc_inst);
  if (!stt) return -1;
  agc_legacy::InitDigital(&stt->digitalAgc, agc_mode);
  stt->envSum = 0;
  if (agc_mode < kAgcModeUnchanged || agc_mode > kAgcModeFixedDigital) return -1;
  stt->agcMode = agc_mode;
  stt->fs = fs;
  agc_legacy::InitVad(&stt->vadMic);
  if (agc_mode == kAgcModeAdaptiveDigital) {
    min_level = 0;
    max_level = 255;
  }
  const int32_t max_add = (max_level - min_level) / 4;
  stt->minLevel = min_level;
  stt->maxAnalog = max_level;
  stt->maxLevel = max_level + max_add;
  stt->maxInit = stt->maxLevel;
  stt->zeroCtrlMax = stt->maxAnalog;
  stt->lastInMicLevel = 0;
  stt->micVol = stt->maxAnalog;
  if (agc_mode == kAgcModeAdaptiveDigital) stt->micVol = 127;
  stt->micRef = stt->micVol;
  stt->micGainIdx = 127;
  stt->minOutput = min_level + (((max_level + max_add - min_level) * 10) >> 8);

  stt->msTooLow = stt->msTooHigh = stt->changeToSlowMode = stt->firstCall = 0;
  stt->msZero = stt->muteGuardMs = stt->gainTableIdx = stt->scale = 0;
  stt->msecSpeechInnerChange = 520;
  stt->msecSpeechOuterChange = 340;
  stt->activeSpeech = 0;
  stt->Rxx16_LPw32Max = 0;
  stt->vadThreshold = 400;
  // Ten ring entries of 1000 with Rxx160w32 at 1250 keep the sum-over-8 relation true from the
  // first frame.
  for (int i = 0; i < 10; ++i) stt->Rxx16_vectorw32[i] = 1000;
  stt->Rxx160w32 = 125 * 10;
  stt->Rxx16pos = 0;
  stt->Rxx16_LPw32 = 16284;
  std::memset(stt->Rxx16w32_array, 0, sizeof(stt->Rxx16w32_array));
  std::memset(stt->env, 0, sizeof(stt->env));
  std::memset(stt->filterState, 0, sizeof(stt->filterState));
  stt->inQueue = 0;
  stt->lowLevelSignal = 0;
  // Set before the default configuration is applied, since set_config refuses an instance without
  // this flag.
  stt->initFlag = kInitCheck;

  stt->defaultConfig = {3, 9, 1};
  if (VrtcAgc_set_config(stt, stt->defaultConfig) == -1) {
    stt->lastError = kAgcUnspecifiedError;
    return -1;
  }
  // set_config has just filled analogTargetLevel through UpdateAgcThresholds, so the long-term
  // estimate starts at the target.
  stt->Rxx160_LPw32 = stt->analogTargetLevel;
  stt->lowLevelSignal = 0;
  // max_level must be above min_level and below 2^26.
  if (min_level >= max_level || (static_cast<uint32_t>(max_level) & 0xFC000000u) != 0) return -1;
  return 0;
}

// Rejects a limiter flag above 1 and a target outside 0 to 31. In fixed-digital mode the
// compression gain used includes the target, so gain 9 with target 3 becomes 12.
int VrtcAgc_set_config(void* agc_inst, VrtcAgcConfig config) {
  LegacyAgc* stt = Cast(agc_inst);
  if (!stt) return -1;
  if (stt->initFlag != kInitCheck) {
    stt->lastError = kAgcUninitializedError;
    return -1;
  }
  if (config.limiterEnable > 1 || config.targetLevelDbfs < 0 || config.targetLevelDbfs > 31) {
    stt->lastError = kAgcBadParameterError;
    return -1;
  }
  // Computed into locals first so that a refused table leaves the previous
  // configuration fully in use.
  LegacyAgc next = *stt;
  next.limiterEnable = config.limiterEnable;
  next.compressionGaindB = config.compressionGaindB;
  next.targetLevelDbfs = config.targetLevelDbfs;
  if (next.agcMode == kAgcModeFixedDigital) {
    next.compressionGaindB = static_cast<int16_t>(config.compressionGaindB + config.targetLevelDbfs);
  }
  UpdateAgcThresholds(&next);
  if (agc_legacy::CalculateGainTable(next.digitalAgc.gainTable, next.compressionGaindB,
                                     next.targetLevelDbfs, next.limiterEnable, next.analogTarget) == -1) {
    return -1;
  }
  next.usedConfig = config;
  *stt = next;
  return 0;
}

// Returns the configuration as given to set_config, without the fixed-digital sum.
int VrtcAgc_get_config(void* agc_inst, VrtcAgcConfig* config) {
  LegacyAgc* stt = Cast(agc_inst);
  if (!stt || !config) return -1;
  if (stt->initFlag != kInitCheck) {
    stt->lastError = kAgcUninitializedError;
    return -1;
  }
  *config = stt->usedConfig;
  return 0;
}

// Only the frame length is checked before the digital stage takes the far-end frame.
int VrtcAgc_AddFarend(void* agc_inst, const int16_t* in_far, size_t samples) {
  LegacyAgc* stt = Cast(agc_inst);
  if (!stt || !in_far || !ValidFrame(stt->fs, samples)) return -1;
  return agc_legacy::AddFarendToDigital(&stt->digitalAgc, in_far, samples);
}

int VrtcAgc_AddMic(void* agc_inst, int16_t* const* in_mic, size_t num_bands, size_t samples) {
  LegacyAgc* stt = Cast(agc_inst);
  if (!stt || !in_mic || num_bands == 0 || !ValidFrame(stt->fs, samples)) return -1;
  // The frame splits into ten sub-frames of L samples, 80 or 160 in all.
  const size_t L = stt->fs == 8000 ? 8 : 16;

  // Emulate analog gain above the device's range with a slow digital gain.
  if (stt->micVol > stt->maxAnalog) {
    // The gain index moves one step per frame toward the virtual level's share of 31 steps. micVol
    // 318 with maxAnalog 255 and maxLevel 318 gives 63 * 31 / 63 = 31, reached after 31 frames. A
    // span of at least 1 prevents a zero divisor.
    const int32_t span = std::max(stt->maxLevel - stt->maxAnalog, 1);
    const int32_t target_idx = (stt->micVol - stt->maxAnalog) * 31 / span;
    if (stt->gainTableIdx < target_idx) {
      stt->gainTableIdx++;
    } else if (stt->gainTableIdx > target_idx) {
      stt->gainTableIdx--;
    }
    const int32_t gain = kAnalogGainTable[std::clamp<int>(stt->gainTableIdx, 0, 31)];
    for (size_t b = 0; b < num_bands; ++b) {
      for (size_t i = 0; i < samples; ++i) {
        in_mic[b][i] = VrtcSpl_SatW32ToW16((in_mic[b][i] * gain) >> 12);
      }
    }
  } else {
    // At or below the device range, the digital gain restarts from index 0 the next time it is
    // needed.
    stt->gainTableIdx = 0;
  }

  // If an earlier frame is still queued, this one goes into slot 1, which AnalyzeFrame later
  // shifts to slot 0.
  int32_t* env = stt->inQueue > 0 ? stt->env[1] : stt->env[0];
  for (size_t k = 0; k < 10; ++k) {
    int32_t max_sq = 0;
    for (size_t n = 0; n < L; ++n) {
      const int32_t s = in_mic[0][k * L + n];
      // A squared int16 is at most 2^30, so max_sq fits in int32.
      max_sq = std::max(max_sq, s * s);
    }
    env[k] = max_sq;
  }

  int32_t* energy = stt->inQueue > 0 ? stt->Rxx16w32_array[1] : stt->Rxx16w32_array[0];
  agc_legacy::MicEnergies(stt->fs, in_mic[0], stt->filterState, energy);
  stt->inQueue = stt->inQueue == 0 ? 1 : 2;
  // The VAD runs on band 0 only; its logRatio gates the level decisions in ProcessAnalog.
  agc_legacy::ProcessVad(&stt->vadMic, in_mic[0], samples);
  return 0;
}

// Scales the near-end frame by the virtual microphone gain, reports the gain index as the level,
// then queues the frame through AddMic.
int VrtcAgc_VirtualMic(void* agc_inst, int16_t* const* in_near, size_t num_bands, size_t samples,
                       int32_t mic_level_in, int32_t* mic_level_out) {
  LegacyAgc* stt = Cast(agc_inst);
  if (!stt || !in_near || !mic_level_out || num_bands == 0 || !ValidFrame(stt->fs, samples)) return -1;

  // Low-level detection: little energy or few zero crossings.
  const int32_t limit = stt->fs == 8000 ? 5500 : 11000;
  int64_t energy = static_cast<int64_t>(in_near[0][0]) * in_near[0][0];
  int sign_changes = 0;
  for (size_t i = 1; i < samples; ++i) {
    if (energy < limit) energy += static_cast<int64_t>(in_near[0][i]) * in_near[0][i];
    if ((in_near[0][i] >= 0) != (in_near[0][i - 1] >= 0)) sign_changes++;
  }
  if (energy < 500 || sign_changes <= 5) {
    stt->lowLevelSignal = 1;
  } else if (sign_changes <= 15) {
    stt->lowLevelSignal = 0;
  } else if (energy <= limit) {
    stt->lowLevelSignal = 1;
  } else if (sign_changes >= 20) {
    stt->lowLevelSignal = 1;
  } else {
    stt->lowLevelSignal = 0;
  }

  int32_t gain_idx = std::min(stt->micVol, stt->maxAnalog);
  // A caller level that differs from the last one seen restarts the gain at index 127. That index
  // reads the first suppression entry, 1024, which is unity in Q10.
  if (mic_level_in != stt->micRef) {
    stt->micRef = mic_level_in;
    stt->micVol = 127;
    *mic_level_out = 127;
    gain_idx = 127;
  }
  // Indexes above 127 read the boost table at idx - 128, the rest read the suppression table at
  // 127 - idx.
  auto gain_for = [](int32_t idx) -> int32_t {
    idx = std::clamp(idx, 0, 255);
    return idx > 127 ? kVirtualGainTable[idx - 128] : kSuppressionTable[127 - idx];
  };
  int32_t gain = gain_for(gain_idx);
  for (size_t i = 0; i < samples; ++i) {
    int32_t y = (in_near[0][i] * gain) >> 10;
    // Each clipped sample of band 0 lowers the index by one for the rest of the frame, and the
    // other bands use the index reached at the end.
    if (y > 32767 || y < -32768) {
      y = std::clamp(y, -32768, 32767);
      gain_idx = std::max(gain_idx - 1, 0);
      gain = gain_for(gain_idx);
    }
    in_near[0][i] = static_cast<int16_t>(y);
  }
  for (size_t b = 1; b < num_bands; ++b) {
    for (size_t i = 0; i < samples; ++i) {
      in_near[b][i] = VrtcSpl_SatW32ToW16((in_near[b][i] * gain) >> 10);
    }
  }
  stt->micGainIdx = gain_idx;
  *mic_level_out = gain_idx;
  return VrtcAgc_AddMic(agc_inst, in_near, num_bands, samples) != 0 ? -1 : 0;
}

namespace {

// The analysis shared by VrtcAgc_Analyze and VrtcAgc_Process. `gains_ready`
// tells whether the digital gains were computed (the analog stage may still
// fail afterwards).
int AnalyzeFrame(LegacyAgc* stt, const int16_t* band0, int32_t in_mic_level,
                 int32_t* out_mic_level, int16_t echo, uint8_t* saturation_warning,
                 int32_t* gains, bool* gains_ready) {
  *gains_ready = false;
  *saturation_warning = 0;
  *out_mic_level = in_mic_level;
  // The digital gains come first, from band 0 and lowLevelSignal. If that fails, gains_ready stays
  // false and the output level equals the input.
  if (agc_legacy::AnalyzeDigital(&stt->digitalAgc, band0, stt->fs, stt->lowLevelSignal, gains) ==
      -1) {
    stt->lastError = kAgcUnspecifiedError;
    return -1;
  }
  *gains_ready = true;
  // The analog stage runs only in modes below fixed digital, and in adaptive digital mode not for
  // a low-level frame.
  if (stt->agcMode < kAgcModeFixedDigital &&
      !(stt->agcMode == kAgcModeAdaptiveDigital && stt->lowLevelSignal != 0)) {
    const int16_t vad_log_ratio = stt->vadMic.logRatio;
    if (ProcessAnalog(stt, in_mic_level, out_mic_level, vad_log_ratio, echo, saturation_warning) == -1) {
      return -1;
    }
  }
  // Consumes one queued frame, moving slot 1 into slot 0 when two were queued.
  if (stt->inQueue > 1) {
    std::memcpy(stt->env[0], stt->env[1], sizeof(stt->env[0]));
    std::memcpy(stt->Rxx16w32_array[0], stt->Rxx16w32_array[1], sizeof(stt->Rxx16w32_array[0]));
  }
  if (stt->inQueue > 0) stt->inQueue--;
  return 0;
}

}  // namespace

// Computes the gains for the caller without applying them, for at most three bands.
int VrtcAgc_Analyze(void* agc_inst, const int16_t* const* in_near, size_t num_bands,
                    size_t samples, int32_t in_mic_level, int32_t* out_mic_level, int16_t echo,
                    uint8_t* saturation_warning, int32_t gains[kAgcGainKnots]) {
  LegacyAgc* stt = Cast(agc_inst);
  if (!stt || !in_near || !in_near[0] || !out_mic_level || !saturation_warning || !gains ||
      num_bands == 0 || num_bands > 3 || !ValidFrame(stt->fs, samples)) {
    return -1;
  }
  bool gains_ready;
  return AnalyzeFrame(stt, in_near[0], in_mic_level, out_mic_level, echo, saturation_warning,
                      gains, &gains_ready);
}

int VrtcAgc_Process(void* agc_inst, const int16_t* const* in_near, size_t num_bands, size_t samples,
                    int16_t* const* out, int32_t in_mic_level, int32_t* out_mic_level, int16_t echo,
                    uint8_t* saturation_warning) {
  LegacyAgc* stt = Cast(agc_inst);
  if (!stt || !in_near || !out || !out_mic_level || !saturation_warning || num_bands == 0 ||
      num_bands > 3 || !ValidFrame(stt->fs, samples)) {
    return -1;
  }
  // Input and output may be the same buffers; otherwise the input is copied first, so analysis and
  // gains both work on out.
  for (size_t b = 0; b < num_bands; ++b) {
    if (in_near[b] != out[b]) std::memcpy(out[b], in_near[b], samples * sizeof(int16_t));
  }
  int32_t gains[kAgcGainKnots];
  bool gains_ready;
  const int result = AnalyzeFrame(stt, out[0], in_mic_level, out_mic_level, echo,
                                  saturation_warning, gains, &gains_ready);
  // The analog stage runs after the digital gains are known; a failure
  // there still leaves the frame processed.
  if (gains_ready) agc_legacy::ApplyDigitalGains(gains, stt->fs, out, num_bands);
  return result;
}

}  // namespace vrtc
