package com.norvane.vexo.core;

import java.util.concurrent.atomic.AtomicInteger;

/** An NV21 camera picture in a Java byte array (Y, then interleaved VU). */
public class NV21Buffer implements VideoFrame.Buffer {
  private final byte[] data;
  private final int width;
  private final int height;
  public final AtomicInteger retains = new AtomicInteger();
  public final AtomicInteger releases = new AtomicInteger();

  public NV21Buffer(byte[] data, int width, int height) {
    this.data = data;
    this.width = width;
    this.height = height;
  }

  @Override public int getWidth() { return width; }
  @Override public int getHeight() { return height; }
  @Override public void retain() { retains.incrementAndGet(); }
  @Override public void release() { releases.incrementAndGet(); }

  @Override public VideoFrame.I420Buffer toI420() {
    return cropAndScale(0, 0, width, height, width, height);
  }

  public VideoFrame.I420Buffer cropAndScale(
      int cropX, int cropY, int cropWidth, int cropHeight, int scaleWidth, int scaleHeight) {
    JavaI420Buffer out = JavaI420Buffer.allocate(scaleWidth, scaleHeight);
    nativeCropAndScale(cropX, cropY, cropWidth, cropHeight, scaleWidth, scaleHeight, data, width,
        height, out.getDataY(), out.getStrideY(), out.getDataU(), out.getStrideU(),
        out.getDataV(), out.getStrideV());
    return out;
  }

  public static native void nativeCropAndScale(int cropX, int cropY, int cropWidth,
      int cropHeight, int scaleWidth, int scaleHeight, byte[] src, int srcWidth, int srcHeight,
      java.nio.ByteBuffer dstY, int dstStrideY, java.nio.ByteBuffer dstU, int dstStrideU,
      java.nio.ByteBuffer dstV, int dstStrideV);
}
