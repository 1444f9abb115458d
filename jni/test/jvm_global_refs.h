// The JVM's count of live JNI global references, for tests that check native
// code gives back every global reference it takes.
//
//   int64_t before = norvane_test::CountJniGlobalReferences(env);
//   RunScenario(env);
//   EXPECT(norvane_test::CountJniGlobalReferences(env) == before);
//
// Counted with JVMTI: the heap roots the JVM reports as JNI global
// references (each reference once, whatever object it holds).
#ifndef JNI_TEST_JVM_GLOBAL_REFS_H_
#define JNI_TEST_JVM_GLOBAL_REFS_H_

#include <jni.h>
#include <stdint.h>

namespace norvane_test {

// -1 when the JVM offers no JVMTI environment that can walk the heap roots.
int64_t CountJniGlobalReferences(JNIEnv* env);

}  // namespace norvane_test

#endif  // JNI_TEST_JVM_GLOBAL_REFS_H_
