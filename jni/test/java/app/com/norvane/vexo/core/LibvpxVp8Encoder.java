package com.norvane.vexo.core;

/** The built-in VP8 encoder as a Java encoder. */
public class LibvpxVp8Encoder {
  public static native long nativeCreateEncoder();
}
