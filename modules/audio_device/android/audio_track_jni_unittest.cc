#include <string>

#include <gtest/gtest.h>

#include "modules/audio_device/android/audio_record_jni.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace {

// The trial store only ever answers "Enabled", "Disabled" or "", none of
// which reads as a number: the Java track always gets the factor 1.0.
TEST(AudioTrackJniTest, PlayoutBufferSizeFactorIsOneForEveryTrialText) {
  for (const char* trials : {"", "VRTC-AudioDevicePlayoutBufferSizeFactor/Enabled/",
                             "VRTC-AudioDevicePlayoutBufferSizeFactor/Disabled/",
                             "VRTC-AudioDevicePlayoutBufferSizeFactor/2.5/"}) {
    ReplaceFieldTrials(trials);
    EXPECT_EQ(AudioTrackJni::PlayoutBufferSizeFactor(), 1.0) << trials;
  }
  ReplaceFieldTrials("");
}

}  // namespace
}  // namespace vrtc
