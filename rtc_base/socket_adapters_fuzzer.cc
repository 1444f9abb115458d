// libFuzzer entry point for the proxy handshakes: arbitrary reply bytes from
// an HTTPS proxy, a SOCKS5 proxy or a pseudo-TLS peer. Built in the fuzzing
// configuration (NORVANE_FUZZERS); run it for example as
//   build-fuzz/rtc_base/socket_adapters_fuzzer -max_total_time=60 corpus/
#include <stddef.h>
#include <stdint.h>

#include "rtc_base/logging.h"
#include "rtc_base/test/proxy_reply_fuzz_target.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every refused reply is logged; keep the fuzzer's output readable.
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rtc::proxy_fuzz::FuzzProxyReplyOnce(data, size);
  return 0;
}
