// A JVM tool agent for the Java bridge's JVM tests (-agentpath:...): it
// binds com.norvane.vexo.jnitest.JniGlobals.nonClassGlobals(), which counts
// the JNI global references (the JVM's "JNI global" heap roots) whose
// referent is not a class. The bridge keeps classes it looks up for the
// process; any other global reference left after a test group is a wrapper,
// callback or buffer that was never given back.
#include <jni.h>
#include <jvmti.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

constexpr jlong kClassTag = 1;

jvmtiEnv* g_jvmti = nullptr;

jint JNICALL CountRoot(jvmtiHeapReferenceKind reference_kind, const jvmtiHeapReferenceInfo*,
                       jlong class_tag, jlong, jlong, jlong*, jlong*, jint, void* user_data) {
  if (reference_kind == JVMTI_HEAP_REFERENCE_JNI_GLOBAL && class_tag != kClassTag) {
    ++*static_cast<jint*>(user_data);
  }
  // Roots only: nothing behind them is visited.
  return 0;
}

jint JNICALL NonClassGlobals(JNIEnv* env, jclass) {
  jclass class_class = env->FindClass("java/lang/Class");
  if (class_class == nullptr || g_jvmti->SetTag(class_class, kClassTag) != JVMTI_ERROR_NONE) {
    return -1;
  }
  env->DeleteLocalRef(class_class);
  jvmtiHeapCallbacks callbacks;
  memset(&callbacks, 0, sizeof(callbacks));
  callbacks.heap_reference_callback = &CountRoot;
  jint count = 0;
  if (g_jvmti->FollowReferences(0, nullptr, nullptr, &callbacks, &count) != JVMTI_ERROR_NONE) {
    return -1;
  }
  return count;
}

// What the referents' classes are, for a failure message: every loaded class
// gets its index (+ 2) as its tag, java.lang.Class keeps kClassTag.
jint JNICALL CollectRootClass(jvmtiHeapReferenceKind reference_kind, const jvmtiHeapReferenceInfo*,
                              jlong class_tag, jlong, jlong, jlong*, jlong*, jint,
                              void* user_data) {
  if (reference_kind == JVMTI_HEAP_REFERENCE_JNI_GLOBAL && class_tag != kClassTag) {
    static_cast<std::vector<jlong>*>(user_data)->push_back(class_tag);
  }
  return 0;
}

jstring JNICALL NonClassGlobalTypes(JNIEnv* env, jclass) {
  jint class_count = 0;
  jclass* classes = nullptr;
  if (g_jvmti->GetLoadedClasses(&class_count, &classes) != JVMTI_ERROR_NONE) return nullptr;
  // One local reference per loaded class comes back at once.
  if (env->EnsureLocalCapacity(class_count + 8) != JNI_OK) return nullptr;
  std::vector<std::string> names(class_count);
  jclass class_class = env->FindClass("java/lang/Class");
  for (jint i = 0; i < class_count; ++i) {
    char* signature = nullptr;
    if (g_jvmti->GetClassSignature(classes[i], &signature, nullptr) == JVMTI_ERROR_NONE) {
      names[i] = signature;
      g_jvmti->Deallocate(reinterpret_cast<unsigned char*>(signature));
    }
    g_jvmti->SetTag(classes[i], env->IsSameObject(classes[i], class_class) ? kClassTag : i + 2);
    env->DeleteLocalRef(classes[i]);
  }
  env->DeleteLocalRef(class_class);
  g_jvmti->Deallocate(reinterpret_cast<unsigned char*>(classes));
  jvmtiHeapCallbacks callbacks;
  memset(&callbacks, 0, sizeof(callbacks));
  callbacks.heap_reference_callback = &CollectRootClass;
  std::vector<jlong> tags;
  g_jvmti->FollowReferences(0, nullptr, nullptr, &callbacks, &tags);
  std::string text;
  for (jlong tag : tags) {
    text += (tag >= 2 && tag - 2 < class_count ? names[tag - 2] : std::string("?")) + " ";
  }
  return env->NewStringUTF(text.c_str());
}

void JNICALL OnClassPrepare(jvmtiEnv* jvmti, JNIEnv* env, jthread, jclass klass) {
  char* signature = nullptr;
  if (jvmti->GetClassSignature(klass, &signature, nullptr) != JVMTI_ERROR_NONE) return;
  const bool wanted = strcmp(signature, "Lcom/norvane/vexo/jnitest/JniGlobals;") == 0;
  jvmti->Deallocate(reinterpret_cast<unsigned char*>(signature));
  if (!wanted) return;
  JNINativeMethod methods[] = {
      {const_cast<char*>("nonClassGlobals"), const_cast<char*>("()I"),
       reinterpret_cast<void*>(&NonClassGlobals)},
      {const_cast<char*>("nonClassGlobalTypes"), const_cast<char*>("()Ljava/lang/String;"),
       reinterpret_cast<void*>(&NonClassGlobalTypes)}};
  env->RegisterNatives(klass, methods, 2);
}

}  // namespace

extern "C" JNIEXPORT jint JNICALL Agent_OnLoad(JavaVM* vm, char*, void*) {
  if (vm->GetEnv(reinterpret_cast<void**>(&g_jvmti), JVMTI_VERSION_1_2) != JNI_OK) return JNI_ERR;
  jvmtiCapabilities capabilities;
  memset(&capabilities, 0, sizeof(capabilities));
  capabilities.can_tag_objects = 1;
  if (g_jvmti->AddCapabilities(&capabilities) != JVMTI_ERROR_NONE) return JNI_ERR;
  jvmtiEventCallbacks events;
  memset(&events, 0, sizeof(events));
  events.ClassPrepare = &OnClassPrepare;
  if (g_jvmti->SetEventCallbacks(&events, sizeof(events)) != JVMTI_ERROR_NONE ||
      g_jvmti->SetEventNotificationMode(JVMTI_ENABLE, JVMTI_EVENT_CLASS_PREPARE, nullptr) !=
          JVMTI_ERROR_NONE) {
    return JNI_ERR;
  }
  return JNI_OK;
}
