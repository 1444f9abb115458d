package com.norvane.vexo.core;

/** The sink natives of the SDK's VideoTrack, as it calls them. */
public class VideoTrack {
  public static native long nativeWrapSink(VideoSink sink);
  public static native void nativeAddSink(long track, long nativeSink);
  public static native void nativeRemoveSink(long track, long nativeSink);
  public static native void nativeFreeSink(long nativeSink);
}
