// What the engine's DTMF buffer fuzzing feeds each input through: a
// sequence of 9-byte operations on one buffer and tone generator (parse and
// insert a telephone-event payload of 0..15 bytes, get the event at a
// timestamp and render it, flush, change the rate). Test code only.
//
//   if (!vrtc::ovelo::test::RunDtmfBufferOperations(data, size)) std::abort();
#ifndef SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_TEST_DTMF_BUFFER_FUZZ_TARGET_H_
#define SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_TEST_DTMF_BUFFER_FUZZ_TARGET_H_

#include <stddef.h>
#include <stdint.h>

namespace vrtc {
namespace ovelo {
namespace test {

constexpr size_t kDtmfOperationSize = 9;

// False when an invariant broke (the list grew past its bound, a rendered
// frame had the wrong length).
bool RunDtmfBufferOperations(const uint8_t* data, size_t size);

}  // namespace test
}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_TEST_DTMF_BUFFER_FUZZ_TARGET_H_
