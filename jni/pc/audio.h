// The default audio processing module of a peer-connection factory whose
// Java side passes none of its own.
//
//   rtc::scoped_refptr<vrtc::AudioProcessing> apm = vrtc::jni::CreateAudioProcessing();
#ifndef JNI_PC_AUDIO_H_
#define JNI_PC_AUDIO_H_

#include "api/scoped_refptr.h"
#include "modules/audio_processing/include/audio_processing.h"

namespace vrtc {
namespace jni {

rtc::scoped_refptr<AudioProcessing> CreateAudioProcessing();

}  // namespace jni
}  // namespace vrtc

#endif  // JNI_PC_AUDIO_H_
