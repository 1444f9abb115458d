// The exported pair of every bound Java class: kClassPath_<mangled> holds the
// class path, g_<mangled>_clazz the global class reference once resolved.
// The mangled name writes "/" as "_" and "$" as "_00024". Both are plain
// extern "C" data symbols, exported from the shared library; protected, so
// the library's own references never bind to a same-named symbol of another
// library in the process.
#ifndef JNI_GENERATED_CLASS_SLOTS_H_
#define JNI_GENERATED_CLASS_SLOTS_H_

#include <jni.h>

#include <atomic>

#define NORVANE_JNI_DECLARE_CLASS(mangled)                                                \
  extern "C" {                                                                            \
  extern __attribute__((visibility("protected"))) const char kClassPath_##mangled[];      \
  extern __attribute__((visibility("protected"))) std::atomic<jclass> g_##mangled##_clazz; \
  }

// The definition repeats the declaration, so a pair defined where no header
// declared it still has external linkage (a namespace-scope const alone would
// be file-local) and the protected visibility.
#define NORVANE_JNI_DEFINE_CLASS(mangled, path)       \
  NORVANE_JNI_DECLARE_CLASS(mangled)                  \
  extern "C" {                                        \
  extern const char kClassPath_##mangled[] = path;    \
  std::atomic<jclass> g_##mangled##_clazz(nullptr);   \
  }

// Classes of the Java bridge's own helpers.
NORVANE_JNI_DECLARE_CLASS(com_norvane_vexo_core_VrtcClassLoader)
NORVANE_JNI_DECLARE_CLASS(com_norvane_vexo_core_RefCounted)
NORVANE_JNI_DECLARE_CLASS(com_norvane_vexo_core_JniHelper)
NORVANE_JNI_DECLARE_CLASS(com_norvane_vexo_core_PathUtils)
NORVANE_JNI_DECLARE_CLASS(com_norvane_vexo_util_DeviceUtils)
NORVANE_JNI_DECLARE_CLASS(java_lang_Boolean)
NORVANE_JNI_DECLARE_CLASS(java_lang_Double)
NORVANE_JNI_DECLARE_CLASS(java_lang_Enum)
NORVANE_JNI_DECLARE_CLASS(java_lang_Integer)
NORVANE_JNI_DECLARE_CLASS(java_lang_Iterable)
NORVANE_JNI_DECLARE_CLASS(java_lang_Long)
NORVANE_JNI_DECLARE_CLASS(java_util_ArrayList)
NORVANE_JNI_DECLARE_CLASS(java_util_Iterator)
NORVANE_JNI_DECLARE_CLASS(java_util_LinkedHashMap)
NORVANE_JNI_DECLARE_CLASS(java_util_Map)

#endif  // JNI_GENERATED_CLASS_SLOTS_H_
