// One run of the delay manager and NACK tracker over events a peer
// controls, decoded from bytes: received packets (sequence number,
// timestamp), decodings, clock ticks, round-trip times, list sizes and
// rates, resets. Shared by the libFuzzer target and its bounded unit test.
//
//   bool invariants_held = vrtc::test::RunDelayManagerNackEvents(data, size);
//
// Each event is 8 bytes: kind, sequence number (2, little-endian),
// timestamp (4), argument. Returns false when the NACK list left wrap-around
// order, its size limit or the range behind the newest received packet, or
// the target level or buffer limits left their bounds.
#ifndef MODULES_AUDIO_CODING_NETEQ_TEST_DELAY_MANAGER_NACK_FUZZ_TARGET_H_
#define MODULES_AUDIO_CODING_NETEQ_TEST_DELAY_MANAGER_NACK_FUZZ_TARGET_H_

#include <stddef.h>
#include <stdint.h>

namespace vrtc {
namespace test {

constexpr size_t kDelayManagerNackEventSize = 8;

bool RunDelayManagerNackEvents(const uint8_t* data, size_t size);

}  // namespace test
}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_NETEQ_TEST_DELAY_MANAGER_NACK_FUZZ_TARGET_H_
