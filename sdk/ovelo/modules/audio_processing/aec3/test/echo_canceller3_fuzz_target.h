// Test only: one input through the engine's echo canceller. The input's text
// up to the first NUL byte gives the values of the canceller's field trials,
// one line each in a fixed order (an empty line leaves a trial unset); the
// byte after the NUL picks the rate, channel counts and a few settings; the
// remaining bytes are read as raw floats (NaN and infinities included) for
// alternating render and capture frames, at most 64 of each.
//
//   ovelo_aec3_test::FuzzEchoCanceller3Once(data, size);
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_TEST_ECHO_CANCELLER3_FUZZ_TARGET_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_TEST_ECHO_CANCELLER3_FUZZ_TARGET_H_

#include <cstddef>
#include <cstdint>

namespace ovelo_aec3_test {

// The field trials the canceller reads at construction, in the order the
// input's lines set them.
extern const char* const kEchoCanceller3TrialNames[];
extern const size_t kNumEchoCanceller3Trials;

void FuzzEchoCanceller3Once(const uint8_t* data, size_t size);

}  // namespace ovelo_aec3_test

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_TEST_ECHO_CANCELLER3_FUZZ_TARGET_H_
