// One fuzzing step over the remote texts the video receive and send settings
// are read from: the experiment trial texts (quality scaling, scaler,
// screenshare, stable target rate, jitter upper bound, minimum bitrate) and
// the jitter gain table. Shared by the libFuzzer target and the regression
// test.
//
//   test::RunVideoSettingsFuzzStep(data, size);
#ifndef MODULES_VIDEO_CODING_TEST_VIDEO_SETTINGS_FUZZ_TARGET_H_
#define MODULES_VIDEO_CODING_TEST_VIDEO_SETTINGS_FUZZ_TARGET_H_

#include <stddef.h>
#include <stdint.h>

namespace test {

// Feeds the input as every trial's text and as the gain string; checks the
// invariants the readers promise (accepted thresholds in range, gain table
// lookups stable).
void RunVideoSettingsFuzzStep(const uint8_t* data, size_t size);

}  // namespace test

#endif  // MODULES_VIDEO_CODING_TEST_VIDEO_SETTINGS_FUZZ_TARGET_H_
