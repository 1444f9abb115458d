package com.norvane.vexo.core;

/** A decoder that falls back to the first when the second fails. */
public class VideoDecoderFallback {
  public static native long nativeCreateDecoder(VideoDecoder fallback, VideoDecoder primary);
}
