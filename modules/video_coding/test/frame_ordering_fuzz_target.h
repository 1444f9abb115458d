// The fuzzing step of frame ordering, shared by the libFuzzer target and its
// bounded unit-test runs: a byte string read as assembled frames with
// peer-controlled video headers (VP8 and VP9 descriptors, H.264 frame
// marking, generic descriptors, sequence numbers) and padding, fed through a
// reference finder (plain or wrapper, by the first byte) into a frame buffer
// whose requests run on a simulated decode queue.
//
//   bool ok = test::RunFrameOrderingOps(data, size);  // false: a broken contract
//
// Operations (first byte of each, modulo kFrameOrderingOpCount):
//   kOrderFrame    seq delta (int8), packets (1..4), flags (key, descriptor,
//                  NACKed, header present), codec (mod 4: generic, VP8, VP9,
//                  H.264), timestamp delta (int8, times 100), then the codec
//                  header or descriptor fields (see the .cc)
//   kOrderPadding  seq delta (int8)
//   kOrderClearTo  seq delta back from the newest (uint8)
//   kOrderAdvance  ms (uint8), running due requests
//   kOrderRequest  max wait (uint8), key frame required (bit 0)
//
// Checks besides the sanitizers: the stash holds at most 101 frames, the
// frame map at most 800 entries, and no frame is delivered before every
// picture it references was delivered.
#ifndef MODULES_VIDEO_CODING_TEST_FRAME_ORDERING_FUZZ_TARGET_H_
#define MODULES_VIDEO_CODING_TEST_FRAME_ORDERING_FUZZ_TARGET_H_

#include <stddef.h>
#include <stdint.h>

namespace test {

enum FrameOrderingOp : uint8_t {
  kOrderFrame = 0,
  kOrderPadding,
  kOrderClearTo,
  kOrderAdvance,
  kOrderRequest,
  kFrameOrderingOpCount
};

// Frame flag bits.
constexpr uint8_t kOrderKey = 1;
constexpr uint8_t kOrderDescriptor = 2;
constexpr uint8_t kOrderNacked = 4;
constexpr uint8_t kOrderHeader = 8;

// What a run did, for tests that check a sequence exercises the path.
struct FrameOrderingStats {
  size_t frames_delivered = 0;
  size_t max_stashed = 0;
  size_t max_buffered = 0;
};

bool RunFrameOrderingOps(const uint8_t* data, size_t size, FrameOrderingStats* stats = nullptr);

}  // namespace test

#endif  // MODULES_VIDEO_CODING_TEST_FRAME_ORDERING_FUZZ_TARGET_H_
