// libFuzzer target: settings, the minimum-volume trial's value and capture
// frames into the engine's analog gain control manager.
#include <stddef.h>
#include <stdint.h>

#include "modules/audio_processing/agc/test/agc_manager_fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 40000) return 0;
  vrtc::ovelo::test::FuzzAgcManagerOnce(data, size);
  return 0;
}
