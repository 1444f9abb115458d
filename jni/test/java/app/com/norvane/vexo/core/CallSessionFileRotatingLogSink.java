package com.norvane.vexo.core;

/** The SDK's rotating log-file natives. */
public class CallSessionFileRotatingLogSink {
  public static native long nativeAddSink(String dirPath, int maxFileSize, int severity);
  public static native void nativeDeleteSink(long sink);
  public static native byte[] nativeGetLogData(String dirPath);
}
