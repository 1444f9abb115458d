// libFuzzer entry: random sizes, strides, capacities and crops through every
// checked plane operation.
#include <stddef.h>
#include <stdint.h>

#include "jni/video/internal/yuv_planes_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vrtc::jni::internal::FuzzEveryYuvOperation(data, size);
  return 0;
}
