// What the processing module's fuzz run feeds each input through: a
// "VRTC-Audio-GainController2" trial text and kill switches, a
// configuration, then up to 64 operations (capture and render frames of
// arbitrary samples including NaN and infinities, new configurations,
// runtime settings, stream parameters, muting) read from the input.
//
//   vrtc::ovelo::test::FuzzAudioProcessingOnce(data, size);
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_TEST_AUDIO_PROCESSING_FUZZ_TARGET_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_TEST_AUDIO_PROCESSING_FUZZ_TARGET_H_

#include <stddef.h>
#include <stdint.h>

namespace vrtc {
namespace ovelo {
namespace test {

// Operations per input: each is at most one 10 ms frame of work, so the
// cost of an input is bounded whatever its length.
constexpr int kMaxFuzzOperations = 64;

// Returns the number of capture frames that came out with a sample that is
// not finite (the module is expected to keep them finite).
int FuzzAudioProcessingOnce(const uint8_t* data, size_t size);

}  // namespace test
}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_TEST_AUDIO_PROCESSING_FUZZ_TARGET_H_
