package com.norvane.vexo.core;

/** Test stand-in with the SDK's constructor; records what native code passed. */
public class DefaultVideoEncoderFactory implements VideoEncoderFactory {
  public static volatile DefaultVideoEncoderFactory last;
  public final EglBase.Context eglContext;
  public final boolean enableIntelVp8Encoder;
  public final boolean enableH264HighProfile;
  public final boolean enableH265;

  public DefaultVideoEncoderFactory(
      EglBase.Context eglContext, boolean intelVp8, boolean h264High, boolean h265) {
    this.eglContext = eglContext;
    this.enableIntelVp8Encoder = intelVp8;
    this.enableH264HighProfile = h264High;
    this.enableH265 = h265;
    last = this;
  }

  @Override public VideoEncoder createEncoder(VideoCodecInfo info) { return null; }
}
