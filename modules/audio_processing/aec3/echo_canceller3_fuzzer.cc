// Arbitrary 16-bit render and capture audio, arbitrary call order and rate,
// through the whole echo canceller: nothing may crash or produce values far
// outside the 16-bit range (NaN included).
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "modules/audio_processing/aec3/echo_canceller3.h"
#include "modules/audio_processing/audio_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2)
    return 0;
  const int rates[] = {16000, 32000, 48000};
  const int rate = rates[data[0] % 3];
  const size_t channels = 1 + data[1] % 2;
  data += 2;
  size -= 2;
  vrtc::EchoCanceller3 aec(vrtc::Aec3Settings(), rate, channels, channels);
  vrtc::AudioBuffer render(rate, channels, rate, channels, rate, channels);
  vrtc::AudioBuffer capture(rate, channels, rate, channels, rate, channels);
  const size_t frame = static_cast<size_t>(rate / 100);
  // Each step: one control byte, then samples for the chosen direction.
  while (size > 0) {
    const uint8_t control = data[0];
    ++data;
    --size;
    vrtc::AudioBuffer* buffer = (control & 1) ? &render : &capture;
    for (size_t ch = 0; ch < channels; ++ch) {
      for (size_t k = 0; k < frame; ++k) {
        int16_t v = 0;
        if (size >= 2) {
          std::memcpy(&v, data, 2);
          data += 2;
          size -= 2;
        }
        buffer->channels()[ch][k] = v;
      }
    }
    if (control & 1) {
      if (rate > 16000)
        render.SplitIntoBands();
      aec.BufferRenderAudio(&render);
    } else {
      aec.InspectCapture(&capture);
      if (rate > 16000)
        capture.SplitIntoBands();
      aec.RemoveEcho(&capture, (control & 2) != 0);
      for (size_t b = 0; b < capture.num_bands(); ++b) {
        for (size_t ch = 0; ch < channels; ++ch) {
          for (size_t k = 0; k < capture.num_frames_per_band(); ++k) {
            const float v = capture.split_bands(b)[ch][k];
            // Blocks before the first render pass through, and the band
            // split may overshoot 16 bits a little; the canceller's own
            // output is clamped.
            if (!(std::fabs(v) < 65536.f)) {
              std::fprintf(stderr, "band %zu channel %zu sample %zu: %f\n", b, ch, k, v);
              std::abort();
            }
          }
        }
      }
    }
  }
  return 0;
}
