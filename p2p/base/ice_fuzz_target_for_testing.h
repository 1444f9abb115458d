// One fuzz input through the ICE base's parsers of network input: binding
// requests and other STUN from unknown addresses (validation, role checks
// and answers of a port), STUN/channel-data framing over TCP fed in
// arbitrary pieces, and ICMP echo replies. Checks its invariants with
// RTC_CHECK, so a broken invariant stops the fuzzer like a crash would.
//
//   rtcmedia::FuzzIceBaseOnce(data, size);   // from LLVMFuzzerTestOneInput
#ifndef P2P_BASE_ICE_FUZZ_TARGET_FOR_TESTING_H_
#define P2P_BASE_ICE_FUZZ_TARGET_FOR_TESTING_H_

#include <stddef.h>
#include <stdint.h>

namespace rtcmedia {

void FuzzIceBaseOnce(const uint8_t* data, size_t size);

}  // namespace rtcmedia

#endif  // P2P_BASE_ICE_FUZZ_TARGET_FOR_TESTING_H_
