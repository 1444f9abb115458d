// What a peer controls in the video statistics (transport-wide sequence
// numbers of received packets, the receiver-report loss deltas of the send
// transport, the RTCP statistics of report blocks), as one function shared
// by the libFuzzer target and its regression inputs. False when a property
// every input must keep is broken: the receive window spans at most 1001
// numbers, and every percentage stays within 0..100 (-1 for "none").
//
//   EXPECT_TRUE(test::FuzzVideoStatistics(bytes.data(), bytes.size()));
#ifndef VIDEO_TEST_STATISTICS_FUZZ_TARGET_H_
#define VIDEO_TEST_STATISTICS_FUZZ_TARGET_H_

#include <stddef.h>
#include <stdint.h>

namespace test {

bool FuzzVideoStatistics(const uint8_t* data, size_t size);

}  // namespace test

#endif  // VIDEO_TEST_STATISTICS_FUZZ_TARGET_H_
