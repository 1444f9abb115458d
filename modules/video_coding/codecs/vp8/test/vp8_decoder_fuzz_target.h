// The VP8 decoder's fuzzing step, shared by the libFuzzer target and its
// bounded runs in the unit tests. The input is a run of records:
//
//   flags (1 byte: 1 key frame, 2 complete, 4 frames missing, 8 re-init)
//   length (2 bytes, little endian), then that many frame bytes
//
// A short tail becomes one last frame. Every Decode must answer one of the
// codes a peer's bytes may cause, and every picture must have a sane size.
//
//   if (!test::RunVp8DecoderOps(data, size)) std::abort();
#ifndef MODULES_VIDEO_CODING_CODECS_VP8_TEST_VP8_DECODER_FUZZ_TARGET_H_
#define MODULES_VIDEO_CODING_CODECS_VP8_TEST_VP8_DECODER_FUZZ_TARGET_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace test {

struct Vp8FuzzRecord {
  uint8_t flags;
  std::vector<uint8_t> frame;
};

// Encodes records in the input format above.
std::vector<uint8_t> Vp8FuzzInput(const std::vector<Vp8FuzzRecord>& records);

// False when the decoder answered something a peer's bytes must not cause.
bool RunVp8DecoderOps(const uint8_t* data, size_t size);

}  // namespace test

#endif  // MODULES_VIDEO_CODING_CODECS_VP8_TEST_VP8_DECODER_FUZZ_TARGET_H_
