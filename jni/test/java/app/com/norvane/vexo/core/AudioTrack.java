package com.norvane.vexo.core;

/** Test-only stand-in of the SDK's AudioTrack. */
public class AudioTrack extends MediaStreamTrack {
  public AudioTrack(long nativeTrack) {
    super(nativeTrack);
  }

  public void setVolume(double volume) {
    nativeSetVolume(getNativeMediaStreamTrack(), volume);
  }

  private static native void nativeSetVolume(long track, double volume);
}
