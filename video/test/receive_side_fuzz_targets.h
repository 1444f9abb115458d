// What a remote sender controls in the receive statistics and the lip-sync
// arithmetic, as one function per fuzzing target, shared by the libFuzzer
// entry points, their bounded regression runs and the cost benchmarks.
//
//   test::RunReceiveStatisticsProxy(data, size);   // frame records
//   test::RunStreamSynchronization(data, size);    // measurements and delays
#ifndef VIDEO_TEST_RECEIVE_SIDE_FUZZ_TARGETS_H_
#define VIDEO_TEST_RECEIVE_SIDE_FUZZ_TARGETS_H_

#include <stddef.h>
#include <stdint.h>

namespace test {

// Records of 12 bytes: an opcode byte choosing the feed (complete frame,
// drop, frame-buffer timing, timing frame, pre-decode, decoded frame,
// rendered frame, sync offset, interval sample, inactive stream, statistics
// read, clock step) and 11 bytes of its arguments (content-type byte, QP,
// sizes, timing-frame times and flags, drop reasons). Ends with the
// end-of-stream summary. Fails a fatal check when a figure is out of range.
void RunReceiveStatisticsProxy(const uint8_t* data, size_t size);

// A settings header (8 bytes: variant, filter length, largest change,
// trend window, slope threshold, confidence count, tolerances), then records
// of 16 bytes: relative delay and current audio and video delays for the
// delay variants, or a sender-report pair and capture timestamps for the
// relative delay. Fails a fatal check when a target leaves 0...10000 ms.
void RunStreamSynchronization(const uint8_t* data, size_t size);

}  // namespace test

#endif  // VIDEO_TEST_RECEIVE_SIDE_FUZZ_TARGETS_H_
