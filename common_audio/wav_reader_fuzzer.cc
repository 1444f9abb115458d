// The WAV header parser and ReadSamples on arbitrary bytes, read from memory
// through a FILE handle.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common_audio/wav_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (file == nullptr)
    return 0;
  vrtc::WavReader reader(file);
  int16_t samples[512];
  // Bounded: at most size / 2 samples can come out of the file.
  for (size_t total = 0; total <= size; total += 512) {
    if (reader.ReadSamples(512, samples) == 0)
      break;
  }
  return 0;
}
