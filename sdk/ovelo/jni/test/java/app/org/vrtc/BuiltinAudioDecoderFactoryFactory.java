package org.vrtc;

/** Test-only: the native of the built-in decoder factory's factory. */
public class BuiltinAudioDecoderFactoryFactory {
  public static native long nativeCreateBuiltinAudioDecoderFactory();
}
