package com.norvane.vexo.jnitest;

import com.norvane.vexo.core.VideoFrame;

/** A video track over a native Java-fed source, and direct deliveries to a native sink. */
final class VideoSinkProbe {
  static native long createTrackRig();
  static native long source(long rig);
  static native long track(long rig);
  static native void destroyTrackRig(long rig);

  static native void deliverJavaFrame(long nativeSink, VideoFrame frame);
  static native boolean deliverNativeFrameOnNativeThread(
      long nativeSink, int width, int height, long timestampUs);

  private VideoSinkProbe() {}
}
