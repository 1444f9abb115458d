package com.norvane.vexo.core;

import android.media.MediaCodec;
import android.media.MediaCodecFaultScript;
import android.media.MediaFormat;
import java.nio.ByteBuffer;
import java.util.ArrayDeque;

/**
 * Test-only SDK decoder class: the methods the native MediaCodec decoder
 * calls, over the desktop stand-in of the platform codec. Texture output has
 * no graphics context here: a decoded picture is copied into I420 planes
 * carried by a TextureBufferStandIn.
 */
public class MediaCodecVideoDecoder {
  /** The codec types by their native numbers. */
  public enum VideoCodecType {
    VIDEO_CODEC_UNKNOWN(0),
    VIDEO_CODEC_VP8(1),
    VIDEO_CODEC_VP9(2),
    VIDEO_CODEC_H264(4),
    VIDEO_CODEC_H265(5);

    private final int nativeIndex;

    VideoCodecType(int nativeIndex) { this.nativeIndex = nativeIndex; }

    static VideoCodecType fromNativeIndex(int nativeIndex) {
      for (VideoCodecType type : values()) {
        if (type.nativeIndex == nativeIndex) return type;
      }
      return VIDEO_CODEC_UNKNOWN;
    }
  }

  /** A decoded picture left in a codec output buffer. */
  static class DecodedOutputBuffer {
    private final int index;
    private final int offset;
    private final int size;
    private final long presentationTimeStampMs;
    private final long timeStampMs;
    private final long ntpTimeStampMs;
    private final long decodeTimeMs;

    DecodedOutputBuffer(int index, int offset, int size, long presentationTimeStampMs,
        long timeStampMs, long ntpTimeStampMs, long decodeTimeMs) {
      this.index = index;
      this.offset = offset;
      this.size = size;
      this.presentationTimeStampMs = presentationTimeStampMs;
      this.timeStampMs = timeStampMs;
      this.ntpTimeStampMs = ntpTimeStampMs;
      this.decodeTimeMs = decodeTimeMs;
    }

    int getIndex() { return index; }
    int getOffset() { return offset; }
    int getSize() { return size; }
    long getPresentationTimestampMs() { return presentationTimeStampMs; }
    long getTimestampMs() { return timeStampMs; }
    long getNtpTimestampMs() { return ntpTimeStampMs; }
    long getDecodeTimeMs() { return decodeTimeMs; }
  }

  /** A decoded picture as a frame buffer (null when dropped). */
  static class DecodedTextureBuffer {
    private final VideoFrame.Buffer videoFrameBuffer;
    private final long presentationTimeStampMs;
    private final long timeStampMs;
    private final long ntpTimeStampMs;
    private final long decodeTimeMs;
    private final long frameDelayMs;

    DecodedTextureBuffer(VideoFrame.Buffer videoFrameBuffer, long presentationTimeStampMs,
        long timeStampMs, long ntpTimeStampMs, long decodeTimeMs, long frameDelayMs) {
      this.videoFrameBuffer = videoFrameBuffer;
      this.presentationTimeStampMs = presentationTimeStampMs;
      this.timeStampMs = timeStampMs;
      this.ntpTimeStampMs = ntpTimeStampMs;
      this.decodeTimeMs = decodeTimeMs;
      this.frameDelayMs = frameDelayMs;
    }

    VideoFrame.Buffer getVideoFrameBuffer() { return videoFrameBuffer; }
    long getPresentationTimestampMs() { return presentationTimeStampMs; }
    long getTimeStampMs() { return timeStampMs; }
    long getNtpTimestampMs() { return ntpTimeStampMs; }
    long getDecodeTimeMs() { return decodeTimeMs; }
    long getFrameDelayMs() { return frameDelayMs; }
  }

  /** Times given with one input, handed back with its picture. */
  private static final class InputTimes {
    final long presentationTimeStampMs;
    final long timeStampMs;
    final long ntpTimeStampMs;
    final long queuedNs;

    InputTimes(long presentationTimeStampMs, long timeStampMs, long ntpTimeStampMs) {
      this.presentationTimeStampMs = presentationTimeStampMs;
      this.timeStampMs = timeStampMs;
      this.ntpTimeStampMs = ntpTimeStampMs;
      this.queuedNs = System.nanoTime();
    }
  }

  public static volatile int created;
  public static volatile int released;
  /** What the native side asked for (tests read them). */
  public static volatile int initDecodeCalls;
  public static volatile int resetCalls;
  public static final java.util.List<Long> queuedPresentationTimesUs =
      java.util.Collections.synchronizedList(new java.util.ArrayList<>());

  private MediaCodec codec;
  private final ArrayDeque<InputTimes> pending = new ArrayDeque<>();
  private ByteBuffer[] outputBuffers;
  private int colorFormat;
  private int width;
  private int height;
  private int stride;
  private int sliceHeight;

  MediaCodecVideoDecoder() { created++; }

  boolean initDecode(VideoCodecType type, int width, int height) {
    initDecodeCalls++;
    if (codec != null) return false;
    String mime = MediaCodecVideoEncoder.mimeOf(
        MediaCodecVideoEncoder.VideoCodecType.valueOf(type.name()));
    try {
      codec = MediaCodec.createDecoderByType(mime);
      codec.configure(MediaFormat.createVideoFormat(mime, width, height), null, null, 0);
      codec.start();
      readFormat(codec.getOutputFormat());
      outputBuffers = codec.getOutputBuffers();
      pending.clear();
      return true;
    } catch (Exception e) {
      if (codec != null) codec.release();
      codec = null;
      return false;
    }
  }

  ByteBuffer[] getInputBuffers() { return codec.getInputBuffers(); }

  void release() {
    released++;
    if (codec == null) return;
    MediaCodec stopping = codec;
    codec = null;
    stopping.release();
  }

  void reset(int width, int height) {
    // The stream carries its size: dropping the queued work is enough, and
    // the input buffers stay.
    resetCalls++;
    codec.flush();
    pending.clear();
    this.width = width;
    this.height = height;
  }

  int dequeueInputBuffer() {
    try {
      return codec.dequeueInputBuffer(0);
    } catch (IllegalStateException e) {
      return -2;
    }
  }

  boolean queueInputBuffer(int inputBufferIndex, int size, long presentationTimeStamUs,
      long timeStampMs, long ntpTimeStamp) {
    try {
      queuedPresentationTimesUs.add(presentationTimeStamUs);
      pending.add(new InputTimes(presentationTimeStamUs / 1000, timeStampMs, ntpTimeStamp));
      codec.queueInputBuffer(inputBufferIndex, 0, size, presentationTimeStamUs, 0);
      return true;
    } catch (IllegalStateException e) {
      return false;
    }
  }

  DecodedOutputBuffer dequeueOutputBuffer(int dequeueTimeoutMs) {
    MediaCodec.BufferInfo info = new MediaCodec.BufferInfo();
    long deadlineNs = System.nanoTime() + dequeueTimeoutMs * 1_000_000L;
    while (true) {
      long leftUs = Math.max(0, (deadlineNs - System.nanoTime()) / 1000);
      int index = codec.dequeueOutputBuffer(info, leftUs);
      if (index == MediaCodec.INFO_OUTPUT_BUFFERS_CHANGED) {
        outputBuffers = codec.getOutputBuffers();
        continue;
      }
      if (index == MediaCodec.INFO_OUTPUT_FORMAT_CHANGED) {
        readFormat(codec.getOutputFormat());
        outputBuffers = codec.getOutputBuffers();
        continue;
      }
      if (index < 0) return null;
      InputTimes times = pending.poll();
      if (times == null) times = new InputTimes(info.presentationTimeUs / 1000, 0, 0);
      return new DecodedOutputBuffer(index, info.offset, info.size, times.presentationTimeStampMs,
          times.timeStampMs, times.ntpTimeStampMs,
          (System.nanoTime() - times.queuedNs) / 1_000_000);
    }
  }

  DecodedTextureBuffer dequeueTextureBuffer(int dequeueTimeoutMs) {
    DecodedOutputBuffer output = dequeueOutputBuffer(dequeueTimeoutMs);
    if (output == null) return null;
    VideoFrame.Buffer buffer = null;
    if (!MediaCodecFaultScript.nullTexture()) {
      buffer = new TextureBufferStandIn(copyToI420(outputBuffers[output.getIndex()],
          output.getOffset()));
    }
    codec.releaseOutputBuffer(output.getIndex(), false);
    return new DecodedTextureBuffer(buffer, output.getPresentationTimestampMs(),
        output.getTimestampMs(), output.getNtpTimestampMs(), output.getDecodeTimeMs(), 0);
  }

  int getColorFormat() { return colorFormat; }
  int getWidth() { return width; }
  int getHeight() { return height; }
  int getStride() { return stride; }
  int getSliceHeight() { return sliceHeight; }

  ByteBuffer[] getOutputBuffers() { return codec.getOutputBuffers(); }

  void returnDecodedOutputBuffer(int index) { codec.releaseOutputBuffer(index, false); }

  private void readFormat(MediaFormat format) {
    width = format.getInteger(MediaFormat.KEY_WIDTH);
    height = format.getInteger(MediaFormat.KEY_HEIGHT);
    colorFormat = format.containsKey(MediaFormat.KEY_COLOR_FORMAT)
        ? format.getInteger(MediaFormat.KEY_COLOR_FORMAT) : 19;
    stride = format.containsKey(MediaFormat.KEY_STRIDE)
        ? format.getInteger(MediaFormat.KEY_STRIDE) : width;
    sliceHeight = format.containsKey(MediaFormat.KEY_SLICE_HEIGHT)
        ? format.getInteger(MediaFormat.KEY_SLICE_HEIGHT) : height;
  }

  /** Copies the picture at `offset` out of an output buffer into I420 planes. */
  private VideoFrame.I420Buffer copyToI420(ByteBuffer source, int offset) {
    final int w = width;
    final int h = height;
    final int cw = (w + 1) / 2;
    final int ch = (h + 1) / 2;
    final ByteBuffer y = ByteBuffer.allocateDirect(w * h);
    final ByteBuffer u = ByteBuffer.allocateDirect(cw * ch);
    final ByteBuffer v = ByteBuffer.allocateDirect(cw * ch);
    int chroma = offset + stride * sliceHeight;
    for (int row = 0; row < h; row++) {
      for (int x = 0; x < w; x++) y.put(row * w + x, source.get(offset + row * stride + x));
    }
    for (int row = 0; row < ch; row++) {
      for (int x = 0; x < cw; x++) {
        if (colorFormat == 19) {
          int chromaStride = (stride + 1) / 2;
          u.put(row * cw + x, source.get(chroma + row * chromaStride + x));
          v.put(row * cw + x,
              source.get(chroma + chromaStride * ((sliceHeight + 1) / 2) + row * chromaStride + x));
        } else {
          u.put(row * cw + x, source.get(chroma + row * stride + 2 * x));
          v.put(row * cw + x, source.get(chroma + row * stride + 2 * x + 1));
        }
      }
    }
    return new VideoFrame.I420Buffer() {
      @Override public VideoFrame.I420Buffer toI420() { return this; }
      @Override public int getWidth() { return w; }
      @Override public int getHeight() { return h; }
      @Override public ByteBuffer getDataY() { return y; }
      @Override public ByteBuffer getDataU() { return u; }
      @Override public ByteBuffer getDataV() { return v; }
      @Override public int getStrideY() { return w; }
      @Override public int getStrideU() { return cw; }
      @Override public int getStrideV() { return cw; }
      // Heap planes: nothing to count or free.
      @Override public void retain() {}
      @Override public void release() {}
    };
  }

  static native long nativeCreateDecoder(String codec, boolean useSurface);
}
