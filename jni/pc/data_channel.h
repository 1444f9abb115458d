// The Java DataChannel's native side: conversions for the peer-connection
// natives (the Java init record to native, a native channel to a new Java
// DataChannel holding one reference).
//
//   vrtc::DataChannelInit init = vrtc::jni::JavaToNativeDataChannelInit(env, j_init);
//   auto channel = pc->CreateDataChannel(label, &init);
//   return vrtc::jni::WrapNativeDataChannel(env, channel).Release();
//
// The DataChannel natives themselves (send, label, state, observer, ...) are
// in data_channel.cc.
#ifndef JNI_PC_DATA_CHANNEL_H_
#define JNI_PC_DATA_CHANNEL_H_

#include <jni.h>

#include "api/data_channel_interface.h"
#include "api/scoped_refptr.h"
#include "jni/scoped_java_ref.h"

namespace vrtc {
namespace jni {

// Every getter of DataChannel$Init; both retransmit limits are present with
// whatever Java gives, -1 included.
DataChannelInit JavaToNativeDataChannelInit(JNIEnv* env, const JavaRef<jobject>& j_init);

// Null for no channel; otherwise a new Java DataChannel owning one reference.
ScopedJavaLocalRef<jobject> WrapNativeDataChannel(JNIEnv* env,
                                                  rtc::scoped_refptr<DataChannelInterface> channel);

}  // namespace jni
}  // namespace vrtc

#endif  // JNI_PC_DATA_CHANNEL_H_
