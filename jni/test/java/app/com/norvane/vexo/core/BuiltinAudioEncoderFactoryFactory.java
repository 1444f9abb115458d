package com.norvane.vexo.core;

/** Test-only: the SDK class whose native hands out the built-in encoder factory. */
public final class BuiltinAudioEncoderFactoryFactory {
  public static long createNativeAudioEncoderFactory() {
    return nativeCreateBuiltinAudioEncoderFactory();
  }

  private static native long nativeCreateBuiltinAudioEncoderFactory();

  private BuiltinAudioEncoderFactoryFactory() {}
}
