package com.norvane.vexo.jnitest;

import java.nio.ByteBuffer;
import java.util.Map;

/** Natives of the test library that drive the bridge's helpers. */
final class NativeProbe {
  static native void enableLogging();

  static native String[] attachOnNativeThread(String threadName, boolean detachItself);
  static native boolean attachOnJavaThread();
  static native boolean findClassOnNativeThread(String classPath);
  static native String getClassNameOnNativeThread(String classPath);
  static native boolean lazyGetClassRace(String classPath, int threads);

  static native void lazyGetMissingClass(String classPath);
  static native void lazyGetMissingMethod(String name, String signature);
  static native void callThrowingJava();
  static native void callOnNullReceiver();
  static native void initGlobalsAgain();
  static native void initClassLoaderAgain();

  static native byte[] javaToStdString(String s);
  static native byte[] javaToModifiedUtf8(String s);
  static native String nativeToJavaString(byte[] modifiedUtf8);

  static native Object[] boxedArrays();
  static native String optionals(Boolean b, Double d, Integer i, Long l);
  static native String enumName(Enum<?> e);
  static native String iterableStrings(Iterable<String> list);
  static native int iterableCount(Iterable<?> iterable);
  static native String mapStrings(Map<String, String> map);
  static native Object buildList();
  static native Object buildMap();
  static native byte[] byteArrayRoundTrip(byte[] in);
  static native String[] objectArrayToVector(String[] in);
  static native ByteBuffer directBuffer();
  static native void dropRefCounted(Object refCounted, boolean onNativeThread);
  static native void dropEmptyRefCounted();

  static native String[] deviceValues();
  static native void setUniqueDeviceId(String id);

  static native String unpack(int kind, byte[] array);

  private NativeProbe() {}
}
