// libFuzzer entry point for the SFU layer's negotiation functions. Built in
// the fuzzing configuration (NORVANE_FUZZERS); run it with a corpus folder:
//   build-fuzz/vexo_native/deps/libsfuclient/sfuclient_ortc_fuzzer -max_total_time=60 corpus/
#include <stddef.h>
#include <stdint.h>

#include "vexo_native/deps/libsfuclient/src/test/ortc_fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sfuclient::test::FuzzOrtcOnce(data, size);
  return 0;
}
