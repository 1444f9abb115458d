package com.norvane.vexo.jnitest;

import com.norvane.vexo.core.EncodedImage;
import com.norvane.vexo.core.VideoEncoder;
import com.norvane.vexo.core.VideoEncoderFactory;

/** A native encoder wrapper over a Java encoder, with a recording callback. */
final class VideoEncoderProbe {
  static native long create(VideoEncoder encoder);
  static native String info(long rig);
  static native int init(long rig, int[] codec, int[] streams);
  static native int encode(long rig, int rtp, long timestampUs, int[] frameTypes);
  static native void setRates(long rig, int[] bitrates, double fps);
  static native int release(long rig);
  static native boolean activeAndVqcFromNativeThread(long rig, int activeBits, int count);
  static native String takeEncoded(long rig);
  static native void destroy(long rig);

  static native long newNativeEncoder();
  static native long newFactory(VideoEncoderFactory factory);
  static native String factoryAnswers(long factory, String[] names);
  static native void deleteFactory(long factory);
  static native String nameAndDelete(long nativeEncoder);

  static native String benchmarkEncodedFrame(long rig, EncodedImage image, String name);

  private VideoEncoderProbe() {}
}
