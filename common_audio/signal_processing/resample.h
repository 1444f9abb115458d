// Fixed-ratio 16-bit resamplers: half-band all-pass pairs that halve or
// double the rate, and chains of them with short polyphase FIR stages for
// 48 <-> 16, 48 -> 8, 22 <-> 16 and 22 <-> 8 kHz (22 standing for 22.05).
//
// All state lives with the caller in plain records that the reset routines
// zero; each chain takes one 10 ms frame of its input rate per call and a
// caller scratch array. Nothing allocates.
//
//   VrtcSplState48khzTo16khz state;
//   VrtcSpl_ResetResample48khzTo16khz(&state);
//   int32_t scratch[kVrtcSplResample48khzTo16khzScratch];
//   VrtcSpl_Resample48khzTo16khz(in480, out160, &state, scratch);
#ifndef COMMON_AUDIO_SIGNAL_PROCESSING_RESAMPLE_H_
#define COMMON_AUDIO_SIGNAL_PROCESSING_RESAMPLE_H_

#include <cstddef>
#include <cstdint>

#include "common_audio/signal_processing/internal/spl_namespace.h"

NORVANE_SPL_NAMESPACE_BEGIN

// ---- Halving and doubling (n input samples; states of 8 zeroed values).

void VrtcSpl_DownsampleBy2(const int16_t* in, size_t n, int16_t* out, int32_t* state);
void VrtcSpl_UpsampleBy2(const int16_t* in, size_t n, int16_t* out, int32_t* state);

// ---- Chains.

struct VrtcSplState48khzTo16khz {
  int32_t S_48_48[16];
  int32_t S_48_32[8];
  int32_t S_32_16[8];
};
struct VrtcSplState16khzTo48khz {
  int32_t S_16_32[8];
  int32_t S_32_24[8];
  int32_t S_24_48[8];
};
struct VrtcSplState48khzTo8khz {
  int32_t S_48_24[8];
  int32_t S_24_24[16];
  int32_t S_24_16[8];
  int32_t S_16_8[8];
};
struct VrtcSplState22khzTo16khz {
  int32_t S_22_44[8];
  int32_t S_44_32[8];
  int32_t S_32_16[8];
};
struct VrtcSplState16khzTo22khz {
  int32_t S_16_32[8];
  int32_t S_32_22[8];
};
struct VrtcSplState22khzTo8khz {
  int32_t S_22_22[16];
  int32_t S_22_16[8];
  int32_t S_16_8[8];
};
struct VrtcSplState8khzTo22khz {
  int32_t S_8_16[8];
  int32_t S_16_11[8];
  int32_t S_11_22[8];
};

// Scratch sizes, in int32 values.
constexpr size_t kVrtcSplResample48khzTo16khzScratch = 496;
constexpr size_t kVrtcSplResample16khzTo48khzScratch = 336;
constexpr size_t kVrtcSplResample48khzTo8khzScratch = 496;
constexpr size_t kVrtcSplResample22khzTo16khzScratch = 104;
constexpr size_t kVrtcSplResample16khzTo22khzScratch = 88;
constexpr size_t kVrtcSplResample22khzTo8khzScratch = 126;
constexpr size_t kVrtcSplResample8khzTo22khzScratch = 98;

// 480 -> 160 samples.
void VrtcSpl_Resample48khzTo16khz(const int16_t* in, int16_t* out, VrtcSplState48khzTo16khz* state,
                                  int32_t* scratch);
void VrtcSpl_ResetResample48khzTo16khz(VrtcSplState48khzTo16khz* state);
// 160 -> 480 samples.
void VrtcSpl_Resample16khzTo48khz(const int16_t* in, int16_t* out, VrtcSplState16khzTo48khz* state,
                                  int32_t* scratch);
void VrtcSpl_ResetResample16khzTo48khz(VrtcSplState16khzTo48khz* state);
// 480 -> 80 samples.
void VrtcSpl_Resample48khzTo8khz(const int16_t* in, int16_t* out, VrtcSplState48khzTo8khz* state,
                                 int32_t* scratch);
void VrtcSpl_ResetResample48khzTo8khz(VrtcSplState48khzTo8khz* state);
// 220 -> 160 samples.
void VrtcSpl_Resample22khzTo16khz(const int16_t* in, int16_t* out, VrtcSplState22khzTo16khz* state,
                                  int32_t* scratch);
void VrtcSpl_ResetResample22khzTo16khz(VrtcSplState22khzTo16khz* state);
// 160 -> 220 samples.
void VrtcSpl_Resample16khzTo22khz(const int16_t* in, int16_t* out, VrtcSplState16khzTo22khz* state,
                                  int32_t* scratch);
void VrtcSpl_ResetResample16khzTo22khz(VrtcSplState16khzTo22khz* state);
// 220 -> 80 samples.
void VrtcSpl_Resample22khzTo8khz(const int16_t* in, int16_t* out, VrtcSplState22khzTo8khz* state,
                                 int32_t* scratch);
void VrtcSpl_ResetResample22khzTo8khz(VrtcSplState22khzTo8khz* state);
// 80 -> 220 samples.
void VrtcSpl_Resample8khzTo22khz(const int16_t* in, int16_t* out, VrtcSplState8khzTo22khz* state,
                                 int32_t* scratch);
void VrtcSpl_ResetResample8khzTo22khz(VrtcSplState8khzTo22khz* state);

// ---- Internal stages (int32 data, not saturated; normalised outputs are in
// Q15 with a 16384 offset). Exposed for the chains of other resamplers.

// n -> n/2; states of 8.
void VrtcSpl_DownBy2ShortToInt(const int16_t* in, size_t n, int32_t* out, int32_t* state);
void VrtcSpl_DownBy2IntToShort(const int32_t* in, size_t n, int16_t* out, int32_t* state);
// n -> 2n; states of 8.
void VrtcSpl_UpBy2ShortToInt(const int16_t* in, size_t n, int32_t* out, int32_t* state);
void VrtcSpl_UpBy2IntToShort(const int32_t* in, size_t n, int16_t* out, int32_t* state);
// n -> n (n even), low-pass at the same rate; states of 16.
void VrtcSpl_LPBy2ShortToInt(const int16_t* in, size_t n, int32_t* out, int32_t* state);
void VrtcSpl_LPBy2IntToInt(const int32_t* in, size_t n, int32_t* out, int32_t* state);
// Polyphase stages over `blocks` blocks; `in` starts with 8 values of history.
// 3 -> 2 per block.
void VrtcSpl_Resample48khzTo32khz(const int32_t* in, int32_t* out, size_t blocks);
// 4 -> 3 per block.
void VrtcSpl_Resample32khzTo24khz(const int32_t* in, int32_t* out, size_t blocks);
// 11 -> 8 per block.
void VrtcSpl_Resample44khzTo32khz(const int32_t* in, int32_t* out, size_t blocks);
// 16 -> 11 per block, int32 and saturated int16 outputs.
void VrtcSpl_Resample32khzTo22khz(const int32_t* in, int32_t* out, size_t blocks);
void VrtcSpl_Resample32khzTo22khzToShort(const int32_t* in, int16_t* out, size_t blocks);

NORVANE_SPL_NAMESPACE_END

#endif  // COMMON_AUDIO_SIGNAL_PROCESSING_RESAMPLE_H_
