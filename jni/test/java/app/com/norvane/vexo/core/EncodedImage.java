package com.norvane.vexo.core;

import java.nio.ByteBuffer;
import java.util.concurrent.atomic.AtomicInteger;

/** A test encoded image with the SDK's constructor and getters; counts retains and releases. */
public class EncodedImage implements RefCounted {
  /** Frame types with their native indices. */
  public enum FrameType {
    EmptyFrame(0),
    VideoFrameKey(3),
    VideoFrameDelta(4);

    private final int nativeIndex;

    FrameType(int nativeIndex) { this.nativeIndex = nativeIndex; }

    public int getNative() { return nativeIndex; }

    static FrameType fromNativeIndex(int nativeIndex) {
      for (FrameType type : values()) {
        if (type.nativeIndex == nativeIndex) return type;
      }
      throw new IllegalArgumentException("Unknown native frame type: " + nativeIndex);
    }
  }

  public final ByteBuffer buffer;
  public final boolean supportsRetain;
  public final Runnable releaseCallback;
  public final int encodedWidth;
  public final int encodedHeight;
  public final long captureTimeNs;
  public final FrameType frameType;
  public final int rotation;
  public final boolean completeFrame;
  public final Integer qp;
  public int spatialIndex;
  public long timestamp;
  public final AtomicInteger retains = new AtomicInteger();
  public final AtomicInteger releases = new AtomicInteger();

  public EncodedImage(ByteBuffer buffer, boolean supportsRetain, Runnable releaseCallback,
      int encodedWidth, int encodedHeight, long captureTimeNs, FrameType frameType, int rotation,
      boolean completeFrame, Integer qp) {
    this.buffer = buffer;
    this.supportsRetain = supportsRetain;
    this.releaseCallback = releaseCallback;
    this.encodedWidth = encodedWidth;
    this.encodedHeight = encodedHeight;
    this.captureTimeNs = captureTimeNs;
    this.frameType = frameType;
    this.rotation = rotation;
    this.completeFrame = completeFrame;
    this.qp = qp;
  }

  public boolean maybeRetain() {
    if (!supportsRetain) return false;
    retains.incrementAndGet();
    return true;
  }

  @Override public void release() {
    releases.incrementAndGet();
    if (releaseCallback != null) releaseCallback.run();
  }

  public ByteBuffer getBuffer() { return buffer; }
  public int getEncodedWidth() { return encodedWidth; }
  public int getEncodedHeight() { return encodedHeight; }
  public long getCaptureTimeNs() { return captureTimeNs; }
  public int getFrameType() { return frameType.getNative(); }
  public int getRotation() { return rotation; }
  public boolean getCompleteFrame() { return completeFrame; }
  public Integer getQp() { return qp; }
  public int getSpatialIndex() { return spatialIndex; }
  public long getTimestamp() { return timestamp; }
}
