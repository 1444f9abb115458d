package com.norvane.vexo.jnitest;

import com.norvane.vexo.core.EncodedImage;
import com.norvane.vexo.core.VideoCodecInfo;
import com.norvane.vexo.core.VideoCodecStatus;
import com.norvane.vexo.core.VideoFrame;

/** Natives that drive the video bridge's frame conversions. */
final class VideoProbe {
  static native String describeJavaFrame(VideoFrame frame, int rtp);
  static native VideoFrame roundTrip(VideoFrame frame, int rtp);
  static native VideoFrame nativeI420Frame(
      int width, int height, int rotation, long timestampUs, int rtp);
  static native boolean watchedBufferDestroyed();
  static native String toI420ReleasedOnNativeThread(VideoFrame frame);
  static native String checksumOfJavaI420(VideoFrame.Buffer buffer);
  static native String i420OrDropped(VideoFrame.Buffer buffer);

  static native VideoCodecInfo codecInfoRoundTrip(VideoCodecInfo info);
  static native int codecStatusNumber(VideoCodecStatus status);
  static native EncodedImage.FrameType[] frameTypes();
  static native String holdJavaImage(EncodedImage image);
  static native String dropHeldImageOnNativeThread();
  static native EncodedImage nativeImageToJava(int qp);

  private VideoProbe() {}
}
