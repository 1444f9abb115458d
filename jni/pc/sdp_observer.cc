/*
 * Carries the results of creating and setting session descriptions back to a Java SdpObserver, and
 * converts session descriptions both ways between native objects and Java ones built from a type
 * name and SDP text. Both observer classes hold a global reference to the Java observer so that it
 * outlives the JNI call that made them. Each callback attaches its thread before calling into
 * Java. The two failure callbacks share one helper that passes the error message to Java as a
 * string.
 */
#include "jni/pc/sdp_observer.h"

#include <string>
#include <utility>

#include "jni/java_types.h"
#include "jni/jvm.h"
#include "jni/pc/internal/java_class.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace jni {
namespace {

jclass SdpObserverClass(JNIEnv* env) {
  return NORVANE_PC_CLASS(env, com_norvane_vexo_core_SdpObserver);
}

// Both observers' failure paths use this helper. Each caller passes its own static slot, one per
// Java method name, because onCreateFailure and onSetFailure are different methods and must not
// share a slot.
void ReportSdpFailure(const JavaRef<jobject>& j_observer, const char* method,
                      JavaMethodSlot* slot, const RTCError& error) {
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  ScopedJavaLocalRef<jstring> j_message = NativeToJavaString(env, std::string(error.message()));
  CallInstanceMethod<void>(env, SdpObserverClass(env), j_observer.obj(), method,
                           "(Ljava/lang/String;)V", slot, j_message.obj());
}

}  // namespace

CreateSdpObserverJni::CreateSdpObserverJni(JNIEnv* env, const JavaRef<jobject>& j_observer,
                                           std::unique_ptr<MediaConstraints> constraints)
    : j_observer_(env, j_observer), constraints_(std::move(constraints)) {}

CreateSdpObserverJni::~CreateSdpObserverJni() = default;

void CreateSdpObserverJni::OnSuccess(SessionDescriptionInterface* desc) {
  // Because the description is owned here, it is deleted when this method returns. Java gets only
  // the type and SDP text copied out of it, never the native object.
  std::unique_ptr<SessionDescriptionInterface> owned(desc);
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  ScopedJavaLocalRef<jobject> j_description = NativeToJavaSessionDescription(env, owned.get());
  static JavaMethodSlot id(nullptr);
  CallInstanceMethod<void>(env, SdpObserverClass(env), j_observer_.obj(), "onCreateSuccess",
                           "(Lcom/norvane/vexo/core/SessionDescription;)V", &id,
                           j_description.obj());
}

void CreateSdpObserverJni::OnFailure(RTCError error) {
  static JavaMethodSlot id(nullptr);
  ReportSdpFailure(j_observer_, "onCreateFailure", &id, error);
}

SetSdpObserverJni::SetSdpObserverJni(JNIEnv* env, const JavaRef<jobject>& j_observer,
                                     std::unique_ptr<MediaConstraints> constraints)
    : j_observer_(env, j_observer), constraints_(std::move(constraints)) {}

SetSdpObserverJni::~SetSdpObserverJni() = default;

// Success carries no payload, so only the callback itself is forwarded.
void SetSdpObserverJni::OnSuccess() {
  JNIEnv* env = AttachCurrentThreadIfNeeded();
  static JavaMethodSlot id(nullptr);
  CallInstanceMethod<void>(env, SdpObserverClass(env), j_observer_.obj(), "onSetSuccess", "()V",
                           &id);
}

void SetSdpObserverJni::OnFailure(RTCError error) {
  static JavaMethodSlot id(nullptr);
  ReportSdpFailure(j_observer_, "onSetFailure", &id, error);
}

std::unique_ptr<SessionDescriptionInterface> JavaToNativeSessionDescription(
    JNIEnv* env, const JavaRef<jobject>& j_description) {
  jclass clazz = NORVANE_PC_CLASS(env, com_norvane_vexo_core_SessionDescription);
  static JavaMethodSlot get_type(nullptr);
  static JavaMethodSlot get_description(nullptr);
  const std::string type = JavaToStdString(
      env, CallInstanceMethod<jstring>(env, clazz, j_description.obj(), "getTypeInCanonicalForm",
                                       "()Ljava/lang/String;", &get_type));
  const std::string sdp = JavaToStdString(
      env, CallInstanceMethod<jstring>(env, clazz, j_description.obj(), "getDescription",
                                       "()Ljava/lang/String;", &get_description));
  // An unrecognised type text yields no value. The error is then logged and the caller gets null,
  // so the caller must check the result before using it.
  absl::optional<SdpType> sdp_type = SdpTypeFromString(type);
  if (!sdp_type) {
    RTC_LOG(LS_ERROR) << "Unexpected SDP type: " << type;
    return nullptr;
  }
  return CreateSessionDescription(*sdp_type, sdp, nullptr);
}

ScopedJavaLocalRef<jobject> NativeToJavaSessionDescription(
    JNIEnv* env, const SessionDescriptionInterface* description) {
  std::string sdp;
  // If ToString fails, the process stops, and the message shows whatever text was produced before
  // the failure.
  RTC_CHECK(description->ToString(&sdp)) << "got so far: " << sdp;
  ScopedJavaLocalRef<jstring> j_type_name = NativeToJavaString(env, description->type_name());
  static JavaMethodSlot from_canonical(nullptr);
  // The Java type enum is looked up from the native type name through fromCanonicalForm, which
  // mirrors the getTypeInCanonicalForm call used in the other direction.
  ScopedJavaLocalRef<jobject> j_type = CallStaticMethod<jobject>(
      env, NORVANE_PC_CLASS(env, com_norvane_vexo_core_SessionDescription_00024Type),
      "fromCanonicalForm", "(Ljava/lang/String;)Lcom/norvane/vexo/core/SessionDescription$Type;",
      &from_canonical, j_type_name.obj());
  ScopedJavaLocalRef<jstring> j_sdp = NativeToJavaString(env, sdp);
  static JavaMethodSlot init(nullptr);
  return NewJavaObject<jobject>(
      env, NORVANE_PC_CLASS(env, com_norvane_vexo_core_SessionDescription),
      "(Lcom/norvane/vexo/core/SessionDescription$Type;Ljava/lang/String;)V", &init, j_type.obj(),
      j_sdp.obj());
}

}  // namespace jni
}  // namespace vrtc
