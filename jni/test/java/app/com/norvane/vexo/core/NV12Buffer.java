package com.norvane.vexo.core;

import java.nio.ByteBuffer;
import java.util.concurrent.atomic.AtomicInteger;

/** An NV12 picture in one direct buffer (Y rows, then UV rows from sliceHeight). */
public class NV12Buffer implements VideoFrame.Buffer {
  private final int width;
  private final int height;
  private final int stride;
  private final int sliceHeight;
  private final ByteBuffer buffer;
  public final AtomicInteger retains = new AtomicInteger();
  public final AtomicInteger releases = new AtomicInteger();

  public NV12Buffer(int width, int height, int stride, int sliceHeight, ByteBuffer buffer) {
    this.width = width;
    this.height = height;
    this.stride = stride;
    this.sliceHeight = sliceHeight;
    this.buffer = buffer;
  }

  @Override public int getWidth() { return width; }
  @Override public int getHeight() { return height; }
  @Override public void retain() { retains.incrementAndGet(); }
  @Override public void release() { releases.incrementAndGet(); }

  @Override public VideoFrame.I420Buffer toI420() {
    return (VideoFrame.I420Buffer) cropAndScale(0, 0, width, height, width, height);
  }

  public VideoFrame.Buffer cropAndScale(
      int cropX, int cropY, int cropWidth, int cropHeight, int scaleWidth, int scaleHeight) {
    JavaI420Buffer out = JavaI420Buffer.allocate(scaleWidth, scaleHeight);
    nativeCropAndScale(cropX, cropY, cropWidth, cropHeight, scaleWidth, scaleHeight, buffer, width,
        height, stride, sliceHeight, out.getDataY(), out.getStrideY(), out.getDataU(),
        out.getStrideU(), out.getDataV(), out.getStrideV());
    return out;
  }

  public static native void nativeCropAndScale(int cropX, int cropY, int cropWidth,
      int cropHeight, int scaleWidth, int scaleHeight, ByteBuffer src, int srcWidth,
      int srcHeight, int srcStride, int srcSliceHeight, ByteBuffer dstY, int dstStrideY,
      ByteBuffer dstU, int dstStrideU, ByteBuffer dstV, int dstStrideV);
}
