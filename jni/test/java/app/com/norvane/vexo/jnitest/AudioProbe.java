package com.norvane.vexo.jnitest;

/** Natives of the audio test library that drive a device module from Java. */
public final class AudioProbe {
  public static native void resetTransport(short[] playoutTone);
  public static native int call(long module, String operation);
  public static native void release(long module);
  public static native short[] recordedSamples();
  public static native int recordedCalls();
  public static native int[] firstRecordedFormat();
  public static native long bgmBytes();
  public static native int inEarCalls();
  public static native int captureVolume();

  private AudioProbe() {}
}
