// Checks the version the library's JNI_OnLoad hands back, which a JVM that
// loads the library through System.loadLibrary accepts silently: this
// program starts a real JVM itself (-Xcheck:jni, the test classes on its
// class path), opens the library and calls JNI_OnLoad directly on the main
// thread, as the VM would. Exits 0 when the answer is the expected version
// (JNI 1.4 unless given, as 0x... text).
//
// Usage: jni_onload_host <library path> <application classes dir> [expected version]
#include <dlfcn.h>
#include <jni.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "test/jvm_host.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    fprintf(stderr, "usage: %s <library> <classes dir> [expected version]\n", argv[0]);
    return 2;
  }
  const jint expected = argc == 4 ? static_cast<jint>(strtol(argv[3], nullptr, 16)) : 0x10004;
  JavaVM* jvm = nullptr;
  JNIEnv* env = nullptr;
  if (!test::StartCheckedJvm(argv[2], &jvm, &env)) {
    fprintf(stderr, "FAIL: no JVM\n");
    return 1;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    fprintf(stderr, "FAIL: %s\n", dlerror());
    return 1;
  }
  using OnLoad = jint (*)(JavaVM*, void*);
  auto on_load = reinterpret_cast<OnLoad>(dlsym(library, "JNI_OnLoad"));
  if (!on_load) {
    fprintf(stderr, "FAIL: no JNI_OnLoad\n");
    return 1;
  }
  const jint version = on_load(jvm, nullptr);
  if (version != expected) {
    fprintf(stderr, "FAIL: JNI_OnLoad returned 0x%x, expected 0x%x\n", version, expected);
    return 1;
  }
  printf("JNI_OnLoad returned 0x%x\n", version);
  return 0;
}
