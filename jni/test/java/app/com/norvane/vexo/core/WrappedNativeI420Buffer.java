package com.norvane.vexo.core;

import java.nio.ByteBuffer;

/** Native I420 planes read in place; holds one native reference until released. */
public class WrappedNativeI420Buffer implements VideoFrame.I420Buffer {
  private final int width;
  private final int height;
  private final ByteBuffer dataY;
  private final int strideY;
  private final ByteBuffer dataU;
  private final int strideU;
  private final ByteBuffer dataV;
  private final int strideV;
  private final long nativeBuffer;

  WrappedNativeI420Buffer(int width, int height, ByteBuffer dataY, int strideY, ByteBuffer dataU,
      int strideU, ByteBuffer dataV, int strideV, long nativeBuffer) {
    this.width = width;
    this.height = height;
    this.dataY = dataY;
    this.strideY = strideY;
    this.dataU = dataU;
    this.strideU = strideU;
    this.dataV = dataV;
    this.strideV = strideV;
    this.nativeBuffer = nativeBuffer;
  }

  @Override public int getWidth() { return width; }
  @Override public int getHeight() { return height; }
  @Override public ByteBuffer getDataY() { return dataY.slice(); }
  @Override public ByteBuffer getDataU() { return dataU.slice(); }
  @Override public ByteBuffer getDataV() { return dataV.slice(); }
  @Override public int getStrideY() { return strideY; }
  @Override public int getStrideU() { return strideU; }
  @Override public int getStrideV() { return strideV; }
  public long getNativeBuffer() { return nativeBuffer; }

  @Override public VideoFrame.I420Buffer toI420() {
    retain();
    return this;
  }

  @Override public void retain() { JniCommon.nativeAddRef(nativeBuffer); }
  @Override public void release() { JniCommon.nativeReleaseRef(nativeBuffer); }
}
