package com.norvane.vexo.jnitest;

import com.norvane.vexo.core.VideoDecoder;
import com.norvane.vexo.core.VideoDecoderFactory;

/** A native decoder wrapper over a Java decoder, with a recording callback. */
final class VideoDecoderProbe {
  static native long create(VideoDecoder decoder);
  static native String facts(long rig);
  static native int init(long rig, int codecType, int width, int height);
  static native int decode(long rig, int rtpTimestamp, long ntpMs, int qp, byte[] data);
  static native int release(long rig);
  static native String takeDecoded(long rig);
  static native void destroy(long rig);
  static native boolean recreateInPlace(long rig, VideoDecoder decoder);
  static native void meetOnDecoded(long rig);
  static native void expectAtRendezvous(int count);

  static native long newNativeDecoder();
  static native String nameAndDelete(long nativeDecoder);
  static native String factoryAnswers(VideoDecoderFactory factory, String[] names);

  private VideoDecoderProbe() {}
}
