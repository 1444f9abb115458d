// libFuzzer entry point for the "simulcast" and "rid" value readers: the
// input is read as both; an accepted value is written and read back, which
// must succeed. Built in the fuzzing configuration (NORVANE_FUZZERS):
//   build-fuzz/pc/simulcast_sdp_fuzzer -max_total_time=60 corpus/
#include <stddef.h>
#include <stdint.h>

#include <cstdlib>
#include <string>

#include "pc/simulcast_sdp_serializer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  vrtc::SimulcastSdpSerializer serializer;
  auto simulcast = serializer.ReadSimulcast(text);
  if (simulcast.ok() &&
      !serializer.ReadSimulcast(serializer.WriteSimulcast(simulcast.value())).ok()) {
    abort();
  }
  auto rid = serializer.ReadRid(text);
  if (rid.ok()) {
    auto again = serializer.ReadRid(serializer.WriteRid(rid.value()));
    if (!again.ok() || !(again.value() == rid.value())) abort();
  }
  return 0;
}
