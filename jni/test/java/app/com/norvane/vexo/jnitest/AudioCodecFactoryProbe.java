package com.norvane.vexo.jnitest;

/** Natives of the codec-factory test library: use a factory, then give its reference back. */
public final class AudioCodecFactoryProbe {
  public static native String useAndReleaseDecoderFactory(long factory);
  public static native String useAndReleaseEncoderFactory(long factory);

  private AudioCodecFactoryProbe() {}
}
