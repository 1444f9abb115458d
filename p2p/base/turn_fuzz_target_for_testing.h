// What the TURN fuzz run and its libFuzzer target feed each input through:
// a TURN port holding an allocation with one bound channel receives the
// input from its server as it is (ChannelData, indications, any message)
// and, re-signed with the port's long-term key, as the answer to its latest
// request.
//
//   rtcmedia::FuzzTurnPortOnce(data, size);
#ifndef P2P_BASE_TURN_FUZZ_TARGET_FOR_TESTING_H_
#define P2P_BASE_TURN_FUZZ_TARGET_FOR_TESTING_H_

#include <stddef.h>
#include <stdint.h>

namespace rtcmedia {

void FuzzTurnPortOnce(const uint8_t* data, size_t size);

}  // namespace rtcmedia

#endif  // P2P_BASE_TURN_FUZZ_TARGET_FOR_TESTING_H_
