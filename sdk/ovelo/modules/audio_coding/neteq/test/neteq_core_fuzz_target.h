// What the jitter-buffer core's libFuzzer target and its bounded fuzz test
// feed each input through: insertions (header fields, payload and side
// information taken from the input) of every registered kind, interleaved
// with 10 ms pulls, forced operations and flushes, on the built-in decoders.
// Each pull is checked (a whole frame at the current rate, or -1) and a
// broken invariant traps.
//
//   vrtc::ovelo::test::FuzzNetEqInsertionOnce(data, size);
#ifndef SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_TEST_NETEQ_CORE_FUZZ_TARGET_H_
#define SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_TEST_NETEQ_CORE_FUZZ_TARGET_H_

#include <stddef.h>
#include <stdint.h>

namespace vrtc {
namespace ovelo {
namespace test {

// One byte chooses the step: pull (forced operation in the high bits),
// insert (type index, sequence and timestamp steps, side-information flag,
// payload length, then the payload), or flush.
void FuzzNetEqInsertionOnce(const uint8_t* data, size_t size);

}  // namespace test
}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_TEST_NETEQ_CORE_FUZZ_TARGET_H_
