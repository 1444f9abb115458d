// libFuzzer entry over the video settings texts (trial texts, gain string).
#include <stddef.h>
#include <stdint.h>

#include "modules/video_coding/test/video_settings_fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Remote configuration strings are short; longer inputs only slow the run.
  if (size > 4096) return 0;
  test::RunVideoSettingsFuzzStep(data, size);
  return 0;
}
