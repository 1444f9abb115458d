// Whatever bytes the engine hands back, the rewrite gives modified UTF-8
// that NewStringUTF can take.
#include <stddef.h>
#include <stdint.h>

#include <cstdlib>
#include <string>

#include "jni/sdk/internal/modified_utf8_check.h"
#include "jni/sdk/java_string.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string output = vexo::android::ToModifiedUtf8(input);
  if (!vexo::android::IsValidModifiedUtf8(output)) std::abort();
  return 0;
}
