// Arbitrary samples and settings through the fixed-point noise suppressor and
// the legacy gain control (every mode, any configuration), and arbitrary text
// through the gain controller's trial-value parsing: nothing may crash, read
// out of bounds or overflow into undefined behaviour.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "modules/audio_processing/agc/legacy/gain_control.h"
#include "modules/audio_processing/agc2/adaptive_agc.h"
#include "modules/audio_processing/ns/noise_suppression_x.h"

// Splits the input into a six-byte header, which picks the sample rate, suppression policy, gain
// mode and the three config fields by remainders, and a body. At most 64 body bytes go as text to
// the trial parser, and the whole body is then cut into frames of 16-bit samples. Each frame goes
// in place through the suppressor, then to the gain control as far end and as mic, and the level
// the gain control returns is fed into the next frame.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const uint32_t kRates[] = {8000, 16000, 32000, 48000};
  const uint32_t rate = kRates[data[0] % 4];
  // 48 kHz gives three bands of 160 samples (960 bytes a frame), 32 kHz two, 16 kHz one of 160 and
  // 8 kHz one of 80.
  const int bands = rate == 48000 ? 3 : rate == 32000 ? 2 : 1;
  const size_t samples = rate == 8000 ? 80 : 160;
  const int policy = data[1] % 4;
  const int16_t mode = static_cast<int16_t>(data[2] % 4);
  const vrtc::VrtcAgcConfig config{static_cast<int16_t>(data[3] % 40), static_cast<int16_t>(data[4] % 100),
                                   static_cast<uint8_t>(data[5] % 3)};
  const std::string trial(reinterpret_cast<const char*>(data + 6), std::min<size_t>(size - 6, 64));
  vrtc::Agc2TrialValueOr([&trial](const std::string&) { return trial; }, "x", 0.0f, 10.0f, 2.0f);
  data += 6;
  size -= 6;

  void* ns = vrtc::VrtcNsx_Create();
  void* agc = vrtc::VrtcAgc_Create();
  vrtc::VrtcNsx_Init(ns, rate);
  vrtc::VrtcNsx_set_policy(ns, policy);
  vrtc::VrtcAgc_Init(agc, 0, 255, mode, rate);
  vrtc::VrtcAgc_set_config(agc, config);
  int16_t buffer[3][160];
  int16_t* ptrs[3] = {buffer[0], buffer[1], buffer[2]};
  const size_t frame_bytes = bands * samples * sizeof(int16_t);
  int32_t level = 128;
  // Trailing bytes shorter than one frame are never processed.
  for (size_t pos = 0; pos + frame_bytes <= size; pos += frame_bytes) {
    for (int b = 0; b < bands; ++b) std::memcpy(buffer[b], data + pos + b * samples * 2, samples * 2);
    vrtc::VrtcNsx_Process(ns, ptrs, bands, ptrs);
    vrtc::VrtcAgc_AddFarend(agc, buffer[0], samples);
    int32_t out_level = 0;
    if (mode == vrtc::kAgcModeAdaptiveDigital) {
      vrtc::VrtcAgc_VirtualMic(agc, ptrs, bands, samples, level, &out_level);
    } else {
      vrtc::VrtcAgc_AddMic(agc, ptrs, bands, samples);
    }
    uint8_t saturated = 0;
    // The level is only taken over when processing reports 0.
    if (vrtc::VrtcAgc_Process(agc, ptrs, bands, samples, ptrs, level, &out_level, 0, &saturated) == 0) {
      level = out_level;
    }
  }
  vrtc::VrtcAgc_Free(agc);
  vrtc::VrtcNsx_Free(ns);
  return 0;
}
