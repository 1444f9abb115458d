// Runs of the whole built-in jitter buffer over bytes a peer controls:
// packets with fuzzed headers and payloads (PCMU, L16 mono and stereo, CN,
// telephone-event and RED registered) interleaved with 10 ms pulls. Shared
// by the libFuzzer target and its bounded unit test.
//
//   bool ok = vrtc::test::RunNetEqInsertAndPull(data, size);
//
// Records: kind (bit 0: a packet follows; bits 1-3: pulls after it),
// payload-type selector, sequence number (2 bytes), timestamp (4), SSRC
// selector, payload length (2, capped at kMaxFuzzPayload), payload.
// False when a successful pull broke the 10 ms frame contract or left a
// negative delay behind.
#ifndef MODULES_AUDIO_CODING_NETEQ_TEST_NETEQ_INSERT_FUZZ_TARGET_H_
#define MODULES_AUDIO_CODING_NETEQ_TEST_NETEQ_INSERT_FUZZ_TARGET_H_

#include <stddef.h>
#include <stdint.h>

namespace vrtc {
namespace test {

constexpr size_t kMaxFuzzPayload = 30000;
constexpr size_t kFuzzRecordHeaderSize = 11;

bool RunNetEqInsertAndPull(const uint8_t* data, size_t size);

}  // namespace test
}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_NETEQ_TEST_NETEQ_INSERT_FUZZ_TARGET_H_
