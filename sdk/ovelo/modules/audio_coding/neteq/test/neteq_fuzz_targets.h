// What the libFuzzer targets and the bounded fuzz tests of the engine's
// jitter buffer feed each input through: RED payloads into the splitter,
// operation sequences into the packet buffer, SID payloads and generation
// requests into the comfort-noise decoder. Each checks the component's
// invariants and traps when one breaks.
//
//   vrtc::ovelo::test::FuzzSplitRedOnce(data, size);
#ifndef SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_TEST_NETEQ_FUZZ_TARGETS_H_
#define SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_TEST_NETEQ_FUZZ_TARGETS_H_

#include <stddef.h>
#include <stdint.h>

namespace vrtc {
namespace ovelo {
namespace test {

// Up to four RED packets cut from the input (a length byte before each).
void FuzzSplitRedOnce(const uint8_t* data, size_t size);
// Four bytes per operation: insert, extract, discard, flush, queries.
void FuzzPacketBufferOnce(const uint8_t* data, size_t size);
// Two control bytes (SID length, samples / 8), then the SID bytes.
void FuzzComfortNoiseOnce(const uint8_t* data, size_t size);

}  // namespace test
}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_CODING_NETEQ_TEST_NETEQ_FUZZ_TARGETS_H_
