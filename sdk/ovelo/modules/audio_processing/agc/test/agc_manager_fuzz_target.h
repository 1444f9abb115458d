// What the analog gain control manager's libFuzzer target and its bounded
// fuzz test feed each input through: a settings header, the minimum-volume
// trial's value, then frames (an applied volume, now and then a capture
// output switch, samples that may be NaN, infinite or far beyond full scale).
// The manager's invariants are checked after every frame; a broken one traps.
//
//   vrtc::ovelo::test::FuzzAgcManagerOnce(data, size);
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_AGC_TEST_AGC_MANAGER_FUZZ_TARGET_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_AGC_TEST_AGC_MANAGER_FUZZ_TARGET_H_

#include <stddef.h>
#include <stdint.h>

namespace vrtc {
namespace ovelo {
namespace test {

// At most this many frames run per input, whatever its length.
constexpr int kAgcFuzzMaxFrames = 400;

void FuzzAgcManagerOnce(const uint8_t* data, size_t size);

}  // namespace test
}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_AGC_TEST_AGC_MANAGER_FUZZ_TARGET_H_
