package com.norvane.vexo.core;

import java.nio.ByteBuffer;
import java.util.concurrent.atomic.AtomicInteger;

/** I420 planes in Java direct buffers; counts its retains and releases. */
public class JavaI420Buffer implements VideoFrame.I420Buffer {
  private final int width;
  private final int height;
  private final ByteBuffer dataY;
  private final ByteBuffer dataU;
  private final ByteBuffer dataV;
  private final int strideY;
  private final int strideU;
  private final int strideV;
  public final AtomicInteger retains = new AtomicInteger();
  public final AtomicInteger releases = new AtomicInteger();

  private JavaI420Buffer(int width, int height, ByteBuffer dataY, int strideY, ByteBuffer dataU,
      int strideU, ByteBuffer dataV, int strideV) {
    this.width = width;
    this.height = height;
    this.dataY = dataY;
    this.dataU = dataU;
    this.dataV = dataV;
    this.strideY = strideY;
    this.strideU = strideU;
    this.strideV = strideV;
  }

  public static JavaI420Buffer wrap(int width, int height, ByteBuffer dataY, int strideY,
      ByteBuffer dataU, int strideU, ByteBuffer dataV, int strideV) {
    return new JavaI420Buffer(width, height, dataY, strideY, dataU, strideU, dataV, strideV);
  }

  public static JavaI420Buffer allocate(int width, int height) {
    int chromaWidth = (width + 1) / 2;
    int chromaHeight = (height + 1) / 2;
    return new JavaI420Buffer(width, height, ByteBuffer.allocateDirect(width * height), width,
        ByteBuffer.allocateDirect(chromaWidth * chromaHeight), chromaWidth,
        ByteBuffer.allocateDirect(chromaWidth * chromaHeight), chromaWidth);
  }

  @Override public int getWidth() { return width; }
  @Override public int getHeight() { return height; }
  @Override public ByteBuffer getDataY() { return dataY.slice(); }
  @Override public ByteBuffer getDataU() { return dataU.slice(); }
  @Override public ByteBuffer getDataV() { return dataV.slice(); }
  @Override public int getStrideY() { return strideY; }
  @Override public int getStrideU() { return strideU; }
  @Override public int getStrideV() { return strideV; }

  @Override public VideoFrame.I420Buffer toI420() {
    retain();
    return this;
  }

  @Override public void retain() { retains.incrementAndGet(); }
  @Override public void release() { releases.incrementAndGet(); }

  public VideoFrame.I420Buffer cropAndScale(
      int cropX, int cropY, int cropWidth, int cropHeight, int scaleWidth, int scaleHeight) {
    JavaI420Buffer out = allocate(scaleWidth, scaleHeight);
    nativeCropAndScaleI420(dataY, strideY, dataU, strideU, dataV, strideV, cropX, cropY,
        cropWidth, cropHeight, out.dataY, out.strideY, out.dataU, out.strideU, out.dataV,
        out.strideV, scaleWidth, scaleHeight);
    return out;
  }

  public static native void nativeCropAndScaleI420(ByteBuffer srcY, int srcStrideY,
      ByteBuffer srcU, int srcStrideU, ByteBuffer srcV, int srcStrideV, int cropX, int cropY,
      int cropWidth, int cropHeight, ByteBuffer dstY, int dstStrideY, ByteBuffer dstU,
      int dstStrideU, ByteBuffer dstV, int dstStrideV, int scaleWidth, int scaleHeight);
}
