/*
 * Defines the exported path-and-class pair for each bridge-helper and java.lang/java.util class
 * that class_slots.h declares. Each class reference starts null. Each symbol may be defined only
 * once in the library, so a class also defined in another slots file would clash at link time.
 */
#include "jni/generated/class_slots.h"

NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_VrtcClassLoader,
                         "com/norvane/vexo/core/VrtcClassLoader")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_RefCounted, "com/norvane/vexo/core/RefCounted")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_JniHelper, "com/norvane/vexo/core/JniHelper")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_core_PathUtils, "com/norvane/vexo/core/PathUtils")
NORVANE_JNI_DEFINE_CLASS(com_norvane_vexo_util_DeviceUtils, "com/norvane/vexo/util/DeviceUtils")
NORVANE_JNI_DEFINE_CLASS(java_lang_Boolean, "java/lang/Boolean")
NORVANE_JNI_DEFINE_CLASS(java_lang_Double, "java/lang/Double")
NORVANE_JNI_DEFINE_CLASS(java_lang_Enum, "java/lang/Enum")
NORVANE_JNI_DEFINE_CLASS(java_lang_Integer, "java/lang/Integer")
NORVANE_JNI_DEFINE_CLASS(java_lang_Iterable, "java/lang/Iterable")
NORVANE_JNI_DEFINE_CLASS(java_lang_Long, "java/lang/Long")
NORVANE_JNI_DEFINE_CLASS(java_util_ArrayList, "java/util/ArrayList")
NORVANE_JNI_DEFINE_CLASS(java_util_Iterator, "java/util/Iterator")
NORVANE_JNI_DEFINE_CLASS(java_util_LinkedHashMap, "java/util/LinkedHashMap")
NORVANE_JNI_DEFINE_CLASS(java_util_Map, "java/util/Map")
