package com.norvane.vexo.sdktest;

/** Natives of the SDK tests' library: a recording engine, raised events and frames, logs. */
final class SdkProbe {
  static native long newEngine();
  static native void deleteEngine(long handle);
  static native String takeCalls(long handle);
  static native void setFrontCamera(long handle, boolean front);
  static native void setTextResult(long handle, byte[] bytes);
  static native String toJavaString(byte[] bytes);
  static native boolean raiseEvents(long handle, boolean nativeThread);
  static native void raiseVolume(long handle, int count);
  static native void raiseStats(long handle, int localCount, int remoteCount);
  static native boolean remoteFrame(long handle, String user, int samples, int channels);
  static native boolean roomFrame(long handle, int samples, int channels);
  static native void startLog();
  static native String takeLog();
  static native String benchmarkRoomFrame(long handle);

  private SdkProbe() {}
}
