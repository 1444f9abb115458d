/*
 * Reads Java argument objects through their getters and turns them into the engine's records. The
 * converted texts stay inside the wrapper objects, so the raw pointers handed to the engine point
 * into memory owned by the wrapper. Each getter call goes through a function-local static
 * JavaMethodSlot, so every construction in the process shares that slot, and the class comes from
 * LazyGetClass with its global class slot. A null connection or canvas logs a warning and yields a
 * default record instead of failing.
 */
#include "jni/sdk/internal/export_support.h"

#include "jni/java_types.h"
#include "jni/jni_generator_helper.h"
#include "jni/scoped_java_ref.h"
#include "jni/sdk/internal/sdk_class_slots.h"
#include "rtc_base/logging.h"

namespace vexo {
namespace android {
namespace {

// Returns the getter's text and sets *is_null, because a null result and an empty Java String both
// give an empty std::string, and callers must still tell them apart.
std::string CallStringGetter(JNIEnv* env, jclass clazz, jobject object, const char* name,
                             vrtc::JavaMethodSlot* slot, bool* is_null) {
  vrtc::ScopedJavaLocalRef<jstring> value = vrtc::CallInstanceMethod<jstring>(
      env, clazz, object, name, "()Ljava/lang/String;", slot);
  *is_null = value.is_null();
  return value.is_null() ? std::string() : vrtc::JavaToStdString(env, value.obj());
}

}  // namespace

NativeText::NativeText(JNIEnv* env, jstring j_text) {
  if (!j_text) return;
  null_ = false;
  text_ = vrtc::JavaToStdString(env, j_text);
}

NativeConnection::NativeConnection(JNIEnv* env, jobject j_connection) {
  if (!j_connection) {
    RTC_LOG(LS_WARNING) << "JavaToNativeRtcConnection: j_connection is null";
    return;
  }
  static vrtc::JavaMethodSlot get_room_id(nullptr);
  static vrtc::JavaMethodSlot get_user_id(nullptr);
  jclass clazz = vrtc::LazyGetClass(env, kClassPath_com_norvane_vexo_RtcConnection,
                                    &g_com_norvane_vexo_RtcConnection_clazz);
  bool room_null = false;
  bool user_null = false;
  room_id_ = CallStringGetter(env, clazz, j_connection, "getRoomId", &get_room_id, &room_null);
  user_id_ = CallStringGetter(env, clazz, j_connection, "getUserId", &get_user_id, &user_null);
  // A null getter result becomes a null pointer, not an empty text. Non-null pointers aim into
  // room_id_ and user_id_, so the record stays usable only while this object is alive.
  connection_.roomId = room_null ? nullptr : room_id_.c_str();
  connection_.userId = user_null ? nullptr : user_id_.c_str();
  RTC_LOG(LS_INFO) << "JavaToNativeRtcConnection: roomId=" << room_id_
                   << ", userId=" << user_id_;
}

VexoEngine::VideoCanvas ToVideoCanvas(JNIEnv* env, jobject j_canvas) {
  VexoEngine::VideoCanvas canvas;
  if (!j_canvas) {
    RTC_LOG(LS_WARNING) << "ToVideoCanvas: from is null";
    return canvas;
  }
  static vrtc::JavaMethodSlot get_source_type(nullptr);
  static vrtc::JavaMethodSlot get_view(nullptr);
  static vrtc::JavaMethodSlot get_render_mode(nullptr);
  static vrtc::JavaMethodSlot get_mirror_mode(nullptr);
  jclass clazz = vrtc::LazyGetClass(env, kClassPath_com_norvane_vexo_VEXOOrvixJni_00024VideoCanvas,
                                    &g_com_norvane_vexo_VEXOOrvixJni_00024VideoCanvas_clazz);
  // A negative Java int wraps on this cast; for example, -1 becomes 4294967295.
  canvas.sourceType = static_cast<uint32_t>(
      vrtc::CallInstanceMethod<jint>(env, clazz, j_canvas, "getSourceType", "()I",
                                     &get_source_type));
  vrtc::ScopedJavaLocalRef<jobject> view = vrtc::CallInstanceMethod<jobject>(
      env, clazz, j_canvas, "getView", "()Lcom/norvane/vexo/engine/VEXOVideoView;", &get_view);
  // A global reference survives the export's return, when the local reference from getView is
  // released; a null view stays nullptr.
  canvas.view = view.is_null() ? nullptr : env->NewGlobalRef(view.obj());
  canvas.renderMode =
      vrtc::CallInstanceMethod<jint>(env, clazz, j_canvas, "getRenderMode", "()I",
                                     &get_render_mode);
  canvas.mirrorMode =
      vrtc::CallInstanceMethod<jint>(env, clazz, j_canvas, "getMirrorMode", "()I",
                                     &get_mirror_mode);
  RTC_LOG(LS_INFO) << "ToVideoCanvas: sourceType=" << canvas.sourceType
                   << ", view=" << canvas.view << ", renderMode=" << canvas.renderMode
                   << ", mirrorMode=" << canvas.mirrorMode;
  return canvas;
}

NativeTextList::NativeTextList(JNIEnv* env, jobjectArray j_texts) {
  if (!j_texts) return;
  const jsize count = env->GetArrayLength(j_texts);
  texts_.reserve(count);
  for (jsize i = 0; i < count; ++i) {
    vrtc::ScopedJavaLocalRef<jstring> element(
        env, static_cast<jstring>(env->GetObjectArrayElement(j_texts, i)));
    // A null element becomes an empty text, so size() still equals the array length: a, null, b
    // gives three entries.
    texts_.push_back(element.is_null() ? std::string()
                                       : vrtc::JavaToStdString(env, element.obj()));
  }
  // Pointers are taken only after every push_back, because growing texts_ can move the strings and
  // leave earlier c_str() results dangling.
  for (const std::string& text : texts_) pointers_.push_back(text.c_str());
}

}  // namespace android
}  // namespace vexo
