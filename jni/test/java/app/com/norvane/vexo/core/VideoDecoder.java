package com.norvane.vexo.core;

/** The SDK's Java decoder interface, as the native wrapper calls it. */
public interface VideoDecoder {
  /** What the decoder is set up for. */
  public class Settings {
    public final int numberOfCores;
    public final int width;
    public final int height;

    public Settings(int numberOfCores, int width, int height) {
      this.numberOfCores = numberOfCores;
      this.width = width;
      this.height = height;
    }
  }

  /** Extra facts about one decode call (the wrapper passes none). */
  public class DecodeInfo {}

  /** Where decoded frames go, with decode time and QP when known. */
  public interface Callback {
    void onDecodedFrame(VideoFrame frame, Integer decodeTimeMs, Integer qp);
  }

  default long createNativeVideoDecoder() { return 0; }
  VideoCodecStatus initDecode(Settings settings, Callback decodeCallback);
  VideoCodecStatus release();
  VideoCodecStatus decode(EncodedImage frame, DecodeInfo info);
  boolean getPrefersLateDecoding();
  String getImplementationName();
}
