// One fuzz input through the connection's and the UDP port's handling of
// network input: the raw bytes and their attributes re-signed as the peer's
// binding response, error response and request on a connection that has a
// ping outstanding, and the bytes as a STUN server's answer to the UDP
// port's binding request. Checks its invariants with RTC_CHECK, so a broken
// invariant stops the fuzzer like a crash would.
//
//   rtcmedia::FuzzConnectionOnce(data, size);   // from LLVMFuzzerTestOneInput
#ifndef P2P_BASE_CONNECTION_FUZZ_TARGET_FOR_TESTING_H_
#define P2P_BASE_CONNECTION_FUZZ_TARGET_FOR_TESTING_H_

#include <stddef.h>
#include <stdint.h>

namespace rtcmedia {

// Runs on the calling thread, which must have an rtc::Thread (the main
// thread always does).
void FuzzConnectionOnce(const uint8_t* data, size_t size);

}  // namespace rtcmedia

#endif  // P2P_BASE_CONNECTION_FUZZ_TARGET_FOR_TESTING_H_
