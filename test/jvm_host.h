// Starts a Java VM inside a test program, as an application's process hosts
// one: JNI checking on, the given class path, and the library under test
// then loaded by the program (or by Java) so its JNI_OnLoad runs on a VM
// thread.
//
//   JavaVM* jvm = nullptr;
//   JNIEnv* env = nullptr;
//   if (!test::StartCheckedJvm(classes_dir, &jvm, &env)) return 1;
#ifndef TEST_JVM_HOST_H_
#define TEST_JVM_HOST_H_

#include <jni.h>

#include <string>

namespace test {

// Creates the process's VM with -Xcheck:jni; false when it cannot start.
inline bool StartCheckedJvm(const std::string& class_path, JavaVM** jvm, JNIEnv** env) {
  std::string class_path_option = "-Djava.class.path=" + class_path;
  JavaVMOption options[2];
  options[0].optionString = const_cast<char*>("-Xcheck:jni");
  options[1].optionString = &class_path_option[0];
  JavaVMInitArgs args;
  args.version = JNI_VERSION_1_6;
  args.nOptions = 2;
  args.options = options;
  args.ignoreUnrecognized = JNI_FALSE;
  return JNI_CreateJavaVM(jvm, reinterpret_cast<void**>(env), &args) == JNI_OK;
}

}  // namespace test

#endif  // TEST_JVM_HOST_H_
