package com.norvane.vexo.core;

/** The SDK's histogram natives. */
public class Histogram {
  public static native long nativeCreateCounts(String name, int min, int max, int bucketCount);
  public static native long nativeCreateEnumeration(String name, int max);
  public static native void nativeAddSample(long handle, int sample);
}
