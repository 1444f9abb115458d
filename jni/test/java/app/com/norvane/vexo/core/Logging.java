package com.norvane.vexo.core;

import java.util.Collection;

/** The SDK's logging natives (the Java side lies outside this system). */
public class Logging {
  public static native void nativeEnableLogToDebugOutput(int nativeSeverity);
  public static native void nativeEnableLogThreads();
  public static native void nativeEnableLogTimeStamps();
  public static native void nativeLog(int severity, String tag, String message);
  public static native void nativeSendEventReport(String type, int code, Collection<String> fields);
  public static native boolean nativeVEXOGetLastTrace(String key, int[] code, String[] text);
  public static native String nativeGetConfigByKey(String key);
}
