package com.norvane.vexo.core;

import java.nio.ByteBuffer;

/** A test frame of I420 planes in direct buffers, rotation and timestamp (ns). */
public class VideoFrame {
  /** Any picture buffer. */
  public interface Buffer {
    I420Buffer toI420();
  }

  /** Three planes with their strides. */
  public interface I420Buffer extends Buffer {
    int getWidth();
    int getHeight();
    ByteBuffer getDataY();
    ByteBuffer getDataU();
    ByteBuffer getDataV();
    int getStrideY();
    int getStrideU();
    int getStrideV();
  }

  private final Buffer buffer;
  private final int rotation;
  private final long timestampNs;

  public VideoFrame(Buffer buffer, int rotation, long timestampNs) {
    this.buffer = buffer;
    this.rotation = rotation;
    this.timestampNs = timestampNs;
  }

  public Buffer getBuffer() { return buffer; }
  public int getRotation() { return rotation; }
  public long getTimestamp() { return timestampNs; }
}
