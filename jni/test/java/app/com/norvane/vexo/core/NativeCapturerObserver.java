package com.norvane.vexo.core;

/** Delivers captured frames into the native video source whose address the capturer got. */
public final class NativeCapturerObserver {
  public static native void nativeOnFrameCaptured(
      long nativeSource, int width, int height, int rotation, long timestampNs);

  private final long nativeSource;

  // The video source's observer (a native source address).
  public NativeCapturerObserver(long nativeSource) {
    this.nativeSource = nativeSource;
  }

  public long getNativeSource() { return nativeSource; }
}
