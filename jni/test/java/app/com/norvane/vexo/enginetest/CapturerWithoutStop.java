package com.norvane.vexo.enginetest;

/** A capture object whose class lacks "stopCapture" (and every other camera method). */
public final class CapturerWithoutStop {
  public static int inits;

  public void init(long nativePtr, String deviceName, int width, int height, int fps) {
    inits++;
  }
}
