// What a peer controls in the software video decoders, as functions shared
// by the libFuzzer targets and their bounded runs in the unit tests. The
// input is a run of frames, each a 2-byte big-endian length and that many
// bytes (a short last record takes what is left); each frame goes to one
// decoder's Decode. Each returns false when a property every input must keep
// is broken: a result code outside the documented ones, or a delivered
// picture without size or of another buffer type.
//
//   EXPECT_TRUE(test::FuzzH264Decoder(bytes.data(), bytes.size()));
#ifndef MODULES_VIDEO_CODING_CODECS_TEST_DECODER_FUZZ_TARGETS_H_
#define MODULES_VIDEO_CODING_CODECS_TEST_DECODER_FUZZ_TARGETS_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace test {

bool FuzzH264Decoder(const uint8_t* data, size_t size);
bool FuzzH265Decoder(const uint8_t* data, size_t size);

// The fuzz input for `frames`: each with its 2-byte length.
std::vector<uint8_t> FramesToFuzzInput(const std::vector<std::vector<uint8_t>>& frames);

}  // namespace test

#endif  // MODULES_VIDEO_CODING_CODECS_TEST_DECODER_FUZZ_TARGETS_H_
