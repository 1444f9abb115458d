package com.norvane.vexo.core;

/** The built-in VP8 decoder as a Java decoder. */
public class LibvpxVp8Decoder {
  public static native long nativeCreateDecoder();
}
