// The native of the SDK's capture object that hands its Java capturer the
// observer of the engine's Java-fed video source (the source address is the
// one the engine's capture backends pass to VideoCapturerDevice.init).

#include <jni.h>

#include "jni/video/java_video_source.h"
#include "rtc_base/logging.h"

extern "C" JNIEXPORT jobject JNICALL
Java_com_norvane_vexo_internal_VideoCapturerDevice_nativeGetJavaVideoCapturerObserver(
    JNIEnv* env, jclass, jlong j_source) {
  auto* source = reinterpret_cast<vrtc::JavaVideoTrackSourceInterface*>(j_source);
  if (source == nullptr) {
    RTC_LOG(LS_ERROR) << "GetJavaVideoCapturerObserver: source is null, ptr=" << j_source;
    return nullptr;
  }
  return source->GetJavaVideoCapturerObserver(env).Release();
}
