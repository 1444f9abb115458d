package org.vrtc;

/** Test-only: the native of the built-in encoder factory's factory. */
public class BuiltinAudioEncoderFactoryFactory {
  public static native long nativeCreateBuiltinAudioEncoderFactory();
}
