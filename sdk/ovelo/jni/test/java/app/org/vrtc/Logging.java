package org.vrtc;

/** Test-only: the natives of the library's logging class. */
public class Logging {
  public static native void nativeEnableLogToDebugOutput(int nativeSeverity);

  public static native void nativeEnableLogThreads();

  public static native void nativeEnableLogTimeStamps();

  public static native void nativeLog(int severity, String tag, String message);
}
