// Stand-in until the Java video encoder factory wrapper is on this branch:
// the peer-connection factory gets no video encoder factory from Java, so
// connections made through the Java API offer no video codecs to send.
#ifndef JNI_PC_VIDEO_ENCODER_FACTORY_STAND_IN_H_
#define JNI_PC_VIDEO_ENCODER_FACTORY_STAND_IN_H_

#include <jni.h>

#include <memory>

#include "api/video_codecs/video_encoder_factory.h"
#include "jni/scoped_java_ref.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace jni {

inline std::unique_ptr<VideoEncoderFactory> CreateVideoEncoderFactoryStandIn(
    JNIEnv* /*env*/, const JavaRef<jobject>& j_factory) {
  if (!j_factory.is_null()) {
    RTC_LOG(LS_WARNING) << "Java video encoder factory ignored: no wrapper in this build";
  }
  return nullptr;
}

}  // namespace jni
}  // namespace vrtc

#endif  // JNI_PC_VIDEO_ENCODER_FACTORY_STAND_IN_H_
