/*
 * Builds the default audio processing module through AudioProcessingBuilder with no custom
 * settings.
 */
#include "jni/pc/audio.h"

#include "modules/audio_processing/include/audio_processing_builder.h"

namespace vrtc {
namespace jni {

rtc::scoped_refptr<AudioProcessing> CreateAudioProcessing() {
  return AudioProcessingBuilder().Create();
}

}  // namespace jni
}  // namespace vrtc
