// Test only: one input through the echo canceller's trial-text readers of
// the delay estimation: the first line is the value of
// "VRTC-Aec3PreEchoConfiguration", the rest that of
// "VRTC-Aec3PenalyzeHighDelaysInitialPhase". The settings read must be in
// range whatever the text.
//
//   ovelo_aec3_test::FuzzDelayTrialsOnce(data, size);
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_TEST_AEC3_TRIAL_FUZZ_TARGET_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_TEST_AEC3_TRIAL_FUZZ_TARGET_H_

#include <cstddef>
#include <cstdint>

namespace ovelo_aec3_test {

void FuzzDelayTrialsOnce(const uint8_t* data, size_t size);

}  // namespace ovelo_aec3_test

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_TEST_AEC3_TRIAL_FUZZ_TARGET_H_
