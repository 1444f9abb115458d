/*
 * Connects the Java DataChannel class to a native DataChannelInterface through JNI. Each native
 * entry point first asks the Java object for its native pointer through getNativeDataChannel, then
 * forwards to that channel. DataChannelObserverJni carries channel events the other way, calling
 * the Java observer on whatever thread raises them. Ownership crosses as raw jlong values:
 * WrapNativeDataChannel hands a channel reference to a new Java DataChannel.
 * nativeRegisterObserver hands an observer to Java, which must pass it back to
 * nativeUnregisterObserver to free it. Each Java method id is looked up once and cached in a
 * function-local static JavaMethodSlot.
 */
#include "jni/pc/data_channel.h"

#include <limits>
#include <memory>

#include "jni/java_types.h"
#include "jni/jvm.h"
#include "jni/pc/internal/java_class.h"
#include "rtc_base/checks.h"
#include "rtc_base/copy_on_write_buffer.h"

namespace vrtc {
namespace jni {
namespace {

// Forwards a native channel's events to a Java DataChannel$Observer on the
// thread that raises them.
class DataChannelObserverJni : public DataChannelObserver {
 public:
  DataChannelObserverJni(JNIEnv* env, const JavaRef<jobject>& j_observer)
      : j_observer_(env, j_observer) {}

  // Attaches the calling thread to the JVM when needed, since channel events can arrive on native
  // threads Java has never seen.
  void OnStateChange() override {
    JNIEnv* env = AttachCurrentThreadIfNeeded();
    static JavaMethodSlot id(nullptr);
    CallInstanceMethod<void>(env, ObserverClass(env), j_observer_.obj(), "onStateChange", "()V",
                             &id);
  }

  void OnMessage(const DataBuffer& buffer) override {
    JNIEnv* env = AttachCurrentThreadIfNeeded();
    // Java sees the native bytes in place for the length of the call.
    ScopedJavaLocalRef<jobject> j_bytes = NewDirectByteBuffer(
        env, const_cast<uint8_t*>(buffer.data.cdata()), static_cast<jlong>(buffer.data.size()));
    // The Java Buffer is built from the ByteBuffer and the binary flag and is the single argument
    // onMessage receives.
    static JavaMethodSlot buffer_init(nullptr);
    ScopedJavaLocalRef<jobject> j_buffer = NewJavaObject<jobject>(
        env, NORVANE_PC_CLASS(env, com_norvane_vexo_core_DataChannel_00024Buffer),
        "(Ljava/nio/ByteBuffer;Z)V", &buffer_init, j_bytes.obj(),
        static_cast<jboolean>(buffer.binary));
    static JavaMethodSlot id(nullptr);
    CallInstanceMethod<void>(env, ObserverClass(env), j_observer_.obj(), "onMessage",
                             "(Lcom/norvane/vexo/core/DataChannel$Buffer;)V", &id, j_buffer.obj());
  }

  void OnBufferedAmountChange(uint64_t previous_amount) override {
    JNIEnv* env = AttachCurrentThreadIfNeeded();
    static JavaMethodSlot id(nullptr);
    CallInstanceMethod<void>(env, ObserverClass(env), j_observer_.obj(), "onBufferedAmountChange",
                             "(J)V", &id, static_cast<jlong>(previous_amount));
  }

 private:
  static jclass ObserverClass(JNIEnv* env) {
    return NORVANE_PC_CLASS(env, com_norvane_vexo_core_DataChannel_00024Observer);
  }

  // Holds a global reference so the Java observer stays valid on any thread and across calls, long
  // after the registering call's local references are gone.
  const ScopedJavaGlobalRef<jobject> j_observer_;
};

// The Java object's getter returns the address stored when the channel was wrapped, and it is
// turned back into a channel pointer here.
DataChannelInterface* ExtractNativeDataChannel(JNIEnv* env, jobject j_channel) {
  static JavaMethodSlot id(nullptr);
  const jlong address =
      CallInstanceMethod<jlong>(env, NORVANE_PC_CLASS(env, com_norvane_vexo_core_DataChannel),
                                j_channel, "getNativeDataChannel", "()J", &id);
  return JavaToNativePointer<DataChannelInterface>(address);
}

}  // namespace

// Reads each Java getter once, with the method ids cached in the statics across calls. The
// milliseconds value from getMaxRetransmitTimeMs goes into maxRetransmitTime unchanged.
DataChannelInit JavaToNativeDataChannelInit(JNIEnv* env, const JavaRef<jobject>& j_init) {
  jclass clazz = NORVANE_PC_CLASS(env, com_norvane_vexo_core_DataChannel_00024Init);
  static JavaMethodSlot get_ordered(nullptr);
  static JavaMethodSlot get_max_time(nullptr);
  static JavaMethodSlot get_max_retransmits(nullptr);
  static JavaMethodSlot get_protocol(nullptr);
  static JavaMethodSlot get_negotiated(nullptr);
  static JavaMethodSlot get_id(nullptr);
  DataChannelInit init;
  init.ordered = CallInstanceMethod<jboolean>(env, clazz, j_init.obj(), "getOrdered", "()Z",
                                              &get_ordered);
  init.maxRetransmitTime = CallInstanceMethod<jint>(env, clazz, j_init.obj(),
                                                    "getMaxRetransmitTimeMs", "()I", &get_max_time);
  init.maxRetransmits = CallInstanceMethod<jint>(env, clazz, j_init.obj(), "getMaxRetransmits",
                                                 "()I", &get_max_retransmits);
  init.protocol = JavaToStdString(
      env, CallInstanceMethod<jstring>(env, clazz, j_init.obj(), "getProtocol",
                                       "()Ljava/lang/String;", &get_protocol));
  init.negotiated = CallInstanceMethod<jboolean>(env, clazz, j_init.obj(), "getNegotiated", "()Z",
                                                 &get_negotiated);
  init.id = CallInstanceMethod<jint>(env, clazz, j_init.obj(), "getId", "()I", &get_id);
  return init;
}

ScopedJavaLocalRef<jobject> WrapNativeDataChannel(
    JNIEnv* env, rtc::scoped_refptr<DataChannelInterface> channel) {
  // A null channel becomes a null Java reference instead of a Java object around address 0.
  if (!channel) return ScopedJavaLocalRef<jobject>(env, nullptr);
  static JavaMethodSlot id(nullptr);
  // The Java object owns the reference from here on.
  return NewJavaObject<jobject>(env, NORVANE_PC_CLASS(env, com_norvane_vexo_core_DataChannel),
                                "(J)V", &id, ReleaseRefToJava(std::move(channel)));
}

}  // namespace jni
}  // namespace vrtc

using vrtc::jni::ExtractNativeDataChannel;

extern "C" JNIEXPORT jlong JNICALL Java_com_norvane_vexo_core_DataChannel_nativeRegisterObserver(
    JNIEnv* env, jobject j_channel, jobject j_observer) {
  // The observer stays owned by the unique_ptr until it is registered, then is released to Java as
  // its address.
  auto observer = std::make_unique<vrtc::jni::DataChannelObserverJni>(
      env, vrtc::JavaParamRef<jobject>(env, j_observer));
  ExtractNativeDataChannel(env, j_channel)->RegisterObserver(observer.get());
  return vrtc::jni::NativeToJavaPointer(observer.release());
}

extern "C" JNIEXPORT void JNICALL Java_com_norvane_vexo_core_DataChannel_nativeUnregisterObserver(
    JNIEnv* env, jobject j_channel, jlong native_observer) {
  // Unregistering before the delete keeps the channel from calling an observer that no longer
  // exists.
  ExtractNativeDataChannel(env, j_channel)->UnregisterObserver();
  delete vrtc::jni::JavaToNativePointer<vrtc::jni::DataChannelObserverJni>(native_observer);
}

extern "C" JNIEXPORT jstring JNICALL
Java_com_norvane_vexo_core_DataChannel_nativeLabel(JNIEnv* env, jobject j_channel) {
  return vrtc::NativeToJavaString(env, ExtractNativeDataChannel(env, j_channel)->label()).Release();
}

extern "C" JNIEXPORT jint JNICALL Java_com_norvane_vexo_core_DataChannel_nativeId(JNIEnv* env,
                                                                                  jobject j_channel) {
  return ExtractNativeDataChannel(env, j_channel)->id();
}

extern "C" JNIEXPORT jobject JNICALL
Java_com_norvane_vexo_core_DataChannel_nativeState(JNIEnv* env, jobject j_channel) {
  static vrtc::JavaMethodSlot id(nullptr);
  // The state enum is passed as its integer index, so the Java enum's fromNativeIndex must list
  // states in the same order as the native enum.
  return vrtc::CallStaticMethod<jobject>(
             env, NORVANE_PC_CLASS(env, com_norvane_vexo_core_DataChannel_00024State),
             "fromNativeIndex", "(I)Lcom/norvane/vexo/core/DataChannel$State;", &id,
             static_cast<jint>(ExtractNativeDataChannel(env, j_channel)->state()))
      .Release();
}

extern "C" JNIEXPORT jlong JNICALL
Java_com_norvane_vexo_core_DataChannel_nativeBufferedAmount(JNIEnv* env, jobject j_channel) {
  const uint64_t buffered_amount = ExtractNativeDataChannel(env, j_channel)->buffered_amount();
  // A count above 2^63 - 1 would turn negative as a jlong, so the process aborts instead.
  RTC_CHECK(buffered_amount <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      << "buffered_amount overflowed jlong!";
  return static_cast<jlong>(buffered_amount);
}

extern "C" JNIEXPORT void JNICALL Java_com_norvane_vexo_core_DataChannel_nativeClose(
    JNIEnv* env, jobject j_channel) {
  ExtractNativeDataChannel(env, j_channel)->Close();
}

extern "C" JNIEXPORT jboolean JNICALL Java_com_norvane_vexo_core_DataChannel_nativeSend(
    JNIEnv* env, jobject j_channel, jbyteArray j_data, jboolean binary) {
  // The Java array's bytes are taken into a vector first; the jboolean returned is Send's result
  // for the buffer built from them with the binary flag.
  const std::vector<uint8_t> bytes = vrtc::JavaByteArrayToByteVector(env, j_data);
  rtc::CopyOnWriteBuffer buffer(bytes.data(), bytes.size());
  return ExtractNativeDataChannel(env, j_channel)->Send(vrtc::DataBuffer(buffer, binary));
}
