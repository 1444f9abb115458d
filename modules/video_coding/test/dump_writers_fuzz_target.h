// The dump writers' fuzzing step, shared by the libFuzzer target and its
// bounded unit-test runs: a byte string read as the frames a decoder dump
// (IVF writer) or the packets a capture (rtpdump writer) is handed, written
// to a memory file, then read back.
//
//   bool ok = test::RunDumpWriterOps(data, size);  // false: the file does not
//                                                  // hold what was written
//
// Layout: byte 0 even selects the IVF writer, odd the rtpdump writer.
// IVF: a byte limit (uint16 x 16; 0 = none), then per frame: codec (mod 6),
//   flags (bit 0: RTP timestamp 0, bit 1: spatial index present), width and
//   height (uint16 each), RTP timestamp step (uint16 x 16), capture time step
//   (uint8), size (uint16, at most 16 KiB), spatial index (int8) and four
//   layer sizes (uint16 each); the frame bytes are the input's next bytes,
//   zero-padded.
// rtpdump: per packet: length (uint16 plus 2 x a flag byte's bit 0 x 32768,
//   so past the record limit too), original length (uint16) and time (uint32);
//   the packet bytes are the input's next bytes, zero-padded.
// Values are little-endian; a short tail reads as zeros. At most 64 frames or
// packets per run.
#ifndef MODULES_VIDEO_CODING_TEST_DUMP_WRITERS_FUZZ_TARGET_H_
#define MODULES_VIDEO_CODING_TEST_DUMP_WRITERS_FUZZ_TARGET_H_

#include <stddef.h>
#include <stdint.h>

namespace test {

bool RunDumpWriterOps(const uint8_t* data, size_t size);

}  // namespace test

#endif  // MODULES_VIDEO_CODING_TEST_DUMP_WRITERS_FUZZ_TARGET_H_
