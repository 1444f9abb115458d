// libFuzzer entry: device-reported output layouts over buffers of any size.
#include <stddef.h>
#include <stdint.h>

#include "jni/mediacodec/internal/output_conversion_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vrtc::jni::internal::ConvertFuzzedOutput(data, size);
  return 0;
}
