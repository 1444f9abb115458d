// libFuzzer target: export call sequences on one jitter-buffer handle.
#include <stddef.h>
#include <stdint.h>

#include "engine/neteq/test/flat_interface_fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 20000) return 0;
  ovelo::test::FuzzFlatInterfaceOnce(data, size);
  return 0;
}
