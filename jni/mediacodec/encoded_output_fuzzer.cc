// libFuzzer entry: platform-encoder output buffers of every codec.
#include <stddef.h>
#include <stdint.h>

#include "jni/mediacodec/internal/encoded_output_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vrtc::jni::internal::ParseFuzzedEncodedOutput(data, size);
  return 0;
}
