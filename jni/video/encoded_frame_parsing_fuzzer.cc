// libFuzzer entry: encoder output of any codec and layer through the
// fragmentation and QP parsing of the Java encoder wrapper.
#include <stddef.h>
#include <stdint.h>

#include "jni/video/internal/encoded_frame_parsing_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vrtc::jni::internal::FuzzEncodedFrameParsing(data, size);
  return 0;
}
