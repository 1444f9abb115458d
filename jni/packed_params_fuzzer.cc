// libFuzzer entry: random byte arrays through every packed-array unpacker.
#include <stddef.h>
#include <stdint.h>

#include "jni/internal/packed_params_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vexo::android::internal::UnpackEveryKind(data, size);
  return 0;
}
