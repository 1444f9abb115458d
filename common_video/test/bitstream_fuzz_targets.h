// What a peer or a remote encoder controls in the video stream readers, as
// functions shared by the libFuzzer targets and their bounded runs in the
// unit tests. Each returns false when a property every input must keep is
// broken (the fuzzers trap on that).
//
//   EXPECT_TRUE(test::FuzzH264Readers(bytes.data(), bytes.size()));
#ifndef COMMON_VIDEO_TEST_BITSTREAM_FUZZ_TARGETS_H_
#define COMMON_VIDEO_TEST_BITSTREAM_FUZZ_TARGETS_H_

#include <stddef.h>
#include <stdint.h>

namespace test {

// The H.264 stream parser, SEI, SPS, PPS and slice-id readers, and the VUI
// rewriter (a rewritten SPS must read back with the same fields and need no
// second rewrite).
bool FuzzH264Readers(const uint8_t* data, size_t size);

// The H.265 stream parser and the SPS, PPS, VPS and slice-id readers.
bool FuzzH265Readers(const uint8_t* data, size_t size);

// vp8::GetQp and vp9::GetQp (QP within the codec's range when read).
bool FuzzVpxQpReaders(const uint8_t* data, size_t size);

}  // namespace test

#endif  // COMMON_VIDEO_TEST_BITSTREAM_FUZZ_TARGETS_H_
