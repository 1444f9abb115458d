package com.norvane.vexo.core;

/** Hands a Java decoder's output to the native wrapper at the given address. */
class VideoDecoderWrapper {
  static VideoDecoder.Callback createDecoderCallback(final long nativeDecoder) {
    return (VideoFrame frame, Integer decodeTimeMs, Integer qp)
        -> nativeOnDecodedFrame(nativeDecoder, frame, decodeTimeMs, qp);
  }

  private static native void nativeOnDecodedFrame(
      long nativeVideoDecoderWrapper, VideoFrame frame, Integer decodeTimeMs, Integer qp);
}
