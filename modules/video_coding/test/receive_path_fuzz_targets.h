// The video receive path's fuzzing step, shared by the libFuzzer target and
// its bounded unit-test runs: a byte string read as a sequence of operations
// a peer (and the receive stream reacting to it) can cause, fed to one packet
// buffer, one NACK module and one loss notification controller.
//
//   bool ok = test::RunVideoReceivePathOps(data, size);  // false: a broken contract
//
// Operations (first byte of each, modulo kOpCount; values little-endian):
//   kPacket   seq delta (int16; 0x7FFF then an absolute uint16), timestamp
//             delta (int16), flags (first, last, key, descriptor, origin FEC,
//             origin RTX, big jump), codec (mod 6), times NACKed (int8),
//             payload size (uint8, or uint16 with the size flag), NAL count
//             (mod 12) and types, and with a descriptor: frame id (uint16),
//             dependency count (mod 4) and diffs (uint8 each)
//   kPadding  seq delta (int16)
//   kClearTo  seq delta back from the newest (uint8)
//   kAdvance  ms (uint8)
//   kProcess  runs the NACK module's timer
//   kRtt      RTT and jitter (uint8 each, times 4)
//   kClear    clears the packet buffer
//   kGiveUp   seq delta from the newest (int16) and span length (uint8): the
//             owner gives those numbers up (a packet it dropped)
//
// Besides the code's own checks (sanitizers, fatal checks) the step checks
// that every assembled frame holds exactly its packets' payload bytes.
#ifndef MODULES_VIDEO_CODING_TEST_RECEIVE_PATH_FUZZ_TARGETS_H_
#define MODULES_VIDEO_CODING_TEST_RECEIVE_PATH_FUZZ_TARGETS_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace test {

enum VideoReceivePathOp : uint8_t {
  kPacket = 0,
  kPadding,
  kClearTo,
  kAdvance,
  kProcess,
  kRtt,
  kClear,
  kGiveUp,
  kOpCount
};

// Packet flag bits.
constexpr uint8_t kFuzzFirst = 1;
constexpr uint8_t kFuzzLast = 2;
constexpr uint8_t kFuzzKey = 4;
constexpr uint8_t kFuzzDescriptor = 8;
constexpr uint8_t kFuzzFec = 16;
constexpr uint8_t kFuzzRtx = 32;
constexpr uint8_t kFuzzLongPayload = 64;

bool RunVideoReceivePathOps(const uint8_t* data, size_t size);

// Writes one kPacket record (the inverse of the reader), for seeds made
// from real streams.
struct FuzzPacketRecord {
  int16_t seq_delta = 1;
  int16_t timestamp_delta = 0;
  uint8_t flags = 0;
  uint8_t codec = 0;  // 0 generic, 1 VP8, 2 VP9, 4 H.264, 5 H.265 (taken mod 6)
  int8_t times_nacked = 0;
  uint16_t payload_size = 0;
  std::vector<uint8_t> nal_types;
  uint16_t frame_id = 0;
  std::vector<uint8_t> dependency_diffs;
};
void AppendPacketRecord(const FuzzPacketRecord& record, std::vector<uint8_t>* out);

}  // namespace test

#endif  // MODULES_VIDEO_CODING_TEST_RECEIVE_PATH_FUZZ_TARGETS_H_
