package com.norvane.vexo.jnitest;

/**
 * JNI global references that do not point at classes, counted by the test
 * agent (jni_globals_agent) when the JVM runs with it; -1 without it.
 */
final class JniGlobals {
  static int count() {
    try {
      return nonClassGlobals();
    } catch (UnsatisfiedLinkError e) {
      return -1;
    }
  }

  /** The referents' class signatures, for a failure message. */
  static String types() {
    try {
      return nonClassGlobalTypes();
    } catch (UnsatisfiedLinkError e) {
      return "";
    }
  }

  private static native int nonClassGlobals();
  private static native String nonClassGlobalTypes();

  private JniGlobals() {}
}
