package com.norvane.vexo.core;

import java.nio.ByteBuffer;

/**
 * A test frame with the SDK's shape: a reference-counted buffer, rotation,
 * capture time (ns) and an extra 64-bit timestamp (RTP on the way to an
 * encoder, NTP on the way in).
 */
public class VideoFrame implements RefCounted {
  /** Any picture buffer; its owner gives back each count with release(). */
  public interface Buffer extends RefCounted {
    int getWidth();
    int getHeight();
    I420Buffer toI420();
    void retain();
    @Override void release();

    /** A new buffer holding the cropped region scaled to the given size. */
    default Buffer cropAndScale(int cropX, int cropY, int cropWidth, int cropHeight,
        int scaleWidth, int scaleHeight) {
      I420Buffer i420 = toI420();
      JavaI420Buffer out = JavaI420Buffer.allocate(scaleWidth, scaleHeight);
      JavaI420Buffer.nativeCropAndScaleI420(i420.getDataY(), i420.getStrideY(), i420.getDataU(),
          i420.getStrideU(), i420.getDataV(), i420.getStrideV(), cropX, cropY, cropWidth,
          cropHeight, out.getDataY(), out.getStrideY(), out.getDataU(), out.getStrideU(),
          out.getDataV(), out.getStrideV(), scaleWidth, scaleHeight);
      i420.release();
      return out;
    }
  }

  /** Three planes with their strides. */
  public interface I420Buffer extends Buffer {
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
  private long timestamp;

  public VideoFrame(Buffer buffer, int rotation, long timestampNs) {
    this.buffer = buffer;
    this.rotation = rotation;
    this.timestampNs = timestampNs;
  }

  public Buffer getBuffer() { return buffer; }
  public int getRotation() { return rotation; }
  public long getTimestampNs() { return timestampNs; }
  public long getTimestamp() { return timestamp; }
  // Spelled as the SDK spells it.
  public void setTimetamp(long timestamp) { this.timestamp = timestamp; }
  public int getRotatedWidth() { return rotation % 180 == 0 ? buffer.getWidth() : buffer.getHeight(); }
  public int getRotatedHeight() { return rotation % 180 == 0 ? buffer.getHeight() : buffer.getWidth(); }
  public void retain() { buffer.retain(); }
  @Override public void release() { buffer.release(); }
}
