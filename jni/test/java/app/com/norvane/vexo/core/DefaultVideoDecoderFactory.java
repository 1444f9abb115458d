package com.norvane.vexo.core;

/** Test stand-in with the SDK's constructor; records what native code passed. */
public class DefaultVideoDecoderFactory implements VideoDecoderFactory {
  public static volatile DefaultVideoDecoderFactory last;
  public final EglBase.Context eglContext;

  public DefaultVideoDecoderFactory(EglBase.Context eglContext) {
    this.eglContext = eglContext;
    last = this;
  }

  @Override public VideoDecoder createDecoder(VideoCodecInfo info) { return null; }
}
