package com.norvane.vexo.core;

/** The natives of the native video track source, as the SDK's capture classes call them. */
public class NativeAndroidVideoTrackSource {
  static VideoProcessor.FrameAdaptationParameters createFrameAdaptationParameters(int cropX,
      int cropY, int cropWidth, int cropHeight, int scaleWidth, int scaleHeight, long timestampNs,
      boolean drop) {
    return new VideoProcessor.FrameAdaptationParameters(
        cropX, cropY, cropWidth, cropHeight, scaleWidth, scaleHeight, timestampNs, drop);
  }

  public static native void nativeSetState(long nativeSource, boolean isLive);
  public static native void nativeAdaptOutputFormat(long nativeSource, int landscapeWidth,
      int landscapeHeight, Integer maxLandscapePixelCount, int portraitWidth, int portraitHeight,
      Integer maxPortraitPixelCount, Integer maxFps);
  public static native VideoProcessor.FrameAdaptationParameters nativeAdaptFrame(
      long nativeSource, int width, int height, int rotation, long timestampNs);
  public static native void nativeOnFrameCaptured(
      long nativeSource, int rotation, long timestampNs, VideoFrame.Buffer buffer);
}
