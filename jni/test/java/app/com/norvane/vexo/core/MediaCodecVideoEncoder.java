package com.norvane.vexo.core;

import android.media.MediaCodec;
import android.media.MediaCodecFaultScript;
import android.media.MediaFormat;
import android.os.Bundle;
import java.nio.ByteBuffer;

/**
 * Test-only SDK encoder class: the methods the native MediaCodec encoder
 * calls, over the desktop stand-in of the platform codec. Surface input has
 * no graphics context here: a frame given with index -1 is written into an
 * input buffer this class takes itself.
 */
public class MediaCodecVideoEncoder {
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

  /** One finished output. */
  static class OutputBufferInfo {
    private final int index;
    private final ByteBuffer buffer;
    private final boolean isKeyFrame;
    private final long presentationTimestampUs;

    OutputBufferInfo(int index, ByteBuffer buffer, boolean isKeyFrame, long presentationTimestampUs) {
      this.index = index;
      this.buffer = buffer;
      this.isKeyFrame = isKeyFrame;
      this.presentationTimestampUs = presentationTimestampUs;
    }

    int getIndex() { return index; }
    ByteBuffer getBuffer() { return buffer; }
    boolean isKeyFrame() { return isKeyFrame; }
    long getPresentationTimestampUs() { return presentationTimestampUs; }
  }

  /** What isSupportVQC answers (tests set it). */
  public static volatile boolean supportVqc;
  /** Encoders constructed and released so far (tests read them). */
  public static volatile int created;
  public static volatile int released;
  /** What the native side asked for last (tests read them). */
  public static volatile int initEncodeCalls;
  public static volatile int lastInitKbps;
  public static volatile int lastInitFps;
  public static volatile boolean lastInitUseSurface;
  public static volatile int setRatesCalls;
  public static volatile int lastRatesKbps;
  public static volatile int lastRatesFps;
  /**
   * Benchmarks only: the codec does nothing. Input buffers are plain direct
   * buffers, every input is accepted and answered at once by a 16-byte output.
   */
  public static volatile boolean noOpCodec;
  private ByteBuffer[] noOpInputs;
  private int noOpPendingOutputs;
  private final ByteBuffer noOpOutput = ByteBuffer.allocateDirect(16);
  /** Copies of the outputs handed to the native side, in order (tests read them). */
  public static final java.util.List<byte[]> handedOut =
      java.util.Collections.synchronizedList(new java.util.ArrayList<>());

  private MediaCodec codec;
  private ByteBuffer[] outputBuffers;
  private ByteBuffer configData;
  private int width;
  private int height;
  private int colorFormat;
  private boolean useSurface;

  MediaCodecVideoEncoder() { created++; }

  static String mimeOf(VideoCodecType type) {
    switch (type) {
      case VIDEO_CODEC_VP8: return "video/x-vnd.on2.vp8";
      case VIDEO_CODEC_VP9: return "video/x-vnd.on2.vp9";
      case VIDEO_CODEC_H264: return "video/avc";
      case VIDEO_CODEC_H265: return "video/hevc";
      default: return "video/unknown";
    }
  }

  boolean initEncode(VideoCodecType type, int profile, int width, int height, int kbps, int fps,
      boolean useSurface) {
    initEncodeCalls++;
    lastInitKbps = kbps;
    lastInitFps = fps;
    lastInitUseSurface = useSurface;
    if (codec != null || noOpInputs != null) return false;
    this.width = width;
    this.height = height;
    this.useSurface = useSurface;
    if (noOpCodec) {
      colorFormat = 21;
      noOpInputs = new ByteBuffer[] {ByteBuffer.allocateDirect(width * height * 3 / 2)};
      return true;
    }
    colorFormat = MediaCodecFaultScript.encoderColorFormat();
    // The engine takes planar or semi-planar input; a format it cannot take
    // is still reported, so the native side meets it.
    int engineFormat = colorFormat == 19 ? 19 : 21;
    try {
      MediaFormat format = MediaFormat.createVideoFormat(mimeOf(type), width, height);
      format.setInteger(MediaFormat.KEY_COLOR_FORMAT, engineFormat);
      format.setInteger(MediaFormat.KEY_BIT_RATE, kbps * 1000);
      format.setInteger(MediaFormat.KEY_FRAME_RATE, fps);
      format.setInteger(MediaFormat.KEY_I_FRAME_INTERVAL, 100);
      codec = MediaCodec.createEncoderByType(mimeOf(type));
      codec.configure(format, null, null, MediaCodec.CONFIGURE_FLAG_ENCODE);
      codec.start();
      outputBuffers = codec.getOutputBuffers();
      configData = null;
      return true;
    } catch (Exception e) {
      if (codec != null) codec.release();
      codec = null;
      return false;
    }
  }

  ByteBuffer[] getInputBuffers() {
    return noOpInputs != null ? noOpInputs : codec.getInputBuffers();
  }

  int getColorFormat() { return colorFormat; }

  int dequeueInputBuffer() {
    if (noOpInputs != null) return 0;
    try {
      return codec.dequeueInputBuffer(0);
    } catch (IllegalStateException e) {
      return -2;
    }
  }

  boolean encodeBuffer(boolean isKeyframe, int inputBuffer, int size, long presentationTimestampUs) {
    if (noOpInputs != null) {
      noOpPendingOutputs++;
      return true;
    }
    try {
      if (isKeyframe) requestKeyFrame();
      codec.queueInputBuffer(inputBuffer, 0, size, presentationTimestampUs, 0);
      return true;
    } catch (IllegalStateException e) {
      return false;
    }
  }

  boolean encodeFrame(long nativeEncoder, boolean isKeyframe, VideoFrame frame, int bufferIndex,
      long presentationTimestampUs) {
    try {
      if (isKeyframe) requestKeyFrame();
      VideoFrame.I420Buffer picture = frame.getBuffer().toI420();
      int index = bufferIndex;
      if (index < 0) {
        index = codec.dequeueInputBuffer(500_000);
        if (index < 0) return false;
        writePicture(codec.getInputBuffers()[index], picture);
      } else if (!nativeFillInputBuffer(nativeEncoder, index, picture.getDataY(),
                     picture.getStrideY(), picture.getDataU(), picture.getStrideU(),
                     picture.getDataV(), picture.getStrideV())) {
        return false;
      }
      codec.queueInputBuffer(index, 0, width * height * 3 / 2, presentationTimestampUs, 0);
      return true;
    } catch (IllegalStateException e) {
      return false;
    }
  }

  static boolean isTextureBuffer(VideoFrame.Buffer buffer) {
    return buffer instanceof TextureBufferStandIn;
  }

  OutputBufferInfo dequeueOutputBuffer() {
    if (noOpInputs != null) {
      if (noOpPendingOutputs == 0) return null;
      noOpPendingOutputs--;
      return new OutputBufferInfo(0, noOpOutput, false, 0);
    }
    MediaCodec.BufferInfo info = new MediaCodec.BufferInfo();
    try {
      while (true) {
        int index = codec.dequeueOutputBuffer(info, 0);
        if (index == MediaCodec.INFO_OUTPUT_BUFFERS_CHANGED) {
          outputBuffers = codec.getOutputBuffers();
          continue;
        }
        if (index == MediaCodec.INFO_OUTPUT_FORMAT_CHANGED) continue;
        if (index == MediaCodec.INFO_TRY_AGAIN_LATER) return null;
        if (index < 0) return new OutputBufferInfo(-1, null, false, -1);
        ByteBuffer output = outputBuffers[index].duplicate();
        output.position(info.offset).limit(info.offset + info.size);
        if ((info.flags & MediaCodec.BUFFER_FLAG_CODEC_CONFIG) != 0) {
          // Parameter sets travel in front of the next key frame.
          configData = ByteBuffer.allocateDirect(info.size);
          configData.put(output);
          configData.flip();
          codec.releaseOutputBuffer(index, false);
          continue;
        }
        boolean isKeyFrame = (info.flags & MediaCodec.BUFFER_FLAG_SYNC_FRAME) != 0;
        ByteBuffer encoded;
        if (isKeyFrame && configData != null) {
          encoded = ByteBuffer.allocateDirect(configData.capacity() + info.size);
          encoded.put(configData.duplicate());
          encoded.put(output);
          encoded.flip();
        } else {
          encoded = output.slice();
        }
        byte[] copy = new byte[encoded.remaining()];
        encoded.duplicate().get(copy);
        handedOut.add(copy);
        return new OutputBufferInfo(index, encoded, isKeyFrame, info.presentationTimeUs);
      }
    } catch (IllegalStateException e) {
      return new OutputBufferInfo(-1, null, false, -1);
    }
  }

  boolean releaseOutputBuffer(int index) {
    if (noOpInputs != null) return true;
    try {
      codec.releaseOutputBuffer(index, false);
      return true;
    } catch (IllegalStateException e) {
      return false;
    }
  }

  boolean setRates(int kbps, int frameRate) {
    setRatesCalls++;
    lastRatesKbps = kbps;
    lastRatesFps = frameRate;
    try {
      Bundle parameters = new Bundle();
      parameters.putInt(MediaCodec.PARAMETER_KEY_VIDEO_BITRATE, kbps * 1000);
      codec.setParameters(parameters);
      return true;
    } catch (IllegalStateException e) {
      return false;
    }
  }

  void release() {
    released++;
    noOpInputs = null;
    if (codec == null) return;
    MediaCodec stopping = codec;
    codec = null;
    outputBuffers = null;
    stopping.release();
  }

  boolean isSupportVQC() { return supportVqc; }

  private void requestKeyFrame() {
    Bundle parameters = new Bundle();
    parameters.putInt(MediaCodec.PARAMETER_KEY_REQUEST_SYNC_FRAME, 0);
    codec.setParameters(parameters);
  }

  /** Writes an I420 picture in this encoder's input layout. */
  private void writePicture(ByteBuffer input, VideoFrame.I420Buffer picture) {
    int chromaWidth = (width + 1) / 2;
    int chromaHeight = (height + 1) / 2;
    input.clear();
    for (int y = 0; y < height; y++) {
      for (int x = 0; x < width; x++) {
        input.put(picture.getDataY().get(y * picture.getStrideY() + x));
      }
    }
    boolean planar = colorFormat == 19;
    for (int y = 0; y < chromaHeight; y++) {
      for (int x = 0; x < chromaWidth; x++) {
        byte u = picture.getDataU().get(y * picture.getStrideU() + x);
        byte v = picture.getDataV().get(y * picture.getStrideV() + x);
        if (planar) {
          input.put(width * height + y * chromaWidth + x, u);
          input.put(width * height + chromaWidth * chromaHeight + y * chromaWidth + x, v);
        } else {
          input.put(width * height + y * chromaWidth * 2 + 2 * x, u);
          input.put(width * height + y * chromaWidth * 2 + 2 * x + 1, v);
        }
      }
    }
  }

  static native long nativeCreateEncoder(VideoCodecInfo info, boolean hasEglContext);
  static native boolean nativeFillInputBuffer(long encoder, int inputBuffer, ByteBuffer dataY,
      int strideY, ByteBuffer dataU, int strideU, ByteBuffer dataV, int strideV);
}
