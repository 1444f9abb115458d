package com.norvane.vexo.core;

/** The SDK's Java decoder factory interface. */
public interface VideoDecoderFactory {
  /** A new decoder for the codec, or null when there is none. */
  VideoDecoder createDecoder(VideoCodecInfo info);

  default VideoCodecInfo[] getSupportedCodecs() { return new VideoCodecInfo[0]; }
}
