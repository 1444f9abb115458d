package com.norvane.vexo.core;

/** Test-only stand-in of the SDK's MediaSource: a handle owning one native reference. */
public class MediaSource {
  public enum State {
    INITIALIZING, LIVE, ENDED, MUTED;

    static State fromNativeIndex(int nativeIndex) {
      return values()[nativeIndex];
    }
  }

  private long nativeSource;

  public MediaSource(long nativeSource) {
    this.nativeSource = nativeSource;
  }

  public State state() {
    return nativeGetState(nativeSource);
  }

  public void dispose() {
    JniCommon.nativeReleaseRef(nativeSource);
    nativeSource = 0;
  }

  long getNativeMediaSource() {
    return nativeSource;
  }

  private static native State nativeGetState(long pointer);
}
