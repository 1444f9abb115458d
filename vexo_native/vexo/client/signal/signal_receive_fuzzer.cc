// libFuzzer entry point for the signalling channel's receive path. Built in
// the fuzzing configuration (NORVANE_FUZZERS); run it with a corpus folder:
//   build-fuzz/.../vexo_client_signal_receive_fuzzer -max_total_time=60 corpus/
#include <cstddef>
#include <cstdint>

#include "vexo_native/vexo/client/signal/test/signal_receive_fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vexo::client::signal::test::FuzzSignalReceiveOnce(data, size);
  return 0;
}
