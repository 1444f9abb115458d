// The legacy fixed-point gain control core: an analog controller that
// recommends a microphone volume from the long-term speech level, a virtual
// microphone for devices without a settable volume, and a digital
// compressor/limiter driven by a 32-entry gain table.
//
//   void* agc = vrtc::VrtcAgc_Create();
//   vrtc::VrtcAgc_Init(agc, 0, 255, vrtc::kAgcModeFixedDigital, 16000);
//   vrtc::VrtcAgc_set_config(agc, {/*target*/ 15, /*compression*/ 6, /*limiter*/ 1});
//   int32_t level_out = 0;
//   uint8_t saturated = 0;
//   vrtc::VrtcAgc_Process(agc, bands, 1, 160, bands, 0, &level_out, 0, &saturated);
//   vrtc::VrtcAgc_Free(agc);
//
// Every call returns 0 on success and -1 on failure; the instance keeps the
// last error code (18000, 18002, 18004). The functions live in `vrtc` so that
// the audio engine's identically named core can be linked beside this one.
#ifndef MODULES_AUDIO_PROCESSING_AGC_LEGACY_GAIN_CONTROL_H_
#define MODULES_AUDIO_PROCESSING_AGC_LEGACY_GAIN_CONTROL_H_

#include <cstddef>
#include <cstdint>

#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

enum : int16_t {
  kAgcModeUnchanged = 0,
  kAgcModeAdaptiveAnalog = 1,
  kAgcModeAdaptiveDigital = 2,
  kAgcModeFixedDigital = 3,
};

enum : int16_t {
  kAgcUnspecifiedError = 18000,
  kAgcUninitializedError = 18002,
  kAgcBadParameterError = 18004,
};

struct VrtcAgcConfig {
  int16_t targetLevelDbfs;    // 0..31 dB below full scale
  int16_t compressionGaindB;  // dB
  uint8_t limiterEnable;      // 0 or 1
};

void* VrtcAgc_Create();
void VrtcAgc_Free(void* agc_inst);

int VrtcAgc_Init(void* agc_inst, int32_t min_level, int32_t max_level, int16_t agc_mode,
                 uint32_t fs);
int VrtcAgc_set_config(void* agc_inst, VrtcAgcConfig config);
int VrtcAgc_get_config(void* agc_inst, VrtcAgcConfig* config);
// The last error code stored by a failing call (0 before any failure).
int VrtcAgc_last_error(void* agc_inst);

// Render samples for the far-end voice detector: 80 at 8 kHz, 160 otherwise.
int VrtcAgc_AddFarend(void* agc_inst, const int16_t* in_far, size_t samples);
// Near-end samples before processing (adaptive analog mode).
int VrtcAgc_AddMic(void* agc_inst, int16_t* const* in_mic, size_t num_bands, size_t samples);
// Emulates an adjustable microphone on the samples (adaptive digital mode).
int VrtcAgc_VirtualMic(void* agc_inst, int16_t* const* in_near, size_t num_bands, size_t samples,
                       int32_t mic_level_in, int32_t* mic_level_out);
// The gains of one 10 ms frame: 11 Q16 knots (65536 = 1.0) bounding the
// 10 sections of 16 samples (8 at 8 kHz), from the lowest band; updates the
// level recommendation as VrtcAgc_Process does, without touching audio.
constexpr size_t kAgcGainKnots = 11;
int VrtcAgc_Analyze(void* agc_inst, const int16_t* const* in_near, size_t num_bands,
                    size_t samples, int32_t in_mic_level, int32_t* out_mic_level, int16_t echo,
                    uint8_t* saturation_warning, int32_t gains[kAgcGainKnots]);
// VrtcAgc_Analyze followed by the fixed-point application of its gains to
// every band of `out`.
int VrtcAgc_Process(void* agc_inst, const int16_t* const* in_near, size_t num_bands,
                    size_t samples, int16_t* const* out, int32_t in_mic_level,
                    int32_t* out_mic_level, int16_t echo, uint8_t* saturation_warning);


// The core's interface under its descriptive names.
using LegacyAgcConfig = VrtcAgcConfig;
inline void* LegacyAgcCreate() { return VrtcAgc_Create(); }
inline void LegacyAgcFree(void* agc_inst) { VrtcAgc_Free(agc_inst); }
inline int LegacyAgcInit(void* agc_inst, int32_t min_level, int32_t max_level, int16_t agc_mode,
                         uint32_t fs) {
  return VrtcAgc_Init(agc_inst, min_level, max_level, agc_mode, fs);
}
inline int LegacyAgcSetConfig(void* agc_inst, LegacyAgcConfig config) {
  return VrtcAgc_set_config(agc_inst, config);
}
inline int LegacyAgcAddMic(void* agc_inst, int16_t* const* in_mic, size_t num_bands,
                           size_t samples) {
  return VrtcAgc_AddMic(agc_inst, in_mic, num_bands, samples);
}
inline int LegacyAgcVirtualMic(void* agc_inst, int16_t* const* in_near, size_t num_bands,
                               size_t samples, int32_t mic_level_in, int32_t* mic_level_out) {
  return VrtcAgc_VirtualMic(agc_inst, in_near, num_bands, samples, mic_level_in, mic_level_out);
}
inline int LegacyAgcAnalyze(void* agc_inst, const int16_t* const* in_near, size_t num_bands,
                            size_t samples, int32_t in_mic_level, int32_t* out_mic_level,
                            int16_t echo, uint8_t* saturation_warning,
                            int32_t gains[kAgcGainKnots]) {
  return VrtcAgc_Analyze(agc_inst, in_near, num_bands, samples, in_mic_level, out_mic_level, echo,
                         saturation_warning, gains);
}
inline int LegacyAgcAddFarend(void* agc_inst, const int16_t* in_far, size_t samples) {
  return VrtcAgc_AddFarend(agc_inst, in_far, samples);
}

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AGC_LEGACY_GAIN_CONTROL_H_
