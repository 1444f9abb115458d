package com.norvane.vexo.core;

/** Test-only: the SDK class whose native hands out the built-in decoder factory. */
public final class BuiltinAudioDecoderFactoryFactory {
  public static long createNativeAudioDecoderFactory() {
    return nativeCreateBuiltinAudioDecoderFactory();
  }

  private static native long nativeCreateBuiltinAudioDecoderFactory();

  private BuiltinAudioDecoderFactoryFactory() {}
}
