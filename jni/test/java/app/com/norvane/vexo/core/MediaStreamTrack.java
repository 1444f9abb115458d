package com.norvane.vexo.core;

/** Test-only stand-in of the SDK's MediaStreamTrack: a handle owning one native reference. */
public class MediaStreamTrack {
  public static final String AUDIO_TRACK_KIND = "audio";
  public static final String VIDEO_TRACK_KIND = "video";

  public enum State {
    LIVE, ENDED;

    static State fromNativeIndex(int nativeIndex) {
      return values()[nativeIndex];
    }
  }

  public enum MediaType {
    MEDIA_TYPE_AUDIO(0), MEDIA_TYPE_VIDEO(1);

    private final int nativeIndex;

    MediaType(int nativeIndex) {
      this.nativeIndex = nativeIndex;
    }

    int getNative() {
      return nativeIndex;
    }

    static MediaType fromNativeIndex(int nativeIndex) {
      for (MediaType type : MediaType.values()) {
        if (type.getNative() == nativeIndex) return type;
      }
      throw new IllegalArgumentException("Unknown native media type: " + nativeIndex);
    }
  }

  private long nativeTrack;

  public MediaStreamTrack(long nativeTrack) {
    this.nativeTrack = nativeTrack;
  }

  public String id() {
    return nativeGetId(nativeTrack);
  }

  public String kind() {
    return nativeGetKind(nativeTrack);
  }

  public boolean enabled() {
    return nativeGetEnabled(nativeTrack);
  }

  public boolean setEnabled(boolean enable) {
    return nativeSetEnabled(nativeTrack, enable);
  }

  public State state() {
    return nativeGetState(nativeTrack);
  }

  public void dispose() {
    JniCommon.nativeReleaseRef(nativeTrack);
    nativeTrack = 0;
  }

  public long getNativeMediaStreamTrack() {
    return nativeTrack;
  }

  private static native String nativeGetId(long track);
  private static native String nativeGetKind(long track);
  private static native boolean nativeGetEnabled(long track);
  private static native boolean nativeSetEnabled(long track, boolean enabled);
  private static native State nativeGetState(long track);
}
