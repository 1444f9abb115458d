package com.norvane.vexo.core;

/**
 * The capturer observer with the SDK's shape: made natively around a source
 * address, it asks the source how to adapt each frame, adapts it and hands it
 * over.
 */
public class NativeCapturerObserver {
  private final long nativeSource;

  public NativeCapturerObserver(long nativeSource) {
    this.nativeSource = nativeSource;
  }

  public long getNativeSource() { return nativeSource; }

  public void onCapturerStarted(boolean success) {
    NativeAndroidVideoTrackSource.nativeSetState(nativeSource, success);
  }

  public void onCapturerStopped() {
    NativeAndroidVideoTrackSource.nativeSetState(nativeSource, false);
  }

  public void onFrameCaptured(VideoFrame frame) {
    VideoFrame.Buffer buffer = frame.getBuffer();
    VideoProcessor.FrameAdaptationParameters parameters =
        NativeAndroidVideoTrackSource.nativeAdaptFrame(nativeSource, buffer.getWidth(),
            buffer.getHeight(), frame.getRotation(), frame.getTimestampNs());
    if (parameters == null || parameters.drop) return;
    VideoFrame.Buffer adapted = buffer.cropAndScale(parameters.cropX, parameters.cropY,
        parameters.cropWidth, parameters.cropHeight, parameters.scaleWidth,
        parameters.scaleHeight);
    NativeAndroidVideoTrackSource.nativeOnFrameCaptured(
        nativeSource, frame.getRotation(), parameters.timestampNs, adapted);
    adapted.release();
  }
}
