// The fixed-point noise suppressor: a spectral suppressor for 16-bit audio in
// 10 ms frames. The lowest band (8 or 16 kHz) is transformed and filtered;
// upper bands of 32 and 48 kHz signals are delayed to match and scaled by one
// gain per frame taken from the lowest band.
//
//   void* ns = vrtc::VrtcNsx_Create();
//   vrtc::VrtcNsx_Init(ns, 48000);
//   vrtc::VrtcNsx_set_policy(ns, 2);
//   int16_t* bands[3] = {low, mid, high};          // 160 samples each
//   vrtc::VrtcNsx_Process(ns, bands, 3, bands);    // in place
//   vrtc::VrtcNsx_Free(ns);
//
// The noise estimate blends a running quantile of the log spectrum with a
// white/pink model fitted over the first 50 frames, and is then updated with a
// speech probability built from three features (log-likelihood ratio,
// spectral flatness, spectral difference) whose thresholds are re-learned
// every 512 frames. The functions live in `vrtc` so an identically named core
// of another library can be linked beside this one.
#ifndef MODULES_AUDIO_PROCESSING_NS_NOISE_SUPPRESSION_X_H_
#define MODULES_AUDIO_PROCESSING_NS_NOISE_SUPPRESSION_X_H_

#include <cstddef>
#include <cstdint>

namespace vrtc {

void* VrtcNsx_Create();
void VrtcNsx_Free(void* nsx_inst);
// 8000, 16000, 32000 or 48000 Hz; -1 for any other rate or a null instance.
int VrtcNsx_Init(void* nsx_inst, uint32_t fs);
// 0 (mild) .. 3 (aggressive); -1 and the policy unchanged otherwise.
int VrtcNsx_set_policy(void* nsx_inst, int mode);
// One 10 ms frame: `num_bands` arrays of 80 (8 kHz) or 160 samples. `out`
// may alias `speech_frame`.
void VrtcNsx_Process(void* nsx_inst, const int16_t* const* speech_frame, int num_bands,
                     int16_t* const* out);

// Observers for tests and diagnostics.
// Frames analysed since Init (zero frames excluded); -1 before the first.
int VrtcNsx_block_index(const void* nsx_inst);
// The current suppression filter (Q14), one value per bin (65 or 129).
const uint16_t* VrtcNsx_noise_suppression_filter(const void* nsx_inst);
int VrtcNsx_policy(const void* nsx_inst);

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_NS_NOISE_SUPPRESSION_X_H_
