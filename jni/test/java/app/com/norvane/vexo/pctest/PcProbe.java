package com.norvane.vexo.pctest;

/** Natives of the peer-connection API's test library (jni/test/pc_api_probe.cc). */
public final class PcProbe {
  /** JNI global references held right now (JVMTI heap roots of that kind). */
  public static native long countJniGlobalRefs();

  private PcProbe() {}
}
