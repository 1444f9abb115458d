// What a peer controls in the H.264/H.265 parameter-set trackers (packet
// payloads and the records the depacketizers derive from them, and the SDP
// sprop-parameter-sets), as one function shared by the libFuzzer target and
// its bounded run in the unit tests. False when a property every input must
// keep is broken.
//
//   EXPECT_TRUE(test::FuzzParameterSetTrackers(bytes.data(), bytes.size()));
#ifndef MODULES_VIDEO_CODING_TEST_PARAMETER_SET_TRACKERS_FUZZ_TARGET_H_
#define MODULES_VIDEO_CODING_TEST_PARAMETER_SET_TRACKERS_FUZZ_TARGET_H_

#include <stddef.h>
#include <stdint.h>

namespace test {

bool FuzzParameterSetTrackers(const uint8_t* data, size_t size);

}  // namespace test

#endif  // MODULES_VIDEO_CODING_TEST_PARAMETER_SET_TRACKERS_FUZZ_TARGET_H_
