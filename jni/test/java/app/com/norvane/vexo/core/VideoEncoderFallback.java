package com.norvane.vexo.core;

/** An encoder that falls back to the first when the second fails. */
public class VideoEncoderFallback {
  public static native long nativeCreateEncoder(VideoEncoder fallback, VideoEncoder primary);
}
