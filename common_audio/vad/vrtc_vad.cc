/*
 * Wraps the VAD core behind a handle API: Create allocates an instance and Init hands it to the
 * core. set_mode and Process refuse any handle whose init_flag is not kVadInitCheck. Process also
 * checks the rate and frame length, then sends the frame to the calculator for its rate.
 */
#include "common_audio/vad/include/vrtc_vad.h"

#include <cstdlib>

#include "common_audio/vad/vad_core.h"

NORVANE_SPL_NAMESPACE_BEGIN

namespace {

constexpr int kVadValidRates[] = {8000, 16000, 32000, 48000};
constexpr size_t kVadMaxFrameLengthMs = 30;

}  // namespace

VadInst* VrtcVad_Create() {
  VadInstT* self = static_cast<VadInstT*>(malloc(sizeof(VadInstT)));
  if (self == nullptr)
    return nullptr;
  // Clearing the flag gives set_mode and Process a defined value to compare with kVadInitCheck
  // before Init runs, instead of malloc's leftover bytes.
  self->init_flag = 0;
  return self;
}

void VrtcVad_Free(VadInst* handle) {
  free(handle);
}

int VrtcVad_Init(VadInst* handle) {
  return VrtcVad_InitCore(handle);
}

int VrtcVad_set_mode(VadInst* handle, int mode) {
  if (handle == nullptr || handle->init_flag != kVadInitCheck)
    return -1;
  return VrtcVad_set_mode_core(handle, mode);
}

int VrtcVad_ValidRateAndFrameLength(int rate, size_t frame_length) {
  for (int valid_rate : kVadValidRates) {
    if (rate != valid_rate)
      continue;
    // Frames of 10, 20 or 30 ms are valid. At 16000 Hz per_ms is 16, so 160, 320 and 480 samples
    // pass and 240 returns -1.
    const size_t per_ms = static_cast<size_t>(rate / 1000);
    for (size_t ms = 10; ms <= kVadMaxFrameLengthMs; ms += 10) {
      if (frame_length == ms * per_ms)
        return 0;
    }
    return -1;
  }
  return -1;
}

int VrtcVad_Process(VadInst* handle, int fs, const int16_t* audio_frame, size_t frame_length) {
  if (handle == nullptr || audio_frame == nullptr || handle->init_flag != kVadInitCheck)
    return -1;
  if (VrtcVad_ValidRateAndFrameLength(fs, frame_length) != 0)
    return -1;
  int vad = 0;
  switch (fs) {
    case 48000:
      vad = VrtcVad_CalcVad48khz(handle, audio_frame, frame_length);
      break;
    case 32000:
      vad = VrtcVad_CalcVad32khz(handle, audio_frame, frame_length);
      break;
    case 16000:
      vad = VrtcVad_CalcVad16khz(handle, audio_frame, frame_length);
      break;
    // Only 8000 reaches here, since the rate was validated above.
    default:
      vad = VrtcVad_CalcVad8khz(handle, audio_frame, frame_length);
      break;
  }
  // Any positive result becomes 1; 0 and negative values pass through unchanged.
  return vad > 0 ? 1 : vad;
}

NORVANE_SPL_NAMESPACE_END
