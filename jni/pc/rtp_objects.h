// Java handles on the peer connection's RTP senders, receivers and
// transceivers, and the RTP parameter and transceiver-init conversions.
//
//   ScopedJavaLocalRef<jobject> j_sender = vrtc::jni::NativeToJavaRtpSender(env, sender);
//   vrtc::RtpTransceiverInit init = vrtc::jni::JavaToNativeRtpTransceiverInit(env, j_init);
//
// Each Java object takes over one reference to its native object and gives it
// back through JniCommon.nativeReleaseRef when disposed. The natives of
// RtpSender, RtpReceiver and RtpTransceiver are in rtp_objects.cc.
#ifndef JNI_PC_RTP_OBJECTS_H_
#define JNI_PC_RTP_OBJECTS_H_

#include <jni.h>

#include "api/rtp_parameters.h"
#include "api/rtp_receiver_interface.h"
#include "api/rtp_sender_interface.h"
#include "api/rtp_transceiver_init.h"
#include "api/rtp_transceiver_interface.h"
#include "api/scoped_refptr.h"
#include "jni/scoped_java_ref.h"

namespace vrtc {
namespace jni {

// Null for no sender / transceiver.
ScopedJavaLocalRef<jobject> NativeToJavaRtpSender(JNIEnv* env,
                                                  rtc::scoped_refptr<RtpSenderInterface> sender);
ScopedJavaLocalRef<jobject> NativeToJavaRtpReceiver(
    JNIEnv* env, rtc::scoped_refptr<RtpReceiverInterface> receiver);
ScopedJavaLocalRef<jobject> NativeToJavaRtpTransceiver(
    JNIEnv* env, rtc::scoped_refptr<RtpTransceiverInterface> transceiver);

RtpParameters JavaToNativeRtpParameters(JNIEnv* env, const JavaRef<jobject>& j_parameters);
ScopedJavaLocalRef<jobject> NativeToJavaRtpParameters(JNIEnv* env,
                                                      const RtpParameters& parameters);
// A null RID leaves the native RID empty; a null SSRC leaves it unset.
RtpEncodingParameters JavaToNativeRtpEncodingParameters(JNIEnv* env,
                                                        const JavaRef<jobject>& j_encoding);
RtpTransceiverInit JavaToNativeRtpTransceiverInit(JNIEnv* env, const JavaRef<jobject>& j_init);

}  // namespace jni
}  // namespace vrtc

#endif  // JNI_PC_RTP_OBJECTS_H_
