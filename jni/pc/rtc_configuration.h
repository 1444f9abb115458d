// The Java PeerConnection$RTCConfiguration as a native configuration.
//
//   vrtc::PeerConnectionInterface::RTCConfiguration config(
//       vrtc::PeerConnectionInterface::RTCConfigurationType::kAggressive);
//   if (!vrtc::jni::JavaToNativeRTCConfiguration(env, j_config, &config)) {
//     return 0;   // the Java certificate was malformed (logged)
//   }
//   rtc::KeyType key_type = vrtc::jni::GetRtcConfigKeyType(env, j_config);
#ifndef JNI_PC_RTC_CONFIGURATION_H_
#define JNI_PC_RTC_CONFIGURATION_H_

#include <jni.h>

#include "api/peer_connection_interface.h"
#include "jni/scoped_java_ref.h"
#include "rtc_base/ssl_identity.h"

namespace vrtc {
namespace jni {

// Fills `configuration` (which the caller built) from every Java getter.
// False, after logging "supplied certificate is malformed.", when the Java
// certificate cannot be read; the configuration is then partly written and
// must not be used. Unknown enum names are fatal.
bool JavaToNativeRTCConfiguration(JNIEnv* env, const JavaRef<jobject>& j_rtc_config,
                                  PeerConnectionInterface::RTCConfiguration* configuration);

rtc::KeyType GetRtcConfigKeyType(JNIEnv* env, const JavaRef<jobject>& j_rtc_config);

}  // namespace jni
}  // namespace vrtc

#endif  // JNI_PC_RTC_CONFIGURATION_H_
