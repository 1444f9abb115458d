// The fixed-point voice activity detector: for each 10, 20 or 30 ms frame of
// 16-bit mono audio at 8, 16, 32 or 48 kHz, whether it holds speech.
//
//   VadInst* vad = VrtcVad_Create();
//   VrtcVad_Init(vad);
//   VrtcVad_set_mode(vad, 2);                              // aggressive
//   int speech = VrtcVad_Process(vad, 16000, frame, 160);  // 1, 0 or -1
//   VrtcVad_Free(vad);
//
// The frame is brought to 8 kHz and split into six sub-bands whose log
// energies are scored against adaptive noise and speech Gaussian mixtures; a
// hangover holds the decision for a few frames after speech ends. One
// instance per thread at a time; nothing allocates after creation.
#ifndef COMMON_AUDIO_VAD_INCLUDE_VRTC_VAD_H_
#define COMMON_AUDIO_VAD_INCLUDE_VRTC_VAD_H_

#include <cstddef>
#include <cstdint>

#include "common_audio/signal_processing/internal/spl_namespace.h"

NORVANE_SPL_NAMESPACE_BEGIN

typedef struct VadInstT_ VadInst;

// A new instance (not yet initialised), or null when memory fails.
VadInst* VrtcVad_Create();
// Releases an instance; null is ignored.
void VrtcVad_Free(VadInst* handle);
// 0, or -1 for null.
int VrtcVad_Init(VadInst* handle);
// Aggressiveness 0 (quality) .. 3 (very aggressive). 0, or -1 (nothing
// changes) for null, an uninitialised instance or a mode outside 0..3.
int VrtcVad_set_mode(VadInst* handle, int mode);
// 1 speech, 0 no speech, -1 error: null instance or frame, uninitialised
// instance, or a rate/length pair other than 10, 20 or 30 ms at 8000, 16000,
// 32000 or 48000 Hz.
int VrtcVad_Process(VadInst* handle, int fs, const int16_t* audio_frame, size_t frame_length);
// Whether the pair is accepted by VrtcVad_Process: 0 yes, -1 no.
int VrtcVad_ValidRateAndFrameLength(int rate, size_t frame_length);

NORVANE_SPL_NAMESPACE_END

#endif  // COMMON_AUDIO_VAD_INCLUDE_VRTC_VAD_H_
