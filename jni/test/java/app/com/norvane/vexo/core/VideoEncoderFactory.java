package com.norvane.vexo.core;

/** The SDK's Java encoder factory interface. */
public interface VideoEncoderFactory {
  /** A new encoder for the codec, or null when there is none. */
  VideoEncoder createEncoder(VideoCodecInfo info);

  default VideoCodecInfo[] getSupportedCodecs() { return new VideoCodecInfo[0]; }

  default VideoCodecInfo[] getImplementations() { return getSupportedCodecs(); }
}
